/*
 * Drives the automation studio through its run, stop, save, close and format commands and checks
 * the effect on the model, the script library and the automation host. A command acts on the
 * active document; running and formatting finish later, so a test calls settle() before it reads
 * their outcome, or deliberately changes something first. A run that needs an answer waits in
 * pendingRun with its own copy of the text, and Save As and close questions wait in the studio in
 * the same way until they are answered. Each test gets a fresh fixture, so none depends on
 * another.
 */
#include <QPlainTextEdit>

#include "AutomationStudioTestSupport.h"
#include "library/LibraryStore.h"
#include "script/tools/ScriptFormatter.h"
#include "session/AutomationHost.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

struct StudioRuns : StudioFixture {
    AutomationHost& host() { return model->session().host(); }
    // Refreshes the model first, so that the list reflects runs that have just started or stopped.
    // The names are sorted to make comparisons independent of start order, and two runs of one
    // automation appear twice.
    std::vector<std::string> runningNames() {
        model->refreshSlow();
        std::vector<std::string> names;
        for (const AutomationRunInfo& run : model->runs()) names.push_back(run.name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StudioRuns, aScriptWithErrorsIsRefusedWithItsFirstError) {
    open("Broken", "// line 1\nautomation \"Broken\" {\n    deck.A.volume = \n}\n");
    // Read beforehand so that the check below proves this request added exactly one refusal,
    // whatever the counter held.
    const std::int64_t refusedBefore = host().stats().validationErrors;
    studio->requestRunActive(*model);
    settle();
    EXPECT_TRUE(runningNames().empty());
    EXPECT_EQ(host().stats().validationErrors, refusedBefore + 1);
    EXPECT_EQ(studio->tab(), StudioTab::problems);
    const std::string notice = model->notice().value_or("");
    // rfind with position 0 matches only at the very start, so this is a prefix test. The size
    // check after it makes sure a message follows the prefix.
    EXPECT_EQ(notice.rfind("Line 3: ", 0), 0u) << notice;
    EXPECT_GT(notice.size(), std::string("Line 3: ").size());
    EXPECT_FALSE(studio->pendingRun());
}

TEST_F(StudioRuns, playingDecksAskFirstAndSimulateInsteadLeavesTheLiveMixAlone) {
    const std::string source = script("Fade", "    deck.A.volume = -6dB");
    const QUuid id = open("My Fade", source);
    // Decks 0 and 2 play, which the question names as "Deck A, C". Without a playing deck the run
    // would start at once and leave nothing pending.
    play(0);
    play(2);
    // Kept to compare exactly after the simulation: the script sets this fader to -6dB, so a
    // simulation reaching the live mix would move it.
    const double volume = model->position(ParamAddress::deckParam(0, "volume"));
    studio->requestRunActive(*model);
    settle();
    ASSERT_TRUE(studio->pendingRun());
    EXPECT_EQ(studio->pendingRun()->source, source);
    EXPECT_EQ(studio->pendingRun()->title, "My Fade");
    EXPECT_EQ(studio->pendingRun()->origin, "editor");
    EXPECT_EQ(studio->runConfirmationMessage(*model),
              "Deck A, C is playing. \"My Fade\" will act on the live mix: it can move faders, filters and effects "
              "and start or stop decks while the audience hears it.");
    EXPECT_TRUE(runningNames().empty());

    studio->simulateInstead(*model);
    EXPECT_FALSE(studio->pendingRun());
    settle();
    ASSERT_TRUE(studio->simulation());
    EXPECT_EQ(studio->simulation()->docID, id) << "the active document holds the same text";
    EXPECT_EQ(studio->simulation()->title, "My Fade");
    EXPECT_TRUE(runningNames().empty());
    EXPECT_EQ(model->position(ParamAddress::deckParam(0, "volume")), volume);

    // Once the document's text moved on, the simulation is of a loose text.
    studio->requestRunActive(*model);
    settle();
    ASSERT_TRUE(studio->pendingRun());
    // The waiting run keeps the text it was asked for. Editing the document now makes the two
    // differ, so the simulation still uses the old text but can no longer be tied to the document.
    ScriptDocument edited = document(id);
    edited.source += "// typed later\n";
    model->setActiveDocument(edited);
    studio->simulateInstead(*model);
    settle();
    ASSERT_TRUE(studio->simulation());
    EXPECT_EQ(studio->simulation()->docID, std::nullopt);
    EXPECT_EQ(studio->simulation()->source, source);
    EXPECT_TRUE(runningNames().empty());
}

TEST_F(StudioRuns, theChosenSecondAutomationStartsDirectlyAndTheFirstThroughTheModel) {
    // The long waits keep both automations alive, so they can still be found in the list of runs
    // after settling.
    const QUuid id = open("Two", script("First", "    wait 64beats") + script("Second", "    wait 64beats"));
    studio->setSelectedAutomation(id, "Second");
    studio->requestRunActive(*model);
    settle();
    EXPECT_EQ(runningNames(), std::vector<std::string>{"Second"});
    EXPECT_EQ(model->notice(), "Automation \"Second\" started");

    // Clearing the choice falls back to the first automation of the text. The earlier run of
    // "Second" goes on, so both names are expected.
    studio->setSelectedAutomation(id, std::nullopt);
    studio->requestRunActive(*model);
    settle();
    EXPECT_EQ(runningNames(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(model->notice(), "Automation \"First\" started");
}

TEST_F(StudioRuns, runRequestsRaisedBeforeTheStudioIsShownLeadToOneRun) {
    open("Doc", script("Requested", "    wait 64beats"));
    model->requestRun();
    model->requestRun();
    // Two requests are already counted when the studio first looks. It answers them with one run
    // and marks both as handled, so the second call finds nothing new; otherwise "Requested" would
    // be listed twice.
    studio->handleRunRequests(*model);
    settle();
    studio->handleRunRequests(*model);
    settle();
    EXPECT_EQ(model->handledRunRequests(), model->runRequests());
    EXPECT_EQ(runningNames(), std::vector<std::string>{"Requested"});
}

TEST_F(StudioRuns, textTypedAfterRunDoesNotReachTheRun) {
    const QUuid id = open("Doc", script("Before", "    wait 64beats"));
    // A playing deck makes the run wait for confirmation, which opens the gap in which the text is
    // changed.
    play(1);
    studio->requestRunActive(*model);
    settle();
    ASSERT_TRUE(studio->pendingRun());
    ScriptDocument edited = document(id);
    edited.source = script("After", "    wait 64beats");
    model->setActiveDocument(edited);
    // Confirming runs the text stored with the question, not the document's present text, so
    // "Before" starts although the document now declares "After".
    studio->confirmPendingRun(*model);
    EXPECT_FALSE(studio->pendingRun());
    EXPECT_EQ(runningNames(), std::vector<std::string>{"Before"});
}

TEST_F(StudioRuns, stopStopsTheActiveScriptsRunsOrElseEveryRun) {
    ASSERT_TRUE(model->run(script("Other", "    wait 64beats"), "test").empty());
    const QUuid id = open("Mine", script("Mine", "    wait 64beats") + script("Also Mine", "    wait 64beats"));
    // Stopping relies on the last validation to know which automations belong to the active
    // script, so it has to finish before stopActiveScript is called.
    studio->validate(id, document(id).source, [](const CompileResult&) {});
    settle();
    // Each run of this text starts its first automation, so two calls give two runs named "Mine"
    // and none named "Also Mine". Both must stop together below.
    ASSERT_TRUE(model->run(document(id).source, "test").empty());
    ASSERT_TRUE(model->run(document(id).source, "test").empty());
    ASSERT_EQ(runningNames(), (std::vector<std::string>{"Mine", "Mine", "Other"}));

    studio->stopActiveScript(*model);
    EXPECT_EQ(runningNames(), std::vector<std::string>{"Other"}) << "only the active script's runs stop";

    // None of its own running: every run stops.
    ASSERT_TRUE(model->run(script("Third", "    wait 64beats"), "test").empty());
    studio->stopActiveScript(*model);
    EXPECT_TRUE(runningNames().empty());

    // Its last validation failed: every run stops, its namesakes included.
    ASSERT_TRUE(model->run(script("Mine", "    wait 64beats"), "test").empty());
    ASSERT_TRUE(model->run(script("Other", "    wait 64beats"), "test").empty());
    // The broken text still contains the name "Mine", but a failed validation leaves no list of
    // automations to match, so "Other" stops as well.
    ScriptDocument broken = document(id);
    broken.source = script("Mine", "    deck.A.volume = ");
    model->setActiveDocument(broken);
    studio->validate(id, broken.source, [](const CompileResult&) {});
    settle();
    studio->stopActiveScript(*model);
    EXPECT_TRUE(runningNames().empty());
}

TEST_F(StudioRuns, saveAsProposesANameAndRefusesBlankOrTakenNames) {
    // A text that declares no automation has only the tab's name to offer. Below, a declared
    // automation's name takes precedence: "Fade Out" is proposed, not "Tab 2".
    open("Tab", "// nothing declared yet\n");
    studio->beginSaveAs(*model);
    EXPECT_EQ(studio->saveAsName(), "Tab");
    EXPECT_TRUE(studio->saveAsRequest());

    const QUuid fade = open("Tab 2", script("Fade Out", "    deck.A.volume = -6dB"));
    studio->beginSaveAs(*model);
    EXPECT_EQ(studio->saveAsName(), "Fade Out");

    // The blanks include no-break, em and ideographic spaces, so trimming ASCII white space alone
    // would let two of these names through.
    for (const char* blank : {" \t ", "\u00a0\u00a0", "\u2003\n\u3000"}) {
        studio->setSaveAsName(blank);
        studio->confirmSaveAs(*model);
        EXPECT_TRUE(studio->saveAsRequest()) << "a blank name saves nothing: " << blank;
        EXPECT_TRUE(model->session().library().scripts("", std::nullopt, false).empty()) << blank;
    }

    // Unicode white space is trimmed from both ends before saving. The document takes the trimmed
    // name and a record id, which links it to the library; from then on Save As proposes a copy's
    // name.
    studio->setSaveAsName("\u00a0 Intro \n");
    studio->confirmSaveAs(*model);
    EXPECT_FALSE(studio->saveAsRequest());
    EXPECT_EQ(document(fade).name, "Intro");
    EXPECT_TRUE(document(fade).recordID);
    studio->beginSaveAs(*model);
    EXPECT_EQ(studio->saveAsName(), "Intro copy");

    // A name another script has: the model's notice, the dialog stays open.
    open("Third", script("Third", "    deck.A.play()"));
    studio->beginSaveAs(*model);
    // Names are compared without regard to case, so "intro" collides with the saved "Intro". The
    // notice quotes the name as it was typed.
    studio->setSaveAsName("intro");
    studio->confirmSaveAs(*model);
    EXPECT_TRUE(studio->saveAsRequest());
    EXPECT_EQ(model->notice(), "A script named \"intro\" already exists. Choose another name.");
}

TEST_F(StudioRuns, duplicatesGetTheModelsUniqueNames) {
    const QUuid intro = open("Intro", script("Intro", "    deck.A.play()"));
    model->setActiveDocumentID(intro);
    ASSERT_TRUE(model->saveActiveDocument());
    // This tab is never saved, yet its name counts as taken: a unique name has to differ from open
    // documents too, so the duplicate becomes "Intro copy 2".
    open("Intro copy", "// another tab\n");
    model->setActiveDocumentID(intro);
    studio->duplicateActive(*model);
    const std::optional<ScriptDocument> copy = model->activeDocument();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Intro copy 2");
    EXPECT_EQ(copy->source, document(intro).source);
    EXPECT_EQ(copy->origin, ScriptRecord::Origin::user);
    // The copy has no record of its own, so saving it cannot overwrite the script it came from.
    EXPECT_FALSE(copy->recordID);
}

TEST_F(StudioRuns, theCloseQuestionNamesTheDocumentAndItsAnswersAct) {
    const QUuid draft = open("Draft", script("Draft", "    deck.A.play()"));
    const QUuid other = open("Other", script("Other", "    deck.B.play()"));
    studio->setCloseRequest(draft);
    EXPECT_EQ(studio->closeMessage(*model), "\"Draft\" has changes that are not saved in the script library.");
    // Each answer clears the close request, so it has to be set again before the next answer is
    // tried.
    studio->answerClose(CloseAnswer::cancel, *model);
    EXPECT_FALSE(studio->closeRequest());
    EXPECT_EQ(model->documents().size(), 2u);

    // Save of a never-saved document begins Save As and keeps the tab.
    studio->setCloseRequest(draft);
    studio->answerClose(CloseAnswer::save, *model);
    EXPECT_EQ(model->activeDocumentID(), draft);
    EXPECT_TRUE(studio->saveAsRequest());
    EXPECT_EQ(studio->saveAsName(), "Draft");
    EXPECT_EQ(model->documents().size(), 2u);
    // Puts the Save As dialog away without saving, so the draft is still unsaved when its changes
    // are discarded next.
    studio->setSaveAsRequest(false);

    studio->setCloseRequest(draft);
    studio->answerClose(CloseAnswer::discardChanges, *model);
    EXPECT_FALSE(studio->closeRequest());
    ASSERT_EQ(model->documents().size(), 1u);
    EXPECT_EQ(model->documents().front().id, other);
    // Discarding writes nothing: neither document has been saved so far, so the library must still
    // be empty.
    EXPECT_TRUE(model->session().library().scripts("", std::nullopt, false).empty());

    // A linked document is saved by Save and then closed; the editor's Save command saves it too.
    model->setActiveDocumentID(other);
    ASSERT_TRUE(model->saveActiveDocument());
    ScriptDocument changed = document(other);
    changed.source += "// more\n";
    model->setActiveDocument(changed);
    studio->perform(EditorCommand::save, *model);
    EXPECT_FALSE(document(other).hasUnsavedChanges());
    // Read again after the save, so that the next edit starts from the document's saved state
    // rather than from the copy taken before it.
    changed = document(other);
    changed.source += "// and more\n";
    model->setActiveDocument(changed);
    studio->setCloseRequest(other);
    studio->answerClose(CloseAnswer::save, *model);
    // The tab is gone by now, so the library is the place to check that the last edit was written
    // before closing.
    EXPECT_EQ(model->session().library().script(*changed.recordID)->source, changed.source);
    EXPECT_TRUE(std::none_of(model->documents().begin(), model->documents().end(),
                             [&](const ScriptDocument& d) { return d.id == other; }));
}

TEST_F(StudioRuns, formattingIsOneUndoableEditOrAlreadyFormatted) {
    const std::string messy = "automation \"Messy\" {\ndeck.A.volume = -6dB\n}\n";
    const std::string tidy = ScriptFormatter::format(messy);
    // Guards the test itself: if the formatter left this text alone, the checks below would pass
    // without any formatting.
    ASSERT_NE(tidy, messy);

    // Without an editor the text is written straight into the document, without a validation.
    const QUuid plain = open("Plain", messy);
    studio->formatActive(*model);
    settle();
    EXPECT_EQ(document(plain).source, tidy);
    EXPECT_FALSE(studio->validating().contains(plain));
    studio->formatActive(*model);
    settle();
    EXPECT_EQ(model->notice(), "Already formatted");

    const QUuid edited = open("Edited", messy);
    // Asking for the editor creates it, and formatting then goes through its text widget. That is
    // what gives the change an undo step and reports it back as an edit, which queues a
    // validation.
    CodeEditorController& editor = studio->editor(document(edited), *model);
    studio->formatActive(*model);
    settle();
    EXPECT_EQ(document(edited).source, tidy) << "reported back like an edit";
    EXPECT_TRUE(studio->validating().contains(edited));
    editor.textView()->undo();
    EXPECT_EQ(document(edited).source, messy) << "one undo step";
}

// Indentation grows with the depth: 40,000 lines of "{" (80 KB) would format to 3.2 GB, which
// ended the application. Such a text is refused from its measure, and the document stays as typed.
TEST_F(StudioRuns, aTextWhoseFormattedFormWouldPassTheCapIsRefusedAndKept) {
    std::string nested;
    // Each line is two bytes, so the source itself is well under the 256 KB limit; it is the
    // indented result that passes it. Both cases therefore test the size of the output, not of the
    // input.
    for (int i = 0; i < 40'000; ++i) nested += "{\n";
    // A line of 1,990 characters three levels down would be 2,002 long.
    const std::string deepLine = "a {\nb {\nc {\n" + std::string(1'990, 'x') + "\n}\n}\n}\n";
    const struct {
        std::string source;
        std::string notice;
    } cases[] = {
        {nested, "Not formatted: the script would be larger than 256 KB."},
        {deepLine, "Not formatted: a line would be longer than 2,000 characters."},
    };
    for (const auto& c : cases) {
        const QUuid id = open("Deep", c.source);
        studio->editor(document(id), *model);
        studio->formatActive(*model);
        settle();
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_EQ(document(id).source, c.source);
        // Closes the tab so that the next case opens "Deep" with no document left over from this
        // one.
        model->close(id);
    }
}

// A result is for the text it was made from: typing while it is on its way keeps what was typed,
// and another tab chosen meanwhile is left alone while the one asked for is formatted.
TEST_F(StudioRuns, aFormatCountsOnlyForTheTextItWasMadeFrom) {
    const std::string messy = "automation \"Messy\" {\ndeck.A.volume = -6dB\n}\n";
    const QUuid typedInto = open("Typed", messy);
    studio->formatActive(*model);
    // There is no settle() between the request and this edit, so the result arrives for a text
    // that has since changed. It is dropped, and the messy lines stay along with the new one.
    ScriptDocument typed = document(typedInto);
    typed.source += "// typed meanwhile\n";
    model->setActiveDocument(typed);
    settle();
    EXPECT_EQ(document(typedInto).source, typed.source);

    const QUuid asked = open("Asked", messy);
    studio->formatActive(*model);
    // Opening this tab makes it active while the result for "Asked" is still due. The result must
    // go to the document it was requested for; applied to the active one, it would format "Other",
    // which holds the same text.
    const QUuid other = open("Other", messy);
    settle();
    EXPECT_EQ(document(asked).source, ScriptFormatter::format(messy));
    EXPECT_EQ(document(other).source, messy);
    EXPECT_EQ(model->activeDocument()->id, other);
}

}  // namespace
}  // namespace kova::test
