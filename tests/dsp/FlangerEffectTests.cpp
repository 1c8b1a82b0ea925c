#include "dsp/FlangerEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(FlangerEffect, ShortestDelayIsPointEightMilliseconds) {
    FlangerEffect unit(48000);
    EXPECT_EQ(unit.lineCapacity(), 1024);
    unit.setParameter(1, 0.0f);  // no sweep: the delay rests at 38.4 samples
    unit.setParameter(2, 0.0f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(48000);
    test::renderChunks(unit, settle);
    test::Stereo impulse(64);
    impulse.left[0] = 1.0f;
    test::renderChunks(unit, impulse);
    // Linear interpolation at 38.4 samples splits the impulse 0.6 / 0.4 over frames 38 and 39.
    for (int i = 0; i < 64; ++i) {
        const float expected = i == 38 ? 0.6f : i == 39 ? 0.4f : 0.0f;
        EXPECT_NEAR(impulse.left[i], expected, 1e-4f) << i;
        EXPECT_EQ(impulse.right[i], 0.0f);
    }
}

TEST(FlangerEffect, NegativeFeedbackInvertsAndStaysBounded) {
    FlangerEffect unit(48000);
    unit.setParameter(1, 0.0f);
    unit.setParameter(2, -0.95f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(48000);
    test::renderChunks(unit, settle);
    test::Stereo impulse(128);
    impulse.left[0] = 0.5f;
    test::renderChunks(unit, impulse);
    // The first repeat comes back through the comb upside down: -2 * 0.95 * softClip(0.5 * wet).
    EXPECT_LT(impulse.left[38 + 38], 0.0f);
    // A loud square wave for a second cannot grow the loop: each fed-back term is at most 1.9.
    test::Stereo loud(48000);
    for (int i = 0; i < loud.frames(); ++i) loud.left[i] = loud.right[i] = (i / 100) % 2 ? 20.0f : -20.0f;
    test::renderChunks(unit, loud);
    for (float v : loud.left) EXPECT_LE(std::fabs(v), 32.0f + 1.9f);
}

TEST(FlangerEffect, BypassKeepsTheLinesFilled) {
    FlangerEffect unit(48000);
    test::Stereo bypassed(4800, 0.5f, 0.5f);
    test::renderChunks(unit, bypassed);
    unit.setMix(1.0f);
    unit.setEnabled(true);
    test::Stereo on(32, 0.5f, 0.5f);
    test::renderChunks(unit, on);
    // Reads within the first 38 frames come from the audio recorded while bypassed.
    for (float v : on.left) EXPECT_NEAR(v, 0.5f, 1e-6f);
}

}  // namespace
}  // namespace kova
