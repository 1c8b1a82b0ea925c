/*
 * Runs small scripts against simulated decks and checks what the run leaves behind: trace, curves,
 * play spans, variables and the final state. Most tests go through Simulator::run, which picks an
 * automation and plays it to its end or to the beat limit. Those about pausing drive a
 * DebugSession by hand: breakpoints are set on its instance first, then run, resume and stepOver
 * move it on. The last tests cover configurations that are refused and the JSON form of a deck.
 */
#include "script/runtime/DebugSession.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RuntimeTestSupport.h"
#include "support/MemoryBudget.h"
#include "script/values/ScriptJSONError.h"
#include "script/runtime/Simulator.h"

namespace kova::test {
namespace {

// The expectation on the optional is not fatal, so value_or hands back an empty result when
// nothing ran. The calling test then goes on without dereferencing an empty optional.
SimulationResult simulate(const std::string& source, const SimulationConfig& config = SimulationConfig()) {
    std::optional<SimulationResult> result = Simulator::run(compileOK(source), std::nullopt, config);
    EXPECT_TRUE(result.has_value());
    return result.value_or(SimulationResult{});
}

std::vector<double> curveBeats(const SimulationResult& r, const ParamAddress& address) {
    std::vector<double> beats;
    // A parameter without a curve gives an empty list, so a comparison fails with a readable
    // difference instead of the exception that at() would throw.
    if (auto it = r.curves.find(address); it != r.curves.end()) {
        for (const CurvePoint& p : it->second) beats.push_back(p.beat);
    }
    return beats;
}

TEST(DebugSessionTests, theSimulatorPicksTheNamedOrTheFirstAutomation) {
    const auto program = compileOK("automation \"a\" {\nwait 1beat\n}\nautomation \"b\" {\nwait 1beat\n}\n");
    ASSERT_EQ(Simulator::run(program, "b", SimulationConfig())->trace.front().text, "start \"b\" at 128 BPM");
    // An unknown name is not an error: "c" falls back to the first automation, just as passing no
    // name does.
    ASSERT_EQ(Simulator::run(program, "c", SimulationConfig())->trace.front().text, "start \"a\" at 128 BPM");
    ASSERT_EQ(Simulator::run(program, std::nullopt, SimulationConfig())->trace.front().text, "start \"a\" at 128 BPM");
    // A program without automations leaves nothing to fall back to, so even a given name yields an
    // empty optional.
    EXPECT_FALSE(Simulator::run(std::make_shared<const Program>(), "a", SimulationConfig()).has_value());
}

TEST(DebugSessionTests, aRunStillAliveAtTheBeatLimitTimesOut) {
    // 300 beats outlast the default limit of 256, so the run is cut off while the script still
    // waits. Its state stays running, and timedOut is what tells this from an ordinary end.
    const SimulationResult r = simulate(body("wait 300beats"));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.beats, 256);
    EXPECT_EQ(r.state, AutomationState::running());

    const SimulationResult done = simulate(body("wait 3beats"));
    EXPECT_FALSE(done.timedOut);
    EXPECT_EQ(done.beats, 3);
    EXPECT_EQ(done.state, AutomationState::finished());
}

TEST(DebugSessionTests, stepsPerBeatSetTheSamplingOfRamps) {
    struct Case { int steps; std::vector<double> beats; };
    // Zero steps per beat behaves like one. With two steps the 4-beat ramp is sampled every half
    // beat, which gives eight points; the starting value at beat 0 adds none.
    const Case cases[] = {{0, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}}, {2, {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}}};
    for (const Case& c : cases) {
        SimulationConfig config;
        config.stepsPerBeat = c.steps;
        const SimulationResult r = simulate(body("over 4beats {\ndeck.B.volume -> -16dB\n}"), config);
        // One point per step where the value changed; the last one comes from the rampEnd line
        // written before the step's sampling, which then sees no change.
        EXPECT_EQ(curveBeats(r, ParamAddress::deckParam(1, "volume")), c.beats) << c.steps << " steps";
    }
}

// Each print records up to 2,048 characters, so two lines of loops within the operations budget
// would record 10 GB of trace: the run ends with E-LIMIT once the session has recorded its bound,
// well within 512 MB, and what was recorded stays.
TEST(DebugSessionTests, aRunThatWouldRecordWithoutEndFailsAtTheRecordingBound) {
    // Four copies of 500 characters make 2000, just under the string limit of 2048. The short wait
    // spreads the outer loop over 10000 / 64 = 156.25 beats, which is below the default limit of
    // 256, so the run cannot simply time out before it reaches the recording bound.
    const std::string source = body("var s = \"" + std::string(500, 'x') +
                                    "\"\ns = s + s + s + s\nrepeat 10000 {\nrepeat 500 {\nprint(s)\n}\nwait 1/64beat\n}");
    const auto program = compileOK(source);
    // The outcome travels back as a number because the work happens in a child, where a failed
    // expectation would not reach this test. 512u << 20 is the budget in bytes.
    const int code = runWithinMemoryBudget(512u << 20, [&] {
        const std::optional<SimulationResult> r = Simulator::run(program, std::nullopt, SimulationConfig());
        if (!r || !r->error()) return 1;
        if (r->error()->code() != "E-LIMIT") return 2;
        if (r->error()->message() !=
            "The simulation recorded more than 64 MB of trace and curves: print less often or simulate fewer beats.")
            return 3;
        // The error event must still be recorded once the bound is reached, and it must come last.
        // The length check shows that the earlier prints were not thrown away to make room for it.
        if (r->trace.size() < 10'000 || r->trace.back().kind != TraceKind::error) return 4;
        return 0;
    });
    // The run turns a std::bad_alloc inside it into E-INTERNAL (2); one outside it ends the child.
    EXPECT_EQ(code, 0) << "1: did not fail; 2: failed with another code; 3: another message; 4: the trace was "
                          "not kept; "
                       << outOfMemory << ": ran out of memory";
}

TEST(DebugSessionTests, writesAddCurvePointsAndSamplingAddsOnlyChanges) {
    const SimulationResult r = simulate(body("deck.B.volume = -6dB\nwait 2beats\ndeck.B.volume = -6dB\nwait 2beats"));
    const auto& points = r.curves.at(ParamAddress::deckParam(1, "volume"));
    // The second write repeats -6 and still adds its point at beat 2, while the sampling during
    // the waits sees no change and adds none.
    EXPECT_EQ(points, (std::vector<CurvePoint>{{0, -6}, {2, -6}}));
}

TEST(DebugSessionTests, breakpointsAndSteppingPauseTheSession) {
    const auto program = compileOK(body("print(1)\nwait 2beats\nprint(2)\nprint(3)\nwait 1beat\nprint(4)"));
    DebugSession session(program, program->automations[0], SimulationConfig());
    session.instance().breakpoints = {2, 5};
    session.run();
    EXPECT_TRUE(session.isPaused());
    EXPECT_EQ(session.beat(), 0) << "paused in the first advance, before any step";
    EXPECT_EQ(session.instance().pausedAtLine(), 2);

    session.resume();
    EXPECT_EQ(session.instance().pausedAtLine(), 5);
    EXPECT_EQ(session.beat(), 2);
    session.stepOver();
    EXPECT_EQ(session.instance().pausedAtLine(), 6);
    session.resume();
    EXPECT_FALSE(session.isPaused());
    EXPECT_TRUE(session.isOver());
    // Two beats of the first wait and one of the second: the pauses in between take no time on the
    // session's clock.
    EXPECT_EQ(session.beat(), 3);

    const std::size_t traceLength = session.trace().size();
    session.run();
    EXPECT_EQ(session.trace().size(), traceLength) << "an ended session does nothing more";
    EXPECT_EQ(session.beat(), 3);
}

TEST(DebugSessionTests, triggersArePostedAtTheirOwnBeatInConfiguredOrder) {
    SimulationConfig config;
    // The entries are deliberately not sorted by beat. The one at 0.5 must come first although it
    // is listed last, while the two at 2.01 keep their listed order, 2 before 1.
    config.triggers = {{2.01, 2}, {2.01, 1}, {0.5, 3}};
    const SimulationResult r =
        simulate(body("on trigger(1) {\nprint(1)\n}\non trigger(2) {\nprint(2)\n}\non trigger(3) {\nprint(3)\n}\nwait 4beats"),
                 config);
    std::vector<std::pair<double, std::string>> handlers;
    for (const TraceEvent& e : r.trace) {
        if (e.kind == TraceKind::handler) handlers.emplace_back(e.beat, e.text);
    }
    EXPECT_EQ(handlers, (std::vector<std::pair<double, std::string>>{
                            {0.5, "on trigger(3)"}, {2.01, "on trigger(2)"}, {2.01, "on trigger(1)"}}));
    std::vector<double> printBeats;
    for (const TraceEvent& e : r.trace) {
        if (e.kind == TraceKind::print) printBeats.push_back(e.beat);
    }
    EXPECT_EQ(printBeats, (std::vector<double>{0.5, 2.01, 2.01})) << "handlers run at the trigger's beat";
}

TEST(DebugSessionTests, playSpansFollowTheDecks) {
    // The pause falls due at beat 7.95, yet the recorded span runs to 8, so a span's end need not
    // be the exact beat written in the script. Deck B does not play by default and gets no span.
    const SimulationResult paused = simulate(body("wait 7.95beats\ndeck.A.pause()\nwait 2beats"));
    ASSERT_EQ(paused.playSpans.size(), 4u);
    EXPECT_EQ(paused.playSpans[0], (std::vector<PlaySpan>{{0, 8}}));
    EXPECT_TRUE(paused.playSpans[1].empty());

    // Paused at a breakpoint while deck A plays: the result closes the open span, the session's
    // own list keeps it open.
    const auto program = compileOK(body("wait 8beats\nprint(1)"));
    DebugSession session(program, program->automations[0], SimulationConfig());
    session.instance().breakpoints = {3};
    session.run();
    ASSERT_TRUE(session.isPaused());
    EXPECT_EQ(session.beat(), 8);
    EXPECT_EQ(session.result().playSpans[0], (std::vector<PlaySpan>{{0, 8}}));
    EXPECT_TRUE(session.playSpans()[0].empty());
}

TEST(DebugSessionTests, deckEventsReachHandlers) {
    SimulationConfig config;
    // The default track is 512 beats long, so starting at 500 puts its end 12 beats into the run.
    // That is where the handler fires, deck A's span closes and deck B's begins.
    config.decks[0].positionBeats = 500;
    const SimulationResult r = simulate(body("on deck.A.trackEnd once {\ndeck.B.play()\n}\nwait 20beats"), config);
    ASSERT_EQ(r.actions().size(), 1u);
    EXPECT_EQ(r.actions()[0].text, "deck.B.play()");
    EXPECT_EQ(r.actions()[0].beat, 12);
    EXPECT_EQ(r.playSpans[0], (std::vector<PlaySpan>{{0, 12}}));
    EXPECT_EQ(r.playSpans[1], (std::vector<PlaySpan>{{12, 20}})) << "open spans close when the run ends";
    EXPECT_EQ(r.state, AutomationState::finished());
}

TEST(DebugSessionTests, resultListsWarningsActionsErrorsAndVariables) {
    const SimulationResult r =
        simulate(body("var n = 3\nwait 1beat\nat beat 1 {\ndeck.B.play()\n}\nwait 1beat\ndeck.C.play()"));
    ASSERT_NE(r.error(), nullptr);
    EXPECT_EQ(r.error()->description(), "line 8: Deck C has no track loaded. [E-ACTION]");
    EXPECT_EQ(r.warnings().size(), 1u);
    EXPECT_EQ(r.actions().size(), 1u);
    EXPECT_EQ(r.finalVariables, (std::vector<VariableSnapshot>{{"n", Value::number(3)}}));
    EXPECT_EQ(r.trace.back().kind, TraceKind::error);
}

TEST(DebugSessionTests, configurationsThatCannotEndAreRefused) {
    const auto program = compileOK(body("wait 1beat"));
    // Each configuration below is reset before a different field is spoiled, so a refusal can be
    // traced to one value. The repeated maxBeats simply overwrites the NaN.
    auto refused = [&](SimulationConfig config) {
        EXPECT_THROW(Simulator::run(program, std::nullopt, config), SimulationConfigError);
    };
    SimulationConfig config;
    config.maxBeats = std::numeric_limits<double>::quiet_NaN();
    refused(config);
    config.maxBeats = 1e9;
    refused(config);
    config = SimulationConfig();
    config.stepsPerBeat = 5000;
    refused(config);
    config = SimulationConfig();
    config.triggers = {{std::numeric_limits<double>::infinity(), 1}};
    refused(config);
    config = SimulationConfig();
    config.decks.resize(5);
    refused(config);
    // EXPECT_THROW checks the type alone, so one case is run again here to compare the message.
    try {
        config = SimulationConfig();
        config.maxBeats = 1e9;
        Simulator::run(program, std::nullopt, config);
        ADD_FAILURE() << "not refused";
    } catch (const SimulationConfigError& e) {
        EXPECT_STREQ(e.what(), "The simulation's beat limit must be a finite number of at most 100000 beats.");
    }
}

TEST(DebugSessionTests, deckConfigurationsReadAndWriteStrictJSON) {
    // nlohmann compares integers and floating-point numbers by value, so the whole numbers in this
    // text also match fields held as double.
    const nlohmann::json j = SimulatedDeckConfig();
    EXPECT_EQ(j, nlohmann::json::parse(R"({"loaded":true,"playing":false,"bpm":128,"lengthBeats":512,
                                           "positionBeats":0,"title":"Simulated track","key":"8A"})"));
    EXPECT_EQ(j.get<SimulatedDeckConfig>(), SimulatedDeckConfig());

    // Reading is strict: a missing key is not filled in from the defaults, and the number 1 is not
    // taken for true.
    nlohmann::json missing = j;
    missing.erase("key");
    EXPECT_THROW(missing.get<SimulatedDeckConfig>(), ScriptJSONError);
    nlohmann::json wrongType = j;
    wrongType["playing"] = 1;
    EXPECT_THROW(wrongType.get<SimulatedDeckConfig>(), ScriptJSONError);
}

}  // namespace
}  // namespace kova::test
