/*
 * Builds the Claude Studio screen from two faces: a set-up face while no API key is known, and a
 * working face with task picker, request editor, shared context and conversation. The working
 * parts share one ClaudeStudioModel: a control writes to the model, the model's signals run
 * refresh() in each part, and refresh() copies the state back into the widgets. Because of that
 * loop, the parts compare before they set, and flag or block the changes they make themselves. A
 * pending request in the model brings up a confirmation sheet; streamed text and turns reach the
 * conversation through the model's signals. Parts may be made in later steps, so each reads the
 * present state when it is built instead of counting on having seen earlier signals.
 */
#include "features/claude/ClaudeStudioView.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "design/FocusChain.h"
#include "design/BuildSteps.h"
#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/LazyRows.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Switch.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/claude/ClaudeAccess.h"
#include "features/claude/ClaudeConfirmSheet.h"
#include "features/claude/ClaudeParts.h"
#include "features/claude/ClaudeStudioModel.h"
#include "features/claude/ClaudeStudioText.h"
#include "features/claude/ClaudeTurnView.h"
#include "features/settings/SettingsLaunchOption.h"
#include "features/settings/SettingsNavigation.h"
#include "shell/AppModel.h"
#include "shell/ScreenRegistry.h"

namespace kova {

namespace {

// Used both to recognise the shortcut on the menu's stop-all action and to set it, so taking the
// key and giving it back agree on one value.
const QKeySequence claudeStopKey(Qt::CTRL | Qt::Key_Period);

// A canvas-coloured area (the left column's scroll content) or a surface band (the header).
class Fill : public QWidget {
public:
    Fill(KOVA::Color color, QWidget* parent) : QWidget(parent), color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The colour is resolved at paint time rather than stored as a fixed value, so a repaint
        // after an appearance change picks up the new one.
        p.fillRect(rect(), color_.current());
    }

private:
    KOVA::Color color_;
};

// One line of text at a size that shrinks to 85 % before the end is elided.
class FittedLine : public QWidget {
public:
    FittedLine(const QString& text, double size, KOVA::Color color, QWidget* parent)
        : QWidget(parent), text_(text), size_(size), color_(color) {
        makeAccessibleText(*this);
        setAccessibleName(text);
        setProperty("kovaElides", true);
        setMinimumWidth(40);
        // The height comes from the unshrunk font. Shrinking happens only while painting, so the
        // line keeps the same height however narrow it gets.
        setFixedHeight(QFontMetrics(KOVA::systemFont(size)).height());
        // Ignored across lets the layout make the line narrower than its sizeHint, down to the
        // minimum of 40. With a policy that honours the hint, a long summary would push its row
        // wider instead of being fitted.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(UserText::toolTip(text));
    }
    // Reports the natural width of the whole text at full size, which is the width at which
    // nothing has to be shrunk or elided.
    QSize sizeHint() const override { return {QFontMetrics(KOVA::systemFont(size_)).horizontalAdvance(text_), height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont font = KOVA::systemFont(size_);
        const double natural = QFontMetricsF(font).horizontalAdvance(text_);
        // The font is scaled by available over natural width, but not below 0.85. With a natural
        // width of 200 and 180 available the factor is 0.9, so a size of 10.5 becomes 9.45 and the
        // text fits. With 100 available the ratio is 0.5, the factor stays at 0.85, and the rest
        // is left to the elision below.
        if (natural > width()) font.setPointSizeF(size_ * std::max(0.85, width() / natural));
        p.setFont(font);
        p.setPen(color_.current());
        // Measured with the font after shrinking, so the ellipsis appears only where the smaller
        // size still does not fit; text that fits comes back unchanged.
        const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    QString text_;
    double size_;
    KOVA::Color color_;
};

// A small indeterminate spinner that turns only while shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(14, 14);
        // A step of 30 degrees every 80 ms makes 12 steps, so one full turn takes 960 ms.
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // Starting and stopping with visibility means a hidden spinner causes no timer wake-ups. The
    // constructor does not start the timer, so these two events are its whole control.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(KOVA::Palette::textSecondary.current(), 2, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts arc angles in sixteenths of a degree and anticlockwise, hence the factor
        // 16 and the minus sign that turns the arc clockwise. The inset of 2 leaves room for half
        // of the 2 wide pen, so the round caps are not cut off at the widget's edge.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// ---- Task picker

class TaskPicker : public QWidget {
public:
    // Makes one row per task and keeps pointers to the parts whose look depends on the selection.
    // The rows are built once; afterwards refresh() only restyles them from the model's task.
    TaskPicker(ClaudeStudioModel& studio, QWidget* parent) : QWidget(parent), studio_(studio) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(new SectionLabel(QStringLiteral("Task"), this));
        auto* panel = new Panel(4, this);
        panel->contentLayout()->setSpacing(1);
        for (const AssistantTask task : allAssistantTasks) {
            auto* row = new FlatRow(panel);
            row->setObjectName(QStringLiteral("claude-task-") + toQString(toString(task)));
            row->setAccessibleName(toQString(title(task)));
            row->setToolTip(UserText::toolTip(toQString(ClaudeStudioText::summary(task))));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(8, 4, 8, 4);
            layout->setSpacing(10);
            auto* symbol = new SymbolText(row);
            symbol->setSymbol(std::string(ClaudeStudioText::symbol(task)));
            symbol->setFont(KOVA::systemFont(13, QFont::Medium));
            symbol->setFixedWidth(20);
            layout->addWidget(symbol);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(1);
            QLabel* name = plainLabel(toQString(title(task)), KOVA::systemFont(12.5, QFont::Medium), KOVA::Palette::textPrimary, row);
            texts->addWidget(name);
            texts->addWidget(new FittedLine(toQString(ClaudeStudioText::summary(task)), 10.5, KOVA::Palette::textSecondary, row));
            layout->addLayout(texts, 1);
            auto* check = new SymbolText(row);
            check->setSymbol("checkmark");
            check->setColor(KOVA::Palette::accent);
            check->setFont(KOVA::systemFont(10, QFont::Bold));
            // A hidden widget normally gives up its place in the layout. Retaining the size keeps
            // the text column equally wide in selected and unselected rows.
            QSizePolicy keep = check->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            check->setSizePolicy(keep);
            layout->addWidget(check);
            // Checkable, so assistive technology reads the selected row as checked.
            row->setCheckable(true);
            // A checkable button flips its own state before clicked is emitted, so a click on the
            // row already selected would leave it unchecked. The direct refresh() puts the state
            // back from the model even if setting the same task announces no change.
            connect(row, &QAbstractButton::clicked, this, [this, task] {
                studio_.setTask(task);
                refresh();
            });
            panel->addWidget(row);
            rows_.push_back({task, row, symbol, name, check});
        }
        column->addWidget(panel);
        connect(&studio_, &ClaudeStudioModel::changed, this, [this] { refresh(); });
        refresh();
    }

private:
    // Pointers into the widget tree, which owns the widgets; the struct only ties them to the task
    // they stand for.
    struct Row {
        AssistantTask task;
        FlatRow* row;
        SymbolText* symbol;
        QLabel* name;
        SymbolText* check;
    };
    // Works out every row's look from the model alone, so it can run any number of times and from
    // any signal without depending on which row was selected before.
    void refresh() {
        for (const Row& r : rows_) {
            const bool selected = r.task == studio_.task();
            r.row->setSelectedLook(selected);
            r.row->setChecked(selected);
            r.symbol->setColor(selected ? KOVA::Palette::accent : KOVA::Palette::textSecondary);
            r.name->setFont(KOVA::systemFont(12.5, selected ? QFont::DemiBold : QFont::Medium));
            // Kept in the layout so the row does not jump; drawn only when selected.
            r.check->setVisible(selected);
        }
    }
    ClaudeStudioModel& studio_;
    std::vector<Row> rows_;
};

// ---- Prompt editor

class PromptEditor : public QWidget {
public:
    // Keeps the editor and the model's prompt in step in both directions. Typing goes to the model
    // through textChanged; a prompt changed elsewhere, such as by an example row, comes back
    // through refresh().
    PromptEditor(ClaudeStudioModel& studio, QWidget* parent) : QWidget(parent), studio_(studio) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        heading_ = new SectionLabel(QStringLiteral("Request"), this);
        column->addWidget(heading_);
        auto* panel = new Panel(8, this);
        panel->contentLayout()->setSpacing(8);

        box_ = new RoundedFill(KOVA::Palette::well, 0.6, KOVA::Radius::control, panel);
        box_->setBorder(KOVA::Palette::hairline);
        auto* boxLayout = new QVBoxLayout(box_);
        boxLayout->setContentsMargins(6, 6, 6, 6);
        editor_ = new QPlainTextEdit(box_);
        editor_->setObjectName(QStringLiteral("claude-prompt"));
        editor_->setAccessibleName(QStringLiteral("Request to Claude"));
        editor_->setFont(KOVA::systemFont(13));
        editor_->setFrameShape(QFrame::NoFrame);
        // Tab leaves the editor for the next control instead of typing a tab character, so the
        // panel can be walked through by keyboard.
        editor_->setTabChangesFocus(true);
        editor_->viewport()->setAutoFillBackground(false);
        // The border belongs to the surrounding box, not to the editor, so the editor's focus
        // events are watched from here to recolour it.
        editor_->installEventFilter(this);
        boxLayout->addWidget(editor_);
        panel->addWidget(box_);
        // The flag is set while refresh() puts the model's text into the editor; without it that
        // text would be written straight back to the model. The height is fitted in both cases,
        // since a text set by the program can also change the number of lines.
        connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
            if (!updating_) studio_.setPrompt(editor_->toPlainText().toStdString());
            fitEditor();
        });

        auto* examples = new QWidget(panel);
        examplesColumn_ = new QVBoxLayout(examples);
        examplesColumn_->setContentsMargins(0, 0, 0, 0);
        examplesColumn_->setSpacing(4);
        QLabel* heading = plainLabel(QStringLiteral("EXAMPLES"), KOVA::Typeface::label(), KOVA::Palette::textTertiary, examples);
        examplesColumn_->addWidget(heading);
        panel->addWidget(examples);

        auto* sendRow = new QHBoxLayout();
        sendRow->setSpacing(8);
        hint_ = plainLabel(QString(), KOVA::systemFont(11), KOVA::Palette::textSecondary, panel, true);
        hint_->setObjectName(QStringLiteral("claude-hint"));
        sendRow->addWidget(hint_, 1);
        sendRow->addStretch(0);
        send_ = new ClaudeButton("paperplane.fill", QStringLiteral("Review and Send"), true, panel);
        send_->setObjectName(QStringLiteral("claude-send"));
        send_->setToolTip(QStringLiteral("Send the request (Ctrl+Return)"));
        connect(send_, &QAbstractButton::clicked, this, [this] { studio_.send(); });
        sendRow->addWidget(send_, 0, Qt::AlignVCenter);
        panel->contentLayout()->addLayout(sendRow);
        column->addWidget(panel);

        connect(&studio_, &ClaudeStudioModel::changed, this, [this] { refresh(); });
        // The confirmation setting decides the Send button's label and part of the hint, so a
        // change in the settings has to refresh this panel too.
        connect(&studio_.appModel().settings(), &AppSettings::anthropicChanged, this, [this] { refresh(); });
        // The blocker is read again when the documents or the active tab change, so that Send and
        // its hint do not show an outdated answer.
        connect(&studio_.appModel(), &AppModel::documentsChanged, this, [this] { refresh(); });
        connect(&studio_.appModel(), &AppModel::activeDocumentIDChanged, this, [this] { refresh(); });
        refresh();
        // An empty prompt causes no textChanged during the first refresh(), so the starting height
        // has to be set here.
        fitEditor();
    }

    QPlainTextEdit* editor() const { return editor_; }

protected:
    // Recolours the border on focus changes and then hands the event to the base class, which does
    // not consume it, so the editor still receives it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            box_->setBorder(editor_->hasFocus() ? KOVA::Palette::accent : KOVA::Palette::hairline);
        return QWidget::eventFilter(watched, event);
    }

private:
    // The layout of a plain text edit reports its document height in lines, not pixels, hence the
    // multiplication by the line spacing. With a spacing of 16, one line gives 26 and is raised to
    // 58, five lines give 90, and eight give 138, which is cut to 120 so that the editor scrolls
    // from there on.
    void fitEditor() {
        const double lines = std::max(1.0, editor_->document()->documentLayout()->documentSize().height());
        const int height = int(std::ceil(lines * QFontMetricsF(editor_->font()).lineSpacing())) + 10;
        editor_->setFixedHeight(std::clamp(height, 58, 120));
    }

    void refresh() {
        const std::string& prompt = studio_.prompt();
        // Setting plain text resets the caret and the undo history. After a keystroke the model
        // already holds the same text, so this comparison keeps the user's typing undisturbed.
        if (editor_->toPlainText().toStdString() != prompt) {
            updating_ = true;
            editor_->setPlainText(toQString(prompt));
            updating_ = false;
        }
        const AssistantTask task = studio_.task();
        editor_->setPlaceholderText(toQString(ClaudeStudioText::promptPlaceholder(task)));
        {
            // A palette holds fixed colours, not the design tokens, so the current values are put
            // in again on each refresh.
            QPalette p = editor_->palette();
            p.setColor(QPalette::Text, KOVA::Palette::textPrimary.current());
            p.setColor(QPalette::PlaceholderText, KOVA::Palette::textTertiary.current());
            editor_->setPalette(p);
        }
        heading_->setVisible(true);
        // The wording depends on whether there are turns: a conversation with none asks for a
        // request, one with turns asks for a follow-up. The label is exchanged only when its text
        // differs, not on every refresh.
        if (heading_->text() != (studio_.turns().empty() ? QStringLiteral("Request") : QStringLiteral("Follow-up"))) {
            auto* replacement = new SectionLabel(studio_.turns().empty() ? QStringLiteral("Request")
                                                                         : QStringLiteral("Follow-up"),
                                                 this);
            // The layout hands back the item that held the old heading: it is the caller's.
            delete layout()->replaceWidget(heading_, replacement);
            heading_->deleteLater();
            // heading_ must point to the new label before the next refresh(), which reads the text
            // through it and would otherwise reach the label that is about to be deleted.
            heading_ = replacement;
        }
        // The example rows are rebuilt only when the task changes. refresh() also runs for prompt
        // and document changes, and rebuilding then would replace rows under the pointer or the
        // focus for nothing. shownTask_ starts empty, so the first pass builds them for whichever
        // task is set.
        if (!shownTask_ || *shownTask_ != task) {
            shownTask_ = task;
            // Deletion waits for the event loop, so a row whose own event is still being handled
            // is not destroyed in the middle of it.
            for (QWidget* row : exampleRows_) row->deleteLater();
            exampleRows_.clear();
            for (const std::string_view example : ClaudeStudioText::examples(task)) {
                // The examples' container is not stored separately; it is reached as the parent of
                // the layout that sits on it.
                auto* row = new FlatRow(examplesColumn_->parentWidget());
                row->setObjectName(QStringLiteral("claude-example"));
                row->setToolTip(QStringLiteral("Use this example as the request"));
                row->setAccessibleName(toQString(example));
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(2, 2, 2, 2);
                layout->setSpacing(6);
                auto* arrow = new SymbolText(row);
                arrow->setSymbol("arrow.up.left");
                arrow->setFont(KOVA::systemFont(9, QFont::Bold));
                arrow->setColor(KOVA::Palette::textTertiary);
                layout->addWidget(arrow, 0, Qt::AlignTop);
                layout->addWidget(plainLabel(toQString(example), KOVA::systemFont(11.5), KOVA::Palette::textSecondary, row, true), 1);
                // The lambda outlives this loop and the view into the example, so it gets a string
                // of its own.
                const std::string text(example);
                // The text goes to the model rather than into the editor; refresh() then copies it
                // over when the model reports the change. The caret is moved last, so the user can
                // continue at the end of the example.
                connect(row, &QAbstractButton::clicked, this, [this, text] {
                    studio_.setPrompt(text);
                    editor_->setFocus(Qt::OtherFocusReason);
                    editor_->moveCursor(QTextCursor::End);
                });
                examplesColumn_->addWidget(row);
                exampleRows_.push_back(row);
            }
            // Qt's default tab order follows the order of creation, and rows made here are younger
            // than the Send button although they stand above it. The order is therefore settled
            // again after each rebuild.
            keepTabOrder(*this);
        }
        // An empty blocker means that nothing stands in the way of sending; a value is the reason
        // why not. The same value feeds the hint's text, its colour and the Send button.
        const std::optional<std::string> blocker = studio_.blocker();
        const bool confirm = studio_.appModel().settings().anthropic().confirmBeforeSending;
        const bool busy = studio_.streaming() || studio_.validating();
        const std::optional<std::string> hint = ClaudeStudioText::hint(blocker, busy, confirm);
        hint_->setVisible(hint.has_value());
        hint_->setText(hint ? toQString(*hint) : QString());
        {
            QPalette p = hint_->palette();
            // The stronger colour is for a blocker the user can read while nothing is running.
            // While a request streams or a check runs, and when nothing blocks, the hint stays in
            // the fainter tone.
            p.setColor(QPalette::WindowText, (blocker && !busy ? KOVA::Palette::textSecondary : KOVA::Palette::textTertiary).current());
            hint_->setPalette(p);
        }
        send_->setLabel("paperplane.fill", confirm ? QStringLiteral("Review and Send") : QStringLiteral("Send"));
        send_->setEnabled(!blocker.has_value());
    }

    ClaudeStudioModel& studio_;
    SectionLabel* heading_;
    RoundedFill* box_;
    QPlainTextEdit* editor_;
    QVBoxLayout* examplesColumn_;
    std::vector<QWidget*> exampleRows_;
    // The task the example rows were built for; empty until the first refresh().
    std::optional<AssistantTask> shownTask_;
    QLabel* hint_;
    ClaudeButton* send_;
    // True only around the setPlainText call in refresh(), so a textChanged during that time is
    // known not to come from the user.
    bool updating_ = false;
};

// ---- Context panel

class ContextPanel : public QWidget {
public:
    // Each switch writes one share option to the model, and the preview below shows the text that
    // results. The user thus sees the effect of a switch before sending.
    ContextPanel(ClaudeStudioModel& studio, QWidget* parent) : QWidget(parent), studio_(studio) {
        setObjectName(QStringLiteral("claude-context"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(new SectionLabel(QStringLiteral("Shared with the request"), this));
        auto* panel = new Panel(10, this);
        panel->contentLayout()->setSpacing(6);
        decks_ = toggle(panel, QStringLiteral("Deck states"), "claude-share-decks",
                        QStringLiteral("Loaded or empty, playing or paused, tempo and key."),
                        [this](bool on) { studio_.setIncludeDecks(on); });
        titles_ = toggle(panel, QStringLiteral("Track titles (private, off by default)"), "claude-share-titles",
                         QStringLiteral("Titles of the loaded tracks. Private library data: off unless you switch it on."),
                         [this](bool on) { studio_.setIncludeTitles(on); });
        effects_ = toggle(panel, QStringLiteral("Active effects"), "claude-share-effects",
                          QStringLiteral("Names of the effect units that are switched on."),
                          [this](bool on) { studio_.setIncludeEffects(on); });
        script_ = toggle(panel, QStringLiteral("Current script"), "claude-share-script",
                         QStringLiteral("The text of a script open in the editor."),
                         [this](bool on) { studio_.setIncludeScript(on); });
        pickerRow_ = new QWidget(panel);
        auto* pickerLayout = new QHBoxLayout(pickerRow_);
        pickerLayout->setContentsMargins(4, 0, 0, 0);
        pickerLayout->setSpacing(8);
        auto* doc = new SymbolText(pickerRow_);
        doc->setSymbol("doc.text");
        doc->setColor(KOVA::Palette::textTertiary);
        doc->setFont(KOVA::systemFont(11));
        pickerLayout->addWidget(doc);
        picker_ = new QComboBox(pickerRow_);
        picker_->setObjectName(QStringLiteral("claude-document"));
        picker_->setAccessibleName(QStringLiteral("Script to share"));
        // Sizing by a minimum length of 12 characters, not by the longest entry, keeps a long
        // script name from widening the panel beyond the fixed-width column.
        picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        picker_->setMinimumContentsLength(12);
        pickerLayout->addWidget(picker_, 1);
        // activated is emitted for a choice by the user, not for an index set by the program, so
        // refreshPicker() does not come back through here. The first entry carries no id; its
        // invalid value becomes an empty document id, which stands for the active editor tab.
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            const QVariant id = picker_->itemData(index);
            studio_.setDocumentID(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
        });
        panel->addWidget(pickerRow_);
        diagnostics_ = toggle(panel, QStringLiteral("Compiler messages and simulator output"), "claude-share-diagnostics",
                              QStringLiteral("For the current script: what the compiler and the simulator report."),
                              [this](bool on) { studio_.setIncludeDiagnostics(on); });
        controller_ = toggle(panel, QStringLiteral("Connected MIDI controller names"), "claude-share-controller",
                             QStringLiteral("So that the mapping can be made for your hardware."),
                             [this](bool on) { studio_.setIncludeController(on); });
        panel->addWidget(new Divider(Qt::Horizontal, panel));
        panel->addWidget(plainLabel(QStringLiteral("EXACT TEXT THAT WILL BE SENT"), KOVA::Typeface::label(),
                                    KOVA::Palette::textTertiary, panel));
        preview_ = new TextWell(QString(), 10.5, KOVA::Palette::textSecondary, 8, panel);
        preview_->setBorder(KOVA::Palette::hairline);
        preview_->setObjectName(QStringLiteral("claude-context-preview"));
        preview_->setAccessibleName(QStringLiteral("Preview of the shared context"));
        // Equal lower and upper heights keep the panel from jumping while the preview's text
        // changes from second to second.
        preview_->setHeights(150, 150);
        panel->addWidget(preview_);
        auto* note = new QWidget(panel);
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(6);
        auto* slash = new SymbolText(note);
        slash->setSymbol("waveform.slash");
        slash->setColor(KOVA::Palette::accentSecondary);
        slash->setFont(KOVA::systemFont(11));
        noteRow->addWidget(slash, 0, Qt::AlignTop);
        noteRow->addWidget(plainLabel(QStringLiteral("Audio is never uploaded. Your request, the KOVA Script language "
                                                     "reference and the text above are all that is sent."),
                                      KOVA::systemFont(11), KOVA::Palette::textSecondary, note, true),
                           1);
        panel->addWidget(note);
        column->addWidget(panel);

        // The preview follows the live engine: rebuilt every second while the panel is shown.
        previewTimer_ = new QTimer(this);
        previewTimer_->setInterval(1000);
        connect(previewTimer_, &QTimer::timeout, this, [this] { refreshPreview(); });
        connect(&studio_, &ClaudeStudioModel::changed, this, [this] { refresh(); });
        AppModel& model = studio_.appModel();
        connect(&model, &AppModel::documentsChanged, this, [this] { refresh(); });
        connect(&model, &AppModel::activeDocumentIDChanged, this, [this] { refresh(); });
        // The first refresh() also starts the check of the shared script, even before the panel
        // has been shown.
        refresh();
    }

protected:
    // The preview is not rebuilt by the timer while the panel is hidden, so it is brought up to
    // date at once on showing instead of a second later.
    void showEvent(QShowEvent*) override {
        previewTimer_->start();
        refresh();
    }
    void hideEvent(QHideEvent*) override { previewTimer_->stop(); }

private:
    // Builds one labelled row and returns its switch. The row is also stored in rows_, because
    // hiding an option means hiding its label with it, and the switch alone would leave the label
    // behind.
    Switch* toggle(Panel* panel, const QString& title, const char* id, const QString& help, std::function<void(bool)> set) {
        auto* row = new QWidget(panel);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(plainLabel(title, KOVA::systemFont(12, QFont::Medium), KOVA::Palette::textPrimary, row, true), 1);
        auto* control = new Switch(row);
        control->setObjectName(QString::fromLatin1(id));
        control->setAccessibleName(title);
        control->setToolTip(help);
        row->setToolTip(help);
        layout->addWidget(control);
        // toggled is also emitted when the program changes the state, which is why refresh() goes
        // through setChecked() below and does not call the switch directly.
        connect(control, &QAbstractButton::toggled, this, [set = std::move(set)](bool on) { set(on); });
        panel->addWidget(row);
        rows_[control] = row;
        return control;
    }

    // Mirrors the model in the switch without telling the model again: signals are blocked for the
    // change, so the setter connected to toggled does not run. A switch already in the right state
    // is left alone.
    static void setChecked(Switch* control, bool on) {
        if (control->isChecked() == on) return;
        const QSignalBlocker block(control);
        control->setChecked(on);
        control->update();
    }

    // Copies the model's options into the switches first, then adjusts what depends on them, then
    // the picker and the preview. It runs on every model change, so each step has to be harmless
    // when nothing differs.
    void refresh() {
        setChecked(decks_, studio_.includeDecks());
        setChecked(titles_, studio_.includeTitles());
        setChecked(effects_, studio_.includeEffects());
        setChecked(script_, studio_.includeScript());
        setChecked(diagnostics_, studio_.includeDiagnostics());
        setChecked(controller_, studio_.includeController());
        // Titles belong to the decks and diagnostics to the script. Without the option they depend
        // on, these switches are disabled but keep showing their own stored value.
        titles_->setEnabled(studio_.includeDecks());
        diagnostics_->setEnabled(studio_.includeScript());
        // Controller names matter only for the MIDI task; for other tasks the whole row is hidden,
        // while the stored option stays as it is.
        rows_[controller_]->setVisible(studio_.task() == AssistantTask::midi);
        pickerRow_->setVisible(studio_.includeScript());
        refreshPicker();
        refreshPreview();
        // The shared script's check: keyed by the shared source; a change of key starts it again.
        const std::optional<ScriptDocument> shared = studio_.includeScript() ? studio_.document() : std::nullopt;
        // The key is the script's source text, so switching to another tab with the same source
        // starts no new check, while an edit does. Without a shared script the key is empty.
        const std::optional<std::string> key = shared ? std::optional<std::string>(shared->source) : std::nullopt;
        // An empty key can mean that nothing was ever checked or that no script is shared.
        // checkedOnce_ tells the two apart, so the very first refresh() passes on an empty key as
        // well.
        if (!checkedOnce_ || key != checkKey_) {
            checkedOnce_ = true;
            // Stored before the check starts. Should check() announce a change at once, refresh()
            // runs again inside this call, finds the key unchanged and stops there instead of
            // starting checks without end.
            checkKey_ = key;
            studio_.check(key);
        }
    }

    // Builds the wanted entries first and touches the box only where it differs. As refresh() runs
    // often, refilling every time would disturb a list the user has just opened.
    void refreshPicker() {
        const AppModel& model = studio_.appModel();
        const std::optional<ScriptDocument> active = model.activeDocument();
        QStringList labels;
        std::vector<QVariant> values;
        labels << (active ? QStringLiteral("Active editor tab (") + UserText::name(toQString(active->name)) +
                                QStringLiteral(")")
                          : QStringLiteral("Active editor tab"));
        // The empty value at index 0 belongs to the active-tab label; labels and values must stay
        // the same length, since they are read by one common index.
        values.emplace_back();
        for (const ScriptDocument& document : model.documents()) {
            labels << UserText::name(toQString(document.name));
            values.emplace_back(document.id);
        }
        // A different count settles the matter at once; with equal counts, labels and ids are
        // compared pairwise, so a renamed or reordered document also leads to a refill.
        bool same = picker_->count() == labels.size();
        for (int i = 0; same && i < labels.size(); ++i)
            same = picker_->itemText(i) == labels[i] && picker_->itemData(i) == values[std::size_t(i)];
        if (!same) {
            const QSignalBlocker block(picker_);
            picker_->clear();
            for (int i = 0; i < labels.size(); ++i) picker_->addItem(labels[i], values[std::size_t(i)]);
        }
        // Index 0, the active tab, is the fallback when no document is chosen or the chosen one is
        // no longer in the list. The search starts at 1 because entry 0 has no id. With documents
        // A and B and the id of B, the box ends at index 2.
        int selected = 0;
        if (studio_.documentID())
            for (int i = 1; i < picker_->count(); ++i)
                if (picker_->itemData(i).toUuid() == *studio_.documentID()) selected = i;
        if (picker_->currentIndex() != selected) {
            const QSignalBlocker block(picker_);
            picker_->setCurrentIndex(selected);
        }
    }

    // The preview is rendered from the context the model holds at this moment, so it changes with
    // the decks as well as with the switches.
    void refreshPreview() { preview_->setText(toQString(studio_.context().rendered())); }

    ClaudeStudioModel& studio_;
    // From each switch to the row that holds it together with its label.
    std::map<Switch*, QWidget*> rows_;
    Switch* decks_;
    Switch* titles_;
    Switch* effects_;
    Switch* script_;
    Switch* diagnostics_;
    Switch* controller_;
    QWidget* pickerRow_;
    QComboBox* picker_;
    TextWell* preview_;
    QTimer* previewTimer_;
    // Turns true with the first check and stays so; needed because checkKey_ is empty both before
    // that and when no script is shared.
    bool checkedOnce_ = false;
    std::optional<std::string> checkKey_;
};

// The set-up face's explanation rows.
QWidget* setupPoint(const std::string& symbol, const QString& text, int textWidth, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new SymbolText(row);
    icon->setSymbol(symbol);
    icon->setFont(KOVA::systemFont(13));
    icon->setColor(KOVA::Palette::accentSecondary);
    // This width of 18 and the spacing of 10 above are subtracted in pointWidth in buildSetup().
    // If either changes here, that sum has to change too, or the text no longer fits the panel.
    icon->setFixedWidth(18);
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The panel's width is fixed, so the text's width is known: its wrapped height is set from it.
    QLabel* label = plainLabel(text, KOVA::systemFont(12.5), KOVA::Palette::textPrimary, row, true);
    label->setFixedWidth(textWidth);
    label->setMinimumHeight(label->heightForWidth(textWidth));
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

// ---- Screen

void ClaudeStudioView::registerScreen() {
    // Registers a factory, not a view: the screen is made when the registry asks for it, with the
    // given parent as its Qt owner.
    ScreenRegistry::shared().set(AppSection::claude,
                                 [](AppModel& model, QWidget* parent) -> QWidget* { return new ClaudeStudioView(model, parent); });
}

ClaudeStudioView::ClaudeStudioView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), studio_(&ClaudeStudioModel::of(model)) {
    setObjectName(QStringLiteral("claude-root"));
    setAccessibleName(QStringLiteral("Claude Studio"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    faces_ = new QStackedWidget(this);
    layout->addWidget(faces_);
    // On a visit only the face the key calls for is made in the click's pass (of the working
    // face, its task picker and request); the rest follows in steps of their own (BuildSteps),
    // each painted before the next. chooseFace makes a face still missing when it is needed
    // first, as when the key store answers before the step ran.
    steps_ = new BuildSteps(this, BuildSteps::visitUnder(parent));
    // Without stepping, both faces are made right here, before chooseFace() picks one of them.
    if (!steps_->stepped()) makeFaces();
    // Connected before chooseFace() runs, so a key that becomes known later, or is removed,
    // switches the face without further calls.
    connect(&ClaudeAccess::shared(), &ClaudeAccess::maskedKeyChanged, this, &ClaudeStudioView::chooseFace);
    connect(studio_, &ClaudeStudioModel::pendingChanged, this, &ClaudeStudioView::presentSheet);
    chooseFace();
    // By now chooseFace() has made the face that is needed. makeFace() returns a face that already
    // exists, so this step adds just the other one.
    steps_->add([this] { makeFaces(); });
    SettingsLaunchOption::attach(this, model_.options());
}

void ClaudeStudioView::makeFaces() {
    makeFace(false);
    makeFace(true);
}

// Takes the member pointer by reference, so the first call builds and stores the face and later
// calls return it. Callers need not know which faces exist.
QWidget* ClaudeStudioView::makeFace(bool working) {
    QWidget*& face = working ? working_ : setup_;
    if (face != nullptr) return face;
    face = working ? buildWorking() : buildSetup();
    // The stack holds set-up before the working face, whichever was made first.
    faces_->insertWidget(working ? faces_->count() : 0, face);
    return face;
}

// The sheet's callbacks use this view and its model pointer. Deleting it here, while the members
// are still alive, avoids leaving it to the base class, which deletes children after the members
// are gone.
ClaudeStudioView::~ClaudeStudioView() {
    if (sheet_) delete sheet_.data();
}

bool ClaudeStudioView::showsWorkingLayout() const { return faces_->currentWidget() == working_; }

ClaudeConfirmSheet* ClaudeStudioView::sheet() const { return sheet_.data(); }

// Paints the canvas behind both faces, so the area is filled even where a face draws nothing.
void ClaudeStudioView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::canvas.current());
}

// The order matters: the access object gets the model before it is asked to refresh, the launch
// task is set before the sheet or the focus is dealt with, and the focus comes last, when the face
// is known.
void ClaudeStudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ClaudeAccess& access = ClaudeAccess::shared();
    access.configure(model_);
    access.refresh();
    applyLaunchOptions();
    // A request built on an earlier visit still waits for its confirmation.
    presentSheet();
    // Return presses the set-up face's one button.
    if (!showsWorkingLayout())
        if (auto* open = setup_->findChild<QWidget*>(QStringLiteral("claude-open-settings"))) open->setFocus();
}

// The presence of a key alone decides the face. It runs from the constructor and again for each
// change of the masked key, and makes the face first if its build step has not come yet.
void ClaudeStudioView::chooseFace() {
    const bool working = ClaudeAccess::shared().maskedKey().has_value();
    QWidget* face = makeFace(working);
    faces_->setCurrentWidget(face);
    // Arriving on the screen puts the caret in the request, or on set-up's one button.
    setFocusProxy(face->findChild<QWidget*>(working ? QStringLiteral("claude-prompt") : QStringLiteral("claude-open-settings")));
    // While the view is not yet visible, showEvent() does this instead. Here it covers the key
    // disappearing on an open screen, where the control that had the focus is hidden along with
    // the working face.
    if (!working && isVisible())
        if (auto* open = setup_->findChild<QWidget*>(QStringLiteral("claude-open-settings"))) open->setFocus();
}

// Applied on the first showing only; otherwise each return to the screen would overwrite the task
// the user has picked since. The flag is set first, so a missing or unknown task name also counts
// as applied.
void ClaudeStudioView::applyLaunchOptions() {
    if (appliedLaunchOptions_) return;
    appliedLaunchOptions_ = true;
    if (const std::optional<std::string> text = model_.options().text("KOVAClaudeTask"))
        if (const std::optional<AssistantTask> task = assistantTaskFromString(*text)) studio_->setTask(*task);
}

// The tab is chosen before opening is requested, so that the settings have their target when the
// request arrives.
void ClaudeStudioView::showAISettings() {
    SettingsNavigation& navigation = SettingsNavigation::shared();
    navigation.setTab(SettingsTab::ai);
    navigation.requestOpen();
}

QWidget* ClaudeStudioView::buildSetup() {
    auto* face = new QWidget(this);
    face->setObjectName(QStringLiteral("claude-setup"));
    auto* outer = new QVBoxLayout(face);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter);
    auto* key = new QLabel(face);
    // A label holds a finished pixmap in one colour and does not follow the appearance by itself.
    // It is painted once now and again on each appearance change; the label as context object ends
    // the connection with it.
    const auto paintKey = [key] {
        key->setPixmap(Symbols::pixmap("key.horizontal", 34, KOVA::Palette::accent.current(), key->devicePixelRatioF()));
    };
    paintKey();
    connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, key, paintKey);
    column->addWidget(key, 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(QStringLiteral("Claude Studio needs your Anthropic API key"), KOVA::systemFont(20, QFont::DemiBold),
                               KOVA::Palette::textPrimary, face);
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* explanation = plainLabel(
        QStringLiteral("Claude Studio writes, explains and fixes KOVA Script automations with Claude. It uses your own "
                       "Anthropic API key, and requests are billed by Anthropic to your account."),
        KOVA::systemFont(13), KOVA::Palette::textSecondary, face, true);
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setFixedWidth(520);
    // A wrapped label's height depends on its width. As the width is fixed at 520, the height can
    // be set from it and the layout cannot cut off the last line.
    explanation->setMinimumHeight(explanation->heightForWidth(520));
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    auto* panel = new Panel(16, face);
    panel->setFixedWidth(580);
    panel->contentLayout()->setSpacing(10);
    // The name shown comes from the base URL the model holds, so the text about where the key is
    // sent follows the configured address.
    const QString host = toQString(ClaudeStudioText::hostOf(model_.anthropicBaseURL()));
    // Works out to 580 - 32 - 18 - 10 = 520. The 16 must match the padding given to the panel
    // above.
    const int pointWidth = 580 - 2 * 16 - 18 - 10;  // panel, its padding, the symbol and the spacing
    panel->addWidget(setupPoint("checkmark.circle",
                                QStringLiteral("Everything else in KOVA DJ works without a key: decks, mixer, effects, "
                                               "library, Auto DJ, automations, recording and MIDI."),
                                pointWidth, panel));
    panel->addWidget(setupPoint("lock.shield",
                                QStringLiteral("The key is stored in the key store and sent only to ") + host +
                                    QStringLiteral(" over HTTPS."),
                                pointWidth, panel));
    panel->addWidget(setupPoint("eye",
                                QStringLiteral("Before a request is sent you see the exact text that is shared. Audio is "
                                               "never uploaded."),
                                pointWidth, panel));
    panel->addWidget(setupPoint("hand.raised.fill",
                                QStringLiteral("A script written by Claude is compiled and simulated first, and never runs "
                                               "unless you start it."),
                                pointWidth, panel));
    column->addWidget(panel, 0, Qt::AlignHCenter);
    auto* open = new ClaudeButton("gearshape", QStringLiteral("Open Settings \u2192 AI"), true, face);
    // showEvent() and chooseFace() find the button by this name to give it the focus; renamed here
    // alone, it would silently not be found.
    open->setObjectName(QStringLiteral("claude-open-settings"));
    open->setMinimumHeight(32);
    open->setFocusPolicy(Qt::StrongFocus);
    connect(open, &QAbstractButton::clicked, this, &ClaudeStudioView::showAISettings);
    column->addWidget(open, 0, Qt::AlignHCenter);
    // Return on the set-up face presses its one button (the default button of the face).
    auto* defaultAction = new QAction(face);
    defaultAction->setObjectName(QStringLiteral("claude-setup-default"));
    // Return and the keypad's Enter are different keys to Qt, so both are listed.
    defaultAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // The shortcut works only while the focus is on the face or inside it, so Return keeps its
    // usual meaning in the rest of the window.
    defaultAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(defaultAction, &QAction::triggered, this, &ClaudeStudioView::showAISettings);
    face->addAction(defaultAction);
    // A click on the face leaves the focus there, where Return still presses its button; Tab
    // passes the nameless pane by for the button itself.
    face->setFocusPolicy(Qt::ClickFocus);
    outer->addLayout(column);
    outer->addStretch(1);
    return face;
}

// Makes the task picker and the request at once and queues the context panel and the conversation
// as later steps. Those steps place their widgets by index, so the order of the items added here
// must not change unnoticed.
QWidget* ClaudeStudioView::buildWorking() {
    auto* face = new QWidget(this);
    face->setObjectName(QStringLiteral("claude-working"));
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new SettlingScrollArea(face);
    left->setObjectName(QStringLiteral("claude-left-column"));
    // The left column has a fixed width, and the stretch to its right takes what the window has
    // left over.
    left->setFixedWidth(400);
    left->setWidgetResizable(true);
    left->setFrameShape(QFrame::NoFrame);
    left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new Fill(KOVA::Palette::canvas, left);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(16);
    column->addWidget(new TaskPicker(*studio_, content));
    auto* prompt = new PromptEditor(*studio_, content);
    column->addWidget(prompt);
    column->addStretch(1);
    left->setWidget(content);
    row->addWidget(left);
    row->addWidget(new Divider(Qt::Vertical, face));
    // The conversation's place, held by a stretch until it is made, keeps the fixed-width column
    // on the left edge; the context panel goes above the column's own stretch.
    row->addStretch(1);
    // The picker is item 0, the request item 1 and the stretch item 2. Inserting at 2 puts the
    // panel under the request and moves the stretch to 3, where it still pushes everything up.
    steps_->add([this, column, content] { column->insertWidget(2, new ContextPanel(*studio_, content)); });
    steps_->add([this, row, face] {
        // In the row the scroll area is item 0, the divider item 1 and the placeholder stretch
        // item 2. takeAt() hands the item over to the caller, hence the delete; the conversation
        // then takes the same place with the same stretch factor of 1.
        delete row->takeAt(2);
        conversation_ = new ClaudeConversationView(*studio_, face);
        row->insertWidget(2, conversation_, 1);
    });

    auto* sendKey = new QAction(face);
    sendKey->setObjectName(QStringLiteral("claude-key-send"));
    // As on the set-up face, the main Return key and the keypad's Enter need a sequence each.
    sendKey->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    sendKey->setShortcutContext(Qt::WindowShortcut);  // while the working face is shown
    connect(sendKey, &QAction::triggered, this, [this] { studio_->send(); });
    face->addAction(sendKey);
    return face;
}

// Brings the sheet in line with the pending request and may be called at any time. With no
// request, an open sheet goes away; with the same request, it stays; with a different id, the old
// sheet is replaced by a new one.
void ClaudeStudioView::presentSheet() {
    const std::optional<ClaudePendingRequest>& pending = studio_->pending();
    if (sheet_ && (!pending || sheet_->pendingID() != pending->id)) {
        ClaudeConfirmSheet* old = sheet_;
        // Cleared before hiding, so that code running because of the hide no longer finds the old
        // sheet as the current one.
        sheet_ = nullptr;
        old->hide();
        // The call may come from a button of the sheet itself: cancelling clears the pending
        // request, which leads back here. Deleting at once would destroy the sheet while its own
        // code is still running.
        old->deleteLater();
    }
    if (!pending || sheet_) return;
    const std::string host = ClaudeStudioText::hostOf(model_.anthropicBaseURL());
    auto* sheet = new ClaudeConfirmSheet(
        *pending, host, model_.settings().anthropic().model, studio_->history().size(),
        [this] { studio_->setPending(std::nullopt); }, [this] { studio_->confirmPending(); }, this);
    // Stored before opening, so a call to presentSheet() during open() finds this sheet and does
    // not make a second one.
    sheet_ = sheet;
    sheet->open();
}

// ---- Conversation

ClaudeConversationView::ClaudeConversationView(ClaudeStudioModel& studio, QWidget* parent)
    : QWidget(parent), studio_(studio) {
    setObjectName(QStringLiteral("claude-conversation-column"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new Fill(KOVA::Palette::surface, this);
    header->setFixedHeight(38);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(plainLabel(QStringLiteral("Conversation"), KOVA::systemFont(12.5, QFont::DemiBold),
                                    KOVA::Palette::textPrimary, header));
    headerRow->addStretch(1);
    usage_ = plainLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, header);
    usage_->setObjectName(QStringLiteral("claude-usage"));
    usage_->setToolTip(QStringLiteral("Model and token usage of the last request, as reported by the API."));
    // Ignored lets a long usage line shrink to the minimum of 60 instead of pushing the New
    // Conversation button out of the header.
    usage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    usage_->setMinimumWidth(60);
    usage_->setProperty("kovaElides", true);
    headerRow->addWidget(usage_, 4);
    newConversation_ = new ClaudeButton("plus.bubble", QStringLiteral("New Conversation"), false, header);
    newConversation_->setObjectName(QStringLiteral("claude-new-conversation"));
    newConversation_->setToolTip(QStringLiteral("Forget the previous turns and start again"));
    connect(newConversation_, &QAbstractButton::clicked, this, [this] { studio_.newConversation(); });
    headerRow->addWidget(newConversation_);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    // Page 0 is the empty state and page 1 the conversation. refresh() picks them by these
    // numbers, so they must be added in this order.
    body_ = new QStackedWidget(this);
    auto* empty = new EmptyState(
        "sparkles", QStringLiteral("Ask for an automation"),
        QStringLiteral("Pick a task, describe what you want and send it. The answer streams in here; any script it "
                       "contains is compiled and simulated before you decide what to do with it. Nothing runs by itself."),
        QString(), {}, body_);
    empty->setObjectName(QStringLiteral("claude-empty"));
    body_->addWidget(empty);
    scroll_ = new SettlingScrollArea(body_);
    scroll_->setObjectName(QStringLiteral("claude-conversation"));
    // The answers are text the keys scroll: no control of theirs takes them.
    scrollByKeys(*scroll_, QStringLiteral("Conversation"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new Fill(KOVA::Palette::canvas, scroll_);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* list = new QWidget(content);
    // On a wide window the lines stop growing at 980; the stretch at the end of the outer row
    // takes the remaining width, so the turns stay on the left.
    list->setMaximumWidth(980);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(24);
    // One view per turn, made as the turn comes near the part of the conversation shown and kept
    // from then on (a turn's sections opened stay open): a conversation of thousands of turns
    // shows at once.
    LazyRows::Rows rows;
    // The index is used only at the moment of making. The view is given the turn's id, so it does
    // not depend on the turn's position afterwards.
    rows.make = [this](int index, QWidget* parent) -> QWidget* {
        return new ClaudeTurnView(studio_, studio_.turns()[static_cast<std::size_t>(index)].id, parent);
    };
    // Nothing to fill in on showing: each view is made for one turn, and turnUpdated refreshes it
    // when that turn changes.
    rows.show = [](QWidget&, int) {};
    rows.keepMade = true;
    turns_ = new LazyRows(Qt::Vertical, std::move(rows), list);
    turns_->setObjectName(QStringLiteral("claude-turns"));
    turns_->setSpacing(24);
    listColumn->addWidget(turns_);

    streaming_ = new QWidget(list);
    streaming_->setObjectName(QStringLiteral("claude-streaming"));
    auto* streamingColumn = new QVBoxLayout(streaming_);
    streamingColumn->setContentsMargins(0, 0, 0, 0);
    streamingColumn->setSpacing(10);
    // Left empty here; setStreamingShown() puts the running request's header in and removes it
    // again.
    streamingHeader_ = new QVBoxLayout();
    streamingColumn->addLayout(streamingHeader_);
    auto* panel = new Panel(12, streaming_);
    panel->contentLayout()->setSpacing(10);
    auto* progress = new QHBoxLayout();
    progress->setSpacing(8);
    progress->addWidget(new Spinner(panel));
    status_ = plainLabel(QString(), KOVA::systemFont(12, QFont::Medium), KOVA::Palette::textSecondary, panel);
    status_->setObjectName(QStringLiteral("claude-status"));
    progress->addWidget(status_, 1);
    stop_ = new ClaudeButton("stop.fill", QStringLiteral("Stop"), false, panel);
    stop_->setObjectName(QStringLiteral("claude-stop"));
    stop_->setToolTip(QStringLiteral("Cancel this request"));
    connect(stop_, &QAbstractButton::clicked, this, [this] { studio_.cancel(); });
    progress->addWidget(stop_);
    panel->contentLayout()->addLayout(progress);
    liveText_ = new TextWell(QString(), 12.5, KOVA::Palette::textPrimary, 0, panel);
    liveText_->setFill(KOVA::Palette::well, 0);
    liveText_->setObjectName(QStringLiteral("claude-stream-text"));
    panel->addWidget(liveText_);
    streamingColumn->addWidget(panel);
    listColumn->addWidget(streaming_);
    streaming_->setVisible(false);
    listColumn->addStretch(1);
    outer->addWidget(list, 1);
    outer->addStretch(0);
    scroll_->setWidget(content);
    body_->addWidget(scroll_);
    column->addWidget(body_, 1);

    // Has no shortcut yet. takeStopKey() gives it one while a request runs, so that it does not
    // compete with the menu's action at other times.
    stopKey_ = new QAction(this);
    stopKey_->setObjectName(QStringLiteral("claude-key-stop"));
    stopKey_->setShortcutContext(Qt::WindowShortcut);
    connect(stopKey_, &QAction::triggered, this, [this] { studio_.cancel(); });
    addAction(stopKey_);

    connect(&studio_, &ClaudeStudioModel::changed, this, &ClaudeConversationView::refresh);
    connect(&studio_, &ClaudeStudioModel::turnAppended, this, &ClaudeConversationView::appendTurn);
    connect(&studio_, &ClaudeStudioModel::turnsCleared, this, &ClaudeConversationView::clearTurns);
    // A turn far from the visible part may have no view yet. The cast then gives null and nothing
    // needs doing, because a view made later starts from the turn as it is by then.
    connect(&studio_, &ClaudeStudioModel::turnUpdated, this, [this](int index) {
        if (auto* view = qobject_cast<ClaudeTurnView*>(turns_->row(turnKey(studio_.turns()[std::size_t(index)].id))))
            view->refresh();
    });
    connect(&studio_, &ClaudeStudioModel::streamTextAppended, this, [this](const QString& piece) {
        // Only the new piece is added, so the cost of an update does not grow with the length of
        // the answer.
        liveText_->append(piece);
        // The first words change the status and show the text block; later ones only append.
        if (!liveText_->isVisibleTo(this)) {
            // The test above asks about visibility relative to this column, not on the screen.
            // While another screen is shown, the block would otherwise count as hidden and be set
            // up again for every piece.
            liveText_->setVisible(true);
            status_->setText(toQString(ClaudeStudioText::status(studio_.validating(), false)));
        }
    });
    connect(&studio_, &ClaudeStudioModel::streamTextReset, this, [this] { liveText_->setText(QString()); });
    // The block is shown before scrolling, because a hidden widget has no place in the layout to
    // scroll to.
    connect(&studio_, &ClaudeStudioModel::streamingStarted, this, [this] {
        setStreamingShown(true);
        scrollTo(streaming_);
    });
    // Made in a step after its screen, or on a later visit, the column may come after a turn came
    // in or a request began: it shows them, and the answer streamed so far, as if it had seen
    // them come.
    showTurns();
    liveText_->setText(toQString(studio_.streamText()));
    refresh();
    // refresh() hides the streaming block when nothing runs but does not show it, so a request
    // already under way has to be shown here.
    if (studio_.streaming()) setStreamingShown(true);
}

// If the column goes away during a request, the menu's action would be left without its shortcut;
// this hands it back.
ClaudeConversationView::~ClaudeConversationView() { giveBackStopKey(); }

int ClaudeConversationView::turnViewCount() const { return turns_->count(); }

// The rows are registered under this text and looked up by it, so both sides must use the same
// form of the id.
QString ClaudeConversationView::turnKey(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// Passes on the whole list of keys in the order of the model's turns, so a row's index is also the
// turn's index when its view is made.
void ClaudeConversationView::showTurns() {
    std::vector<QString> keys;
    keys.reserve(studio_.turns().size());
    for (const ClaudeTurn& turn : studio_.turns()) keys.push_back(turnKey(turn.id));
    turns_->setKeys(std::move(keys));
}

void ClaudeConversationView::refresh() {
    const bool streaming = studio_.streaming();
    // A first request that is still streaming already counts as a conversation, so the empty state
    // goes away before the first turn exists.
    body_->setCurrentIndex(studio_.turns().empty() && !streaming ? 0 : 1);
    // With no turns but a request running, a new conversation can still be started, since there is
    // something to leave behind.
    newConversation_->setEnabled(!studio_.turns().empty() || streaming);
    // Without a result the line is hidden rather than emptied, so no stale usage from an earlier
    // conversation remains to be read.
    if (const AnthropicResult* result = studio_.lastResult()) {
        usage_->setText(toQString(ClaudeStudioText::usageLine(*result)));
        usage_->setAccessibleName(toQString(ClaudeStudioText::usageAccessibleLabel(*result)));
        usage_->setVisible(true);
    } else {
        usage_->setVisible(false);
    }
    if (!streaming) setStreamingShown(false);
    status_->setText(toQString(ClaudeStudioText::status(studio_.validating(), studio_.streamText().empty())));
    // While the answer is being validated, Stop cannot be pressed in the panel.
    stop_->setEnabled(!studio_.validating());
    liveText_->setVisible(!studio_.streamText().empty() || studio_.validating());
}

// Shows or hides the block for the running request together with its header and the ownership of
// the stop key. Hiding also removes the header, so the next request starts with a fresh one.
void ClaudeConversationView::setStreamingShown(bool shown) {
    // Returns when the visibility already fits, with one exception: if the block is shown without
    // a header and the task is known by now, it goes on to add the header. Repeated hide calls
    // from refresh() therefore end here at no cost.
    if (streaming_->isVisibleTo(this) == shown && (!shown || streamingHeader_->count() > 0 || !studio_.streamingTask()))
        return;
    // takeAt() gives up ownership of the item, and deleting the item does not delete the widget it
    // holds, so both are deleted separately.
    while (QLayoutItem* item = streamingHeader_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (shown && studio_.streamingTask())
        streamingHeader_->addWidget(new ClaudeRequestHeader(*studio_.streamingTask(), studio_.streamingPrompt(), streaming_));
    // The header has just been removed or made anew, so the tab order is settled again before the
    // block is shown.
    keepTabOrder(*this);
    streaming_->setVisible(shown);
    // While Stop exists it owns Ctrl+.; the menu's stop-all gets it back afterwards.
    if (shown) takeStopKey();
    else giveBackStopKey();
}

// The keys come first, because a row can only be revealed once the list knows it. refresh() then
// updates the page and hides the streaming block if the request is over, and scrolling comes last.
void ClaudeConversationView::appendTurn(int index) {
    showTurns();
    refresh();
    if (QWidget* view = turns_->reveal(index)) scrollTo(view);
}

// The model has dropped its turns by now, so the new key list removes their rows, and refresh()
// returns to the empty state unless a request is running.
void ClaudeConversationView::clearTurns() {
    showTurns();
    refresh();
}

void ClaudeConversationView::scrollTo(QWidget* target) {
    // The scroll is carried out from the event loop, and the target may have been deleted by then;
    // the guarded pointer turns null in that case.
    QPointer<QWidget> guard(target);
    // After the layout has placed the new content: its top at the top of the visible area.
    QTimer::singleShot(0, this, [this, guard] {
        if (!guard) return;
        scroll_->widget()->layout()->activate();
        const QPoint top = guard->mapTo(scroll_->widget(), QPoint(0, 0));
        // Leaves the content's margin of 16 above the target: a top at 516 scrolls to 500, and one
        // at 16 to 0. The scroll bar limits values beyond its range by itself.
        scroll_->verticalScrollBar()->setValue(top.y() - 16);
    });
}

// Two enabled actions with the same shortcut in one window are ambiguous to Qt, and neither is
// triggered. The menu's key is therefore removed before it is given to Stop.
void ClaudeConversationView::takeStopKey() {
    // Already held: searching again would find the menu action with an empty shortcut, and the
    // pointer needed for giving the key back would be dropped.
    if (menuStopAll_) return;
    // Climbs from the parent upwards and searches each ancestor's whole subtree, so it ends at the
    // nearest one that contains the action, wherever the menu keeps it.
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget())
        if (auto* action = ancestor->findChild<QAction*>(QStringLiteral("stop-all"))) {
            menuStopAll_ = action;
            break;
        }
    // The action is remembered only if it really held this key. Otherwise the pointer is cleared,
    // so that giveBackStopKey() does not hand Ctrl+. to an action that had another shortcut or
    // none.
    if (menuStopAll_ && menuStopAll_->shortcut() == claudeStopKey) menuStopAll_->setShortcut(QKeySequence());
    else menuStopAll_ = nullptr;
    stopKey_->setShortcut(claudeStopKey);
}

// Undoes takeStopKey() and may be called without it: with nothing remembered, it only makes sure
// that Stop has no shortcut.
void ClaudeConversationView::giveBackStopKey() {
    // Stop lets go first, so there is no moment in which both actions hold the key.
    stopKey_->setShortcut(QKeySequence());
    // The key returns only if the action is still without one; a shortcut given to it in the
    // meantime is kept.
    if (menuStopAll_ && menuStopAll_->shortcut().isEmpty()) menuStopAll_->setShortcut(claudeStopKey);
    menuStopAll_ = nullptr;
}

}  // namespace kova

#include "moc_ClaudeStudioView.cpp"
