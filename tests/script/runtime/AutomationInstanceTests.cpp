#include "script/runtime/AutomationInstance.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "support/AllocationCounter.h"

namespace kova::test {
namespace {

// (beat, text) of every print line.
std::vector<std::pair<double, std::string>> prints(const Harness& h) {
    std::vector<std::pair<double, std::string>> out;
    for (const TraceEvent* e : h.ofKind(TraceKind::print)) out.emplace_back(e->beat, e->text);
    return out;
}

using Prints = std::vector<std::pair<double, std::string>>;

// Quantizing rounds the start up to the next grid point and leaves a beat already on the grid
// alone: with bars of four beats, 13.2 becomes 16 while 16 stays 16. An empty setting starts at
// once, off the grid.
TEST(AutomationInstanceTests, startBeatFollowsQuantize) {
    struct Case { const char* quantize; double now; double start; };
    const Case cases[] = {{"", 13.2, 13.2}, {"bar", 13.2, 16}, {"bar", 16, 16}, {"beat", 3.0, 3}, {"beat", 3.2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("quantize \"" + std::string(c.quantize) + "\" from beat " + std::to_string(c.now));
        Harness h(body("print(1)", "", c.quantize), c.now);
        EXPECT_DOUBLE_EQ(h.instance->startBeat(), c.start);
        h.instance->advance(c.start - 0.01);
        EXPECT_TRUE(h.trace.empty()) << "nothing runs before the start beat";
        h.instance->advance(c.start);
        EXPECT_EQ(prints(h), (Prints{{c.start, "1"}}));
    }
}

// The run starts at 0, so 'at beat 9' is clock beat 8, the beat the trigger is posted for. All
// three tasks are then due together and only their age decides the order; the position of the 'on'
// statement in the script does not matter.
TEST(AutomationInstanceTests, tasksDueAtTheSameBeatRunInCreationOrder) {
    Harness h(body("on trigger(1) {\nprint(\"handler\")\n}\n"
                   "at beat 9 {\nprint(\"first\")\n}\n"
                   "at beat 9 {\nprint(\"second\")\n}"));
    h.instance->advance(0);
    h.instance->post(EventKey::trigger(1), 8);   // its task is newer than the two blocks
    h.instance->advance(8);
    EXPECT_EQ(prints(h), (Prints{{8, "first"}, {8, "second"}, {8, "handler"}}));
}

TEST(AutomationInstanceTests, clockEventsFollowTheMasterClockAndStopAtSixtyFourPerCall) {
    Harness bars(body("on bar {\nprint(\"bar\")\n}"), 2);
    bars.instance->advance(2);   // installs the handler
    bars.instance->advance(13);
    std::vector<double> beats;
    for (const TraceEvent* e : bars.ofKind(TraceKind::handler)) beats.push_back(e->beat);
    EXPECT_EQ(beats, (std::vector<double>{4, 8, 12})) << "bars are counted from beat 0 of the clock, not the start";

    Harness many(body("on beat {\n}"));
    // The handler has to be installed before the long jump, which then makes beats 1 to 100 due in
    // one call. The first 64 are delivered, each stamped with its own beat, and the other 36 do
    // not count as dropped events.
    many.instance->advance(0);
    many.instance->advance(100);
    const auto handlers = many.ofKind(TraceKind::handler);
    ASSERT_EQ(handlers.size(), 64u);
    EXPECT_EQ(handlers.front()->beat, 1);
    EXPECT_EQ(handlers.back()->beat, 64);
    EXPECT_EQ(many.instance->stats().droppedEvents, 0);
}

// Resuming moves the start beat and pending wake-ups by the length of the pause: paused at 10 and
// resumed at 14, the start goes from 0 to 4 and the wake from 20 to 24. Beats since the start
// therefore read the same before and after the pause.
TEST(AutomationInstanceTests, pauseAndResumeShiftTheTimeline) {
    Harness h(body("wait 20beats\nprint(\"after\")"));
    h.instance->advance(10);
    h.instance->pause(10);
    EXPECT_EQ(h.instance->state(), AutomationState::paused());
    h.instance->advance(22);   // nothing runs while paused
    h.instance->resume(14);
    EXPECT_DOUBLE_EQ(h.instance->startBeat(), 4);
    EXPECT_EQ(h.instance->nextWakeBeat(), 24);
    h.instance->advance(23.9);
    EXPECT_TRUE(prints(h).empty());
    h.instance->advance(24);
    EXPECT_EQ(prints(h), (Prints{{24, "after"}}));

    Harness early(body("wait 20beats\nprint(\"after\")"));
    early.instance->advance(10);
    early.instance->pause(10);
    early.instance->resume(8);   // earlier than the pause: nothing shifts
    EXPECT_EQ(early.instance->nextWakeBeat(), 20);
    EXPECT_DOUBLE_EQ(early.instance->startBeat(), 0);
}

// A breakpoint holds the run before the line executes, and advance reports that by returning
// false. Time alone does not release it; continueFromBreakpoint must be called first, and its
// argument chooses between a single step and a free run.
TEST(AutomationInstanceTests, breakpointsPauseBeforeTheLineUntilContinued) {
    // Lines: 2 print, 3 wait, 4 print, 5 print
    Harness h(body("print(1)\nwait 1beat\nprint(2)\nprint(3)"));
    h.instance->breakpoints = {4};
    EXPECT_TRUE(h.instance->advance(0));
    EXPECT_FALSE(h.instance->advance(2));
    EXPECT_EQ(h.instance->pausedAtLine(), 4);
    EXPECT_EQ(h.texts(TraceKind::breakpoint), (std::vector<std::string>{"paused at line 4"}));
    EXPECT_FALSE(h.instance->advance(3)) << "advancing again without continuing pauses at the same line";
    EXPECT_EQ(h.instance->pausedAtLine(), 4);
    EXPECT_EQ(prints(h).size(), 1u);

    h.instance->continueFromBreakpoint(true);   // step: run line 4, pause before line 5
    EXPECT_FALSE(h.instance->advance(3));
    EXPECT_EQ(h.instance->pausedAtLine(), 5);
    EXPECT_EQ(prints(h).size(), 2u);
    h.instance->continueFromBreakpoint(false);
    EXPECT_TRUE(h.instance->advance(3));
    EXPECT_EQ(prints(h).size(), 3u);
    EXPECT_EQ(h.instance->state(), AutomationState::finished());
}

// With room for one pending handler task, the first post takes the slot and the second run is
// dropped. The 'once' handler is used up by the event itself, not by a completed run, so it is
// gone although its print never happens.
TEST(AutomationInstanceTests, aOnceHandlerIsRemovedEvenWhenItsRunIsDropped) {
    RuntimeLimits limits;
    limits.maxPendingHandlerTasks = 1;
    Harness h(body("on trigger(1) {\nwait 10beats\n}\non trigger(2) once {\nprint(2)\n}"), 0, limits);
    h.instance->advance(0);
    h.instance->post(EventKey::trigger(1), 0);
    h.instance->post(EventKey::trigger(2), 0);
    EXPECT_EQ(h.instance->stats().droppedEvents, 1);
    EXPECT_EQ(h.instance->handlerDescriptions(), (std::vector<std::string>{"on trigger(1)"}));
    h.instance->advance(20);
    EXPECT_TRUE(prints(h).empty());
}

// Covers the ways a run ends. 'finished' means no task or handler is left, 'stopped' comes from a
// call to stop or from the script's own 'stop', and a final state is not replaced by a later stop.
TEST(AutomationInstanceTests, finishingAndStopping) {
    // The finish line carries the beat of the advance in which the last task ended.
    Harness done(body("wait 1beat"));
    done.instance->advance(5);
    ASSERT_EQ(done.ofKind(TraceKind::finish).size(), 1u);
    EXPECT_EQ(done.ofKind(TraceKind::finish)[0]->text, "finished");
    EXPECT_EQ(done.ofKind(TraceKind::finish)[0]->beat, 5);
    done.instance->stop();
    EXPECT_EQ(done.instance->state(), AutomationState::finished()) << "stop on a final instance does nothing";

    Harness paused(body("wait 2beats\nwait 10beats"));
    // The first wait ends at beat 2 and the second would last until 12, so the last task run is at
    // 2 even though time has reached 3.
    paused.instance->advance(3);
    paused.instance->pause(3);
    paused.instance->stop();
    EXPECT_EQ(paused.instance->state(), AutomationState::stopped());
    ASSERT_EQ(paused.ofKind(TraceKind::finish).size(), 1u);
    EXPECT_EQ(paused.ofKind(TraceKind::finish)[0]->text, "stopped");
    EXPECT_EQ(paused.ofKind(TraceKind::finish)[0]->beat, 2) << "the beat of the last task run";
    EXPECT_TRUE(paused.instance->taskSnapshots().empty());

    // A handler keeps the run alive after the body ends; 'stop' in a handler ends it.
    Harness handler(body("on trigger(3) {\nstop\n}"));
    handler.instance->advance(4);
    EXPECT_EQ(handler.instance->state(), AutomationState::running());
    handler.instance->post(EventKey::trigger(3), 6);
    handler.instance->advance(6);
    EXPECT_EQ(handler.instance->state(), AutomationState::stopped());
}

// Passes fall on multiples of the period from the loop's start, and the end at 10 + 4 = 14 is
// exclusive. With 1.5 beats the next pass would be due at 14.5, past the end, yet the following
// statement still runs at 14 rather than waiting for that grid point.
TEST(AutomationInstanceTests, everyLoopsRunOnTheirGridAndTheNextStatementAfterTheLength) {
    struct Case { const char* period; Prints expected; };
    const Case cases[] = {
        {"1beat", {{10, "x"}, {11, "x"}, {12, "x"}, {13, "x"}, {14, "after"}}},
        {"1.5beats", {{10, "x"}, {11.5, "x"}, {13, "x"}, {14, "after"}}},
    };
    for (const Case& c : cases) {
        Harness h(body(std::string("every ") + c.period + " for 4beats {\nprint(\"x\")\n}\nprint(\"after\")"), 10);
        for (double beat = 10; beat <= 20; beat += 0.25) h.instance->advance(beat);
        EXPECT_EQ(prints(h), c.expected) << c.period;
    }
}

// A null code means the loop must end without an error. Bounds are checked before the first pass,
// so the refused ranges print nothing, while a 'while' that reaches its limit has already done its
// passes: limit 3 prints 1, 2, 3 and then fails because the condition still holds. A closed range
// whose upper bound lies below its lower one simply runs no pass.
TEST(AutomationInstanceTests, loopsCountAndCheckTheirBounds) {
    struct Case { const char* statements; std::vector<double> printed; const char* code; };
    // The boundary cases turn on the last value visited. 9007199254740991...a + 1 would visit 2^53
    // and is refused, whereas 9007199254740990..<a + 2 has the same upper bound but stops at 2^53
    // - 1 and is accepted. At the low end -2^53 itself is still allowed.
    const Case cases[] = {
        {"repeat 0 {\nprint(1)\n}", {}, nullptr},
        {"for i in 1...3 {\nprint(i)\n}", {1, 2, 3}, nullptr},
        {"for i in 1..<3 {\nprint(i)\n}", {1, 2}, nullptr},
        {"var a = 3\nvar b = 1\nfor i in a...b {\nprint(i)\n}", {}, nullptr},
        // From 2^53 on, adding 1 gives the same number back (below -2^53 it skips one): refused
        // before the first pass, wait or no wait.
        {"var a = 9007199254740992\nfor x in a...a + 1 {\nwait 1beat\n}", {}, "E-RANGE"},
        {"var a = 9007199254740992\nfor x in a...a + 1 {\nprint(x)\n}", {}, "E-RANGE"},
        {"var a = 9007199254740991\nfor x in a...a + 1 {\nprint(x)\n}", {}, "E-RANGE"},
        {"var a = -9007199254740994\nfor x in a...a + 2 {\nprint(x)\n}", {}, "E-RANGE"},
        {"var a = 9007199254740990\nfor x in a..<a + 2 {\nprint(x)\n}", {9007199254740990, 9007199254740991}, nullptr},
        {"var a = -9007199254740992\nfor x in a...a + 1 {\nprint(x)\n}", {-9007199254740992, -9007199254740991}, nullptr},
        {"var n = 2.5\nrepeat n {\nprint(1)\n}", {}, "E-RANGE"},
        {"var n = 10001\nrepeat n {\nprint(1)\n}", {}, "E-LIMIT"},
        {"for x in [4, 5] {\nprint(x)\n}", {4, 5}, nullptr},
        {"var c = 0\nwhile true limit 3 {\nc = c + 1\nprint(c)\n}", {1, 2, 3}, "E-UNBOUNDED"},
    };
    for (const Case& c : cases) {
        Harness h(body(c.statements));
        h.instance->advance(0);
        EXPECT_EQ(printedNumbers(h), c.printed) << c.statements;
        if (c.code) {
            ASSERT_NE(h.error(), nullptr) << c.statements;
            EXPECT_EQ(h.error()->code(), c.code) << c.statements;
        } else {
            EXPECT_EQ(h.error(), nullptr) << c.statements << ": " << (h.error() ? h.error()->description() : "");
        }
    }
    Harness whileLoop(body("while true limit 3 {\nprint(1)\n}"));
    whileLoop.instance->advance(0);
    ASSERT_NE(whileLoop.error(), nullptr);
    EXPECT_EQ(whileLoop.error()->location(), (SourceLocation{2, 1})) << "reported at the 'while'";
}

// 'continue' skips only the print for 2 and 'break' ends the loop at 4, leaving 1 and 3. In p,
// 'return' leaves both the inner loop and the procedure, so 11 is printed but 50 is not, and the
// caller goes on to 99.
TEST(AutomationInstanceTests, breakContinueAndReturnUnwindTheRightBlocks) {
    Harness h(body("for i in 1...5 {\nif i == 2 {\ncontinue\n}\nif i == 4 {\nbreak\n}\nprint(i)\n}\n"
                   "p()\nprint(99)",
                   "fn p() {\nfor j in 1...3 {\nif j == 2 {\nreturn\n}\nprint(10 + j)\n}\nprint(50)\n}\n"));
    h.instance->advance(0);
    EXPECT_EQ(printedNumbers(h), (std::vector<double>{1, 3, 11, 99}));
    EXPECT_EQ(h.instance->state(), AutomationState::finished());
}

TEST(AutomationInstanceTests, handlersShareTheirFrameWhileAtBlocksGetACopy) {
    Harness h(body("var x = 1\n"
                   "on trigger(1) {\nx = x + 10\n}\n"
                   "at beat 3 {\nprint(x)\nx = 500\n}\n"
                   "x = 2\n"
                   "wait 4beats\n"
                   "print(x)"));
    h.instance->advance(0);
    // Within the single advance to beat 10 the order is by due beat: the handler turns 2 into 12
    // at beat 1, the block prints its copy at beat 2, and the body prints 12 at beat 4.
    h.instance->post(EventKey::trigger(1), 1);
    h.instance->advance(10);
    // The block saw x as it was when scheduled (1); its own change stayed in its copy; the
    // handler's change reached the automation's frame.
    EXPECT_EQ(printedNumbers(h), (std::vector<double>{1, 12}));
    const std::vector<VariableSnapshot> vars = h.instance->variables();
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0], (VariableSnapshot{"x", Value::number(12)}));
}

// The nesting limit is inclusive: p1 called from the body counts as depth 1, so a chain of 16
// procedures runs and one of 17 fails at run time, after compiling without trouble.
TEST(AutomationInstanceTests, procedureCallsNestSixteenDeep) {
    // p1 calls p2 … calls pN, which prints; recursion is refused by the compiler.
    auto chain = [](int n) {
        std::string functions;
        for (int i = 1; i <= n; ++i) {
            functions += "fn p" + std::to_string(i) + "() {\n" +
                         (i < n ? "p" + std::to_string(i + 1) + "()" : std::string("print(1)")) + "\n}\n";
        }
        return body("p1()", functions);
    };
    Harness ok(chain(16));
    ok.instance->advance(0);
    EXPECT_EQ(ok.error(), nullptr);
    EXPECT_EQ(printedNumbers(ok).size(), 1u);

    Harness deep(chain(17));
    deep.instance->advance(0);
    ASSERT_NE(deep.error(), nullptr);
    EXPECT_EQ(deep.error()->code(), "E-LIMIT");
    EXPECT_EQ(deep.error()->message(), "Procedure calls nested more than 16 deep.");
}

// The run starts at 8 and the wait ends at 10, so 'at beat 1' means clock beat 8, two beats ago.
// The block becomes a new task for now, shown as position 3 (10 - 8 + 1). It is younger than the
// body, which passes the expired 'wait until' without yielding and so prints 2 before the block
// prints 1.
TEST(AutomationInstanceTests, pastPositionsRunNowWithAWarning) {
    Harness h(body("wait 2beats\nat beat 1 {\nprint(1)\n}\nwait until bar 1\nprint(2)"), 8);
    h.instance->advance(20);
    EXPECT_EQ(h.texts(TraceKind::warning),
              (std::vector<std::string>{"line 3: 'at' names a position 2 beats in the past; running it now",
                                        "line 6: 'wait until' names a position that has already passed"}));
    EXPECT_EQ(h.texts(TraceKind::spawn), (std::vector<std::string>{"scheduled block at beat 3"}));
    EXPECT_EQ(prints(h), (Prints{{10, "2"}, {10, "1"}}));
}

TEST(AutomationInstanceTests, printIsCutTo2048Characters) {
    // After the loop t holds 10 + 150 * 10 = 1510 characters, below the limit, and printing it
    // twice gives at least 3020. The cut therefore applies to the whole printed line, not to one
    // argument.
    Harness h(body("var s = \"0123456789\"\nvar t = s\nrepeat 150 {\nt = t + s\n}\nprint(t, t)"));
    h.instance->advance(0);
    ASSERT_EQ(h.texts(TraceKind::print).size(), 1u) << (h.error() ? h.error()->description() : "");
    EXPECT_EQ(h.texts(TraceKind::print)[0].size(), 2048u);
}

TEST(AutomationInstanceTests, viewsDescribeTasksHandlersAndVariables) {
    Harness h(body("let a = 4\nvar b = 5\non deck.B.trackEnd once {\n}\non bar {\n}\nat bar 3 {\nwait 1beat\n}\nwait 2beats"));
    h.instance->advance(1);
    EXPECT_EQ(h.instance->handlerDescriptions(), (std::vector<std::string>{"on deck.B.trackEnd once", "on bar"}));
    const std::vector<TaskSnapshot> tasks = h.instance->taskSnapshots();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0], (TaskSnapshot{0, 2, 11, false}));
    EXPECT_EQ(tasks[1], (TaskSnapshot{1, 8, 0, false}));
    EXPECT_EQ(h.instance->nextWakeBeat(), 2);
    EXPECT_DOUBLE_EQ(h.instance->elapsedBeats(), 1);
    // A 'let' constant is listed along with the 'var'.
    EXPECT_EQ(h.instance->variables().size(), 2u);
}

// Once a script has gone round its loops, advancing it allocates nothing: no trace listener,
// numbers, reads, writes, ramps, waits, procedure and function calls, spawned blocks and handlers.
TEST(AutomationInstanceTests, steadyStateAdvanceDoesNotAllocate) {
    // Counts calls without storing them, since a target that records into vectors would add
    // allocations of its own to the measurement. Reads give -6 dB whatever the address.
    class CountingTarget : public AutomationTarget {
    public:
        std::optional<Value> read(const ParamAddress&) override { return Value::gain(-6); }
        void write(const ParamAddress&, const Value&, double, double) override { ++writes; }
        std::optional<std::string> perform(const ActionAddress&, std::span<const Value>, double) override {
            ++actions;
            return std::nullopt;
        }
        double clockBPM() const override { return 124; }
        long writes = 0;
        long actions = 0;
    };
    // The 4000 beat loop outlasts the measured stretch, so the end of the run is not part of it.
    // Multiplying by 0 keeps level unchanged while the 'for' loop still does its arithmetic and
    // assignments.
    const auto program = compileOK(body(
        "var level = 0\n"
        "on beat {\nlevel = level + 1\n}\n"
        "every 1beat for 4000beats {\n"
        "  deck.A.volume = db(-6 + f(level) % 6)\n"
        "  p(deck.A)\n"
        "  over 1beat curve smooth {\n    deck.B.volume -> -12dB\n    mixer.crossfader -> random()\n  }\n"
        "  at nextBeat {\n    deck.C.filter = 0.5\n  }\n"
        "  for i in 1...3 {\n    level = level + i * 0\n  }\n"
        "}",
        "fn f(x: number) -> number {\nreturn x * 2 + 1\n}\n"
        "fn p(d: deck) {\nd.eq.low = deck.A.volume - 1dB\nd.play()\n}\n"));
    ASSERT_TRUE(program);
    CountingTarget target;
    AutomationInstance instance(program, program->automations[0], target, 0);
    double beat = 0;
    for (; beat < 64; beat += 0.25) instance.advance(beat);   // warm the pools
    // Counting starts here, after 64 beats of warm-up. The state and write checks below guard
    // against a pass for the wrong reason: a run that failed early would allocate nothing either.
    AllocationScope scope;
    for (; beat < 256; beat += 0.25) instance.advance(beat);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(instance.state(), AutomationState::running()) << (instance.state().error() ? instance.state().error()->description() : "");
    EXPECT_GT(target.writes, 1000);
}

}  // namespace
}  // namespace kova::test
