/*
 * Follows the phaser's sweep through the coefficients it exposes for each channel, then checks the
 * sound itself with a sine. Rendering in 16-frame chunks gives a fresh look at the coefficients
 * every 16 frames, and the settling renders come first so that start-up values do not count.
 */
#include "dsp/PhaserEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {
namespace {

// The coefficient of a first-order all-pass with its corner at this frequency. It rises with
// frequency: about -0.974 at 200 Hz, -0.900 at 800 Hz and -0.649 at 3200 Hz, so the lowest value
// seen marks the bottom of the sweep.
float coefficientAt(float frequency, float sampleRate) {
    const double t = std::tan(std::numbers::pi * frequency / sampleRate);
    return static_cast<float>((t - 1.0) / (t + 1.0));
}

TEST(PhaserEffect, DepthOneSweepsTwoOctavesEachWayAround800Hz) {
    PhaserEffect unit(48000);
    unit.setParameter(1, 1.0f);
    unit.setParameter(0, 5.0f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(9600);
    test::renderChunks(unit, settle, 16);
    // Coefficients lie between -1 and 1, so these starting values give way to the first reading.
    float lowest = 1.0f, highest = -1.0f;
    test::Stereo chunk(16);
    for (int i = 0; i < 600; ++i) {  // one 5 Hz cycle in 16-frame chunks
        test::renderChunks(unit, chunk, 16);
        lowest = std::min({lowest, unit.coefficientLeft(), unit.coefficientRight()});
        highest = std::max({highest, unit.coefficientLeft(), unit.coefficientRight()});
    }
    EXPECT_NEAR(lowest, coefficientAt(200, 48000), 2e-4f);
    EXPECT_NEAR(highest, coefficientAt(3200, 48000), 2e-4f);
}

TEST(PhaserEffect, DepthZeroHoldsBothChannelsAt800Hz) {
    PhaserEffect unit(48000);
    unit.setParameter(1, 0.0f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(24000);
    test::renderChunks(unit, settle, 16);
    EXPECT_NEAR(unit.coefficientLeft(), coefficientAt(800, 48000), 1e-5f);
    EXPECT_NEAR(unit.coefficientRight(), coefficientAt(800, 48000), 1e-5f);
    // At 800 Hz a new unit's right channel starts where depth puts the quarter-cycle lead.
    PhaserEffect fresh(48000);
    EXPECT_NEAR(fresh.coefficientLeft(), coefficientAt(800, 48000), 1e-6f);
    // The expected corner is 800 * 2^1.6, about 2425 Hz.
    EXPECT_NEAR(fresh.coefficientRight(), coefficientAt(800.0f * std::exp2(1.6f), 48000), 1e-6f);
}

TEST(PhaserEffect, AllPassStagesKeepTheLevelWithoutFeedback) {
    PhaserEffect unit(48000);
    unit.setParameter(2, 0.0f);
    test::switchOnFullyWet(unit);
    test::Stereo sine(48000);
    for (int i = 0; i < sine.frames(); ++i)
        sine.left[i] = sine.right[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * i / 48000.0));
    test::renderChunks(unit, sine);
    float peak = 0.0f;
    for (int i = 24000; i < sine.frames(); ++i) peak = std::max(peak, std::fabs(sine.left[i]));
    // With 16 samples per cycle a crest can fall up to 11.25 degrees from the nearest sample,
    // which then reads 0.981; the tolerance covers that.
    EXPECT_NEAR(peak, 1.0f, 0.05f);
}

}  // namespace
}  // namespace kova
