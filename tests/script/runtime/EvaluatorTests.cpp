/*
 * Checks the expression rules of the script language by calling the Evaluator's functions
 * directly, without a compiler or a running automation. binaryType answers which type a pairing
 * has, while binary, unary and builtin compute values and throw ScriptRuntimeError when they
 * cannot. The tempo is passed with each binary or builtin call, because beats and seconds can only
 * be combined through it. Small helpers supply a fixed source location and a default of 120 BPM,
 * at which one second is two beats. One test also makes sure that scalar work stays off the heap.
 */
#include "script/runtime/Evaluator.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/compiler/DiagnosticCodes.h"
#include "script/values/RampCurve.h"
#include "support/AllocationCounter.h"

namespace kova {
namespace {

// Passed to the calls made here, so that the error tests can tell whether the location is carried
// into the exception unchanged.
const SourceLocation kAt{3, 7};

ScriptType arrayOfNumbers() { return ScriptType::array(ScriptType::number()); }

Value eval(const char* op, const Value& a, const Value& b, double bpm = 120) {
    return Evaluator::binary(op, a, b, bpm, kAt);
}

// Returns the error instead of letting it escape, so a test can look at code, message and
// location. If nothing is thrown, the failure is recorded and an empty error returned, which lets
// the test carry on with its other cases.
ScriptRuntimeError errorOf(const char* op, const Value& a, const Value& b, double bpm = 120) {
    try {
        Evaluator::binary(op, a, b, bpm, kAt);
    } catch (const ScriptRuntimeError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << a.description() << " " << op << " " << b.description();
    return ScriptRuntimeError("", "", std::nullopt);
}

TEST(EvaluatorTests, binaryTypeMatrix) {
    const ScriptType n = ScriptType::number(), d = ScriptType::duration(), g = ScriptType::gain(),
                     f = ScriptType::frequency(), b = ScriptType::boolean(), s = ScriptType::string(),
                     k = ScriptType::deck(), v = ScriptType::voidType(), a = arrayOfNumbers();
    // No result means that the operator has no type for the pair. Order matters: a duration can be
    // divided by a number but not the reverse, while multiplying the two works both ways. Dividing
    // two durations or two frequencies cancels the unit and leaves a number; two gains cannot be
    // divided.
    struct Case { const char* op; ScriptType left, right; std::optional<ScriptType> result; };
    const std::vector<Case> cases = {
        {"+", n, n, n}, {"-", d, d, d}, {"+", g, g, g}, {"-", f, f, f}, {"+", s, s, s},
        {"-", s, s, std::nullopt}, {"+", n, g, std::nullopt}, {"+", b, b, std::nullopt},
        {"*", n, n, n}, {"*", d, n, d}, {"*", g, n, g}, {"*", n, f, f}, {"*", n, d, d},
        {"*", g, g, std::nullopt}, {"*", d, d, std::nullopt},
        {"/", g, n, g}, {"/", d, n, d}, {"/", n, n, n}, {"/", d, d, n}, {"/", f, f, n},
        {"/", g, g, std::nullopt}, {"/", n, d, std::nullopt},
        {"%", n, n, n}, {"%", d, n, std::nullopt},
        {"==", s, s, b}, {"!=", k, k, b}, {"==", b, b, b}, {"==", n, g, std::nullopt},
        {"==", v, v, std::nullopt}, {"==", a, a, std::nullopt},
        {"<", d, d, b}, {">=", g, g, b}, {"<", s, s, std::nullopt}, {"<", b, b, std::nullopt},
        {"&&", b, b, b}, {"||", b, n, std::nullopt}, {"^", n, n, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Evaluator::binaryType(c.op, c.left, c.right), c.result)
            << c.left.description() << " " << c.op << " " << c.right.description();
    }
}

TEST(EvaluatorTests, mixedUnitsFollowTheTempo) {
    // With mixed units the result is in beats: at 120 BPM, 1 beat plus 1 second is 1 + 2 = 3
    // beats, whichever operand comes first. Two operands in seconds stay in seconds. At 128 BPM a
    // second is 128 / 60 beats, so half a second no longer equals one beat.
    struct Case { const char* op; Value left, right; double bpm; Value expected; };
    // Equality between different kinds is answered here and not refused: the string "1" and the
    // number 1 are unequal, although binaryType gives no type for a pairing such as number with
    // gain. The remainder takes the sign of the left operand, so -7 % 3 is -1.
    const std::vector<Case> cases = {
        {"+", Value::beats(1), Value::seconds(1), 120, Value::beats(3)},
        {"+", Value::seconds(1), Value::beats(1), 120, Value::beats(3)},
        {"+", Value::seconds(1), Value::seconds(1), 120, Value::seconds(2)},
        {"-", Value::beats(4), Value::seconds(1), 128, Value::beats(4 - 128.0 / 60)},
        {"*", Value::beats(2), Value::number(3), 120, Value::beats(6)},
        {"*", Value::number(3), Value::seconds(0.25), 120, Value::seconds(0.75)},
        {"/", Value::seconds(1), Value::number(2), 120, Value::seconds(0.5)},
        {"/", Value::seconds(2), Value::beats(1), 120, Value::number(4)},
        {"<", Value::seconds(2), Value::beats(3), 120, Value::boolean(false)},
        {"==", Value::beats(1), Value::seconds(0.5), 120, Value::boolean(true)},
        {"==", Value::beats(1), Value::seconds(0.5), 128, Value::boolean(false)},
        {"!=", Value::beats(1), Value::beats(1), 120, Value::boolean(false)},
        {"==", Value::string("a"), Value::string("a"), 120, Value::boolean(true)},
        {"==", Value::string("1"), Value::number(1), 120, Value::boolean(false)},
        {"!=", Value::number(1), Value::gain(1), 120, Value::boolean(true)},
        {"%", Value::number(-7), Value::number(3), 120, Value::number(-1)},
        {"%", Value::number(7.5), Value::number(2), 120, Value::number(1.5)},
        {"/", Value::frequency(10), Value::frequency(2), 120, Value::number(5)},
        {"/", Value::gain(6), Value::number(2), 120, Value::gain(3)},
        {"&&", Value::boolean(true), Value::boolean(false), 120, Value::boolean(false)},
        {"||", Value::boolean(true), Value::boolean(false), 120, Value::boolean(true)},
    };
    for (const Case& c : cases) {
        const Value result = eval(c.op, c.left, c.right, c.bpm);
        EXPECT_EQ(result, c.expected) << c.left.description() << " " << c.op << " " << c.right.description()
                                      << " at " << c.bpm << " gave " << result.description();
    }
}

TEST(EvaluatorTests, nanComparesEqualToItself) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(eval("==", Value::number(nan), Value::number(nan)), Value::boolean(true));
    EXPECT_EQ(eval("!=", Value::number(nan), Value::number(nan)), Value::boolean(false));
    // Unlike IEEE 754, where NaN is unequal to everything, a NaN compares equal here even to 1,
    // and != is false to match.
    EXPECT_EQ(eval("==", Value::number(nan), Value::number(1)), Value::boolean(true));
    EXPECT_EQ(Evaluator::compare(Value::gain(nan), Value::gain(-6), 120), 0);
    // Booleans have no order, so compare() gives nullopt even for two equal ones. A caller must
    // keep that apart from 0, which means equal; the == operator still accepts booleans.
    EXPECT_EQ(Evaluator::compare(Value::boolean(true), Value::boolean(true), 120), std::nullopt);
}

TEST(EvaluatorTests, nonFiniteResultsAreMathErrors) {
    const double big = std::numeric_limits<double>::max();
    // What counts is the result, not the divisor: 5 / 0 is infinite, 0 / 0 and 5 % 0 are NaN, and
    // the largest double times 10 or added to itself overflows. They share one message, so its
    // hint about division by zero also appears for an overflow.
    const std::vector<std::pair<const char*, std::pair<Value, Value>>> cases = {
        {"/", {Value::number(5), Value::number(0)}},     {"/", {Value::number(0), Value::number(0)}},
        {"%", {Value::number(5), Value::number(0)}},     {"/", {Value::seconds(1), Value::number(0)}},
        {"/", {Value::beats(1), Value::beats(0)}},       {"/", {Value::gain(-6), Value::number(0)}},
        {"/", {Value::frequency(100), Value::frequency(0)}}, {"*", {Value::number(big), Value::number(10)}},
        {"+", {Value::number(big), Value::number(big)}},
    };
    for (const auto& [op, operands] : cases) {
        SCOPED_TRACE(operands.first.description() + " " + op + " " + operands.second.description());
        const ScriptRuntimeError error = errorOf(op, operands.first, operands.second);
        EXPECT_EQ(error.code(), "E-MATH");
        EXPECT_EQ(error.message(), "The result of '" + std::string(op) + "' is not a finite number (division by zero?).");
        EXPECT_EQ(error.location(), kAt);
        // The code must also be registered among the runtime codes, so adding or renaming one
        // takes a change in both places.
        EXPECT_TRUE(DiagnosticCodes::isRuntimeCode(error.code()));
    }
    // Gains are not finite-tested when multiplied.
    const Value huge = eval("*", Value::gain(big), Value::number(10));
    // Here the overflow comes back as an infinite gain. Dividing a gain by zero does fail in the
    // table above, so the finite test depends on the operator as well as on the type.
    EXPECT_TRUE(std::isinf(*huge.gainValue()));
}

TEST(EvaluatorTests, unaryOperators) {
    const Value negativeZero = Evaluator::unary("-", Value::number(0), kAt);
    // 0 and -0 compare equal, so the sign bit has to be read to see that negation really flipped
    // it.
    EXPECT_TRUE(std::signbit(*negativeZero.numberValue()));
    EXPECT_EQ(Evaluator::unary("-", Value::beats(4), kAt), Value::beats(-4));
    EXPECT_EQ(Evaluator::unary("-", Value::seconds(0.5), kAt), Value::seconds(-0.5));
    // Unary plus hands its operand back unchanged, even a string, whereas minus and ! check the
    // type.
    EXPECT_EQ(Evaluator::unary("+", Value::string("x"), kAt), Value::string("x"));
    EXPECT_EQ(Evaluator::unary("!", Value::boolean(true), kAt), Value::boolean(false));
    const std::vector<std::tuple<const char*, Value, const char*>> refused = {
        {"-", Value::boolean(true), "Operator '-' cannot be applied to bool."},
        {"!", Value::number(3), "Operator '!' cannot be applied to number."},
    };
    // The message is compared in full because it names both the operator and the operand's type as
    // a script author would read them.
    for (const auto& [op, operand, message] : refused) {
        try {
            Evaluator::unary(op, operand, kAt);
            ADD_FAILURE() << message;
        } catch (const ScriptRuntimeError& error) {
            EXPECT_EQ(error.code(), "E-TYPE");
            EXPECT_EQ(error.message(), message);
        }
    }
}

TEST(EvaluatorTests, pairingsTheCompilerRefusesFailCleanlyAtRunTime) {
    // binary() checks its operands itself and does not rely on the compiler having turned the
    // pairing away. The message names the left type first.
    EXPECT_EQ(errorOf("<", Value::string("a"), Value::string("b")).message(),
              "Operator '<' cannot combine string and string.");
    EXPECT_EQ(errorOf("&&", Value::boolean(true), Value::number(1)).message(),
              "Operator '&&' cannot combine bool and number.");
    EXPECT_EQ(errorOf("-", Value::string("a"), Value::string("b")).code(), "E-TYPE");
    EXPECT_EQ(errorOf("*", Value::gain(1), Value::gain(1)).code(), "E-TYPE");
}

TEST(EvaluatorTests, joinedStringsAreLimitedTo2048Characters) {
    // 1000 + 1048 is exactly 2048 and still allowed; one more character on the right makes 2049
    // and fails.
    EXPECT_EQ(eval("+", Value::string(std::string(1000, 'a')), Value::string(std::string(1048, 'b')))
                  .stringValue()->size(), 2048u);
    const ScriptRuntimeError error =
        errorOf("+", Value::string(std::string(1000, 'a')), Value::string(std::string(1049, 'b')));
    EXPECT_EQ(error.code(), "E-LIMIT");
    EXPECT_EQ(error.message(), "String longer than 2048 characters.");
    // Characters, not bytes: 2048 two-byte letters are fine, one more is not.
    std::string accented;
    // The letter takes two bytes, so 1024 of them fill 2048 bytes. Joining two such strings gives
    // 2048 characters in 4096 bytes, which a limit on bytes would refuse; the extra x makes 2049
    // characters.
    for (int i = 0; i < 1024; ++i) accented += "\xC3\xA9";
    EXPECT_NO_THROW(eval("+", Value::string(accented), Value::string(accented)));
    EXPECT_EQ(errorOf("+", Value::string(accented + "x"), Value::string(accented)).code(), "E-LIMIT");
}

Value call(const char* name, std::vector<Value> args, double bpm = 120) {
    return Evaluator::builtin(name, args, bpm, kAt);
}

TEST(EvaluatorTests, builtinValues) {
    // clamp tests the lower bound first and does not reorder its bounds: with 10 and 0, the value
    // 5 is below 10 and gives 10, while 15 passes that test, is above 0 and gives 0. lerp does not
    // limit its factor, so 2 between 0 and 10 gives 20.
    struct Case { const char* name; std::vector<Value> args; double bpm; Value expected; };
    // min and max return one of their operands in its own unit. On a tie, as with 1 beat and half
    // a second at 120 BPM, max gives the second and min the first. toSeconds treats a tempo of 0.5
    // as 1 BPM, so 8 beats take 480 seconds and not 960. linearToGain bottoms out at -60 dB, which
    // keeps the logarithm of 0 from giving minus infinity.
    const std::vector<Case> cases = {
        {"round", {Value::number(2.5)}, 120, Value::number(3)},
        {"round", {Value::number(-2.5)}, 120, Value::number(-3)},
        {"floor", {Value::number(-0.5)}, 120, Value::number(-1)},
        {"abs", {Value::number(-3)}, 120, Value::number(3)},
        {"clamp", {Value::number(5), Value::number(0), Value::number(10)}, 120, Value::number(5)},
        {"clamp", {Value::number(-1), Value::number(0), Value::number(10)}, 120, Value::number(0)},
        {"clamp", {Value::number(11), Value::number(0), Value::number(10)}, 120, Value::number(10)},
        {"clamp", {Value::number(5), Value::number(10), Value::number(0)}, 120, Value::number(10)},
        {"clamp", {Value::number(15), Value::number(10), Value::number(0)}, 120, Value::number(0)},
        {"max", {Value::beats(1), Value::seconds(0.5)}, 120, Value::seconds(0.5)},
        {"min", {Value::beats(1), Value::seconds(0.5)}, 120, Value::beats(1)},
        {"min", {Value::beats(1), Value::seconds(0.25)}, 120, Value::seconds(0.25)},
        {"lerp", {Value::number(0), Value::number(10), Value::number(0.25)}, 120, Value::number(2.5)},
        {"lerp", {Value::number(0), Value::number(10), Value::number(2)}, 120, Value::number(20)},
        {"lerp", {Value::gain(-12), Value::gain(0), Value::number(0.5)}, 120, Value::gain(-6)},
        {"lerp", {Value::seconds(1), Value::seconds(2), Value::number(0.5)}, 120, Value::seconds(1.5)},
        {"lerp", {Value::beats(1), Value::seconds(1), Value::number(0.5)}, 120, Value::beats(1.5)},
        {"bars", {Value::number(2)}, 120, Value::beats(8)},
        {"toBeats", {Value::seconds(1.5)}, 128, Value::number(3.2)},
        {"toBeats", {Value::beats(3)}, 60, Value::number(3)},
        {"toSeconds", {Value::beats(8)}, 120, Value::number(4)},
        {"toSeconds", {Value::beats(8)}, 0.5, Value::number(480)},
        {"toNumber", {Value::frequency(800)}, 120, Value::number(800)},
        {"toNumber", {Value::boolean(true)}, 120, Value::number(1)},
        {"len", {Value::string("caf\xC3\xA9s")}, 120, Value::number(5)},
        {"len", {Value::array({Value::number(1), Value::number(2), Value::number(3)})}, 120, Value::number(3)},
        {"db", {Value::number(-6)}, 120, Value::gain(-6)},
        {"hz", {Value::number(800)}, 120, Value::frequency(800)},
        {"seconds", {Value::number(2)}, 120, Value::seconds(2)},
        {"linearToGain", {Value::number(1)}, 120, Value::gain(0)},
        {"linearToGain", {Value::number(0.001)}, 120, Value::gain(-60)},
        {"linearToGain", {Value::number(0)}, 120, Value::gain(-60)},
    };
    for (const Case& c : cases) {
        const Value result = call(c.name, c.args, c.bpm);
        // Conversions such as 1.5 * 128 / 60 may be off in the last binary digit, so numbers get a
        // small tolerance. Other kinds are compared exactly.
        if (c.expected.kind() == Value::Kind::number && result.kind() == Value::Kind::number) {
            EXPECT_NEAR(*result.numberValue(), *c.expected.numberValue(), 1e-12) << c.name;
        } else {
            EXPECT_EQ(result, c.expected) << c.name << " gave " << result.description();
        }
    }
    const Value ceiling = call("ceil", {Value::number(-0.5)});
    EXPECT_EQ(*ceiling.numberValue(), 0.0);
    // Rounding -0.5 up gives negative zero, and the comparison with 0.0 above cannot show that.
    EXPECT_TRUE(std::signbit(*ceiling.numberValue()));
    // The conversion is 20 * log10(x), so 0.5 gives about -6.02 dB and 4 gives about 12.04 dB:
    // there is a floor but no cap at 0 dB.
    EXPECT_NEAR(*call("linearToGain", {Value::number(0.5)}).gainValue(), -6.0206, 1e-4);
    EXPECT_NEAR(*call("linearToGain", {Value::number(4)}).gainValue(), 12.0412, 1e-4);
}

TEST(EvaluatorTests, builtinErrors) {
    struct Case { const char* name; std::vector<Value> args; const char* message; };
    // A wrong argument count ends in the same error as a wrong type, so clamp with a single
    // argument is refused rather than read past its end. random and print are refused here too, as
    // they have no result that can be computed from arguments alone.
    const std::vector<Case> cases = {
        {"abs", {Value::gain(1)}, "abs() expects a number."},
        {"lerp", {Value::number(0), Value::number(1), Value::gain(1)}, "lerp() expects a number."},
        {"min", {Value::number(1), Value::gain(2)}, "min() needs two values of the same ordered type."},
        {"clamp", {Value::string("a"), Value::number(0), Value::number(1)},
         "clamp() needs three values of the same ordered type."},
        {"lerp", {Value::number(0), Value::gain(1), Value::number(0.5)}, "lerp() needs two values of the same numeric type."},
        {"len", {Value::number(5)}, "len() expects an array or a string."},
        {"toBeats", {Value::number(5)}, "toBeats() cannot be applied to these values."},
        {"toNumber", {Value::string("x")}, "toNumber() cannot be applied to these values."},
        {"random", {}, "random() cannot be applied to these values."},
        {"print", {}, "print() cannot be applied to these values."},
        {"clamp", {Value::number(1)}, "clamp() cannot be applied to these values."},
    };
    for (const Case& c : cases) {
        try {
            call(c.name, c.args);
            ADD_FAILURE() << c.name;
        } catch (const ScriptRuntimeError& error) {
            EXPECT_EQ(error.code(), "E-TYPE") << c.message;
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.location(), kAt) << c.message;
        }
    }
}

// The runtime evaluates on the real-time automation thread: scalar arithmetic, comparison and
// curve shaping must not touch the heap.
TEST(EvaluatorTests, scalarEvaluationDoesNotAllocate) {
    // The operands are built before the counting starts, so that the count covers evaluation
    // alone. The clamp arguments sit in a plain array and go straight to builtin(), because the
    // call() helper above takes a vector, which would allocate.
    const Value a = Value::number(3), b = Value::number(4), d = Value::beats(2), s = Value::seconds(1),
                g = Value::gain(-6);
    const Value clampArgs[] = {Value::number(5), Value::number(0), Value::number(10)};
    // Results are added up and checked at the end so that the optimiser cannot drop the calls
    // being measured.
    double sum = 0;
    {
        kova::test::AllocationScope scope;
        for (int i = 0; i < 100; ++i) {
            sum += *Evaluator::binary("*", a, b, 120, kAt).numberValue();
            sum += Evaluator::binary("+", d, s, 128, kAt).durationValue()->magnitude();
            sum += *Evaluator::binary("<", g, g, 120, kAt).boolValue() ? 1 : 0;
            sum += *Evaluator::builtin("clamp", clampArgs, 120, kAt).numberValue();
            sum += shape(RampCurve::exp, 0.5);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_GT(sum, 0);
}

TEST(EvaluatorTests, runtimeErrorDescriptions) {
    // Without a location the line prefix is left out. With one, just the line is printed and not
    // the column, and what() gives the same text as description().
    EXPECT_EQ(ScriptRuntimeError("E-RANGE", "M", std::nullopt).description(), "M [E-RANGE]");
    const ScriptRuntimeError located("E-RANGE", "M", SourceLocation{12, 4});
    EXPECT_EQ(located.description(), "line 12: M [E-RANGE]");
    EXPECT_STREQ(located.what(), "line 12: M [E-RANGE]");
    EXPECT_EQ(located, ScriptRuntimeError("E-RANGE", "M", SourceLocation{12, 4}));
}

}  // namespace
}  // namespace kova
