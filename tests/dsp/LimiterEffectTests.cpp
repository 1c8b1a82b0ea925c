/*
 * Drives the limiter with noise, a single spike and steady levels, and compares its output and
 * reported gain with the ceiling, converted from dB by 10^(dB / 20). The audio leaves 240 frames
 * late at 48 kHz, so output frame n carries input frame n - 240 under a gain that already knows
 * the frames in between.
 */
#include "dsp/LimiterEffect.h"
#include "dsp/NoiseGenerator.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(LimiterEffect, LoudNoiseNeverExceedsTheCeiling) {
    for (float ceilingDB : {-1.0f, -6.0f, -24.0f, 0.0f}) {
        LimiterEffect unit(48000);
        unit.setParameter(0, ceilingDB);
        test::switchOnFullyWet(unit);
        NoiseGenerator noise(7);
        test::Stereo loud(48000);
        for (int i = 0; i < loud.frames(); ++i) {
            loud.left[i] = 8.0f * noise.next();
            loud.right[i] = 3.0f * noise.next();
        }
        test::renderChunks(unit, loud);
        const float ceiling = std::pow(10.0f, ceilingDB / 20.0f);
        for (int i = 0; i < loud.frames(); ++i) {
            // The comparison has no tolerance: not even a rounding error may lift a sample over
            // the ceiling.
            ASSERT_LE(std::fabs(loud.left[i]), ceiling) << ceilingDB << " dB, frame " << i;
            ASSERT_LE(std::fabs(loud.right[i]), ceiling) << ceilingDB << " dB, frame " << i;
        }
        // Peaks near 8 need a gain of about ceiling / 8, so a quarter of the ceiling leaves a
        // margin of two.
        EXPECT_LT(unit.lastMinimumGain(), ceiling / 4.0f);
    }
}

TEST(LimiterEffect, LooksAheadOverTheWholeWindow) {
    LimiterEffect unit(48000);  // ceiling -1 dB
    EXPECT_EQ(unit.window(), 241);
    test::switchOnFullyWet(unit);
    const int spike = 2000;
    test::Stereo s(4000, 0.5f, 0.5f);
    s.left[spike] = 2.0f;
    test::renderChunks(unit, s);
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    // The output is the input 240 frames late; the gain already falls as the spike enters the
    // look-ahead, 240 frames before it leaves the line.
    EXPECT_EQ(s.left[spike - 1], 0.5f);
    EXPECT_LT(s.left[spike], 0.5f);
    // The loop stops one frame short of the spike itself. By then the gain must be near 0.891 / 2
    // = 0.446, which brings the 2.0 down to the ceiling.
    for (int i = spike; i < spike + 239; ++i) ASSERT_LT(s.left[i + 1], s.left[i]) << i;
    EXPECT_LT(s.right[spike], 0.5f);  // stereo-linked
    EXPECT_LE(s.left[spike + 240], ceiling);
    EXPECT_GT(s.left[spike + 240], ceiling * 0.98f);  // just enough reduction, not a clamp artefact
    for (float v : s.left) EXPECT_LE(std::fabs(v), ceiling);
}

TEST(LimiterEffect, ReportsItsGainEvenWhileBypassed) {
    LimiterEffect unit(48000);
    test::Stereo silence(64);
    test::renderChunks(unit, silence);
    EXPECT_EQ(unit.lastMinimumGain(), 1.0f);
    test::Stereo loud(64, 2.0f, 2.0f);
    // These 64 frames are fewer than the 240 of the delay, so the reported gain reacts to audio
    // that has only entered the look-ahead.
    test::renderChunks(unit, loud);
    EXPECT_LT(unit.lastMinimumGain(), 1.0f);
    EXPECT_EQ(loud.left[0], 2.0f);  // bypassed: the buffers are untouched
    // Switched on with a primed detector and filled lines: the first frames are already limited.
    unit.setMix(1.0f);
    unit.setEnabled(true);
    test::Stereo more(2048, 2.0f, 2.0f);
    test::renderChunks(unit, more);
    for (int i = 576; i < more.frames(); ++i) ASSERT_LE(more.left[i], std::pow(10.0f, -1.0f / 20.0f));
    test::Stereo empty(0);
    // Called directly so that a render of zero frames surely reaches the unit; with nothing to
    // limit, the minimum starts over at 1.
    unit.render(empty.left.data(), empty.right.data(), 0);
    EXPECT_EQ(unit.lastMinimumGain(), 1.0f);
}

TEST(LimiterEffect, CeilingChangesApplyAtOnce) {
    LimiterEffect unit(48000);
    test::switchOnFullyWet(unit);
    test::Stereo s(1000, 0.8f, 0.8f);
    test::renderChunks(unit, s);
    EXPECT_NEAR(s.left.back(), 0.8f, 1e-6f);
    unit.setParameter(0, -12.0f);
    // This one frame shows audio that went in under the old ceiling, yet it must already meet the
    // new one, about 0.251.
    test::Stereo next(1, 0.8f, 0.8f);
    test::renderChunks(unit, next);
    EXPECT_LE(next.left[0], std::pow(10.0f, -12.0f / 20.0f));
}

}  // namespace
}  // namespace kova
