/*
 * Shows in one scrolling column what the last compile says about a script, the reference entry for
 * a path in it, and the simulation settings. The constructor sets up two layouts that are emptied
 * and refilled, one for the script part and one for the documentation, while the settings section
 * is built once and stays. Changes to documents, validations, the chosen automation or the mode
 * refill the script part; caret and pointer changes refill just the documentation. In builder mode
 * the script part describes the builder's graph in place of the active document. Choices and
 * clicks go to the studio state, and the column follows its signals.
 */
#include "features/automation/panels/DetailsColumn.h"

#include "design/Buttons.h"
#include "design/ControlAccessibility.h"
#include "design/Divider.h"
#include "design/FocusChain.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioFormat.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/SimulationSettingsSection.h"
#include "features/decks/DeckLetter.h"
#include "features/docs/MarkdownText.h"
#include "script/tools/Autocomplete.h"
#include "shell/AppModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kova {

namespace {

// Fills its whole area with the surface colour, which is read at each paint, so a repaint after a
// change of appearance picks up the new colour.
class SurfaceColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::surface.current());
    }
};

// A label and a value: the label 78 points wide in the secondary colour, the value after it.
QWidget* factRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    // One element, its label the name and the fact its value, each heard once.
    makeAccessibleReadout(*row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* name = new PanelText(label, KOVA::systemFont(11), KOVA::Palette::textSecondary, false, row);
    // The fixed width lines up the values of all fact rows in one column. The deck row in
    // fillScript() is built separately and has to use the same 78.
    name->setFixedWidth(78);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto* shown = new PanelText(value, KOVA::Typeface::value(), KOVA::Palette::textPrimary, true, row);
    layout->addWidget(shown, 1);
    row->setAccessibleName(label);
    setAccessibleValue(*row, value);
    row->setObjectName("automation-inspector-fact");
    return row;
}

// A warning of the last compile; a click shows its place in the editor.
class WarningRow : public QAbstractButton {
public:
    // The row is a button without a drawn label of its own: a symbol and a wrapping text lie in
    // its layout, and the button supplies the click and the keyboard focus.
    WarningRow(const Diagnostic& warning, QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        auto* symbol = new QLabel(this);
        symbol->setFixedSize(12, 14);
        symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle.fill", 10, KOVA::Palette::warning.current(),
                                          devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignTop);
        const QString text = "Line " + QString::number(warning.location.line) + ": " + toQString(warning.message);
        // A warning often quotes a name, and a long name is one word wider than the narrowest
        // inspector: the text breaks inside such a word rather than widen the whole column.
        auto* label = new FormattedText(this);
        label->setWrapping(true);
        // Focus stays with the row, so the Tab key stops once per warning and not a second time on
        // its text.
        label->setFocusPolicy(Qt::NoFocus);
        // The label and the text are captured by value because the function outlives this
        // constructor: it runs again on each change of appearance.
        const auto paintText = [label, text] {
            label->setRuns({MarkdownRun{text, {}}}, KOVA::systemFont(11), KOVA::Palette::textPrimary.current());
        };
        paintText();
        // The runs hold a fixed colour, not a palette entry, so they must be set again when the
        // appearance changes. With the label as context the connection ends together with the
        // label.
        connect(&KOVA::AppearanceNotifier::instance(), &KOVA::AppearanceNotifier::appearanceChanged, label, paintText);
        // Presses on the text and on the symbol pass through to the row; otherwise a click there
        // would not reach the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label, 1);
        setAccessibleName(text);
        // The button's own text is not painted, since paintEvent() draws no label, so it does not
        // appear twice.
        setText(text);
        setObjectName("automation-inspector-warning");
        // A button's own policy holds it at its preferred size, which is the whole text on one line;
        // the row takes the width of the column and the height its wrapped text needs there.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The size questions here and below go to the layout, which knows how the text wraps: a
    // narrower column gives a taller row. They rely on the layout set in the constructor.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

protected:
    // Draws the hover fill and nothing else; without the pointer the column's surface shows
    // through. The symbol and the text are child widgets and paint themselves on top.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter p(this);
        QColor fill = KOVA::Palette::surfaceRaised.current();
        p.fillRect(rect(), fill);
    }
};

// Empties a layout of the widgets placed directly in it. A nested layout would be deleted while
// its widgets stayed behind on the host, so code that fills these layouts adds rows as widgets
// with a layout inside, as it does for the picker, the decks and the reference entry.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The picker may be the sender of the change being answered: it goes on a later turn.
            widget->hide();
            // Until that later turn the old widget is still a child of the host; hiding it first
            // keeps it from being seen behind the new rows.
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// Finds the entry for the longest leading part of a path. If deck.A.volume has an entry and
// deck.A.volume.x has none, the second path is tried first, loses its last part and then matches.
// The path that matched is returned with the text, so the view can name what the entry is really
// about.
std::optional<std::pair<std::string, std::string>> StudioInspectorView::documentation(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The added dot closes the last part, which then needs no handling after the loop. Empty parts
    // are dropped, so a path still being typed, such as "deck.A.", is looked up as deck.A.
    for (char c : path + ".") {
        if (c == '.') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // Each round joins the remaining parts, asks for that path and drops the last part on a miss.
    // A path without parts skips the loop and gives no entry.
    while (!parts.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "." : "") + parts[i];
        if (std::optional<std::string> text = Autocomplete::documentation(joined)) return std::pair{joined, *text};
        parts.pop_back();
    }
    return std::nullopt;
}

// One error gives "1 error: see Problems"; every other count, zero included, takes the plural, as
// in "2 errors: see Problems".
QString StudioInspectorView::errorSummary(std::size_t errors) {
    return QString::number(errors) + " error" + (errors == 1 ? "" : "s") + ": see Problems";
}

QString StudioInspectorView::effectsText(const std::set<std::string>& effects) {
    // std::set<std::string> orders by byte, which for UTF-8 is code-point order.
    if (effects.empty()) return "none";
    // The set has no duplicates and is already sorted, so the same effects give the same text
    // however they were collected.
    QStringList texts;
    for (const std::string& effect : effects) texts << toQString(effect);
    return texts.join(", ");
}

StudioInspectorView::StudioInspectorView(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : SettlingScrollArea(parent), model_(model), studio_(studio) {
    setObjectName("automation-inspector-content");
    setAccessibleName("Inspector");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new SurfaceColumn(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    // The two refillable parts are layouts within the column, not widgets of their own. Their rows
    // therefore belong to the content widget, and refilling one part leaves the dividers and the
    // settings section untouched.
    script_ = new QVBoxLayout;
    script_->setSpacing(12);
    column->addLayout(script_);
    column->addWidget(new Divider(Qt::Horizontal, content));
    documentation_ = new QVBoxLayout;
    documentation_->setSpacing(12);
    column->addLayout(documentation_);
    column->addWidget(new Divider(Qt::Horizontal, content));
    column->addWidget(new SimulationSettingsSection(studio_, content));
    column->addStretch(1);
    // The fill functions take the parent of their rows from widget(), which is null until this
    // call, so it has to come before the first refresh at the end of the constructor.
    setWidget(content);

    for (auto signal : {&AutomationStudioState::validationsChanged, &AutomationStudioState::selectedAutomationChanged,
                        &AutomationStudioState::modeChanged})
        connect(&studio_, signal, this, &StudioInspectorView::refreshScript);
    // A new builder result matters only while the builder is shown. One that arrives in another
    // mode is not lost: the switch back emits modeChanged, which refills the part from the
    // builder's current result.
    connect(&studio_.builder(), &VisualBuilderState::resultChanged, this, [this] {
        if (studio_.mode() == StudioMode::builder) refreshScript();
    });
    for (auto signal : {&AppModel::activeDocumentIDChanged, &AppModel::documentsChanged})
        connect(&model_, signal, this, &StudioInspectorView::refreshScript);
    // These signals can come with each move of the caret or the pointer, so they leave the script
    // part and its picker alone.
    for (auto signal : {&AutomationStudioState::caretPathChanged, &AutomationStudioState::hoverPathChanged})
        connect(&studio_, signal, this, &StudioInspectorView::refreshDocumentation);
    refreshScript();
    refreshDocumentation();
}

// fillScript() returns early in several cases; this wrapper makes sure the tab order is restored
// after each of them.
void StudioInspectorView::refreshScript() {
    fillScript();
    // The automation picker is made anew with every validation.
    keepTabOrder(*this);
}

// Settles first what is described, as an id, the current text and a validation, from either the
// builder or the active document. The code after that treats both alike, apart from the click on a
// warning. With nothing to describe, the heading stands alone.
void StudioInspectorView::fillScript() {
    clear(script_);
    QWidget* host = widget();
    script_->addWidget(new SectionLabel("Script", host));
    // In builder mode the column describes the builder's graph, which is compiled with every
    // edit, not the editor tab hidden behind it. The builder's automation choice is kept under
    // the null id, which no document has.
    const bool inBuilder = studio_.mode() == StudioMode::builder;
    QUuid describedID;
    std::string current;
    ScriptValidation validation;
    if (inBuilder) {
        const VisualBuilderState& builder = studio_.builder();
        if (builder.graph().blocks.empty()) return;
        current = builder.source();
        // Text and result are taken from the builder together, so the comparison at the end finds
        // them equal and no note about validating again appears in this mode.
        validation = {builder.source(), builder.result()};
    } else {
        const std::optional<ScriptDocument> document = model_.activeDocument();
        if (!document) return;
        const auto found = studio_.validations().find(document->id);
        // No entry means that the document has not been validated yet. The studio's
        // validationsChanged signal fills the part in when the result arrives.
        if (found == studio_.validations().end()) {
            auto* waiting = new PanelText("Validating\u2026", KOVA::systemFont(11), KOVA::Palette::textTertiary, false, host);
            waiting->setObjectName("automation-inspector-validating");
            script_->addWidget(waiting);
            return;
        }
        describedID = document->id;
        current = document->source;
        // The validation may belong to an earlier text of the document. It is shown all the same,
        // so the facts do not vanish while the user types, and the end of this function marks it
        // as out of date.
        validation = found->second;
    }
    const std::vector<Diagnostic> warnings = validation.result.warnings();
    // The presence of a program decides between the two outcomes: facts about an automation, or a
    // count of errors. Warnings are listed in both cases.
    if (const std::shared_ptr<const Program>& program = validation.result.program) {
        const std::optional<std::string> name = studio_.automationName(describedID, *program);
        // A single automation leaves nothing to choose, so the picker appears from two on.
        if (program->automations.size() >= 2) {
            auto* row = new QWidget(host);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            layout->addWidget(new PanelText("Automation", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, row));
            auto* picker = new QComboBox(row);
            picker->setObjectName("automation-inspector-automation");
            picker->setAccessibleName("Automation");
            picker->setToolTip("The automation that Run, Simulate and Debug start.");
            picker->setFont(KOVA::systemFont(11));
            // Each shown isolated from its direction controls; the item's data is the name itself.
            for (const CompiledAutomation& automation : program->automations)
                picker->addItem(UserText::name(toQString(automation.name)), toQString(automation.name));
            // The search goes by the item data, since the shown text carries direction controls
            // and would not equal the name. Without a match the index is -1 and the box shows no
            // choice.
            picker->setCurrentIndex(picker->findData(toQString(name.value_or(""))));
            picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            picker->setMinimumContentsLength(6);
            picker->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            const QUuid id = describedID;
            // The activated signal comes from a user's choice and not from setCurrentIndex(), so
            // filling the box does not report a selection. A choice goes to the studio, whose
            // selectedAutomationChanged signal then rebuilds this part, picker included.
            connect(picker, &QComboBox::activated, this, [this, picker, id](int index) {
                studio_.setSelectedAutomation(id, picker->itemData(index).toString().toStdString());
            });
            layout->addWidget(picker, 1);
            script_->addWidget(row);
        }
        // The automation belongs to the program, which the local validation keeps alive until this
        // function returns. Without a name, or with one the program does not know, the facts are
        // left out.
        const CompiledAutomation* automation = name ? program->automation(*name) : nullptr;
        if (automation) {
            const AutomationRequirements& r = automation->requirements;
            script_->addWidget(factRow("Automation", UserText::name(toQString(automation->name)), host));
            // This row is put together by hand because factRow() shows plain text and the decks
            // are shown as badges. The accessible value spells out the same decks as words, or
            // "none" when there are none.
            auto* decks = new QWidget(host);
            makeAccessibleReadout(*decks);
            decks->setAccessibleName(QStringLiteral("Decks"));
            QStringList deckNames;
            for (int deck : r.decks) deckNames << "Deck " + deckLetterText(deck);
            setAccessibleValue(*decks, deckNames.isEmpty() ? QStringLiteral("none") : deckNames.join(", "));
            decks->setObjectName("automation-inspector-decks");
            auto* deckRow = new QHBoxLayout(decks);
            deckRow->setContentsMargins(0, 0, 0, 0);
            deckRow->setSpacing(6);
            auto* deckLabel = new PanelText("Decks", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, decks);
            deckLabel->setFixedWidth(78);
            deckRow->addWidget(deckLabel);
            if (r.decks.empty())
                deckRow->addWidget(new PanelText("none", KOVA::Typeface::value(), KOVA::Palette::textPrimary, false, decks));
            for (int deck : r.decks) deckRow->addWidget(new DeckBadge(deck, 18, decks));
            deckRow->addStretch(1);
            script_->addWidget(decks);
            script_->addWidget(factRow("Effects", effectsText(r.effects), host));
            // A missing length means that the automation has no end of its own, which is different
            // from a length of zero.
            script_->addWidget(factRow(
                "Length", r.lengthBeats ? toQString(StudioFormat::length(*r.lengthBeats)) : QString("runs until stopped"), host));
            QString start = "immediately";
            // Every quantize value has its case; none keeps the text set above the switch.
            switch (automation->quantize) {
                case StartQuantize::none:
                    break;
                case StartQuantize::beat:
                    start = "on the next beat";
                    break;
                case StartQuantize::bar:
                    start = "on the next bar";
                    break;
            }
            script_->addWidget(factRow("Start", start, host));
            if (r.usesEvents) script_->addWidget(factRow("Events", "waits for events", host));
            if (r.usesAbsoluteTime) script_->addWidget(factRow("Timing", "uses seconds (not tempo-relative)", host));
        }
        // The mark is for a compile without warnings; otherwise the warnings listed further down
        // take its place.
        if (warnings.empty()) {
            auto* valid = new StudioLabel("checkmark.circle.fill", "Valid", KOVA::systemFont(11, QFont::Medium),
                                          KOVA::Palette::success, host);
            valid->setObjectName("automation-inspector-valid");
            script_->addWidget(valid, 0, Qt::AlignLeft);
        }
    } else {
        auto* errors = new StudioLabel("xmark.octagon.fill", errorSummary(validation.result.errors().size()),
                                       KOVA::systemFont(11, QFont::Medium), KOVA::Palette::danger, host);
        errors->setObjectName("automation-inspector-errors");
        script_->addWidget(errors, 0, Qt::AlignLeft);
    }
    for (const Diagnostic& warning : warnings) {
        auto* row = new WarningRow(warning, host);
        const QUuid id = describedID;
        // The handler runs long after this function has returned, when the list of warnings is
        // gone, so it takes copies of the id, line and column and no reference to the warning.
        const int line = warning.location.line, column = warning.location.column;
        // A builder warning has no editor line to show: its row is only read.
        if (!inBuilder)
            connect(row, &QAbstractButton::clicked, this, [this, id, line, column] { studio_.jump(line, column, id, model_); });
        script_->addWidget(row);
    }
    // The facts above were compiled from another text than the current one. The note tells the
    // reader so until a validation of the current text arrives and this part is filled again.
    if (validation.source != current) {
        auto* again = new PanelText("Re-validating\u2026", KOVA::systemFont(10), KOVA::Palette::textTertiary, false, host);
        again->setObjectName("automation-inspector-revalidating");
        script_->addWidget(again);
    }
}

// The path under the pointer goes before the one at the caret, so pointing at something shows its
// entry for the moment and moving away brings back the caret's.
void StudioInspectorView::refreshDocumentation() {
    clear(documentation_);
    QWidget* host = widget();
    documentation_->addWidget(new SectionLabel("Documentation", host));
    const std::optional<std::string>& path = studio_.hoverPath() ? studio_.hoverPath() : studio_.caretPath();
    const auto entry = path ? documentation(*path) : std::nullopt;
    // The hint covers two cases: no path at all, and a path for which no leading part has an
    // entry.
    if (!entry) {
        auto* hint = new PanelText(
            "Place the caret on a path such as deck.A.volume, or point at it, to read its reference entry.",
            KOVA::systemFont(11), KOVA::Palette::textTertiary, true, host);
        hint->setObjectName("automation-inspector-doc-placeholder");
        documentation_->addWidget(hint);
        return;
    }
    // The entry's three texts sit in one widget, so clear() removes them together as a single item
    // of the layout.
    auto* stack = new QWidget(host);
    stack->setObjectName("automation-inspector-doc");
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QFont pathFont = KOVA::Typeface::mono();
    pathFont.setWeight(QFont::DemiBold);
    // This is the path that matched, which can be shorter than the one pointed at.
    auto* shownPath = new PanelText(toQString(entry->first), pathFont, KOVA::Palette::accentSecondary, true, stack);
    shownPath->setObjectName("automation-inspector-doc-path");
    layout->addWidget(shownPath);
    auto* text = new PanelText(toQString(entry->second), KOVA::systemFont(11), KOVA::Palette::textPrimary, true, stack);
    text->setObjectName("automation-inspector-doc-text");
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    // The test must be the same as in the choice of the path above, or the label would name the
    // wrong source.
    auto* where = new PanelText(studio_.hoverPath() ? "Under the pointer" : "At the caret", KOVA::systemFont(10),
                                KOVA::Palette::textTertiary, false, stack);
    where->setObjectName("automation-inspector-doc-source");
    layout->addWidget(where);
    documentation_->addWidget(stack);
}

}  // namespace kova

#include "moc_DetailsColumn.cpp"
