#include "dsp/BeatRepeatEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

// Input frame n carries the value n / 1e6, so every output sample names the frame it came from.
test::Stereo numbered(int from, int count) {
    test::Stereo s(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        s.left[i] = static_cast<float>(from + i) * 1e-6f;
        s.right[i] = -s.left[i];
    }
    return s;
}

TEST(BeatRepeatEffect, CapturesTheLastSliceWithItsPreRollAndLoopsIt) {
    BeatRepeatEffect unit(48000);  // length 0.25 beats
    unit.setMix(1.0f);
    auto before = numbered(0, 30000);
    test::renderChunks(unit, before);
    unit.setTransport(120.0, 0.0);
    unit.setEnabled(true);
    EXPECT_EQ(unit.capturedFrames(), 6000);
    EXPECT_EQ(unit.preRollFrames(), 240);
    // Silent input from here on: after the 576-frame wet ramp the output is the repeat itself.
    test::Stereo after(18000);
    test::renderChunks(unit, after);
    auto source = [](std::int64_t frame) { return static_cast<float>(frame) * 1e-6f; };
    for (int k = 576; k < 18000; ++k) {
        const int p = k % 6000;
        float expected = source(24000 + p);
        if (p >= 5760) {  // the last 240 frames fade into the pre-roll
            const float w = static_cast<float>(p - 5760 + 1) / 241.0f;
            expected += w * (source(24000 + p - 6000) - expected);
        }
        ASSERT_NEAR(after.left[k], expected, 1e-7f) << k;
        ASSERT_NEAR(after.right[k], -expected, 1e-7f) << k;
    }
}

TEST(BeatRepeatEffect, SliceLengthFollowsTempoWithinItsBounds) {
    struct Case { double sampleRate; float length; double bpm; std::int64_t frames; };
    const Case cases[] = {{48000, 0.25f, 120, 6000},
                          {48000, 4.0f, 20.5, 192000},  // capped at 4 seconds
                          {3000, 0.03125f, 399, 16}};   // 14 frames raised to 16
    for (const auto& c : cases) {
        BeatRepeatEffect unit(c.sampleRate);
        unit.setParameter(0, c.length);
        unit.setTransport(c.bpm, 0.0);
        EXPECT_EQ(unit.targetLength(), c.frames) << c.length << " beats at " << c.bpm;
    }
}

TEST(BeatRepeatEffect, LengthChangesLandOnRepeatBoundariesAndNeverExceedTheCapture) {
    BeatRepeatEffect unit(48000);
    auto before = numbered(0, 12000);
    test::renderChunks(unit, before);
    unit.setEnabled(true);
    unit.setParameter(0, 0.5f);  // longer than the 6000-frame capture
    test::Stereo block(6000);
    test::renderChunks(unit, block);
    EXPECT_EQ(unit.loopLengthFrames(), 6000);
    unit.setParameter(0, 0.125f);
    test::Stereo part(3000);
    test::renderChunks(unit, part);
    EXPECT_EQ(unit.loopLengthFrames(), 6000);  // the current repeat plays out
    test::renderChunks(unit, part);
    EXPECT_EQ(unit.loopLengthFrames(), 3000);
    // Switching on again captures afresh at the current length.
    unit.setEnabled(false);
    unit.setEnabled(true);
    EXPECT_EQ(unit.capturedFrames(), 3000);
    EXPECT_EQ(unit.preRollFrames(), 240);
}

}  // namespace
}  // namespace kova
