/*
 * Sends one impulse through the echo and checks that repeats arrive on the right frame and are
 * darkened by the low-pass in the loop. The coefficient is calculated separately from the cutoff.
 */
#include "dsp/EchoEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kova {
namespace {

TEST(EchoEffect, RepeatsStartOnTimeThroughTheToneLowPass) {
    EchoEffect unit(48000);  // 0.75 beats = 18000 frames, tone 4000 Hz
    const float c = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 4000.0f / 48000.0f);
    EXPECT_NEAR(unit.toneCoefficient(), 0.407f, 1e-3f);
    EXPECT_NEAR(unit.toneCoefficient(), c, 1e-6f);
    EXPECT_EQ(unit.delaySamples(), 18000);
    test::switchOnFullyWet(unit);
    test::Stereo s(40000);
    s.left[0] = 1.0f;
    test::renderChunks(unit, s);
    for (int i = 0; i < 18000; ++i) ASSERT_EQ(s.left[i], 0.0f) << i;
    // The one-pole low-pass answers an impulse with c, then c * (1 - c), and so on.
    EXPECT_NEAR(s.left[18000], c, 1e-6f);
    EXPECT_NEAR(s.left[18001], c * (1.0f - c), 1e-6f);
    // The second repeat has passed the low-pass twice: lower and smeared further.
    float first = 0.0f, second = 0.0f;
    for (int i = 18000; i < 36000; ++i) first = std::max(first, s.left[i]);
    for (int i = 36000; i < 40000; ++i) second = std::max(second, s.left[i]);
    EXPECT_GT(second, 0.0f);
    // After two passes and feedback of 0.5 the peak is about 0.1, against 0.41 for the first
    // repeat.
    EXPECT_LT(second, first * 0.5f);
    for (float v : s.right) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace kova
