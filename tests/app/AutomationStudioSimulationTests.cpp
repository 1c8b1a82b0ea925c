/*
 * Exercises the studio's simulator and debugger from request to displayed result, using scripts
 * whose line numbers and beat counts are known in advance. Requests run asynchronously: a test
 * issues one, checks the busy flag, then lets the work finish with settle or applyFinishedWork
 * before reading the outcome. Holding a compile by its source text lets a test choose which
 * request finishes first or stop one midway. The debugger tests share a fixture that opens a
 * five-statement script and checks at teardown that the live model was left untouched.
 */
#include "AutomationStudioTestSupport.h"
#include "session/AutomationHost.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

using StudioSimulation = StudioFixture;

// Converts settings to a simulation config and compares it deck by deck. A deck plays only when it
// is both loaded and playing: in the third case loaded {0,1,0,1} with playing {1,1,1,0} gives
// {0,1,0,0}, so only Track B plays, while Track D keeps its title because it is loaded.
TEST(SimSettingsConfig, decksFollowTheSettings) {
    struct Case {
        std::array<bool, 4> loaded;
        std::array<bool, 4> playing;
        std::array<bool, 4> loadedOut;
        std::array<bool, 4> playingOut;
        std::array<const char*, 4> titles;
    };
    const Case cases[] = {
        {{true, true, false, false}, {true, false, false, false}, {true, true, false, false},
         {true, false, false, false}, {"Track A", "Track B", "", ""}},
        {{false, false, false, false}, {false, false, false, false}, {false, false, false, false},
         {false, false, false, false}, {"", "", "", ""}},
        // Playing but not loaded is simulated as not playing.
        {{false, true, false, true}, {true, true, true, false}, {false, true, false, true},
         {false, true, false, false}, {"", "Track B", "", "Track D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.loaded) + " loaded, " + ::testing::PrintToString(c.playing) +
                     " playing");
        SimSettings settings;
        settings.bpm = 100;
        settings.maxBeats = 64;
        settings.deckLoaded = c.loaded;
        settings.deckPlaying = c.playing;
        // The beats are deliberately out of order, 8 before 2, so a conversion that sorted the
        // triggers would fail the comparison below.
        settings.triggers = {SimTrigger{QUuid::createUuid(), 8, 3}, SimTrigger{QUuid::createUuid(), 2, 1}};
        const SimulationConfig config = settings.config();
        EXPECT_EQ(config.bpm, 100);
        EXPECT_EQ(config.maxBeats, 64);
        // Steps per beat and limits are not set through the settings here, so they must equal
        // those of a default config.
        EXPECT_EQ(config.stepsPerBeat, SimulationConfig().stepsPerBeat);
        EXPECT_EQ(config.limits, SimulationConfig().limits);
        EXPECT_EQ(config.triggers, (std::vector<SimulatedTrigger>{{8, 3}, {2, 1}})) << "in list order";
        // Fatal on mismatch, because the loop indexes four decks and a shorter vector would be
        // read out of bounds.
        ASSERT_EQ(config.decks.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const SimulatedDeckConfig& deck = config.decks[i];
            EXPECT_EQ(deck.loaded, c.loadedOut[i]) << i;
            EXPECT_EQ(deck.playing, c.playingOut[i]) << i;
            EXPECT_EQ(deck.title, c.titles[i]) << i;
            EXPECT_EQ(deck.bpm, 100);
            // The deck length stays 512 although maxBeats is 64; the run limit does not shorten
            // the track.
            EXPECT_EQ(deck.lengthBeats, 512);
            EXPECT_EQ(deck.positionBeats, 0);
            EXPECT_EQ(deck.key, "8A");
        }
    }
}

TEST_F(StudioSimulation, failuresBecomeMessagesAndKeepTheLastRun) {
    // Only the first automation waits, so a length of 4 beats below also confirms that First was
    // run and not Second.
    const std::string good = script("First", "    deck.A.volume = -6dB\n    wait 4beats") +
                             script("Second", "    deck.B.volume = -6dB");
    studio->simulate(good, "Good", std::nullopt, std::string("Not There"));
    EXPECT_EQ(studio->tab(), StudioTab::simulator);
    EXPECT_TRUE(studio->simulationBusy());
    settle();
    EXPECT_FALSE(studio->simulationBusy());
    ASSERT_TRUE(studio->simulation());
    EXPECT_EQ(studio->simulation()->automation, "First") << "an unknown name falls back to the first";
    EXPECT_EQ(studio->simulation()->source, good);
    EXPECT_EQ(studio->simulation()->title, "Good");
    EXPECT_EQ(studio->simulation()->lengthBeats, 4);
    EXPECT_EQ(studio->simulationMessage(), std::nullopt);

    // Simulates a source that is expected to fail and returns its message, or an empty string if
    // there is none. It dereferences the last run, so a good simulation must already have been
    // shown.
    const auto messageFor = [&](const std::string& source) {
        studio->simulate(source, "Bad", std::nullopt, std::nullopt);
        EXPECT_EQ(studio->simulationMessage(), std::nullopt) << "cleared while the request runs";
        settle();
        EXPECT_FALSE(studio->simulationBusy());
        EXPECT_EQ(studio->simulation()->title, "Good") << "a failure leaves the last run";
        return studio->simulationMessage().value_or("");
    };
    const std::string noAutomation = messageFor("// only a comment\n");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the compiler's message open.
    EXPECT_EQ(noAutomation.rfind("The script does not compile. Line 1: The script defines no automation.", 0), 0u)
        << noAutomation;
    const std::string broken = messageFor("// one\n// two\nautomation \"X\" {\n    deck.A.volume = \n}\n");
    EXPECT_EQ(broken.rfind("The script does not compile. Line 4: ", 0), 0u) << broken;

    SimSettings settings;
    // The script is the good one, so the failure can only come from the NaN tempo, and the message
    // must not blame compilation.
    settings.bpm = std::nan("");
    studio->setSettings(settings);
    const std::string refused = messageFor(good);
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(refused.find("does not compile"), std::string::npos) << refused;
}

// Mend: only the newest request's outcome is shown, and the busy flag lasts until it arrives.
TEST_F(StudioSimulation, theLaterRequestWinsWhateverOrderTheyFinishIn) {
    // The two volumes differ so that the sources differ: hold and release pick a compile by its
    // source text.
    const std::string slow = script("Slow", "    deck.A.volume = -6dB");
    const std::string fast = script("Fast", "    deck.A.volume = -3dB");

    // The older one finishes last: it is dropped.
    compiler->hold(slow);
    studio->simulate(slow, "Slow", std::nullopt, std::nullopt);
    studio->simulate(fast, "Fast", std::nullopt, std::nullopt);
    // Slow is still held, so only work that has finished is applied here; settle follows once it
    // is released.
    applyFinishedWork();
    ASSERT_TRUE(studio->simulation());
    EXPECT_EQ(studio->simulation()->title, "Fast");
    // Not busy even though Slow is outstanding: the flag follows the newest request, not the
    // number of requests in flight.
    EXPECT_FALSE(studio->simulationBusy());
    compiler->release(slow);
    settle();
    EXPECT_EQ(studio->simulation()->title, "Fast");
    EXPECT_FALSE(studio->simulationBusy());

    // The older one finishes first: still busy, still the old run, until the newer arrives.
    compiler->hold(fast);
    studio->simulate(slow, "Slow", std::nullopt, std::nullopt);
    // Same source as the earlier Fast run, so the new title is what tells the two results apart.
    studio->simulate(fast, "Fast again", std::nullopt, std::nullopt);
    applyFinishedWork();
    EXPECT_TRUE(studio->simulationBusy());
    // Slow has finished by now, yet its result was dropped instead of being shown in the meantime.
    EXPECT_EQ(studio->simulation()->title, "Fast");
    compiler->release(fast);
    settle();
    EXPECT_FALSE(studio->simulationBusy());
    EXPECT_EQ(studio->simulation()->title, "Fast again");
}

struct StudioDebugging : StudioFixture {
    // Line 2 to 6 are statements; the automation ends after line 6.
    const std::string source = script("Steps",
                                      "    deck.A.volume = -1dB\n"
                                      "    wait 1beat\n"
                                      "    deck.A.volume = -2dB\n"
                                      "    wait 1beat\n"
                                      "    deck.A.volume = -3dB");
    QUuid id;
    // Volume of the first deck before the test body runs, compared again in TearDown.
    double liveVolume = 0;
    std::int64_t liveRuns = 0;

    void SetUp() override {
        StudioFixture::SetUp();
        id = open("Steps", source);
        liveVolume = model->position(ParamAddress::deckParam(0, "volume"));
    }
    // The checks come before the base teardown because they still read the model.
    void TearDown() override {
        // Nothing of the debugger reached the live engine or the host.
        EXPECT_EQ(model->position(ParamAddress::deckParam(0, "volume")), liveVolume);
        EXPECT_TRUE(model->session().host().activeRuns().empty());
        StudioFixture::TearDown();
    }
    // Empty both when there is no session and when a session is not paused, so tests that expect
    // no line first assert that the session exists.
    std::optional<int> pausedLine() const {
        return studio->debug() ? studio->debug()->snapshot.pausedLine : std::nullopt;
    }
};

TEST_F(StudioDebugging, withoutBreakpointsItPausesAtTheFirstStatementAndStepsOn) {
    studio->debugActive(*model);
    EXPECT_EQ(studio->tab(), StudioTab::debugger);
    EXPECT_TRUE(studio->debugBusy());
    settle();
    EXPECT_FALSE(studio->debugBusy());
    ASSERT_TRUE(studio->debug());
    EXPECT_EQ(studio->debug()->docID, id);
    EXPECT_EQ(studio->debug()->automation, "Steps");
    EXPECT_EQ(studio->debug()->source, source);
    EXPECT_EQ(pausedLine(), 2);

    studio->advanceDebugger(true);
    settle();
    EXPECT_EQ(pausedLine(), 3);

    // Continue without breakpoints runs to the end; then nothing advances any more.
    studio->advanceDebugger(false);
    settle();
    ASSERT_TRUE(studio->debug());
    EXPECT_TRUE(studio->debug()->snapshot.isOver);
    EXPECT_EQ(pausedLine(), std::nullopt);
    EXPECT_EQ(studio->debug()->snapshot.state, AutomationState::finished());
    // No settle follows: a finished session must refuse the request at once, without turning busy.
    studio->advanceDebugger(true);
    EXPECT_FALSE(studio->debugBusy());
}

// Closing the tab being debugged and simulated clears what was shown for it: the trace and the
// paused line, the simulator's run and the caret position; another tab's run would stay.
TEST_F(StudioDebugging, closingTheDebuggedTabClearsItsTraceRunAndCaret) {
    CodeEditorController& editor = studio->editor(document(id), *model);
    ASSERT_TRUE(editor.onCaret);
    editor.onCaret(std::string("deck.A.volume"), 4, 7);
    studio->simulateActive(*model);
    settle();
    ASSERT_TRUE(studio->simulation());
    studio->debugActive(*model);
    settle();
    ASSERT_TRUE(studio->debug());
    ASSERT_EQ(pausedLine(), 2);
    ASSERT_EQ(studio->caretLine(), 4);

    model->close(id);
    // Prune gets the list of documents that remain, so the tab has to be closed first.
    studio->prune(model->documents());
    EXPECT_FALSE(studio->debug());
    EXPECT_FALSE(studio->simulation());
    EXPECT_EQ(studio->caretPath(), std::nullopt);
    EXPECT_EQ(studio->caretLine(), 1);
    EXPECT_EQ(studio->caretColumn(), 1);
}

TEST_F(StudioDebugging, continuePassesTheCurrentLineAndHonoursBreakpointsAddedWhilePaused) {
    studio->setBreakpoints(id, {2, 4});
    studio->debugActive(*model);
    settle();
    EXPECT_EQ(pausedLine(), 2);
    studio->advanceDebugger(false);
    settle();
    EXPECT_EQ(pausedLine(), 4) << "Continue does not stop again at line 2";

    studio->setBreakpoints(id, {4, 6});
    studio->advanceDebugger(false);
    settle();
    EXPECT_EQ(pausedLine(), 6) << "the breakpoint added while paused";
}

// The loop could wait up to 10000 beats, far beyond the limit of 8, so the beat limit is what ends
// the run, at exactly beat 8.
TEST_F(StudioDebugging, anEndlessAutomationTimesOutAtTheBeatLimit) {
    SimSettings settings;
    settings.maxBeats = 8;
    studio->setSettings(settings);
    ScriptDocument endless = document(id);
    endless.source = script("Endless", "    while true limit 10000 {\n        wait 1beat\n    }");
    model->setActiveDocument(endless);
    studio->setBreakpoints(id, {100});  // no stop on the way
    studio->debugActive(*model);
    settle();
    ASSERT_TRUE(studio->debug()) << studio->debugMessage().value_or("");
    EXPECT_TRUE(studio->debug()->snapshot.timedOut);
    EXPECT_TRUE(studio->debug()->snapshot.isOver);
    EXPECT_EQ(pausedLine(), std::nullopt);
    EXPECT_EQ(studio->debug()->snapshot.beat, 8);
}

TEST_F(StudioDebugging, aScriptThatDoesNotCompileClearsTheSession) {
    // Starts a working session first, so that the failed start has something to clear.
    studio->debugActive(*model);
    settle();
    ASSERT_TRUE(studio->debug());
    ScriptDocument broken = document(id);
    broken.source = "// one\nautomation \"X\" {\n    deck.A.volume = \n}\n";
    model->setActiveDocument(broken);
    studio->debugActive(*model);
    settle();
    EXPECT_FALSE(studio->debug());
    EXPECT_FALSE(studio->debugBusy());
    EXPECT_EQ(studio->debugMessage().value_or("").rfind("The script does not compile. Line 3: ", 0), 0u);
}

// Mend: a start still in flight at Stop leaves no session behind.
TEST_F(StudioDebugging, stopDuringAStartLeavesNoSession) {
    // Stopped while the text still compiles.
    compiler->hold(source);
    studio->debugActive(*model);
    // Stop comes before the release, so the compile result arrives when nobody is waiting for it
    // and must not open a session.
    studio->stopDebugging();
    compiler->release(source);
    settle();
    EXPECT_FALSE(studio->debug());
    EXPECT_FALSE(studio->debugBusy());

    // Stopped while the session starts on the debugger's queue.
    ASSERT_TRUE(studio->validations().contains(id));
    studio->debugActive(*model);
    studio->stopDebugging();
    settle();
    EXPECT_FALSE(studio->debug());
    EXPECT_FALSE(studio->debugBusy());
    studio->advanceDebugger(false);
    EXPECT_FALSE(studio->debugBusy()) << "nothing to continue";

    // A Continue in flight at Stop is dropped too.
    studio->debugActive(*model);
    // Settles to a real pause first, so that the request in flight at the next stop is the
    // Continue and not the start.
    settle();
    ASSERT_EQ(pausedLine(), 2);
    studio->advanceDebugger(false);
    studio->stopDebugging();
    settle();
    EXPECT_FALSE(studio->debug());
    EXPECT_FALSE(studio->debugBusy());
}

}  // namespace
}  // namespace kova::test
