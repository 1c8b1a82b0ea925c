// Expression evaluation of a running automation: reads, short-circuits, indexing, function
// calls, the operation charge of each kind of node and the run's random sequence.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

namespace kova::test {
namespace {

// What one run leaves behind, copied out as plain strings so it stays usable after the harness
// that produced it is gone.
struct Outcome {
    std::vector<std::string> printed;
    std::string error;   // description, empty when the run did not fail
};

// Runs the script with two advances, at beat 0 and beat 100, so a short wait would also be over by
// then. From `configure` just `readable` and `bpm` are taken over; anything else set on that
// target is ignored. They have to be in place before the first advance, because the statements run
// there.
Outcome runToEnd(const std::string& source, RecordingTarget* configure = nullptr) {
    Harness h(source);
    if (configure) {
        h.target.readable = configure->readable;
        h.target.bpm = configure->bpm;
    }
    h.instance->advance(0);
    h.instance->advance(100);
    return {h.texts(TraceKind::print), h.error() ? h.error()->description() : ""};
}

TEST(RuntimeEvaluatorTests, shortCircuitSkipsTheRightOperand) {
    // Calling f fails the run.
    const std::string f = "fn f() -> bool {\nvar a = [true]\nvar i = 1\nreturn a[i]\n}\n";
    EXPECT_EQ(runToEnd(body("print(false && f())\nprint(true || f())", f)).printed,
              (std::vector<std::string>{"false", "true"}));
    // The counterpart: here the left operand does not decide the result, so f runs and its failure
    // surfaces. The line number counts from the prelude, where `return a[i]` is the fourth line.
    EXPECT_EQ(runToEnd(body("print(true && f())", f)).error, "line 4: Index 1 is outside the array (0 to 0). [E-RANGE]");
}

TEST(RuntimeEvaluatorTests, unreadableParametersFailWithTheirOwnEnding) {
    RecordingTarget unreadable;
    unreadable.readable = false;
    EXPECT_EQ(runToEnd(body("print(deck.B.fx.echo.mix)"), &unreadable).error,
              "line 2: 'deck.B.fx.echo.mix' cannot be read right now (the effect is not in the rack; call enable() first). "
              "[E-UNAVAILABLE]");

    // Writes and actions need no read.
    Harness h(body("deck.A.volume = -3dB\ndeck.A.play()"));
    // Changed after construction but before the first advance, so both statements run against a
    // target that answers no read at all.
    h.target.readable = false;
    h.instance->advance(0);
    EXPECT_EQ(h.error(), nullptr);
    EXPECT_EQ(h.target.writes.size(), 1u);
    EXPECT_EQ(h.target.actions.size(), 1u);
}

TEST(RuntimeEvaluatorTests, indexingChecksTypeAndRange) {
    EXPECT_EQ(runToEnd(body("var a = [1, 2, 3]\nprint(a[2])")).printed, (std::vector<std::string>{"3"}));
    EXPECT_EQ(runToEnd(body("var a = [1, 2, 3]\nvar i = 3\nprint(a[i])")).error,
              "line 4: Index 3 is outside the array (0 to 2). [E-RANGE]");
    // 0.5 lies between the bounds 0 and 2 and is still refused, so an index has to be a whole
    // number and is not rounded.
    EXPECT_EQ(runToEnd(body("var a = [1, 2, 3]\nvar i = 0.5\nprint(a[i])")).error,
              "line 4: Index 0.5 is outside the array (0 to 2). [E-RANGE]");
}

TEST(RuntimeEvaluatorTests, functionCallsNestSixteenDeep) {
    // Builds f1 to fn, where each function calls the next with x + 1 and the last returns x. The
    // printed number is therefore the call depth minus one: with 16 functions, f1 gets 0 and f16
    // gets 15.
    auto chain = [](int n) {
        std::string functions;
        for (int i = 1; i <= n; ++i) {
            functions += "fn f" + std::to_string(i) + "(x: number) -> number {\nreturn " +
                         (i < n ? "f" + std::to_string(i + 1) + "(x + 1)" : std::string("x")) + "\n}\n";
        }
        return body("print(f1(0))", functions);
    };
    EXPECT_EQ(runToEnd(chain(16)).printed, (std::vector<std::string>{"15"}));
    const Outcome deep = runToEnd(chain(17));
    EXPECT_TRUE(deep.printed.empty());
    // Searched for as a part of the text, so the test does not depend on the line number in front
    // of it.
    EXPECT_NE(deep.error.find("Function calls nested more than 16 deep. [E-LIMIT]"), std::string::npos) << deep.error;
}

TEST(RuntimeEvaluatorTests, functionBodiesRunLoopsAndBranches) {
    // sum(5) skips 3 and adds 1 + 2 + 4 + 5 = 12. firstOver(5) returns 8 from inside its loop, so
    // 16 is never reached. twice(2.5) makes two passes and drops the half.
    const std::string functions =
        "fn sum(n: number) -> number {\nvar t = 0\nfor i in 1...n {\nif i == 3 {\ncontinue\n}\nt = t + i\n}\nreturn t\n}\n"
        "fn firstOver(bound: number) -> number {\nfor x in [2, 4, 8, 16] {\nif x > bound {\nreturn x\n}\n}\nreturn 0\n}\n"
        "fn twice(c: number) -> number {\nvar t = 0\nrepeat c {\nt = t + 1\n}\nreturn t\n}\n";
    // A fractional count runs its whole passes inside a function (a task refuses it).
    EXPECT_EQ(runToEnd(body("print(sum(5))\nprint(firstOver(5))\nprint(twice(2.5))", functions)).printed,
              (std::vector<std::string>{"12", "8", "2"}));
}

// A function's range counts like a task's: past 2^53 adding 1 gives the same number back, so
// the loop is refused before its first pass instead of running in place until the budget ends it.
TEST(RuntimeEvaluatorTests, aRangeInAFunctionThatCannotAdvanceIsRefused) {
    const std::string functions =
        "fn count(from: number) -> number {\nvar t = 0\nfor i in from...from + 1 {\nt = t + 1\n}\nreturn t\n}\n";
    // 9007199254740990 is 2^53 - 2, so the range ends at 2^53 - 1 and still has two distinct
    // numbers, one for each pass.
    EXPECT_EQ(runToEnd(body("print(count(9007199254740990))", functions)).printed, (std::vector<std::string>{"2"}));
    // At 2^53 the end `from + 1` rounds back to `from`, so the range looks like a single number
    // although its counter could not move on.
    const Outcome stuck = runToEnd(body("print(count(9007199254740992))", functions));
    EXPECT_TRUE(stuck.printed.empty());
    EXPECT_NE(stuck.error.find("(2^53): beyond them adding 1 no longer changes a number. [E-RANGE]"), std::string::npos)
        << stuck.error;
}

TEST(RuntimeEvaluatorTests, onlyStatementsReadsOperatorsAndBuiltinsAreCharged) {
    Harness h(body("var a = 1\nvar b = a + a * a\nvar c = [a, -a][0]\nvar d = abs(deck.A.bpm)"));
    h.instance->advance(0);
    // 4 statements, 2 operators, 1 builtin, 1 read; constants, locals, unary minus, arrays and
    // indexing cost nothing.
    EXPECT_EQ(h.instance->stats().operations, 8);
}

TEST(RuntimeEvaluatorTests, randomFollowsTheFixedXorshiftSequence) {
    // xorshift64 (13, 7, 17) from 0x2545F4914F6CDD1D, top 53 bits as a fraction.
    const double expected[] = {0.4977440861790998, 0.8923507647386716, 0.20738662810683417};
    Harness first(body("print(random(), random(), random())"));
    Harness second(body("print(random(), random(), random())"));
    first.instance->advance(0);
    second.instance->advance(0);
    // print joins its arguments with a space and shows three decimals, so 0.4977... appears as
    // 0.498. Equal output of the two harnesses shows that the sequence belongs to an instance and
    // is not shared between them.
    EXPECT_EQ(first.texts(TraceKind::print), (std::vector<std::string>{"0.498 0.892 0.207"}));
    EXPECT_EQ(first.texts(TraceKind::print), second.texts(TraceKind::print));

    Harness fresh(body("wait 1beat"));
    // Draws straight from the instance to compare more digits than print shows. The script of this
    // harness uses no random(), so the first draw here is the first of the sequence.
    for (double value : expected) EXPECT_DOUBLE_EQ(fresh.instance->nextRandom(), value);
}

TEST(RuntimeEvaluatorTests, tempoBelowTwentyCountsAsTwenty) {
    Harness h(body("wait 3s\nprint(1)"));
    // Without the lower limit a tempo of 0 would give the wait no length in beats. With it, 3 s *
    // 20 / 60 is 1 beat, so 0.99 is just too early and 1 is just enough.
    h.target.bpm = 0;
    h.instance->advance(0.99);
    EXPECT_TRUE(h.texts(TraceKind::print).empty());
    h.instance->advance(1);
    EXPECT_EQ(h.texts(TraceKind::print).size(), 1u) << "3 seconds at 20 BPM are 1 beat";
}

TEST(RuntimeEvaluatorTests, longOperatorChainsEvaluateWithoutDeepRecursion) {
    std::string chain = "var x = 1\nvar y = x";
    for (int i = 0; i < 5000; ++i) chain += " + x";
    RuntimeLimits limits;
    // Each + is charged as one operation, so the 5000 of them need a budget well above that
    // number. The result is 5001 because the chain starts with one x before the loop appends the
    // others.
    limits.maxOperationsPerStep = 100000;
    Harness h(body(chain + "\nprint(y)"), 0, limits);
    h.instance->advance(0);
    EXPECT_EQ(h.texts(TraceKind::print), (std::vector<std::string>{"5001"}));
}

}  // namespace
}  // namespace kova::test
