/*
 * Drives the automation studio's inspector column through the studio state and its own widgets,
 * then reads back what it shows and what it stores. Each test gets a shown window with one
 * inspector over the fixture's model and studio. The script tests open a document, validate it,
 * let the work settle and flush before looking, because replaced rows linger until their deferred
 * deletion and would still be found. Widgets are looked up by object name, and looked up again
 * after a flush where they may have been rebuilt. Tests that change the default locale restore it,
 * since it belongs to the whole process.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>

#include "AccessibleSupport.h"
#include "AutomationStudioTestSupport.h"
#include "app/support/LocaleText.h"
#include "design/NumberField.h"
#include "features/automation/StudioControls.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/SimulationSettingsSection.h"
#include "features/automation/panels/DetailsColumn.h"
#include "script/tools/Autocomplete.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

// Adds a window with an inspector to the studio fixture, plus helpers that find widgets by object
// name and read them as a user would.
struct Inspector : StudioFixture {
    std::unique_ptr<QWidget> window;
    StudioInspectorView* inspector = nullptr;

    void SetUp() override {
        // Must come first: the inspector is constructed from the model and studio the base
        // provides.
        StudioFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(262, 900);
        auto* layout = new QVBoxLayout(window.get());
        // With no margins the inspector is as wide as the window, so resizing the window sets the
        // column's width directly.
        layout->setContentsMargins(0, 0, 0, 0);
        inspector = new StudioInspectorView(*model, *studio, window.get());
        layout->addWidget(inspector);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The inspector holds on to the base's model and studio, so it is destroyed before the
        // base tears down.
        window.reset();
        StudioFixture::TearDown();
    }
    // Lets the replaced rows of the last refresh go.
    void flush() {
        // Qt holds back deleteLater() until control returns to an outer event loop, which a test
        // body does not do, so processEvents() alone would leave the old rows in place to be found
        // and counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Opens a document and brings the inspector up to date with its validation. The callback is
    // empty because tests read the outcome from the studio's validations or from the column.
    QUuid openValidated(const std::string& name, const std::string& source) {
        const QUuid id = open(name, source);
        studio->validate(id, source, [](const CompileResult&) {});
        settle();
        flush();
        return id;
    }
    // The texts of the labels of the "Script" section's fact rows, in order.
    // Each fact as it is read: its title, then its value.
    QStringList facts() const {
        QStringList texts;
        // Reads the accessible name and value rather than label texts, so the facts are checked as
        // a screen reader gets them.
        for (QWidget* row : inspector->findChildren<QWidget*>("automation-inspector-fact"))
            texts << row->accessibleName() + " " + test::accessibleValue(row);
        return texts;
    }
    // Several widgets may share the name; one that is visible relative to the window is enough. A
    // widget that exists but is hidden does not count.
    bool shown(const char* name) const {
        for (QWidget* w : inspector->findChildren<QWidget*>(name))
            if (w->isVisibleTo(window.get())) return true;
        return false;
    }
    // A missing widget is recorded as a failure but still returned as null, since ASSERT_ macros
    // need a function returning void. Callers that cannot go on without it assert again.
    template <typename T = QWidget>
    T* get(const char* name) const {
        T* found = inspector->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Entering text is two steps: setText() fills the field and commit() finishes the edit, which
    // is when the tests expect the setting to be stored.
    void type(NumberField& field, const QString& text) {
        field.setText(text);
        field.commit();
        QApplication::processEvents();
    }
};

TEST_F(Inspector, scriptFactsValidatingAndRevalidating) {
    EXPECT_FALSE(shown("automation-inspector-validating")) << "no document: the heading alone";
    EXPECT_TRUE(facts().isEmpty());

    // The expected facts follow from these lines: quantize beat gives the start, wait 4beats the
    // length of one bar, and the two fx paths without their last part give the effects. The volume
    // line adds no effect.
    const std::string source = "automation \"Short\" quantize beat {\n    deck.B.volume = -6dB\n"
                               "    deck.A.fx.echo.mix = 0.5\n    fx.lowpass.cutoff = 20kHz\n    wait 4beats\n}\n";
    // Opened without validating, so that the state before the first result can be seen.
    const QUuid id = open("Short", source);
    flush();
    EXPECT_TRUE(shown("automation-inspector-validating"));
    studio->validate(id, source, [](const CompileResult&) {});
    settle();
    flush();
    EXPECT_FALSE(shown("automation-inspector-validating"));
    EXPECT_FALSE(shown("automation-inspector-automation")) << "one automation: no picker";
    EXPECT_EQ(facts(), (QStringList{"Automation Short", "Effects deck.A.fx.echo, fx.lowpass",
                                    "Length 4 beats (1 bar)", "Start on the next beat"}));
    EXPECT_TRUE(shown("automation-inspector-valid"));
    EXPECT_FALSE(shown("automation-inspector-revalidating"));

    // Typing through the real text view makes the document differ from the text last validated.
    // There is no settle() here, so the column is caught between two results.
    QPlainTextEdit& text = *studio->editor(document(id), *model).textView();
    text.moveCursor(QTextCursor::End);
    text.insertPlainText("// more\n");
    flush();
    EXPECT_TRUE(shown("automation-inspector-revalidating")) << "the old facts stay, marked";
    EXPECT_EQ(facts().size(), 4);

    EXPECT_EQ(StudioInspectorView::effectsText({}), "none");
    // The effects come out in character order: deck before fx, and * before A, which puts the
    // wildcard deck first.
    EXPECT_EQ(StudioInspectorView::effectsText({"fx.reverb", "deck.A.fx.echo", "deck.*.fx.echo"}),
              "deck.*.fx.echo, deck.A.fx.echo, fx.reverb");
}

TEST_F(Inspector, eventsTimingAndOpenEndedLength) {
    // The trigger handler makes the script open-ended even though its only wait is 2s. That wait,
    // being in seconds, brings the timing row, and no fx path leaves the effects at none.
    openValidated("Ev", "automation \"Ev\" {\n    on trigger(1) once {\n        print(\"hit\")\n    }\n"
                        "    wait 2s\n}\n");
    EXPECT_TRUE(facts().contains("Length runs until stopped")) << facts().join("|").toStdString();
    EXPECT_TRUE(facts().contains("Events waits for events"));
    EXPECT_TRUE(facts().contains("Timing uses seconds (not tempo-relative)"));
    EXPECT_TRUE(facts().contains("Effects none"));
}

TEST_F(Inspector, thePickerStoresAChoicePerDocument) {
    const std::string three = script("One", "    wait 1beats") + script("Two", "    wait 2beats") +
                              script("Three", "    wait 3beats");
    const QUuid first = openValidated("Three", three);
    auto* picker = get<QComboBox>("automation-inspector-automation");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), "One");
    picker->setCurrentIndex(2);
    // Qt sends activated only when a user picks an entry, not for setCurrentIndex(), so it is
    // emitted by hand.
    Q_EMIT picker->activated(2);
    flush();
    // The choice is kept by name, not by position in the list.
    EXPECT_EQ(studio->selectedAutomation().at(first), "Three");
    EXPECT_TRUE(facts().contains("Automation Three"));
    // Fetched again, because the refresh may have replaced the picker that was clicked.
    EXPECT_EQ(get<QComboBox>("automation-inspector-automation")->currentText(), "Three");

    const QUuid second = openValidated("Other", three);
    EXPECT_EQ(get<QComboBox>("automation-inspector-automation")->currentText(), "One") << "its own choice";
    // Showing the first automation is only a default; it must not be written down as a choice.
    EXPECT_FALSE(studio->selectedAutomation().contains(second));

    // The chosen automation renamed: the first is shown until the name comes back.
    model->setActiveDocumentID(first);
    const std::string renamed = script("One", "    wait 1beats") + script("Two", "    wait 2beats") +
                                script("Drei", "    wait 3beats");
    studio->validate(first, renamed, [](const CompileResult&) {});
    settle();
    flush();
    // The stored choice, Three, matches none of One, Two and Drei, so the column falls back to the
    // first.
    EXPECT_TRUE(facts().contains("Automation One"));
}

// In builder mode the column describes the builder's graph, not the editor tab behind it; back
// in the editor it describes the tab again.
TEST_F(Inspector, inBuilderModeTheBuildersGraphIsDescribed) {
    openValidated("Tab", script("Tab Automation", "    wait 1beats"));
    ASSERT_TRUE(facts().contains("Automation Tab Automation"));
    VBGraph graph;
    graph.name = "Built";
    graph.blocks.push_back(VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(1, "volume"), VBValue::gain(-6)}));
    // The tab stays open behind the builder, so both automations could be described and the mode
    // alone decides which one is.
    studio->builder().replace(graph);
    studio->setMode(StudioMode::builder);
    flush();
    EXPECT_TRUE(facts().contains("Automation Built")) << facts().join(", ").toStdString();
    EXPECT_FALSE(facts().contains("Automation Tab Automation"));
    studio->setMode(StudioMode::editor);
    flush();
    // The tab's facts return without the test validating it again.
    EXPECT_TRUE(facts().contains("Automation Tab Automation"));
}

TEST_F(Inspector, errorCountsAndWarningRowsThatJump) {
    const QUuid id = openValidated("Two", "automation \"Two\" {\n    deck.A.volume = \n    deck.A.nothing = 1\n}\n");
    auto* errors = get<StudioLabel>("automation-inspector-errors");
    ASSERT_NE(errors, nullptr);
    // Compared with the count the compiler reports rather than a fixed number, so this holds
    // however many errors it finds in the two broken lines. The wording for one and for several is
    // checked separately below.
    EXPECT_EQ(errors->text().toStdString(),
              StudioInspectorView::errorSummary(studio->validations().at(id).result.errors().size()).toStdString());
    EXPECT_EQ(StudioInspectorView::errorSummary(1), "1 error: see Problems");
    EXPECT_EQ(StudioInspectorView::errorSummary(2), "2 errors: see Problems");
    model->close(id);

    const std::string warned = script("Warn", "    deck.A.volume = -6dB\n    max(1, 2)");
    const QUuid warnedID = openValidated("Warn", warned);
    const std::vector<Diagnostic> warnings = studio->validations().at(warnedID).result.warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_FALSE(shown("automation-inspector-valid")) << "a warning takes Valid away";
    auto* row = get<QAbstractButton>("automation-inspector-warning");
    ASSERT_NE(row, nullptr);
    // The warning's whole text shows, wrapped within the inspector's narrowest column.
    window->resize(220, 900);
    QApplication::processEvents();
    grabBoth(*window, "inspector-warning");
    EXPECT_EQ(row->text().toStdString(),
              "Line " + std::to_string(warnings[0].location.line) + ": " + warnings[0].message);
    QPlainTextEdit& text = *studio->editor(document(warnedID), *model).textView();
    // Leaves the editor first, so the click has to bring the editor back as well as move the
    // caret.
    studio->setMode(StudioMode::presets);
    row->click();
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    // The fixture's timers only move when told to; advancing by zero runs what is already due,
    // here the caret's jump.
    timers->advance(0ms);
    // Qt counts blocks and positions from zero and the diagnostic counts from one, hence the added
    // 1 on both.
    EXPECT_EQ(text.textCursor().blockNumber() + 1, warnings[0].location.line);
    EXPECT_EQ(text.textCursor().positionInBlock() + 1, warnings[0].location.column);
}

// A warning whose name is one long word, at the inspector's narrowest width: the row wraps it
// inside the column rather than pushing the column wider or cutting the name off.
TEST_F(Inspector, aLongWarningWrapsWithinTheNarrowestColumn) {
    // There is no space anywhere in the name, so wrapping at word boundaries alone could not fit
    // it.
    const std::string name = "breakdownTransitionLengthInBarsForTheSecondDrop";
    // The same name is declared outside and again inside the automation, to provoke a warning that
    // quotes it.
    const std::string source = "let " + name + " = 1\nautomation \"Long\" {\n    let " + name +
                               " = 2\n    deck.A.volume = -6dB\n}\n";
    const QUuid id = openValidated("Long", source);
    ASSERT_FALSE(studio->validations().at(id).result.warnings().empty());
    window->resize(220, 900);
    QApplication::processEvents();
    auto* row = get<QAbstractButton>("automation-inspector-warning");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->text().contains(QString::fromStdString(name)));
    // A scroll range of zero means the content is no wider than the view.
    EXPECT_EQ(inspector->horizontalScrollBar()->maximum(), 0);
    // The row's right edge, in window coordinates, must not pass the window's own.
    EXPECT_LE(row->mapTo(window.get(), QPoint(row->width(), 0)).x(), window->width());
    grabBoth(*window, "inspector-long-warning");
}

TEST_F(Inspector, documentationFollowsThePointerBeforeTheCaret) {
    const auto volume = Autocomplete::documentation("deck.A.volume");
    ASSERT_TRUE(volume);
    // The result pairs the path that matched with its text, so a caller can tell when a shorter
    // path was used.
    EXPECT_EQ(StudioInspectorView::documentation("deck.A.volume"), (std::pair{std::string("deck.A.volume"), *volume}));
    // An unknown last part is dropped until a documented path is left, so deck.A.volume.extra
    // finds deck.A.volume. Empty parts between dots are ignored in the next case.
    EXPECT_EQ(StudioInspectorView::documentation("deck.A.volume.extra")->first, "deck.A.volume");
    EXPECT_EQ(StudioInspectorView::documentation("..deck..A.volume.")->first, "deck.A.volume");
    EXPECT_EQ(StudioInspectorView::documentation("nothing.here"), std::nullopt);
    EXPECT_EQ(StudioInspectorView::documentation(""), std::nullopt);

    const QUuid id = openValidated("Doc", script("Doc", "    deck.A.volume = -6dB"));
    CodeEditorController& editor = studio->editor(document(id), *model);
    // Looks the label up anew on each call, as every flush may have replaced it.
    const auto text = [&](const char* name) { return get<PanelText>(name)->text().toStdString(); };
    flush();
    EXPECT_TRUE(shown("automation-inspector-doc-placeholder"));

    editor.onCaret(std::string("deck.A.volume"), 2, 12);
    flush();
    EXPECT_EQ(text("automation-inspector-doc-path"), "deck.A.volume");
    EXPECT_EQ(text("automation-inspector-doc-text"), *volume);
    EXPECT_EQ(text("automation-inspector-doc-source"), "At the caret");

    editor.onHover(std::string("deck.B.play"));
    flush();
    EXPECT_EQ(text("automation-inspector-doc-path"), "deck.B.play");
    EXPECT_EQ(text("automation-inspector-doc-source"), "Under the pointer");

    // A hovered path without an entry still takes precedence over the caret, so the placeholder
    // shows. Only when the hover ends, with nullopt, does the caret's entry return, and the caret
    // need not move for that.
    editor.onHover(std::string("no.such.path"));
    flush();
    EXPECT_TRUE(shown("automation-inspector-doc-placeholder")) << "the caret's entry is not shown";
    editor.onHover(std::nullopt);
    flush();
    EXPECT_EQ(text("automation-inspector-doc-source"), "At the caret");
}

TEST_F(Inspector, tempoAndBeatLimitAreClampedAsStored) {
    // A default-constructed QLocale is the current default, kept here to be restored. US English
    // is set because texts such as 100,000 depend on its separators.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* bpm = get<NumberField>("automation-sim-bpm");
    auto* maxBeats = get<NumberField>("automation-sim-maxbeats");
    EXPECT_EQ(bpm->text(), "128");
    EXPECT_EQ(maxBeats->text(), "256");
    struct Case {
        NumberField* field;
        const char* typed;
        double bpm, maxBeats;
        const char* shown;
    };
    // The rows build on each other: each gives both settings after its edit, so the tempo of
    // 121.456 carries through the beat-limit rows. Tempo is held to 20 to 400 and the limit to 1
    // to 100000, with NaN going to the lower bound. Only the shown text is rounded: 121.456 is
    // stored but reads 121.46, and 64.7 reads 65.
    const Case cases[] = {
        {bpm, "10", 20, 256, "20"},         {bpm, "1000", 400, 256, "400"},
        {bpm, "127.5", 127.5, 256, "127.5"}, {bpm, "nan", 20, 256, "20"},
        {bpm, "inf", 400, 256, "400"},       {bpm, "-inf", 20, 256, "20"},
        {bpm, "121.456", 121.456, 256, "121.46"},
        {bpm, "fast", 121.456, 256, "121.46"},  // does not parse: nothing changes
        {maxBeats, "0", 121.456, 1, "1"},     {maxBeats, "250000", 121.456, 100000, "100,000"},
        {maxBeats, "nan", 121.456, 1, "1"},   {maxBeats, "64.7", 121.456, 64.7, "65"},
    };
    for (const Case& c : cases) {
        type(*c.field, c.typed);
        EXPECT_EQ(studio->settings().bpm, c.bpm) << c.typed;
        EXPECT_EQ(studio->settings().maxBeats, c.maxBeats) << c.typed;
        EXPECT_EQ(c.field->text().toStdString(), c.shown) << c.typed;
    }
    // The same limits asked for directly, with infinities that have to land on the nearest bound.
    EXPECT_EQ(SimulationSettingsSection::storedTempo(-INFINITY), 20);
    EXPECT_EQ(SimulationSettingsSection::storedMaxBeats(INFINITY), 100000);
    QLocale::setDefault(previous);
}

// The tempo and beat-limit fields read their number as their text; the unit printed beside them
// is read with it, as their description.
TEST_F(Inspector, numberFieldsReadTheirUnitWithTheirNumber) {
    for (const auto& [id, unit] : {std::pair{"automation-sim-bpm", "beats per minute"},
                                   std::pair{"automation-sim-maxbeats", "beats"}}) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(get<NumberField>(id));
        ASSERT_NE(element, nullptr) << id;
        EXPECT_EQ(element->text(QAccessible::Description).toStdString(), unit) << id;
    }
    // The value read aloud must be the field's own text, without the unit mixed in.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(get<NumberField>("automation-sim-bpm"))
                  ->text(QAccessible::Value)
                  .toStdString(),
              get<NumberField>("automation-sim-bpm")->text().toStdString());
}

TEST_F(Inspector, aGermanLocaleReadsADecimalComma) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The inspector from SetUp() was built under the earlier locale, so a new one is made under
    // the German one. The old pointer is dead from here until it is assigned again.
    window.reset();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    inspector = new StudioInspectorView(*model, *studio, window.get());
    layout->addWidget(inspector);
    auto* bpm = get<NumberField>("automation-sim-bpm");
    // The comma is the decimal sign here: 127,5 is stored as 127.5 and shown with the comma again.
    type(*bpm, "127,5");
    EXPECT_EQ(studio->settings().bpm, 127.5);
    EXPECT_EQ(bpm->text(), "127,5");
    QLocale::setDefault(previous);
}

TEST_F(Inspector, unloadingADeckStopsItAndLoadingAgainLeavesItStopped) {
    auto* loaded = get<QCheckBox>("automation-sim-loaded-0");
    auto* playing = get<QCheckBox>("automation-sim-playing-0");
    EXPECT_EQ(loaded->accessibleName(), "Deck A loaded");
    EXPECT_EQ(playing->accessibleName(), "Deck A playing");
    ASSERT_TRUE(playing->isChecked());
    // Counts the change signals, to show that one click on the loaded box is more than one write.
    QSignalSpy changes(studio.get(), &AutomationStudioState::settingsChanged);
    loaded->click();
    // Unloading clears the loaded flag and the playing flag separately, and each write sends its
    // own signal.
    EXPECT_EQ(changes.count(), 2) << "two writes in a row";
    EXPECT_FALSE(studio->settings().deckLoaded[0]);
    EXPECT_FALSE(studio->settings().deckPlaying[0]);
    EXPECT_FALSE(playing->isChecked());
    EXPECT_FALSE(playing->isEnabled());
    loaded->click();
    EXPECT_TRUE(studio->settings().deckLoaded[0]);
    // Loading does not bring back the earlier playing state; it only lets the box be ticked again.
    EXPECT_FALSE(studio->settings().deckPlaying[0]);
    EXPECT_TRUE(playing->isEnabled());
    get<QCheckBox>("automation-sim-playing-1")->click();
    EXPECT_TRUE(studio->settings().deckPlaying[1]);
}

TEST_F(Inspector, triggersAreAddedEditedAndRemovedById) {
    EXPECT_TRUE(shown("automation-sim-no-triggers"));
    auto* add = get<StudioIconButton>("automation-sim-add-trigger");
    add->click();
    add->click();
    flush();
    ASSERT_EQ(studio->settings().triggers.size(), 2u);
    // Copies, not references, because the list is edited and shortened below while the second id
    // is still needed.
    const SimTrigger first = studio->settings().triggers[0];
    const SimTrigger second = studio->settings().triggers[1];
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.beat, 8);
    EXPECT_EQ(first.number, 1);
    EXPECT_FALSE(shown("automation-sim-no-triggers"));
    QList<QWidget*> rows = inspector->findChildren<QWidget*>("automation-sim-trigger");
    ASSERT_EQ(rows.size(), 2);

    auto* number = rows[1]->findChild<QComboBox*>();
    ASSERT_EQ(number->count(), 16);
    EXPECT_EQ(number->itemText(0), "1");
    EXPECT_EQ(number->itemText(15), "16");
    // Entries count from zero and triggers from 1, so entry 4 is trigger 5.
    number->setCurrentIndex(4);
    Q_EMIT number->activated(4);
    EXPECT_EQ(studio->settings().triggers[1].number, 5);

    auto* beat = rows[1]->findChild<NumberField*>();
    // Unlike the tempo, a beat is not limited, so a negative one stays. The number is typed the
    // way the current locale writes it.
    type(*beat, test::localDecimal("-3.5"));
    EXPECT_EQ(studio->settings().triggers[1].beat, -3.5) << "stored as typed";
    // The tempo field limits inf and nan, but here they are refused like a word that is no number,
    // and the field goes back to the stored beat.
    for (const char* text : {"inf", "nan", "soon"}) {
        type(*beat, text);
        EXPECT_EQ(studio->settings().triggers[1].beat, -3.5) << text << " changes nothing";
        EXPECT_EQ(beat->text(), test::localDecimal("-3.5"));
    }

    // Removing the first row moves the second to the front, so its id, not its position, proves
    // that the right one went.
    rows[0]->findChild<QAbstractButton*>("automation-sim-remove-trigger")->click();
    flush();
    ASSERT_EQ(studio->settings().triggers.size(), 1u);
    EXPECT_EQ(studio->settings().triggers[0].id, second.id);
    EXPECT_EQ(inspector->findChildren<QWidget*>("automation-sim-trigger").size(), 1);
}

}  // namespace
}  // namespace kova::test
