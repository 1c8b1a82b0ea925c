/*
 * Drives an automation host through a test rig: scripts are compiled from short source text,
 * started on the host and moved forward by rendering audio, and the results are read back as
 * active runs, recent runs, log lines and counters. Starting and stopping take effect at once,
 * while script statements, triggers and deck events wait for a tick, so tests render before they
 * look for those. Run ids and log ids both count up from 1 within one host, which is why the tests
 * can compare them with fixed numbers.
 */
#include "session/AutomationHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/HostTestSupport.h"

namespace kova {
namespace {

using test::automation;
using test::compileOK;
using test::HostRig;

TEST(AutomationHost, startsTheNamedAutomationOrTheFirst) {
    HostRig rig;
    const auto program = compileOK(automation("one", "wait 8beats") + automation("two", "wait 8beats"));
    ASSERT_TRUE(program);

    // The program holds "one" and "two" but no "three", so the second start falls back to the
    // first automation instead of being refused. A missing name takes the same fallback.
    const auto second = rig.host.start(program, std::string("two"), "console");
    const auto fallback = rig.host.start(program, std::string("three"), "console");
    const auto unnamed = rig.host.start(program, std::nullopt, "auto-dj");
    ASSERT_EQ(second, 1);
    ASSERT_EQ(fallback, 2);
    ASSERT_EQ(unnamed, 3);
    // Runs are listed in start order, so index 0 is the run of "two" although that automation
    // comes second in the source.
    const auto runs = rig.host.activeRuns();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].name, "two");
    EXPECT_EQ(runs[1].name, "one");
    EXPECT_EQ(runs[2].name, "one");
    EXPECT_EQ(runs[2].origin, "auto-dj");
    // The length comes from the script itself: a single wait of 8 beats gives 8.0.
    EXPECT_EQ(runs[0].lengthBeats, 8.0);
    EXPECT_EQ(runs[0].state, AutomationState::running());

    // Nothing has been rendered yet, so the log holds just the three "started" lines, written
    // during start() itself.
    const auto log = rig.host.logLines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, 1);
    EXPECT_EQ(log[0].runID, 1);
    EXPECT_EQ(log[0].automation, "two");
    EXPECT_EQ(log[0].kind, TraceKind::start);
    EXPECT_EQ(log[0].text, "started");
    // A "started" line belongs to no statement of the script, and its source line reads 0.
    EXPECT_EQ(log[0].line, 0);

    // A program without automations starts nothing and logs nothing.
    EXPECT_EQ(rig.host.start(std::make_shared<Program>(), std::nullopt, "console"), std::nullopt);
    EXPECT_EQ(rig.host.logLines().size(), 3u);
    EXPECT_EQ(rig.host.stats().started, 3);
    // Three runs started and one start was refused, so the next id is 4; a refusal that used up an
    // id would give 5.
    EXPECT_EQ(rig.host.start(compileOK(automation("x", "wait 1beat")), std::nullopt, "console"), 4)
        << "ids are not consumed by refused starts";
}

TEST(AutomationHost, logKeepsTheLatest2000LinesAndIdsGoOnAfterClearing) {
    HostRig rig;
    std::vector<std::int64_t> forwarded;
    rig.host.onLog = [&](const AutomationLogLine& line) { forwarded.push_back(line.id); };
    // "started", 1999 prints and "finished": 2001 lines.
    rig.host.start(compileOK(automation("p", "repeat 1999 {\nprint(1)\n}")), std::nullopt, "console");
    // The script has no wait, so all 1999 repeats and the finish fit into this short render.
    rig.render(0.01);
    auto log = rig.host.logLines();
    ASSERT_EQ(log.size(), 2000u);
    // The log holds 2000 lines, so the 2001st pushes out the oldest, id 1 ("started"), and leaves
    // ids 2 to 2001.
    EXPECT_EQ(log.front().id, 2);
    EXPECT_EQ(log.back().id, 2001);
    EXPECT_EQ(log.back().kind, TraceKind::finish);
    // The callback sees lines as they are written, so it also got the one the log has since
    // dropped.
    EXPECT_EQ(forwarded.size(), 2001u);

    rig.host.clearLog();
    EXPECT_TRUE(rig.host.logLines().empty());
    rig.host.start(compileOK(automation("q", "wait 1beat")), std::nullopt, "console");
    log = rig.host.logLines();
    ASSERT_EQ(log.size(), 1u);
    // Clearing removes the lines but leaves the id counter alone: 2001 ids were used before, so
    // the next "started" line gets 2002. A reader that remembers the last id it saw can therefore
    // go on after a clear.
    EXPECT_EQ(log[0].id, 2002);
}

TEST(AutomationHost, waitAndRampEndLinesStayOutOfTheLog) {
    HostRig rig;
    std::vector<TraceKind> forwarded;
    rig.host.onLog = [&](const AutomationLogLine& line) { forwarded.push_back(line.kind); };
    rig.host.start(compileOK(automation("r", "wait 0.01beats\nover 0.02beats {\ndeck.A.volume -> -6dB\n}")),
                   std::nullopt, "console");
    // The script lasts 0.03 beats in all, so 0.2 s is plenty at any usual tempo for both the wait
    // and the ramp to end.
    rig.render(0.2);
    // The run must be over before the log is searched; otherwise the missing end lines would prove
    // nothing.
    ASSERT_TRUE(rig.host.activeRuns().empty());
    for (const AutomationLogLine& line : rig.host.logLines()) {
        EXPECT_NE(line.kind, TraceKind::wait);
        EXPECT_NE(line.kind, TraceKind::rampEnd);
    }
    // Equal counts show that the callback is filtered just like the log, with no wait or ramp end
    // line passed on to it alone.
    EXPECT_EQ(forwarded.size(), rig.host.logLines().size());
    // The ramp's start line is still logged, which also proves that the ramp ran and that the loop
    // above had lines to check.
    EXPECT_FALSE(rig.logTexts(TraceKind::ramp).empty());
}

TEST(AutomationHost, historyKeepsTheLatest50RunsOldestFirst) {
    HostRig rig;
    const auto program = compileOK(automation("w", "wait 4beats"));
    for (int i = 0; i < 51; ++i) rig.host.start(program, std::nullopt, "console");
    // No render follows: stopAll() itself moves the runs from the active list to the history.
    rig.host.stopAll();
    const auto recent = rig.host.recentRuns();
    ASSERT_EQ(recent.size(), 50u);
    // Ids 1 to 51 compete for 50 places, so the oldest run, id 1, is gone.
    EXPECT_EQ(recent.front().id, 2);
    EXPECT_EQ(recent.back().id, 51);
    EXPECT_EQ(recent.back().state, AutomationState::stopped());
    EXPECT_TRUE(rig.host.activeRuns().empty());
    // The counter is separate from the capped history and still includes the run that was dropped
    // from it.
    EXPECT_EQ(rig.host.stats().finished, 51);
}

TEST(AutomationHost, stoppedRunsCountAsFinishedAndFailedRunsAsErrors) {
    HostRig rig;
    const auto waits = compileOK(automation("w", "wait 4beats"));
    rig.host.start(waits, std::nullopt, "console");
    rig.host.start(waits, std::nullopt, "console");
    rig.host.stopAll();
    EXPECT_TRUE(rig.host.activeRuns().empty());
    EXPECT_EQ(rig.host.stats().finished, 2);

    // Deck A is empty: the action fails the run at its first tick.
    const auto failing = rig.host.start(compileOK(automation("f", "deck.A.play()")), std::nullopt, "console");
    rig.render(0.01);
    const SchedulerStats s = rig.host.stats();
    EXPECT_EQ(s.runtimeErrors, 1);
    // A run that fails raises the error counter only; finished keeps the 2 from the stopped runs.
    EXPECT_EQ(s.finished, 2);
    const auto recent = rig.host.recentRuns();
    ASSERT_EQ(recent.back().id, failing);
    // error() gives a null pointer for a state without an error, so this must hold before the two
    // lines below dereference it.
    ASSERT_NE(recent.back().state.error(), nullptr);
    EXPECT_EQ(recent.back().state.error()->code(), "E-ACTION");
    EXPECT_EQ(recent.back().state.error()->message(), "Deck A has no track loaded.");

    // Stopping by id or name: unknown ones change nothing but still reap.
    const auto a = rig.host.start(compileOK(automation("a", "wait 4beats")), std::nullopt, "console");
    rig.host.start(compileOK(automation("b", "wait 4beats")), std::nullopt, "console");
    rig.host.stop(999);
    // The name differs from "a" only in letter case, and the run goes on, so names must match
    // exactly here.
    rig.host.stopNamed("A");
    EXPECT_EQ(rig.host.activeRuns().size(), 2u);
    EXPECT_TRUE(rig.host.isActive(*a));
    EXPECT_FALSE(rig.host.isActive(999));
    // Stopping by a known id takes effect without a render: the run is inactive on the next line,
    // and "b" is untouched.
    rig.host.stop(*a);
    EXPECT_FALSE(rig.host.isActive(*a));
    ASSERT_EQ(rig.host.activeRuns().size(), 1u);
    EXPECT_EQ(rig.host.activeRuns()[0].name, "b");
    rig.host.stopNamed("b");
    EXPECT_TRUE(rig.host.activeRuns().empty());
}

TEST(AutomationHost, emergencyStopWithoutRunsStillBypassesEveryEffect) {
    HostRig rig;
    // One effect goes into the rack of deck index 1 and one into the rack addressed without a
    // deck, so the stop has to reach both kinds of rack.
    ASSERT_EQ(rig.engine.set(ParamAddress::fx(EffectKind::echo, 1, "enabled"), Value::boolean(true)),
              std::nullopt);
    ASSERT_EQ(
        rig.engine.set(ParamAddress::fx(EffectKind::reverb, std::nullopt, "enabled"), Value::boolean(true)),
        std::nullopt);
    rig.host.emergencyStop();
    // Bypassing clears the enabled flag but leaves the entry in the rack, so at(0) still finds
    // one.
    EXPECT_FALSE(rig.engine.rackStatus(1).at(0).enabled);
    EXPECT_FALSE(rig.engine.rackStatus(std::nullopt).at(0).enabled);
    const auto log = rig.host.logLines();
    ASSERT_EQ(log.size(), 1u);
    // Run ids start at 1, so 0 together with the name "host" marks a line that belongs to no run.
    EXPECT_EQ(log[0].runID, 0);
    EXPECT_EQ(log[0].automation, "host");
    EXPECT_EQ(log[0].kind, TraceKind::warning);
    EXPECT_EQ(log[0].text, "emergency stop: all automations stopped, all effects bypassed");

    rig.host.start(compileOK(automation("w", "wait 4beats")), std::nullopt, "console");
    rig.host.emergencyStop();
    EXPECT_TRUE(rig.host.activeRuns().empty());
    // A run ended by the emergency stop counts as finished, like one ended by stopAll().
    EXPECT_EQ(rig.host.stats().finished, 1);
}

TEST(AutomationHost, pauseAndResumeByName) {
    HostRig rig;
    rig.host.start(compileOK(automation("a", "wait 64beats")), std::nullopt, "console");
    rig.host.start(compileOK(automation("b", "wait 64beats")), std::nullopt, "console");
    // No name means all runs.
    rig.host.pauseNamed(std::nullopt);
    for (const auto& r : rig.host.activeRuns()) EXPECT_EQ(r.state, AutomationState::paused()) << r.name;

    rig.host.resumeNamed(std::string("a"));
    const auto runs = rig.host.activeRuns();
    EXPECT_EQ(runs[0].state, AutomationState::running());
    EXPECT_EQ(runs[1].state, AutomationState::paused());

    // An unknown name pauses nothing; it is not treated like a missing name, which would have
    // paused "a" again.
    rig.host.pauseNamed(std::string("nobody"));
    EXPECT_EQ(rig.host.activeRuns()[0].state, AutomationState::running());
}

TEST(AutomationHost, triggersAndDeckEventsReachEveryRunAtTheNextTick) {
    HostRig rig;
    rig.host.fire(3);  // no run yet: dropped by the next tick
    rig.render(0.01);

    const auto listener = compileOK(
        automation("l", "on trigger(3) {\nprint(\"trigger\")\n}\non deck.A.play {\nprint(\"play\")\n}"));
    rig.host.start(listener, std::nullopt, "console");
    rig.host.start(listener, std::nullopt, "console");
    // This tick comes before the next fire(), so both runs are already listening when the trigger
    // arrives.
    rig.render(0.01);
    EXPECT_TRUE(rig.logTexts(TraceKind::print).empty()) << "the early trigger was dropped";

    rig.host.fire(3);
    rig.host.fire(17);  // queued like any number, but no script can listen to it
    rig.render(0.01);
    std::vector<std::int64_t> runIDs;
    for (const auto& line : rig.host.logLines()) {
        if (line.kind == TraceKind::print) runIDs.push_back(line.runID);
    }
    // One trigger reaches both runs, in start order.
    EXPECT_EQ(runIDs, (std::vector<std::int64_t>{1, 2}));

    // The engine raises "play" on this thread; the next tick hands it to both runs.
    rig.load(0, 4);
    rig.render(0.01);
    std::vector<std::string> engineEvents;
    // Set after the load and a render, so the list holds just what play() raises. The hook is an
    // extra observer: the runs still get the event, as the prints below show.
    rig.host.onEngineEvent = [&](const EngineEvent& e) { engineEvents.push_back(e.name); };
    ASSERT_EQ(rig.engine.play(0), std::nullopt);
    // Checked before any render, so the event must have been raised inside the play() call.
    EXPECT_EQ(engineEvents, (std::vector<std::string>{"play"}));
    rig.render(0.01);
    EXPECT_EQ(rig.logTexts(TraceKind::print),
              (std::vector<std::string>{"trigger", "trigger", "play", "play"}));
}

TEST(AutomationHost, statisticsStartAtZeroAndCountTicks) {
    HostRig rig;
    const SchedulerStats fresh = rig.host.stats();
    EXPECT_EQ(fresh, SchedulerStats());
    // With no ticks yet the average is 0 instead of a division by zero.
    EXPECT_EQ(fresh.averageTickMicros(), 0);
    EXPECT_EQ(fresh.meanLateSamples, 0);

    rig.host.start(compileOK(automation("w", "wait 64beats\nprint(1)")), std::nullopt, "console");
    // 768 frames are three engine blocks of 256, and one tick runs for each block.
    rig.render(256 * 3 / test::kRate);
    SchedulerStats s = rig.host.stats();
    EXPECT_EQ(s.ticks, 3);
    EXPECT_EQ(s.activeAutomations, 1);
    // The one pending task is the script sitting in its 64-beat wait.
    EXPECT_EQ(s.pendingTasks, 1);
    EXPECT_EQ(s.activeRamps, 0);
    EXPECT_GE(s.maxTickMicros, s.lastTickMicros);
    EXPECT_DOUBLE_EQ(s.averageTickMicros(), s.totalTickMicros / 3);

    rig.host.noteValidationError();
    EXPECT_EQ(rig.host.stats().validationErrors, 1);
    rig.host.resetStats();
    s = rig.host.stats();
    EXPECT_EQ(s.ticks, 0);
    // A reset zeroes the started counter too, although that run was never stopped.
    EXPECT_EQ(s.started, 0);
    EXPECT_EQ(s.validationErrors, 0);
    rig.render(256 / test::kRate);
    EXPECT_EQ(rig.host.stats().maxTickGapMillis, 0) << "the first tick after a reset records no gap";
}

TEST(AutomationHost, offlineRenderGivesTheFramesAskedFor) {
    HostRig rig;
    const auto out = rig.host.renderOffline(1000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 1000u);
    EXPECT_EQ(out[1].size(), 1000u);
    EXPECT_EQ(rig.host.stats().ticks, 4);  // blocks of 256, 256, 256, 232
    // Zero frames still give a channel to index, just an empty one.
    EXPECT_TRUE(rig.host.renderOffline(0)[0].empty());
}

TEST(AutomationHost, engineEventsAfterTheHostIsGoneReachNothing) {
    // The engine outlives the host here, and the host goes away with a trigger still queued.
    // Playing and rendering afterwards raise events and process blocks, which must not call into
    // the destroyed host.
    DJEngine engine(EngineConfiguration{test::kRate, 256, std::nullopt});
    {
        AutomationHost host(engine);
        host.fire(1);
    }
    auto buffer = test::levelTrack(1);
    ASSERT_TRUE(engine.load(0, buffer, test::trackInfo(*buffer)));
    EXPECT_EQ(engine.play(0), std::nullopt);
    engine.renderOffline(512, 2);
}

}  // namespace
}  // namespace kova
