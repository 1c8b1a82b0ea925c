// Values conformed to parameter definitions, durations in beats and positions.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

namespace kova::test {
namespace {

// Points into the harness's own list, so the pointer is good until the next write or the end of
// the harness. Null means that nothing was written, which the tests assert on before they read the
// value.
const RecordingTarget::Write* lastWrite(const Harness& h) {
    return h.target.writes.empty() ? nullptr : &h.target.writes.back();
}

TEST(ParameterValuesTests, numbersAreClampedToTheRangeAndCounted) {
    struct Case { const char* statements; double nanSource; Value written; long long clamped; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // Computed values: constants out of range are refused by the compiler.
        {"var x = 1.7\nmixer.crossfader = x", 0, Value::number(1), 1},
        {"var x = -2\nmixer.crossfader = x", 0, Value::number(0), 1},
        {"var x = 0.25\nmixer.crossfader = x", 0, Value::number(0.25), 0},
        {"var g = 3dB\ndeck.A.volume = g", 0, Value::gain(0), 1},
        {"mixer.crossfader = mixer.cue.mix", nan, Value::number(0), 0},   // NaN becomes the minimum, uncounted
    };
    for (const Case& c : cases) {
        Harness h(body(c.statements));
        // The last row is the one that reads cue.mix, which is how a NaN gets into a script; the
        // other rows leave this value unused.
        h.target.values = {{ParamAddress::mixer("cue.mix"), Value::number(c.nanSource)}};
        h.instance->advance(0);
        ASSERT_NE(lastWrite(h), nullptr) << c.statements;
        EXPECT_EQ(lastWrite(h)->value, c.written) << c.statements;
        // A value already inside the range, such as 0.25, must leave the counter at zero.
        EXPECT_EQ(h.instance->stats().clampedValues, c.clamped) << c.statements;
    }
}

TEST(ParameterValuesTests, millisecondDurationsConvertAtTheClockTempo) {
    struct Case { double bpm; Value written; long long clamped; };
    // Four beats last 2 seconds at 120 BPM, which is exactly the upper limit and so not counted.
    // At 60 BPM they last 4 seconds and are cut to 2, which counts once; at 240 BPM they last 1
    // second.
    const Case cases[] = {{120, Value::seconds(2), 0}, {60, Value::seconds(2), 1}, {240, Value::seconds(1), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpm) + " BPM");
        Harness h(body("deck.A.fx.compressor.release = 4beats"));   // range 10 … 2000 ms
        // The tempo comes from the target, so it has to be set before advance() performs the write
        // and converts the beats.
        h.target.bpm = c.bpm;
        h.instance->advance(0);
        ASSERT_NE(lastWrite(h), nullptr);
        EXPECT_EQ(lastWrite(h)->value, c.written);
        EXPECT_EQ(h.instance->stats().clampedValues, c.clamped);
    }
}

TEST(ParameterValuesTests, secondsParametersAreNotClampedButNeverGetANonFiniteLength) {
    // No script parameter is measured in seconds today, so the plan is built by hand.
    ParamDef def;
    def.key = "fade";
    def.type = ScriptType::duration();
    def.min = 0.5;
    def.max = 2;
    def.writable = true;
    // The unit decides the treatment: the millisecond parameter above is held to its range, while
    // one in seconds lets a finite length through unchanged.
    def.durationUnit = DurationUnit::seconds;
    auto programWriting = [&](Value value) {
        auto program = std::make_shared<Program>();
        CompiledAutomation automation;
        automation.name = "t";
        PPath path{SchemaArea::deck, makeConst(Value::deck(0)), std::nullopt, "fade", def};
        automation.body.push_back(PStmt{pstmt::Write{std::make_shared<const PPath>(path), makeConst(std::move(value))}, SourceLocation{2, 1}});
        program->automations.push_back(std::move(automation));
        return std::shared_ptr<const Program>(program);
    };
    struct Case { Value given; Value written; };
    // 1000 beats at 120 BPM are 1000 * 60 / 120 = 500 seconds. An infinite or NaN length has no
    // usable value and is replaced by the minimum, 0.5.
    const Case cases[] = {
        {Value::beats(1000), Value::seconds(500)},   // 1000 beats at 120 BPM, beyond max, unclamped
        {Value::beats(std::numeric_limits<double>::infinity()), Value::seconds(0.5)},
        {Value::seconds(std::numeric_limits<double>::quiet_NaN()), Value::seconds(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.description());
        const auto program = programWriting(c.given);
        RecordingTarget target;
        AutomationInstance instance(program, program->automations[0], target, 0);
        instance.advance(0);
        ASSERT_EQ(target.writes.size(), 1u);
        EXPECT_EQ(target.writes[0].value, c.written);
        // Neither the overlong value nor the replaced ones count as clamped.
        EXPECT_EQ(instance.stats().clampedValues, 0);
    }
}

TEST(ParameterValuesTests, waitsMustBeFiniteNonNegativeAndWithinTheSpan) {
    struct Case { const char* duration; const char* error; };
    // Zero is a valid wait. A negative one is a range error, while one beyond maxSpanBeats is a
    // limit error, so the two carry different codes.
    const Case cases[] = {
        {"0beats", ""},
        {"-1beat", "line 3: The wait must be zero or more. [E-RANGE]"},
        {"200000beats", "line 3: The wait cannot exceed 100000 beats. [E-LIMIT]"},
    };
    for (const Case& c : cases) {
        Harness h(body(std::string("var w = ") + c.duration + "\nwait w"));
        h.instance->advance(0);
        EXPECT_EQ(h.error() ? h.error()->description() : "", c.error) << c.duration;
    }
}

TEST(ParameterValuesTests, stringsMustBeAmongTheAllowedTexts) {
    Harness h(body("var s = \"fast\"\nmixer.curve = s"));
    h.instance->advance(0);
    ASSERT_NE(h.error(), nullptr);
    EXPECT_EQ(h.error()->code(), "E-RANGE");
    // The accepted texts are taken from the schema, so this expectation follows when the list
    // changes. The refused value must not reach the target.
    EXPECT_EQ(h.error()->message(), "\"fast\" is not accepted here (" + ScriptSchema::mixerParam("curve")->rangeText() + ").");
    EXPECT_TRUE(h.target.writes.empty());

    Harness ok(body("var s = \"linear\"\nmixer.curve = s"));
    ok.instance->advance(0);
    ASSERT_NE(lastWrite(ok), nullptr);
    EXPECT_EQ(lastWrite(ok)->value, Value::string("linear"));
}

TEST(ParameterValuesTests, barPositionsBeyondTheSpanAreCutToIt) {
    Harness h(body("var b = 1000000\nat bar b {\nprint(1)\n}"), 8);
    h.instance->advance(8);
    const std::vector<TaskSnapshot> tasks = h.instance->taskSnapshots();
    ASSERT_EQ(tasks.size(), 1u);
    // Bar 1000000 lies millions of beats ahead, so the wake-up is cut to 100000 beats after the
    // current beat, 8.
    EXPECT_EQ(tasks[0].wakeBeat, 8 + 100000);
    // The text counts from the automation's start and begins at 1, so 100008 - 8 + 1 gives 100001.
    EXPECT_EQ(h.texts(TraceKind::spawn), (std::vector<std::string>{"scheduled block at beat 100001"}));
}

}  // namespace
}  // namespace kova::test
