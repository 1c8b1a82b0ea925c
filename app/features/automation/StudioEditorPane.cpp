/*
 * Shows the open documents as a strip of tabs above a stack that holds either an empty-state page
 * or the active document's editor with its status row. Clicks on tabs only change the model; the
 * pane then follows the model's signals, bringing tabs, editor and status up to date in that
 * order. Signals from the studio state refresh just the editor or the status row. Tabs are made on
 * demand and matched to documents by id, while their row numbers are positions in the model's
 * document list, so the keys must stay in that list's order.
 */
#include "features/automation/StudioEditorPane.h"
#include "design/UserText.h"
#include "design/ControlAccessibility.h"

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioTabStrip.h"
#include "design/LazyRows.h"
#include "features/automation/editor/ScriptEditorView.h"
#include "features/common/TokenLabel.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// The 7-point edited mark: filled and ringed in the warning colour when edited, a hairline ring
// otherwise.
class EditedMark : public QWidget {
public:
    explicit EditedMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(9, 9);
        // Clicks on the mark fall through to the tab, so it does not leave a dead spot.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setEdited(bool edited) {
        if (edited == edited_) return;
        edited_ = edited;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The path is 6 wide and the one-unit pen adds half a unit on each side, which gives the
        // 7-point mark with one unit to spare all round.
        const QRectF circle(1.5, 1.5, 6, 6);
        p.setPen(QPen(edited_ ? KOVA::Palette::warning.current() : KOVA::Palette::hairline.current(), 1));
        p.setBrush(edited_ ? QBrush(KOVA::Palette::warning.current()) : QBrush(Qt::NoBrush));
        p.drawEllipse(circle);
    }

private:
    bool edited_ = false;
};

// The tab's close cross: a 16-point hit area with a small bold cross.
class CloseCross : public QAbstractButton {
public:
    explicit CloseCross(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(16, 16);
        setToolTip("Close");
        setCursor(Qt::PointingHandCursor);
        // Taking no focus, the cross leaves the keyboard where it was, for instance in the editor.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The backing appears only under the pointer or while pressed; the cross itself is drawn
        // either way, 8 points wide in the middle of the 16.
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(KOVA::Palette::hairline.current());
            p.drawRoundedRect(QRectF(rect()), KOVA::Radius::small, KOVA::Radius::small);
        }
        Symbols::draw(p, QRectF(4, 4, 8, 8), "xmark", KOVA::Palette::textTertiary.current());
    }
};

QFont statusFont() {
    return KOVA::systemFont(10.5);
}

}  // namespace

// Each break becomes one space, so the length stays the same and a carriage return with a line
// feed leaves two spaces. The name is taken by value, so the caller's string is untouched.
QString StudioDocumentTab::oneLineTitle(QString name) {
    // A name taken from a file may hold line breaks; the tab is one line high.
    for (QChar& c : name)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) ||
            c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85))
            c = QLatin1Char(' ');
    return name;
}

// With a mean character width of 7, a name of 8 characters gives 10 + 9 + 6 + 56 + 6 + 16 + 4 =
// 107. The "edited" tag is not counted, and the character width is worked out once, on the first
// call.
int StudioDocumentTab::widthFor(const QString& name) {
    // The margins (10 and 4), the mark (9), the cross (16) and the spacing between the three and
    // the name (6 each), and the name at the font's mean width of a character: reckoned for
    // thousands of tabs at once, so no text is measured.
    static const int character = QFontMetrics(KOVA::systemFont(12)).averageCharWidth();
    return 10 + 9 + 6 + static_cast<int>(name.size()) * character + 6 + 16 + 4;
}

// Builds the parts with an empty title; the tab has no name or state until set() is called.
StudioDocumentTab::StudioDocumentTab(const QUuid& id, QWidget* parent) : QAbstractButton(parent), id_(id) {
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCheckable(false);
    // A page tab, selected while its document is the active one, as a reader tells tabs apart.
    setAccessibleRole(*this, QAccessible::PageTab);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(6);
    mark_ = new EditedMark(this);
    title_ = new TokenLabel({}, KOVA::systemFont(12), KOVA::Palette::textSecondary, this);
    // The label would otherwise take the click that should select the tab.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tag_ = new TokenLabel("edited", KOVA::systemFont(9), KOVA::Palette::textTertiary, this);
    tag_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tag_->setObjectName("automation-tab-edited");
    tag_->hide();
    close_ = new CloseCross(this);
    close_->setObjectName("automation-tab-close");
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(tag_, 0, Qt::AlignVCenter);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    // The cross is a button of its own and handles its own click, so closing a tab does not also
    // select it.
    connect(close_, &QAbstractButton::clicked, this, &StudioDocumentTab::closeRequested);
}

// Puts a document's state on the tab, and can be called again whenever that state changes. The
// object name and accessible names keep the name as given; only the visible title has its line
// breaks replaced.
void StudioDocumentTab::set(const QString& name, bool edited, bool active) {
    setObjectName("automation-tab-" + name);
    setAccessibleName(edited ? name + ", edited" : name);
    close_->setAccessibleName("Close " + name);
    static_cast<EditedMark*>(mark_)->setEdited(edited);
    title_->setText(UserText::name(oneLineTitle(name)));
    title_->setFont(KOVA::systemFont(12, active ? QFont::DemiBold : QFont::Normal));
    title_->setColor(active ? KOVA::Palette::textPrimary : KOVA::Palette::textSecondary);
    tag_->setVisible(edited);
    setAccessibleSelected(*this, active);
    // The old values are still needed for this comparison, so they are stored only afterwards.
    if (edited != edited_ || active != active_) update();
    edited_ = edited;
    active_ = active;
    // The text, the bolder weight of an active tab and the "edited" tag all change the natural
    // width, so the layout has to ask for it again.
    updateGeometry();
}

void StudioDocumentTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (active_) {
        p.fillRect(rect(), KOVA::Palette::surface.current());
    } else {
        QColor raised = KOVA::Palette::surfaceRaised.current();
        raised.setAlphaF(0.5);
        p.fillRect(rect(), raised);
    }
    // Painted after the fill, which would otherwise cover the accent bar; the hairline at the
    // right edge then divides this tab from the next.
    if (active_) p.fillRect(QRect(0, 0, width(), 2), KOVA::Palette::accent.current());
    p.fillRect(QRect(width() - 1, 0, 1, height()), KOVA::Palette::hairline.current());
}

StudioEditorPane::StudioEditorPane(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio) {
    setObjectName("automation-editor-pane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    LazyRows::Rows tabs;
    // Makes the tab for one position in the document list. The handlers keep the id and not the
    // index, because an index can come to mean another document once the list changes.
    tabs.make = [this](int index, QWidget* parent) -> QWidget* {
        const ScriptDocument& document = model_.documents()[static_cast<std::size_t>(index)];
        auto* tab = new StudioDocumentTab(document.id, parent);
        const QUuid id = document.id;
        connect(tab, &QAbstractButton::clicked, this, [this, id] { model_.setActiveDocumentID(id); });
        connect(tab, &StudioDocumentTab::closeRequested, this, [this, id] { closeTab(id); });
        // The constructor leaves the tab blank, so it is filled in before it is handed over.
        showTab(*tab, index);
        return tab;
    };
    tabs.show = [this](QWidget& tab, int index) { showTab(static_cast<StudioDocumentTab&>(tab), index); };
    // A tab not made yet is reckoned about as long as its name makes it, so the strip scrolls to
    // a tab far along it about where the tab then stands.
    tabs.estimate = [this](int index) {
        return StudioDocumentTab::widthFor(QString::fromStdString(model_.documents()[static_cast<std::size_t>(index)].name));
    };
    auto* tabStrip = new StudioTabStrip(std::move(tabs), this);
    strip_ = tabStrip;
    connect(tabStrip, &StudioTabStrip::stepRequested, this, [this](int step) {
        // Round the ends: after the last tab the first, before the first the last.
        const auto& documents = model_.documents();
        if (documents.empty()) return;
        // Stays -1 when no open document is the active one.
        int active = -1;
        for (std::size_t i = 0; i < documents.size(); ++i)
            if (model_.activeDocumentID() == documents[i].id) active = static_cast<int>(i);
        const int count = static_cast<int>(documents.size());
        // The remainder of a negative number is negative in C++, hence the added count. With three
        // documents, stepping forward from 2 gives 3 % 3 = 0, and stepping back from 0 gives (-1 +
        // 3) % 3 = 2. With none active, a forward step picks the first and a backward step the
        // last.
        const int next = active < 0 ? (step > 0 ? 0 : count - 1) : ((active + step) % count + count) % count;
        // Copied, since it is used again after the model has been told to switch.
        const QUuid id = documents[static_cast<std::size_t>(next)].id;
        model_.setActiveDocumentID(id);
        // The tab switched to is seen at once; a reader hears its name, after the editor it
        // brought, which keeps the focus.
        if (StudioDocumentTab* shown = tab(id)) announce(*this, shown->accessibleName());
    });
    column->addWidget(tabStrip);
    column->addWidget(new Divider(Qt::Horizontal, this));

    body_ = new QStackedWidget(this);
    empty_ = new EmptyState(
        "doc.text", "No script open", "Create a script or open one from the explorer.", "New Script",
        [this] { model_.newDocument("Untitled", newScriptTemplate, ScriptRecord::Origin::user); }, body_);
    empty_->setObjectName("automation-no-script");
    body_->addWidget(empty_);
    block_ = new QWidget(body_);
    auto* blockColumn = new QVBoxLayout(block_);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(0);
    editorHost_ = new ScriptEditorView(block_);
    blockColumn->addWidget(editorHost_, 1);
    blockColumn->addWidget(new Divider(Qt::Horizontal, block_));

    auto* status = new QWidget(block_);
    status->setObjectName("automation-editor-status");
    status->setAccessibleName("Script status");
    status->setFixedHeight(22);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 0, 12, 0);
    statusRow->setSpacing(12);
    // Adds an inert label to the status row. Labels stand in the order of these calls, with the
    // stretch pushing the library and language items to the right.
    const auto item = [&](const char* id) {
        auto* label = new StudioLabel({}, {}, statusFont(), KOVA::Palette::textSecondary, status);
        label->setObjectName(id);
        statusRow->addWidget(label, 0, Qt::AlignVCenter);
        return label;
    };
    caret_ = item("automation-status-caret");
    validation_ = item("automation-status-validation");
    // Reached only while the label is pressable, which updateStatus() allows when there are errors
    // or warnings to list.
    connect(validation_, &QAbstractButton::clicked, this, [this] { studio_.setTab(StudioTab::problems); });
    breakpoints_ = item("automation-status-breakpoints");
    statusRow->addStretch(1);
    library_ = item("automation-status-library");
    language_ = item("automation-status-language");
    // Set once here, as the version does not change while running. Its length is passed along, so
    // the text need not end in a null character.
    language_->set(
        {},
        "KOVA Script " + QString::fromUtf8(KOVAScriptLanguage::version.data(),
                                           static_cast<qsizetype>(KOVAScriptLanguage::version.size())),
        KOVA::Palette::textSecondary);
    blockColumn->addWidget(status);
    body_->addWidget(block_);
    column->addWidget(body_, 1);

    connect(&model_, &AppModel::documentsChanged, this, [this] {
        reconcileTabs();
        showActive();
        updateStatus();
    });
    connect(&model_, &AppModel::activeDocumentIDChanged, this, [this] {
        reconcileTabs();
        showActive();
        updateStatus();
    });
    // Caret moves touch only the status row, so typing or moving about does not synchronise the
    // editor through these connections.
    for (auto signal :
         {&AutomationStudioState::validationsChanged, &AutomationStudioState::breakpointsChanged,
          &AutomationStudioState::caretLineChanged, &AutomationStudioState::caretColumnChanged})
        connect(&studio_, signal, this, &StudioEditorPane::updateStatus);
    // Debugger changes go to the editor alone, as nothing in the status row depends on them;
    // validations and breakpoints are shown in both.
    for (auto signal : {&AutomationStudioState::validationsChanged,
                        &AutomationStudioState::breakpointsChanged, &AutomationStudioState::debugChanged})
        connect(&studio_, signal, this, &StudioEditorPane::syncEditor);
    // The signals report only later changes, so the first state is drawn by hand. This comes last
    // because these calls use the strip, the stack and the status labels made above.
    reconcileTabs();
    showActive();
    updateStatus();
}

// The key must be written as in reconcileTabs(), without braces, or no row is found. The result is
// null when the strip yields no tab for the id.
StudioDocumentTab* StudioEditorPane::tab(const QUuid& id) const {
    return qobject_cast<StudioDocumentTab*>(strip_->tabs()->row(id.toString(QUuid::WithoutBraces)));
}

// The index must be a valid position in the model's current document list; it is not checked here.
void StudioEditorPane::showTab(StudioDocumentTab& tab, int index) const {
    const ScriptDocument& document = model_.documents()[static_cast<std::size_t>(index)];
    tab.set(QString::fromStdString(document.name), document.hasUnsavedChanges(), model_.activeDocumentID() == document.id);
}

// Only a count of one takes the bare noun: "1 error", but "0 errors" and "3 errors".
QString StudioEditorPane::counted(std::size_t count, const QString& noun) {
    return QString::number(count) + " " + noun + (count == 1 ? "" : "s");
}

// Brings the strip in line with the model, then pins the active tab and scrolls to it.
void StudioEditorPane::reconcileTabs() {
    // Tabs kept by document id: a tab of a document still open is updated in place.
    const auto& documents = model_.documents();
    std::vector<QString> keys;
    keys.reserve(documents.size());
    int active = -1;
    for (const ScriptDocument& document : documents) {
        // The key is not yet added, so the number of keys so far is this document's index.
        if (model_.activeDocumentID() == document.id) active = static_cast<int>(keys.size());
        keys.push_back(document.id.toString(QUuid::WithoutBraces));
    }
    LazyRows& tabs = *strip_->tabs();
    // Copied out now, because the keys may be moved away on the next step.
    const std::optional<QString> activeKey = active < 0 ? std::nullopt : std::optional<QString>(keys[static_cast<std::size_t>(active)]);
    // The keys are replaced only if a document was opened, closed or moved; otherwise the existing
    // tabs just show their names and marks afresh.
    if (keys != tabs.keys()) tabs.setKeys(std::move(keys));
    else tabs.showAgain();
    tabs.setPinned(activeKey);
    // With no active document there is nothing to scroll to, and the strip is given null.
    strip_->reveal(active < 0 ? nullptr : tabs.reveal(active));
}

// An id no longer in the list is ignored, so a late request does no harm. A document with unsaved
// changes is not closed here: the request is only recorded in the studio state, and the document
// stays open meanwhile.
void StudioEditorPane::closeTab(const QUuid& id) {
    const auto& documents = model_.documents();
    const auto found =
        std::find_if(documents.begin(), documents.end(), [&](const ScriptDocument& d) { return d.id == id; });
    if (found == documents.end()) return;
    if (found->hasUnsavedChanges())
        studio_.setCloseRequest(id);
    else
        model_.close(id);
}

void StudioEditorPane::showActive() {
    const std::optional<ScriptDocument> document = model_.activeDocument();
    if (!document) {
        body_->setCurrentWidget(empty_);
        // Forgotten, so that opening the same document again counts as newly showing it.
        shownDocument_.reset();
        return;
    }
    body_->setCurrentWidget(block_);
    syncEditor();
    // This runs on every change to the documents, but the caret position and a validation without
    // delay are asked for only when another document comes to the front.
    if (shownDocument_ != document->id) {
        shownDocument_ = document->id;
        studio_.showCaretOf(document->id);
        studio_.scheduleValidation(document->id, document->source, std::chrono::milliseconds(0));
    }
}

// Without an active document the host keeps what it last showed, hidden behind the empty-state
// page.
void StudioEditorPane::syncEditor() {
    const std::optional<ScriptDocument> document = model_.activeDocument();
    if (!document) return;
    // The host shows the document's own editor (its gutter, find bar and completion list come
    // with it), so switching documents keeps each one's caret, scroll, folds and undo.
    editorHost_->show(studio_.editor(*document, model_).widget());
    studio_.syncEditor(*document, model_);
}

// Reads the label itself, so the answer is as of the last updateStatus().
QString StudioEditorPane::validationText() const {
    return validation_->text();
}

// With no active document the old texts stay as they are, since the stack then shows the other
// page.
void StudioEditorPane::updateStatus() {
    const std::optional<ScriptDocument> document = model_.activeDocument();
    if (!document) return;
    caret_->set({}, QStringLiteral("Ln %1, Col %2").arg(studio_.caretLine()).arg(studio_.caretColumn()),
                KOVA::Palette::textSecondary);

    const auto validation = studio_.validations().find(document->id);
    // A result counts only if it was made from exactly the present source. After an edit the
    // stored one no longer matches, so the label reads "Validating" until a result for the new
    // text arrives.
    const bool current =
        validation != studio_.validations().end() && validation->second.source == document->source;
    if (!current) {
        validation_->set("hourglass", "Validating", KOVA::Palette::textSecondary);
        validation_->setPressable(false);
    } else {
        const CompileResult& result = validation->second.result;
        const std::size_t errors = result.errors().size();
        const std::size_t warnings = result.warnings().size();
        // Errors take precedence: two errors and three warnings read "2 errors", and the warnings
        // are not mentioned.
        if (errors > 0)
            validation_->set("xmark.octagon.fill", counted(errors, "error"), KOVA::Palette::danger);
        else if (warnings > 0)
            validation_->set("exclamationmark.triangle.fill", counted(warnings, "warning"),
                             KOVA::Palette::warning);
        else
            validation_->set("checkmark.circle.fill", "Valid", KOVA::Palette::success);
        // "Valid" is left inert, as there would be no problem to show in the tab it leads to.
        validation_->setPressable(errors > 0 || warnings > 0);
    }

    const auto lines = studio_.breakpoints().find(document->id);
    // A document without an entry has no breakpoints; at zero the label is hidden, which also
    // closes its gap in the row.
    const std::size_t breakpointCount = lines == studio_.breakpoints().end() ? 0 : lines->second.size();
    breakpoints_->setVisible(breakpointCount > 0);
    if (breakpointCount > 0)
        breakpoints_->set({}, counted(breakpointCount, "breakpoint"), KOVA::Palette::textSecondary);

    QString library = "Not in the library";
    // Only a document with a record id is in the library, so unsaved changes in one without it
    // still read "Not in the library".
    if (document->recordID) library = document->hasUnsavedChanges() ? "Edited since last save" : "Saved";
    library_->set({}, library, KOVA::Palette::textSecondary);
}

void StudioEditorPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
    // Painted over the surface colour: a band as high as a tab, behind the strip.
    p.fillRect(QRect(0, 0, width(), 30), KOVA::Palette::canvas.current());
}

}  // namespace kova

#include "moc_StudioEditorPane.cpp"
