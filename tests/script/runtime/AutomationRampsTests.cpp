// Ramps of 'over' blocks: write cadence and glides, curves, cancellation, finishing.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"

namespace kova::test {
namespace {

// Picks out the writes to one address, compared by its printed path, in the order they reached the
// target.
std::vector<RecordingTarget::Write> writesTo(const Harness& h, const std::string& address) {
    std::vector<RecordingTarget::Write> found;
    for (const auto& w : h.target.writes) {
        if (w.address.description() == address) found.push_back(w);
    }
    return found;
}

// Both ends are included. The small tolerance keeps the last step when repeated addition lands
// slightly above the end.
void advanceInSteps(Harness& h, double from, double to, double step) {
    for (double beat = from; beat <= to + 1e-9; beat += step) h.instance->advance(beat);
}

// The ramp falls 4 dB per beat from 0 dB. Nothing is written at beat 0, so quarter-beat steps to
// beat 4 give 16 writes, starting with -1 dB at 0.25; the advances from there to beat 6 add none.
// The last write has no glide, because no further step follows.
TEST(AutomationRampsTests, aRampWritesOncePerAdvanceWithAGlideOverTheStep) {
    Harness h(body("over 4beats {\ndeck.A.volume -> -16dB\n}"));
    advanceInSteps(h, 0, 6, 0.25);
    const auto writes = writesTo(h, "deck.A.volume");
    ASSERT_EQ(writes.size(), 16u);
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
        const double beat = 0.25 * static_cast<double>(i + 1);
        EXPECT_DOUBLE_EQ(writes[i].beat, beat);
        EXPECT_DOUBLE_EQ(writes[i].rampBeats, 0.25);
        EXPECT_EQ(writes[i].value, Value::gain(-4 * beat));
    }
    EXPECT_EQ(writes.back().value, Value::gain(-16));
    EXPECT_DOUBLE_EQ(writes.back().beat, 4);
    EXPECT_DOUBLE_EQ(writes.back().rampBeats, 0);
    const auto ends = h.ofKind(TraceKind::rampEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->text, "deck.A.volume reached -16");
    EXPECT_EQ(ends[0]->beat, 4);
    EXPECT_EQ(h.texts(TraceKind::ramp), (std::vector<std::string>{"deck.A.volume -> -16 dB over 4 beats"}));
    EXPECT_EQ(h.instance->stats().rampWrites, 16);
}

TEST(AutomationRampsTests, frequencyRampsMoveInEvenStepsOfPitch) {
    struct Case { double from; double at; double expected; };
    const Case cases[] = {
        {200, 2, 400},                          // halfway from 200 to 800 Hz is an octave up
        {200, 1, 200 * std::pow(4.0, 0.25)},
        {0, 1, 200},                            // from 0 Hz the ramp is linear in Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " Hz at beat " + std::to_string(c.at));
        Harness h(body("over 4beats {\ndeck.A.filter.lowpass -> 800Hz\n}"));
        // The start value must be in place before the first advance, as the ramp reads it from the
        // target when it begins. The single later advance then leaves exactly one write to
        // compare. At beat 1 of 4 the ratio 800 / 200 = 4 is raised to 0.25, giving about 282.8
        // Hz.
        h.target.values = {{ParamAddress::deckParam(0, "filter.lowpass"), Value::frequency(c.from)}};
        h.instance->advance(0);
        h.instance->advance(c.at);
        const auto writes = writesTo(h, "deck.A.filter.lowpass");
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_TRUE(writes[0].value.frequencyValue());
        EXPECT_NEAR(*writes[0].value.frequencyValue(), c.expected, 1e-9);
    }
}

// In a run started at 0, 'at beat 2' is clock beat 1. The ramp has written once, at 0.5, when the
// plain write cancels it, and no rampEnd line appears since it never arrived.
TEST(AutomationRampsTests, aWriteOrANewRampCancelsARampWithoutItsFinalWrite) {
    Harness h(body("at beat 2 {\ndeck.A.volume = -3dB\n}\nover 4beats {\ndeck.A.volume -> -16dB\n}"));
    advanceInSteps(h, 0, 6, 0.5);
    const auto writes = writesTo(h, "deck.A.volume");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().value, Value::gain(-3)) << "the written value stays";
    EXPECT_TRUE(h.ofKind(TraceKind::rampEnd).empty());
    EXPECT_TRUE(h.instance->rampSnapshots().empty());

    // The second ramp starts from what the target reports at that moment: the value written by
    // the previous advance, since the task runs before this advance updates ramps.
    Harness again(body("at beat 3 {\nover 2beats {\ndeck.A.volume -> 0dB\n}\n}\nover 4beats {\ndeck.A.volume -> -16dB\n}"));
    advanceInSteps(again, 0, 2, 1);
    const std::vector<RampSnapshot> ramps = again.instance->rampSnapshots();
    ASSERT_EQ(ramps.size(), 1u);
    // The old ramp wrote -4 at beat 1. If ramps were updated before tasks, the new one would start
    // from -8 at beat 2 instead.
    EXPECT_EQ(ramps[0].from, -4);
    EXPECT_EQ(ramps[0].to, 0);
    EXPECT_EQ(ramps[0].startBeat, 2);
    EXPECT_EQ(ramps[0].endBeat, 4);
    advanceInSteps(again, 3, 6, 1);
    EXPECT_EQ(again.texts(TraceKind::rampEnd), (std::vector<std::string>{"deck.A.volume reached 0"}));
}

// The statement after the block is due at beat 4, and the ramp due to end there is completed
// before that task runs, even when one call jumps past both. The skipped stretch produces no
// intermediate writes.
TEST(AutomationRampsTests, aTaskAtTheRampsEndSeesItsFinalValue) {
    Harness h(body("over 4beats {\ndeck.A.volume -> -12dB\n}\nprint(deck.A.volume)"));
    h.instance->advance(0);
    h.instance->advance(10);   // one jump past the end
    EXPECT_EQ(h.texts(TraceKind::print), (std::vector<std::string>{"-12 dB"}));
    const auto writes = writesTo(h, "deck.A.volume");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].beat, 4) << "stamped with the ramp's own end beat";
}

// The wait in the first script keeps the run alive until beat 1, so the advance to 0.5 still finds
// it running.
TEST(AutomationRampsTests, degenerateRamps) {
    // Zero length: the target is written at the next step with no glide, one end line.
    Harness zero(body("var d = 0beats\nover d {\ndeck.A.volume -> -6dB\n}\nwait 1beat"));
    zero.instance->advance(0);
    zero.instance->advance(0.5);
    ASSERT_EQ(writesTo(zero, "deck.A.volume").size(), 1u);
    EXPECT_EQ(writesTo(zero, "deck.A.volume")[0].rampBeats, 0);
    EXPECT_EQ(zero.ofKind(TraceKind::rampEnd).size(), 1u);

    // From equal to to: nothing until the end, then one write.
    Harness flat(body("over 4beats {\ndeck.A.volume -> 0dB\n}"));
    advanceInSteps(flat, 0, 3.5, 0.5);
    EXPECT_TRUE(writesTo(flat, "deck.A.volume").empty());
    flat.instance->advance(4);
    EXPECT_EQ(writesTo(flat, "deck.A.volume").size(), 1u);

}

// A ramp needs a start value, so an unreadable parameter fails the run as soon as the ramp begins.
// The error names the line of the ramp, not of the 'over' around it, and the hint about enabling
// is given for effect parameters only, not for the deck volume.
TEST(AutomationRampsTests, rampStartsNeedAReadableValue) {
    Harness fx(body("over 4beats {\ndeck.A.fx.echo.mix -> 0.5\n}"));
    fx.target.readable = false;
    fx.instance->advance(0);
    ASSERT_NE(fx.error(), nullptr);
    EXPECT_EQ(fx.error()->description(),
              "line 3: 'deck.A.fx.echo.mix' cannot be read right now (enable the effect first). [E-UNAVAILABLE]");

    Harness deck(body("over 4beats {\ndeck.A.volume -> -1dB\n}"));
    deck.target.readable = false;
    deck.instance->advance(0);
    ASSERT_NE(deck.error(), nullptr);
    EXPECT_EQ(deck.error()->message(), "'deck.A.volume' cannot be read right now.");
}

// The pause lasts from 1 to 5, so the ramp's span moves from 0..4 to 4..8. The advance to 3 writes
// nothing, and at beat 6 the ramp is 2 beats in, which gives 2 * -4 = -8 dB.
TEST(AutomationRampsTests, pausingFreezesAndShiftsRamps) {
    Harness h(body("over 4beats {\ndeck.A.volume -> -16dB\n}"));
    h.instance->advance(0);
    h.instance->advance(1);
    h.instance->pause(1);
    h.instance->advance(3);
    EXPECT_EQ(writesTo(h, "deck.A.volume").size(), 1u) << "no writes while paused";
    h.instance->resume(5);
    h.instance->advance(6);   // one beat further along the shifted ramp: 2 of 4 beats
    EXPECT_EQ(writesTo(h, "deck.A.volume").back().value, Value::gain(-8));
    ASSERT_EQ(h.instance->rampSnapshots().size(), 1u);
    EXPECT_EQ(h.instance->rampSnapshots()[0].endBeat, 8);
}

}  // namespace
}  // namespace kova::test
