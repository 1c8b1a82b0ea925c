#include "features/claude/ClaudeStudioModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "files/ScriptTextCap.h"

#include "ClaudeTestSupport.h"
#include "MIDIScreenTestSupport.h"
#include "features/claude/ClaudeStudioText.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using test::ClaudeFixture;
using test::ScriptedResponse;
using test::waitUntil;

struct ClaudeStudioModelTest : ::testing::Test, ClaudeFixture {
    ClaudeStudioModel studio{*model};

    QUuid openDocument(const std::string& name, const std::string& source) {
        const QUuid id = model->newDocument(name, source, ScriptRecord::Origin::user);
        model->setActiveDocumentID(id);
        return id;
    }
    bool idle() const { return !studio.streaming() && !studio.validating(); }
    // Sends the prompt at once (no confirmation) and waits for its turn.
    const ClaudeTurn& ask(const std::string& prompt) {
        confirmOff();
        const std::size_t before = studio.turns().size();
        studio.setPrompt(prompt);
        studio.send();
        EXPECT_TRUE(waitUntil([&] { return studio.turns().size() > before && idle(); }));
        return studio.turns().back();
    }
};

TEST_F(ClaudeStudioModelTest, taskRuleAppliesOnlyOnARealChange) {
    struct Step {
        AssistantTask task;
        std::optional<bool> handSet;  // includeScript set by hand before the step
        bool expected;
    };
    const std::vector<Step> steps{
        {AssistantTask::explain, std::nullopt, true}, {AssistantTask::fix, std::nullopt, true},
        {AssistantTask::midi, std::nullopt, false},   {AssistantTask::improve, std::nullopt, true},
        {AssistantTask::improve, false, false},       {AssistantTask::generate, true, false},
        {AssistantTask::generate, true, true}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].handSet) studio.setIncludeScript(*steps[i].handSet);
        studio.setTask(steps[i].task);
        EXPECT_EQ(studio.includeScript(), steps[i].expected) << "step " << i;
    }
}

TEST_F(ClaudeStudioModelTest, blockerOrder) {
    struct Case {
        const char* label;
        AssistantTask task;
        bool includeScript;
        std::optional<std::string> script;  // the active document's text
        std::string prompt;
        std::optional<std::string> blocker;
    };
    const std::string needsSwitch =
        "This task works on the current script: switch \"Current script\" on in the context.";
    const std::vector<Case> cases{
        {"generate without prompt", AssistantTask::generate, false, std::nullopt, "  \n", "Describe what you want first."},
        {"generate with prompt", AssistantTask::generate, false, std::nullopt, "go", std::nullopt},
        {"fix with the switch off, no document", AssistantTask::fix, false, std::nullopt, "", needsSwitch},
        {"explain, no document", AssistantTask::explain, true, std::nullopt, "x", "The current script is empty."},
        {"explain, blank script", AssistantTask::explain, true, " \n\t", "x", "The current script is empty."},
        {"explain, empty prompt", AssistantTask::explain, true, "automation \"a\" {}", "", std::nullopt},
        {"improve, empty prompt", AssistantTask::improve, true, "automation \"a\" {}", " ", "Describe what you want first."},
        {"fix, empty prompt", AssistantTask::fix, true, "automation \"a\" {}", "", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const ScriptDocument& d : std::vector<ScriptDocument>(model->documents())) model->close(d.id);
        if (c.script) openDocument("Shared", *c.script);
        studio.setTask(c.task);
        studio.setIncludeScript(c.includeScript);
        studio.setPrompt(c.prompt);
        EXPECT_EQ(studio.blocker(), c.blocker) << c.label;
    }
}

TEST_F(ClaudeStudioModelTest, contextSharesOnlyWhatIsSwitchedOnAndCurrent) {
    const QUuid closed = QUuid::createUuid();
    openDocument("Intro", "automation \"a\" {\n}\n");
    studio.setDocumentID(closed);  // a closed document falls back to the active one
    studio.setIncludeScript(true);
    ASSERT_TRUE(studio.document());
    EXPECT_EQ(studio.document()->name, "Intro");

    studio.setIncludeDecks(false);
    studio.setIncludeTitles(true);
    AssistantContext context = studio.context();
    EXPECT_FALSE(context.includeTitles);
    EXPECT_EQ(context.script, "automation \"a\" {\n}\n");
    EXPECT_TRUE(context.diagnostics.empty());

    // A check of exactly the shared text travels with it; one keystroke later it does not.
    studio.setCheckDelay(0ms);
    studio.check(studio.document()->source);
    ASSERT_TRUE(waitUntil([&] { return studio.scriptCheck().has_value(); }));
    context = studio.context();
    EXPECT_EQ(context.simulationSummary, studio.scriptCheck()->summary);
    EXPECT_TRUE(context.simulationSummary.has_value());
    ScriptDocument edited = *model->activeDocument();
    edited.source += " ";
    model->setActiveDocument(edited);
    context = studio.context();
    EXPECT_TRUE(context.diagnostics.empty());
    EXPECT_FALSE(context.simulationSummary);

    // Controller names: midi task only, and none while no source is online.
    studio.setTask(AssistantTask::midi);
    EXPECT_FALSE(studio.context().controllerDescription);
}

// Claude Studio over a model whose MIDI runs on loopback ports the test plays.
struct ClaudeControllerTest : test::MIDIFixture {};

TEST_F(ClaudeControllerTest, theControllerDescriptionJoinsTheOnlineSourcesOnly) {
    addSource(1, "DDJ-400");
    addSource(2, "Unplugged Pads", false);
    addSource(3, "Launch Control");
    startMIDI(2);
    ASSERT_EQ(model->midiSources().size(), 3u);
    ClaudeStudioModel studio(*model);
    studio.setTask(AssistantTask::midi);
    EXPECT_EQ(studio.context().controllerDescription, "DDJ-400, Launch Control");
    studio.setIncludeController(false);
    EXPECT_FALSE(studio.context().controllerDescription);
    studio.setIncludeController(true);
    studio.setTask(AssistantTask::generate);
    EXPECT_FALSE(studio.context().controllerDescription) << "only the midi task describes the controller";
}

TEST_F(ClaudeStudioModelTest, confirmationParksTheRequestAndASecondSendReplacesIt) {
    studio.setPrompt("Fade deck A out");
    studio.send();
    ASSERT_TRUE(studio.pending());
    const QUuid first = studio.pending()->id;
    EXPECT_EQ(studio.pending()->prompt, "Fade deck A out");
    studio.send();
    ASSERT_TRUE(studio.pending());
    EXPECT_NE(studio.pending()->id, first);
    EXPECT_FALSE(studio.streaming());
    studio.setPending(std::nullopt);
    studio.confirmPending();  // nothing pending: nothing happens
    ClaudeAccess::shared().waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(studio.turns().empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ClaudeStudioModelTest, withoutAKeyAFailedTurnAndThePromptStays) {
    studio.setPrompt("  Fade deck A out ");
    studio.setPending(studio.buildRequest());
    QSignalSpy streamingStarted(&studio, &ClaudeStudioModel::streamingStarted);
    studio.confirmPending();
    ASSERT_TRUE(waitUntil([&] { return studio.turns().size() == 1; }));
    const ClaudeTurn& turn = studio.turns().front();
    EXPECT_EQ(turn.error, "No Anthropic API key is configured. Add one in Settings \u2192 AI \u2192 Anthropic.");
    EXPECT_EQ(turn.prompt, "Fade deck A out");
    EXPECT_FALSE(turn.sentText.empty());
    EXPECT_EQ(studio.prompt(), "  Fade deck A out ");
    EXPECT_EQ(streamingStarted.count(), 0);
    EXPECT_FALSE(studio.streaming());
    EXPECT_EQ(server.requestCount(), 0u);
}

// Idle → Streaming → Validating → Idle, with every delta in the live text in order.
TEST_F(ClaudeStudioModelTest, streamsEveryDeltaThenValidatesThenRecordsTheTurn) {
    storeKey();
    std::vector<std::string> pieces;
    const std::string answer = test::scriptAnswer;
    for (std::size_t i = 0; i < answer.size(); i += 7) pieces.push_back(answer.substr(i, 7));
    server.enqueue(test::streamedAnswer(pieces, 2ms));
    confirmOff();
    struct Seen {
        bool streaming, validating;
        std::string text;
    };
    std::vector<Seen> states;
    std::string joined;
    QObject::connect(&studio, &ClaudeStudioModel::changed, [&] {
        states.push_back({studio.streaming(), studio.validating(), studio.streamText()});
    });
    QObject::connect(&studio, &ClaudeStudioModel::streamTextAppended, [&](const QString& piece) {
        if (!studio.validating()) joined += piece.toStdString();
    });
    QObject::connect(&studio, &ClaudeStudioModel::streamTextReset, [&] { if (!studio.validating()) joined.clear(); });
    std::string textBeforeValidating;
    QObject::connect(&studio, &ClaudeStudioModel::changed, [&] {
        if (studio.validating() && textBeforeValidating.empty()) textBeforeValidating = joined;
    });
    studio.setPrompt("Build it up");
    studio.send();
    ASSERT_TRUE(waitUntil([&] { return studio.turns().size() == 1 && idle(); }));

    EXPECT_EQ(textBeforeValidating, answer);
    const auto firstStreaming = std::find_if(states.begin(), states.end(), [](const Seen& s) { return s.streaming; });
    const auto firstValidating = std::find_if(states.begin(), states.end(), [](const Seen& s) { return s.validating; });
    ASSERT_NE(firstStreaming, states.end());
    ASSERT_NE(firstValidating, states.end());
    EXPECT_LT(firstStreaming, firstValidating);
    EXPECT_TRUE(firstValidating->streaming);
    EXPECT_EQ(firstValidating->text, answer);
    EXPECT_FALSE(states.back().streaming);

    const ClaudeTurn& turn = studio.turns().front();
    EXPECT_FALSE(turn.error);
    EXPECT_EQ(turn.answer, answer);
    ASSERT_TRUE(turn.proposal);
    EXPECT_TRUE(turn.proposal->isValid());
    EXPECT_EQ(ClaudeStudioText::automationName(*turn.proposal), "Build Up");
    ASSERT_TRUE(studio.lastResult());
    EXPECT_EQ(studio.lastResult()->model, "claude-served");
    EXPECT_EQ(studio.prompt(), "");
    EXPECT_TRUE(studio.streamText().empty());
    // The key went only into the request's header.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant-test-key-0001");
}

TEST_F(ClaudeStudioModelTest, failuresKeepThePartialAnswerAndStayOutOfHistory) {
    storeKey();
    // A drop mid-stream: two deltas, then the connection ends without the message's end.
    ScriptedResponse dropped = ScriptedResponse::ok("", "text/event-stream");
    dropped.chunks = {{test::sseStart(), 0ms}, {test::sseDelta("Half an "), 0ms}, {test::sseDelta("answer"), 0ms}};
    dropped.closeDelimited = true;
    server.enqueue(dropped);
    const ClaudeTurn& failed = ask("First");
    EXPECT_EQ(failed.answer, "Half an answer");
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.proposal);
    EXPECT_EQ(studio.prompt(), "First");  // the editor was empty: the prompt came back

    server.enqueue(ScriptedResponse::withStatus(401, R"({"type":"error","error":{"type":"authentication_error","message":"bad"}})"));
    studio.setPrompt("");
    const ClaudeTurn& unauthorized = ask("Second");
    EXPECT_EQ(unauthorized.error, "Anthropic rejected the API key. Check it in Settings \u2192 AI \u2192 Anthropic.");

    server.enqueue(test::streamedAnswer({"Fine."}));
    const ClaudeTurn& fine = ask("Third");
    EXPECT_FALSE(fine.error);
    const std::vector<AnthropicMessage> history = studio.history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].role, "user");
    EXPECT_EQ(history[0].content, fine.sentText);
    EXPECT_EQ(history[1].content, "Fine.");
    // The failed turns at the end do not hide the last result.
    server.enqueue(ScriptedResponse::withStatus(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"no"}})"));
    ask("Fourth");
    ASSERT_TRUE(studio.lastResult());
    EXPECT_EQ(studio.lastResult()->text, "Fine.");
}

// A failed send gives the prompt back exactly as typed, line breaks and spaces included, so it can
// be sent again as it was.
TEST_F(ClaudeStudioModelTest, aFailedSendKeepsThePromptAsTyped) {
    storeKey();
    server.enqueue(ScriptedResponse::withStatus(500, R"({"type":"error","error":{"type":"api_error","message":"down"}})"));
    const std::string typed = "  Fade deck A out\n  over 8 bars\n";
    const ClaudeTurn& failed = ask(typed);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(studio.prompt(), typed);
}

// Send pressed again while the first request is still reading its key is refused aloud, and only
// one request leaves.
TEST_F(ClaudeStudioModelTest, aSecondSendWhileTheKeyIsReadIsRefusedWithANotice) {
    storeKey();
    confirmOff();
    server.enqueue(test::streamedAnswer({"Fine."}));
    studio.setPrompt("First");
    studio.send();
    studio.send();  // the key's answer reaches the main thread only after this
    EXPECT_EQ(model->notice(), std::optional<std::string>(ClaudeStudioModel::readingKeyNotice));
    ASSERT_TRUE(waitUntil([&] { return studio.turns().size() == 1 && idle(); }));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ClaudeStudioModelTest, stopAndNewConversationCancelTheCallNeverTheCheck) {
    storeKey();
    confirmOff();
    // Stop while streaming: the partial answer and "Cancelled.".
    ScriptedResponse slow = test::streamedAnswer({"Part one. "});
    slow.stallAfterChunks = test::hangLimit();  // until the call is cancelled
    slow.chunks.pop_back();  // no end: the server stalls after the first delta
    server.enqueue(slow);
    studio.setPrompt("Slow");
    studio.send();
    ASSERT_TRUE(waitUntil([&] { return studio.streamText() == "Part one. "; }));
    EXPECT_TRUE(studio.canCancel());
    studio.cancel();
    ASSERT_TRUE(waitUntil([&] { return studio.turns().size() == 1 && idle(); }));
    EXPECT_EQ(studio.turns()[0].error, "Cancelled.");
    EXPECT_EQ(studio.turns()[0].answer, "Part one. ");
    EXPECT_EQ(studio.prompt(), "Slow");

    // New Conversation while streaming: the list empties at once, the cancelled request comes
    // back as the first turn of the new conversation, and a prompt typed meanwhile stays.
    server.enqueue(slow);
    studio.send();
    ASSERT_TRUE(waitUntil([&] { return studio.streamText() == "Part one. "; }));
    studio.setPrompt("typed meanwhile");
    studio.newConversation();
    EXPECT_TRUE(studio.turns().empty());
    ASSERT_TRUE(waitUntil([&] { return studio.turns().size() == 1 && idle(); }));
    EXPECT_EQ(studio.turns()[0].error, "Cancelled.");
    EXPECT_EQ(studio.prompt(), "typed meanwhile");

    // New Conversation while validating: the evaluation finishes and its turn is recorded. The
    // check can take less time than one turn of the test's event loop, so Stop and New
    // Conversation are pressed as the model says it is validating.
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    bool pressed = false;
    bool couldCancel = true;
    bool emptied = false;
    const QMetaObject::Connection watch = QObject::connect(&studio, &ClaudeStudioModel::changed, [&] {
        if (pressed || !studio.validating()) return;
        pressed = true;
        couldCancel = studio.canCancel();
        studio.cancel();
        studio.newConversation();
        emptied = studio.turns().empty();
    });
    studio.send();
    ASSERT_TRUE(waitUntil([&] { return pressed; }));
    QObject::disconnect(watch);
    EXPECT_FALSE(couldCancel);
    EXPECT_TRUE(emptied);
    ASSERT_TRUE(waitUntil([&] { return studio.turns().size() == 1 && idle(); }));
    EXPECT_FALSE(studio.turns()[0].error);
    EXPECT_TRUE(studio.turns()[0].proposal);
}

TEST_F(ClaudeStudioModelTest, aBurstOfEditsRunsOneCheckAndAnUnchangedTextNone) {
    studio.setCheckDelay(60ms);
    for (int i = 0; i < 8; ++i) studio.check("automation \"a\" {\n    deck.A.volume = -" + std::to_string(i) + "dB\n}\n");
    ASSERT_TRUE(waitUntil([&] { return studio.scriptCheck().has_value(); }));
    model->drainTasks();
    QCoreApplication::processEvents();
    EXPECT_EQ(studio.checksRun(), 1);
    EXPECT_NE(studio.scriptCheck()->source.find("-7dB"), std::string::npos);
    studio.check(studio.scriptCheck()->source);
    // Past the wait a check would begin after, with whatever it started run.
    ASSERT_TRUE(test::waitPastTimers(60ms));
    model->drainTasks();
    QCoreApplication::processEvents();
    EXPECT_EQ(studio.checksRun(), 1);
    // Nothing (or an empty text) clears at once; a whitespace-only text is checked.
    studio.check(std::nullopt);
    EXPECT_FALSE(studio.scriptCheck());
    studio.check(" ");
    ASSERT_TRUE(waitUntil([&] { return studio.scriptCheck().has_value(); }));
    EXPECT_FALSE(studio.scriptCheck()->summary);
}

TEST_F(ClaudeStudioModelTest, aRetestAfterNewConversationChangesNothing) {
    storeKey();
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    const QUuid id = ask("Build").id;
    QSignalSpy updated(&studio, &ClaudeStudioModel::turnUpdated);
    studio.retest(id);
    studio.newConversation();
    model->drainTasks();
    QCoreApplication::processEvents();
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(studio.turns().empty());

    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    const QUuid again = ask("Build").id;
    studio.retest(again);
    ASSERT_TRUE(waitUntil([&] { return studio.turns().back().retested; }));
    EXPECT_TRUE(studio.turns().back().proposal->simulation);
}

// A proposal whose script starts with a long line of spaces: under the compiler's cap it compiles,
// so the screen offers the re-test, which simulates it; a megabyte is refused by the compiler and
// the re-test ends without a simulation. Either way the re-test ends on the task pool and the turn
// is marked re-tested.
TEST_F(ClaudeStudioModelTest, aRetestOfALongLineOfSpacesEnds) {
    storeKey();
    const struct {
        int quarters;  // pieces of 256 KB, as the service streams a long answer
        std::size_t spaces;
        bool simulated;
    } cases[] = {{0, 200'000, true}, {4, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.quarters) + " pieces of 256 KB and " + std::to_string(c.spaces) +
                     " spaces");
        std::vector<std::string> pieces{"Wide.\n```kovadj\n" + std::string(c.spaces, ' ')};
        for (int i = 0; i < c.quarters; ++i) pieces.push_back(std::string(1 << 18, ' '));
        pieces.push_back("\nautomation \"Wide\" {\n    deck.A.volume = -3dB\n}\n```\n");
        server.enqueue(test::streamedAnswer(pieces));
        const ClaudeTurn& turn = ask("Wide");
        ASSERT_TRUE(turn.proposal && turn.proposal->script) << (turn.error ? *turn.error : std::string());
        EXPECT_EQ(turn.proposal->compile && static_cast<bool>(turn.proposal->compile->program), c.simulated);
        studio.retest(turn.id);
        ASSERT_TRUE(waitUntil([&] { return studio.turns().back().retested; }));
        EXPECT_EQ(studio.turns().back().proposal->simulation.has_value(), c.simulated) << c.spaces;
    }
}

TEST_F(ClaudeStudioModelTest, scriptSaveEditAndLiveRun) {
    storeKey();
    server.enqueue(test::streamedAnswer({test::scriptAnswer}));
    const QUuid id = ask("Build").id;
    studio.saveScript(id);
    EXPECT_TRUE(studio.turns().back().saved);
    EXPECT_EQ(model->notice(), "Saved \"Build Up\" to the script library");
    const auto scripts = model->session().library().scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].origin, ScriptRecord::Origin::ai);

    studio.runLive(id);
    model->refreshSlow();
    ASSERT_FALSE(model->runs().empty());
    EXPECT_EQ(model->runs().back().origin, "claude");
}

// Save Script keeps the one script cap: a proposal at 256 KB is stored, one a byte over is refused
// with the editor's words and nothing is stored; so is one holding a NUL.
TEST_F(ClaudeStudioModelTest, saveScriptStoresAProposalAtTheCapAndRefusesOneByteOver) {
    storeKey();
    const auto proposal = [&](std::size_t bytes) {
        std::string script = "automation \"Big\" {\n    deck.A.volume = -3dB\n}\n";
        while (script.size() + 80 < bytes) script += "// " + std::string(76, 'x') + "\n";
        script += "//" + std::string(bytes - script.size() - 3, 'y');  // the fence adds the last LF
        server.enqueue(test::streamedAnswer({"Here.\n```kovadj\n" + script + "\n```\n"}));
        const ClaudeTurn& turn = ask("Build");
        EXPECT_TRUE(turn.proposal && turn.proposal->script);
        if (turn.proposal && turn.proposal->script) {
            EXPECT_EQ(turn.proposal->script->size(), bytes);
        }
        return turn.id;
    };
    const QUuid over = proposal(ScriptTextCap::maxBytes + 1);
    studio.saveScript(over);
    EXPECT_EQ(model->notice(), std::string(ScriptTextCap::refusal));
    EXPECT_TRUE(model->session().library().scripts().empty());

    // A NUL in a proposal: the library would keep the script only up to it, so it is not saved.
    server.enqueue(test::streamedAnswer({"Here.\n```kovadj\nautomation \"Cut\" {\n    deck.A.volume = -3dB" +
                                         std::string(1, '\0') + "\n}\n```\n"}));
    const ClaudeTurn& cut = ask("Build");
    ASSERT_TRUE(cut.proposal && cut.proposal->script);
    ASSERT_NE(cut.proposal->script->find('\0'), std::string::npos);
    studio.saveScript(cut.id);
    EXPECT_EQ(model->notice(), std::string(ScriptTextCap::nulRefusal));
    EXPECT_TRUE(model->session().library().scripts().empty());
    const QUuid atCap = proposal(ScriptTextCap::maxBytes);
    studio.saveScript(atCap);
    ASSERT_EQ(model->session().library().scripts().size(), 1u);
    EXPECT_EQ(model->session().library().scripts()[0].source.size(), ScriptTextCap::maxBytes);
}

// "Club" beside a stored "club": the proposal goes under "Club 2", the user's profile and the
// active-profile setting stay as they were.
TEST_F(ClaudeStudioModelTest, aMappingNamedLikeAStoredOneGetsTheFreeName) {
    MIDIMappingProfile mine;
    mine.name = "club";
    model->session().saveMIDIProfile(mine, true);
    const std::optional<std::string> active = model->session().library().setting("midi.activeProfile");
    storeKey();
    server.enqueue(test::streamedAnswer({test::midiAnswer}));
    studio.setTask(AssistantTask::midi);
    const QUuid id = ask("Map it").id;
    ASSERT_TRUE(studio.turns().back().proposal->midiProfile);
    EXPECT_EQ(studio.mappingSaveName(id), "Club 2");
    const std::string message =
        ClaudeStudioText::mappingMessage(*studio.turns().back().proposal, *studio.mappingSaveName(id));
    EXPECT_TRUE(message.starts_with("\"Club 2\" with 1 mappings will be saved")) << message;
    studio.saveMapping(id, false);
    EXPECT_EQ(model->notice(), "MIDI mapping \"Club 2\" saved");
    std::vector<std::string> names;
    for (const MIDIMappingProfile& p : model->session().midiProfiles()) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Club 2", "club"}));
    EXPECT_EQ(model->session().library().setting("midi.activeProfile"), active);
}

}  // namespace
}  // namespace kova
