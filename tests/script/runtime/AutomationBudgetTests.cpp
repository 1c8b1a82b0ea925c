// Operation budgets, the per-beat command window and the failure path.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

namespace kova::test {
namespace {

// The two scripts cost a different amount per pass, which puts the 20001st operation once on a
// statement and once on a loop end. In the first, 'var' and 'while' take 2 operations and a pass
// takes 3, so 6666 passes make 2 + 19998 = 20000 and the next statement is one too many.
TEST(AutomationBudgetTests, theStepBudgetFailsWhereTheLimitIsCrossed) {
    // Statement, operator and loop end cost one each: the 20001st operation is the statement
    // of the 6667th pass, reported at its own position.
    Harness statement(body("var c = 0\nwhile true limit 10000 {\n  c = c + 1\n}"));
    statement.instance->advance(0);
    ASSERT_NE(statement.error(), nullptr);
    EXPECT_EQ(statement.error()->code(), "E-BUDGET");
    EXPECT_EQ(statement.error()->message(),
              "More than 20000 operations without a wait. Add a 'wait' inside the loop or reduce its work.");
    EXPECT_EQ(statement.error()->location(), (SourceLocation{4, 3}));
    EXPECT_EQ(statement.instance->stats().operations, 20001);

    // Here a loop end crosses it; a loop end has no position, so the error takes the line of
    // the statement last started, column 1.
    Harness loopEnd(body("var c = 0\nvar d = 0\nwhile true limit 10000 {\n  c = 1\n}"));
    // Three statements come before the first pass and a pass costs 2: after 9998 passes the count
    // is 19999, the statement of pass 9999 makes 20000 and its loop end crosses the limit. The
    // loop's own limit of 10000 passes is not reached first.
    loopEnd.instance->advance(0);
    ASSERT_NE(loopEnd.error(), nullptr);
    EXPECT_EQ(loopEnd.error()->code(), "E-BUDGET");
    EXPECT_EQ(loopEnd.error()->location(), (SourceLocation{5, 1}));
}

// A pass of the 'every' loop costs at least 60 operations (20 inner passes of three), far below
// the per-step budget, but the waits between passes do not reset the total, so 1000 is used up
// within 17 passes.
TEST(AutomationBudgetTests, theTotalBudgetCountsAcrossWaits) {
    RuntimeLimits limits;
    limits.maxTotalOperations = 1000;
    Harness h(body("var c = 0\nevery 1beat for 1000beats {\nrepeat 20 {\nc = c + 1\n}\n}"), 0, limits);
    // The bound of 100 beats ends the test even if the budget never trips; the error check below
    // then fails.
    for (double beat = 0; beat < 100 && h.instance->state().isAlive(); beat += 1) h.instance->advance(beat);
    ASSERT_NE(h.error(), nullptr);
    EXPECT_EQ(h.error()->message(), "The automation used its total budget of 1000 operations.");
    EXPECT_GT(h.instance->elapsedBeats(), 5) << "never the per-step budget";
}

// Writes and actions share one count: in the last case 512 volume writes at beat 0 leave no room
// for a play at beat 0.5. After a full beat the earlier commands no longer count, so 512 more are
// accepted at beat 1.
TEST(AutomationBudgetTests, commandsAreLimitedPerOneBeatWindow) {
    struct Case { const char* statements; bool fails; };
    const Case cases[] = {
        {"repeat 512 {\ndeck.A.volume = -1dB\n}", false},
        {"repeat 513 {\ndeck.A.volume = -1dB\n}", true},
        {"repeat 512 {\ndeck.A.volume = -1dB\n}\nwait 1beat\nrepeat 512 {\ndeck.A.volume = -1dB\n}", false},
        {"repeat 512 {\ndeck.A.volume = -1dB\n}\nwait 0.5beat\ndeck.A.play()", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        Harness h(body(c.statements));
        h.instance->advance(0);
        // One late advance covers both waits. Commands count at the beat their task was due, not
        // at the beat of the call; otherwise the 0.5 beat case would land on beat 2 and pass.
        h.instance->advance(2);
        if (c.fails) {
            ASSERT_NE(h.error(), nullptr);
            EXPECT_EQ(h.error()->code(), "E-RATE");
            EXPECT_EQ(h.error()->message(),
                      "More than 512 commands in one beat. The automation was stopped to protect the performance.");
        } else {
            EXPECT_EQ(h.error(), nullptr) << c.statements;
        }
    }
}

// Only effects the script left on are bypassed. The gate was switched off by a plain write and the
// phaser by its action, so neither appears, and the echo precedes the reverb although it was
// enabled later.
TEST(AutomationBudgetTests, aFailureSwitchesOffTheScriptsEffectsInPathOrderThenReportsTheError) {
    Harness h(body("fx.reverb.enable()\n"
                   "deck.B.fx.echo.enable()\n"
                   "deck.A.fx.gate.enable()\n"
                   "deck.A.fx.gate.enabled = false\n"
                   "deck.C.fx.flanger.enable()\n"
                   "deck.C.fx.flanger.toggle()\n"
                   "deck.D.fx.phaser.enable()\n"
                   "deck.D.fx.phaser.disable()\n"
                   "deck.A.play()"));
    h.target.failures["play"] = "Deck A has no track loaded.";
    // Deck numbers count from 0, so 2 is deck C. With this value unreadable, the toggled flanger
    // is left out of the clean-up.
    h.target.unreadable = {ParamAddress::fx(EffectKind::flanger, 2, "enabled")};
    h.instance->advance(0);

    ASSERT_NE(h.error(), nullptr);
    EXPECT_EQ(h.error()->description(), "line 10: Deck A has no track loaded. [E-ACTION]");
    // The script performed 8 actions (play, which failed, last); the failure path adds the rest.
    std::vector<std::string> disabled;
    ASSERT_GE(h.target.actions.size(), 8u);
    for (std::size_t i = 8; i < h.target.actions.size(); ++i) disabled.push_back(h.target.actions[i].address.description());
    EXPECT_EQ(disabled, (std::vector<std::string>{"deck.B.fx.echo.disable", "fx.reverb.disable"}));

    std::vector<std::pair<TraceKind, std::string>> tail;
    for (std::size_t i = h.trace.size() - 3; i < h.trace.size(); ++i) tail.emplace_back(h.trace[i].kind, h.trace[i].text);
    EXPECT_EQ(tail, (std::vector<std::pair<TraceKind, std::string>>{
                        {TraceKind::warning, "bypassed deck.B.fx.echo after the failure"},
                        {TraceKind::warning, "bypassed fx.reverb after the failure"},
                        {TraceKind::error, "Deck A has no track loaded. [E-ACTION]"}}));
    EXPECT_EQ(h.trace.back().line, 10);
    EXPECT_TRUE(h.instance->handlerDescriptions().empty());
    // True is no sign of success: a call returns false when a breakpoint holds the run, and true
    // here although the run has failed.
    EXPECT_TRUE(h.instance->advance(5)) << "a failed run stays failed";
}

TEST(AutomationBudgetTests, anUnexpectedErrorBecomesAnInternalFailure) {
    class ThrowingTarget : public RecordingTarget {
    public:
        void write(const ParamAddress&, const Value&, double, double) override { throw std::runtime_error("device gone"); }
    };
    const auto program = compileOK(body("print(1)\ndeck.A.volume = -3dB"));
    ThrowingTarget target;
    AutomationInstance instance(program, program->automations[0], target, 0);
    EXPECT_TRUE(instance.advance(1));
    ASSERT_NE(instance.state().error(), nullptr);
    EXPECT_EQ(instance.state().error()->description(), "line 3: device gone [E-INTERNAL]");
}

}  // namespace
}  // namespace kova::test
