/*
 * Drives the studio's validation from edit to stored result, with both the clock and the compiler
 * under the test's control. A text is scheduled or typed, advancing the manual timers hands its
 * compile to the model's task pool, and settle() brings the result back into the studio, so a
 * delayed validation needs both steps in that order. Holding a text at the compiler's gate fixes
 * which compile finishes last. The later tests cover the state around validation: editors,
 * breakpoints, the chosen automation, jumps and the starting values.
 */
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextCursor>

#include "AutomationStudioTestSupport.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

const std::string clean = script("Clean", "    deck.A.volume = -6dB");
// The first assignment has no value, so this text fails to compile and yields diagnostics.
const std::string broken = script("Broken", "    deck.A.volume = \n    deck.A.play()");

using StudioValidation = StudioFixture;

TEST_F(StudioValidation, threeEditsInsideTheDelayCompileOnlyTheLastText) {
    const QUuid id = open("Doc", clean);
    CodeEditorController& editor = studio->editor(document(id), *model);
    QPlainTextEdit* view = editor.textView();
    const std::string texts[] = {script("One", "    deck.A.volume = -1dB"), script("Two", "    deck.A.volume = -2dB"),
                                 script("Three", "    deck.A.volume = -3dB")};
    // The edits fall at 0, 299 and 598 ms, and each must replace the timer of the one before. A
    // first timer left running would fire at 300 ms, inside the second round, and the check for no
    // compiles would fail there.
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        view->setPlainText(QString::fromStdString(text));
        EXPECT_EQ(document(id).source, text) << "every edit reaches the document at once";
        EXPECT_TRUE(studio->validating().contains(id));
        timers->advance(299ms);
        settle();
        EXPECT_TRUE(compiler->compiled().empty());
    }
    // The clock now stands at 898 ms, exactly 300 after the last edit. The timer only submits the
    // compile; its result is stored when settle() applies it.
    timers->advance(1ms);
    EXPECT_TRUE(studio->validating().contains(id)) << "validating until the result is stored";
    settle();
    EXPECT_EQ(compiler->compiled(), std::vector<std::string>{texts[2]});
    ASSERT_TRUE(studio->validations().contains(id));
    EXPECT_EQ(studio->validations().at(id).source, texts[2]);
    EXPECT_FALSE(studio->validating().contains(id));

    // Reporting the same text again schedules nothing new: it is the stored one.
    editor.onTextChange(texts[2]);
    // A second is well past the 300 ms delay, so a timer wrongly set by the repeated text would
    // have fired and raised the count.
    timers->advance(1s);
    settle();
    EXPECT_EQ(compiler->compiled().size(), 1u);
}

TEST_F(StudioValidation, aZeroDelayStillWaitsForALaterTurnOfTheEventLoop) {
    // Qt's own timers here: the compile must not start inside the call.
    AutomationStudioState::Services services;
    services.compile = [compiler = compiler](const std::string& source) { return (*compiler)(source); };
    AutomationStudioState qtStudio(*model, std::move(services));
    const QUuid id = open("Doc", clean);
    qtStudio.scheduleValidation(id, clean, 0ms);
    // Had the call submitted the compile itself, draining the pool would finish it here and the
    // count would show it.
    model->drainTasks();
    EXPECT_TRUE(compiler->compiled().empty());
    EXPECT_TRUE(qtStudio.validating().contains(id));
    // The timer's turn only submits the compile, so each check also drains the pool to get the
    // result stored.
    ASSERT_TRUE(waitUntil([&] {
        model->drainTasks();
        return qtStudio.validations().contains(id);
    }));
    EXPECT_FALSE(qtStudio.validating().contains(id));
}

TEST_F(StudioValidation, closingADocumentDropsItsCompileStillRunning) {
    const QUuid keep = open("Keep", clean);
    const QUuid gone = open("Gone", broken);
    studio->editor(document(keep), *model);
    studio->editor(document(gone), *model);
    studio->setBreakpoints(keep, {2});
    studio->setBreakpoints(gone, {3});
    studio->setSelectedAutomation(gone, "Broken");
    // The document that stays open gets a stored result first, so that there is something for the
    // pruning to spare.
    studio->scheduleValidation(keep, clean, 0ms);
    timers->advance(0ms);
    settle();
    // The gate must be in place before the clock moves, or the compile could finish before the
    // document is closed.
    compiler->hold(broken);
    studio->scheduleValidation(gone, broken, 300ms);
    timers->advance(300ms);  // its compile is now on the pool

    model->close(gone);
    // Pruning goes by the list it is given, so the close has to come first for the document to be
    // absent from it.
    studio->prune(model->documents());
    // Released only after the pruning, the result arrives for a document that is already forgotten
    // and must not bring its entry back.
    compiler->release(broken);
    settle();
    EXPECT_FALSE(studio->validations().contains(gone));
    EXPECT_FALSE(studio->breakpoints().contains(gone));
    EXPECT_EQ(studio->existingEditor(gone), nullptr);
    EXPECT_TRUE(studio->selectedAutomation().contains(gone)) << "the chosen automations are not pruned";
    // The other document keeps everything.
    EXPECT_NE(studio->existingEditor(keep), nullptr);
    EXPECT_TRUE(studio->validations().contains(keep));
    EXPECT_EQ(studio->breakpoints().at(keep), std::set<int>{2});
}

// While a newer text waits for its compile, the editor keeps showing the document's last
// diagnostics: a keystroke does not wipe every underline and gutter mark until the compile lands.
TEST_F(StudioValidation, theEditorKeepsTheLastDiagnosticsWhileANewerTextIsValidated) {
    // What the last sync handed to the editor, and how many syncs there have been.
    struct Synced {
        int count = 0;
        std::string source;
        std::vector<Diagnostic> diagnostics;
    };
    // Stands in for a real editor and writes down what the studio syncs into it. It has no widget,
    // so the other operations do nothing and the accessors return null or nothing.
    struct RecordingEditor final : CodeEditorController {
        Synced* shown;
        RecordingEditor(const QUuid& id, const std::string& source, Synced* into)
            : CodeEditorController(id, source), shown(into) {}
        void reveal(int, int, bool) override {}
        std::optional<TextRange> rangeOfLine(int) const override { return std::nullopt; }
        void unfold(TextRange) override {}
        void replaceAll(const std::string&, bool) override {}
        void perform(const std::string&) override {}
        void sync(const std::string& source, const std::vector<Diagnostic>& diagnostics, const std::set<int>&,
                  std::optional<int>) override {
            ++shown->count;
            shown->source = source;
            shown->diagnostics = diagnostics;
        }
        void restate() override {}
        QPlainTextEdit* textView() override { return nullptr; }
        QWidget* widget() const override { return nullptr; }
    };
    // Declared before the studio, and so destroyed after it, because the editors the studio owns
    // keep a pointer to this record.
    Synced shown;
    AutomationStudioState::Services services;
    services.timers = timers;
    services.compile = [compiler = compiler](const std::string& source) { return (*compiler)(source); };
    services.makeEditor = [&shown](const QUuid& id, const std::string& source) {
        return std::make_unique<RecordingEditor>(id, source, &shown);
    };
    // A second studio on the same model, clock and compiler. settle() asks the fixture's own
    // studio about the debugger, but the task pool is the model's, so this studio's compiles are
    // applied too.
    AutomationStudioState recorded(*model, std::move(services));

    const QUuid id = open("Doc", broken);
    recorded.scheduleValidation(id, broken, 0ms);
    timers->advance(0ms);
    settle();
    recorded.syncEditor(document(id), *model);
    ASSERT_FALSE(shown.diagnostics.empty());
    const std::vector<Diagnostic> last = shown.diagnostics;
    const int syncs = shown.count;

    // One more newline makes the text differ from the stored one. The clock is not moved after
    // scheduling it, so the sync below happens while its validation is still waiting.
    ScriptDocument edited = document(id);
    edited.source += "\n";
    model->setActiveDocument(edited);
    recorded.scheduleValidation(id, edited.source, AutomationStudioState::typingDelay);
    recorded.syncEditor(document(id), *model);
    EXPECT_EQ(shown.count, syncs + 1) << "the editor is synced with the newer text";
    EXPECT_EQ(shown.source, edited.source);
    EXPECT_EQ(shown.diagnostics, last);
}

// Mend: an edit undone within the delay must not leave the intermediate text's result stored.
TEST_F(StudioValidation, anEditUndoneWithinTheDelayKeepsTheStoredResult) {
    const QUuid id = open("Doc", clean);
    studio->scheduleValidation(id, clean, 0ms);
    timers->advance(0ms);
    settle();
    ASSERT_EQ(studio->validations().at(id).source, clean);

    // Undone before the delay ends: nothing is compiled.
    studio->scheduleValidation(id, broken, 300ms);
    studio->scheduleValidation(id, clean, 300ms);
    EXPECT_FALSE(studio->validating().contains(id));
    timers->advance(1s);
    settle();
    EXPECT_EQ(compiler->compiled().size(), 1u);
    EXPECT_EQ(studio->validations().at(id).source, clean);

    // Undone while the intermediate text compiles: its result is dropped.
    compiler->hold(broken);
    studio->scheduleValidation(id, broken, 300ms);
    timers->advance(300ms);
    studio->scheduleValidation(id, clean, 300ms);
    EXPECT_FALSE(studio->validating().contains(id));
    compiler->release(broken);
    settle();
    // The two compiles are the first clean text and the dropped broken one; going back to the
    // clean text takes the stored result and adds none.
    EXPECT_EQ(compiler->compiled().size(), 2u);
    EXPECT_EQ(studio->validations().at(id).source, clean);
    EXPECT_TRUE(studio->diagnostics(document(id)).empty());
}

// Mend: an older awaited validation finishing last does not replace the newer result, and its
// caller still gets its own answer.
TEST_F(StudioValidation, anOlderAwaitedValidationFinishingLastIsNotStored) {
    const QUuid id = open("Doc", clean);
    compiler->hold(broken);
    std::optional<CompileResult> first, second;
    // An awaited validation goes to the pool without the delay, so the clock is not moved in this
    // test. The older request is the one held at the gate.
    studio->validate(id, broken, [&](const CompileResult& r) { first = r; });
    studio->validate(id, clean, [&](const CompileResult& r) { second = r; });
    // settle() would wait for the held compile as well; this applies only the work that has
    // finished.
    applyFinishedWork();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->succeeded());
    EXPECT_EQ(studio->validations().at(id).source, clean);
    EXPECT_FALSE(studio->validating().contains(id));

    compiler->release(broken);
    // The older result now arrives last: its callback gets the failure, while the stored result
    // stays that of the newer request.
    settle();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->succeeded());
    EXPECT_EQ(studio->validations().at(id).source, clean);
    EXPECT_FALSE(studio->validating().contains(id));
}

TEST_F(StudioValidation, validateReportsCountsOrThatTheScriptIsValid) {
    // A case that expects the problems tab also expects diagnostics; the valid one expects
    // neither.
    struct Case {
        std::string source;
        std::string notice;
        bool problemsTab;
    };
    // The bare max(1, 2) gives the one warning in both of the first two cases. The second adds two
    // errors: an assignment without a value and one to an unknown property.
    const Case cases[] = {
        {script("Warned", "    max(1, 2)\n    deck.A.volume = -6dB"), "0 errors, 1 warning", true},
        {script("Wrong", "    deck.A.volume = \n    deck.A.nothing = 1\n    max(1, 2)"), "2 errors, 1 warning", true},
        {clean, "\"Doc\" is valid", false},
    };
    for (const Case& c : cases) {
        // Closes the document of the previous case; when none is active, the null id stands in.
        model->close(model->activeDocumentID().value_or(QUuid()));
        const QUuid id = model->newDocument("Doc", c.source, ScriptRecord::Origin::user);
        // Going back to the console each time makes a switch to the problems tab visible, and
        // shows that a valid script leaves the tab alone.
        studio->setTab(StudioTab::console);
        // The compiler counts across all cases, so each case measures from where it starts.
        const std::size_t before = compiler->compiled().size();
        for (int twice = 0; twice < 2; ++twice) {
            studio->validateActive(*model);
            settle();
            EXPECT_EQ(model->notice().value_or(""), c.notice) << c.source;
        }
        EXPECT_EQ(compiler->compiled().size(), before + 1)
            << "the second Validate takes the stored result: " << c.source;
        EXPECT_EQ(studio->tab(), c.problemsTab ? StudioTab::problems : StudioTab::console) << c.source;
        EXPECT_EQ(studio->diagnostics(document(id)).empty(), !c.problemsTab) << c.source;
    }
    EXPECT_TRUE(studio->diagnostics(std::nullopt).empty());
}

TEST_F(StudioValidation, editorsAreMadeOnceAndReportOnlyForOpenDocuments) {
    const QUuid id = open("Doc", clean);
    CodeEditorController& editor = studio->editor(document(id), *model);
    editor.onCaret = nullptr;  // a second request must not put the callbacks back
    EXPECT_EQ(&studio->editor(document(id), *model), &editor);
    EXPECT_FALSE(editor.onCaret);

    // A copy of the callback, called after the close as a late report from an editor would be.
    auto callback = editor.onTextChange;
    model->close(id);
    callback(broken);
    EXPECT_FALSE(studio->validating().contains(id)) << "a closed document schedules nothing";
    EXPECT_EQ(timers->pending(), 0u);
}

TEST_F(StudioValidation, jumpAndSelectLineActivateNowAndMoveTheEditorLater) {
    // The document opened last is the active one, so the second is active until a jump changes
    // that. Only the first gets an editor.
    const QUuid first = open("First", script("First", "    deck.A.volume = -6dB\n    deck.A.play()"));
    const QUuid second = open("Second", clean);
    CodeEditorController& editor = studio->editor(document(first), *model);
    studio->setMode(StudioMode::presets);

    studio->selectLine(0, first, *model);
    EXPECT_EQ(studio->mode(), StudioMode::presets) << "line 0 is ignored";
    EXPECT_EQ(model->activeDocumentID(), second);

    studio->selectLine(3, first, *model);
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    EXPECT_EQ(model->activeDocumentID(), first);
    EXPECT_FALSE(editor.textView()->textCursor().hasSelection()) << "the editor moves on a later turn";
    timers->advance(0ms);
    EXPECT_EQ(editor.textView()->textCursor().selectedText(), "    deck.A.play()");

    studio->jump(2, 5, first, *model);
    timers->advance(0ms);
    const QTextCursor caret = editor.textView()->textCursor();
    EXPECT_EQ(caret.blockNumber(), 1);
    EXPECT_EQ(caret.positionInBlock(), 4);
    EXPECT_EQ(studio->caretLine(), 2);
    EXPECT_EQ(studio->caretColumn(), 5);

    // A document never shown is activated; there is no editor to move.
    studio->jump(1, 1, second, *model);
    EXPECT_EQ(model->activeDocumentID(), second);
    timers->advance(0ms);
    EXPECT_EQ(studio->existingEditor(second), nullptr);
    // An id that belongs to no document leaves the active one as it was.
    studio->jump(1, 1, QUuid::createUuid(), *model);
    EXPECT_EQ(model->activeDocumentID(), second);
}

TEST_F(StudioValidation, theChosenAutomationFallsBackToTheFirst) {
    const QUuid id = open("Two", script("First", "    deck.A.play()") + script("Second", "    deck.B.play()"));
    const CompileResult result = ScriptCompiler::compile(document(id).source, Capabilities::full());
    ASSERT_TRUE(result.program);
    EXPECT_EQ(studio->automationName(id, *result.program), "First");
    studio->setSelectedAutomation(id, "Second");
    EXPECT_EQ(studio->automationName(id, *result.program), "Second");
    // A chosen name the program no longer holds counts as no choice. A program without
    // automations, below, has no name to give.
    studio->setSelectedAutomation(id, "Renamed away");
    EXPECT_EQ(studio->automationName(id, *result.program), "First");
    EXPECT_EQ(studio->automationName(id, Program{}), std::nullopt);
}

TEST_F(StudioValidation, aNewStudioStartsInItsInitialState) {
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    EXPECT_EQ(studio->tab(), StudioTab::console);
    EXPECT_TRUE(studio->showExplorer());
    EXPECT_TRUE(studio->showInspector());
    EXPECT_EQ(studio->caretLine(), 1);
    EXPECT_EQ(studio->caretColumn(), 1);
    // The names are matched exactly, capitals included, and an unknown or empty one gives no value
    // instead of a default.
    EXPECT_EQ(studioTabFromString("simulator"), StudioTab::simulator);
    EXPECT_EQ(studioTabFromString("Simulator"), std::nullopt);
    EXPECT_EQ(studioModeFromString("builder"), StudioMode::builder);
    EXPECT_EQ(studioModeFromString(""), std::nullopt);
    // Every assignment of the results notifies; other fields only on change.
    QSignalSpy pending(studio.get(), &AutomationStudioState::pendingRunChanged);
    QSignalSpy tab(studio.get(), &AutomationStudioState::tabChanged);
    studio->cancelPendingRun();
    studio->cancelPendingRun();
    studio->setTab(StudioTab::console);
    EXPECT_EQ(pending.count(), 2);
    EXPECT_EQ(tab.count(), 0);
}

}  // namespace
}  // namespace kova::test
