/*
 * Checks the distortion's level compensation, the smoothing of its drive, and the limits on its
 * tone filter. Expected values are calculated from the tanh curve and from one-pole filter
 * formulas, and most signals run long enough for the smoothed values to settle first.
 */
#include "dsp/DistortionEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kova {
namespace {

TEST(DistortionEffect, CompensatesTheDriveLevel) {
    // 0 dB: small signals gain 0.5 / tanh(0.5); a constant passes the tone low-pass unchanged.
    DistortionEffect clean(48000);
    // tanh(0.5) is 0.462, so a small signal comes out about 1.08 times as large.
    clean.setParameter(0, 0.0f);
    test::switchOnFullyWet(clean);
    test::Stereo small(48000, 0.001f, -0.001f);
    test::renderChunks(clean, small);
    EXPECT_NEAR(small.left.back(), 0.001f * 0.5f / std::tanh(0.5f), 1e-6f);
    EXPECT_NEAR(small.right.back(), -0.001f * 0.5f / std::tanh(0.5f), 1e-6f);

    // 12 dB (the default): a full-scale sine peaks near 0.52.
    DistortionEffect driven(48000);
    test::switchOnFullyWet(driven);
    test::Stereo sine(9600);
    for (int i = 0; i < sine.frames(); ++i)
        sine.left[i] = sine.right[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * i / 48000.0));
    test::renderChunks(driven, sine);
    float peak = 0.0f;
    // Skips the first 100 ms so that start-up behaviour cannot count as the peak.
    for (int i = 4800; i < sine.frames(); ++i) peak = std::max(peak, std::fabs(sine.left[i]));
    EXPECT_NEAR(peak, 0.52f, 0.01f);
}

TEST(DistortionEffect, DriveGlidesWithoutJumps) {
    DistortionEffect unit(48000);
    unit.setParameter(0, 0.0f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(48000);
    test::renderChunks(unit, settle);
    EXPECT_NEAR(unit.driveGain(), 1.0f, 1e-4f);
    unit.setParameter(0, 36.0f);
    test::Stereo one(1);
    test::renderChunks(unit, one);
    const float target = std::pow(10.0f, 36.0f / 20.0f);
    // The per-frame factor for a 20 ms time constant, 960 frames. After one frame the gain has
    // moved from 1 to only about 1.065 on its way to 63.1; a jump would land on the target at
    // once.
    const float c = std::exp(-1.0f / 960.0f);
    EXPECT_NEAR(unit.driveGain(), target + (1.0f - target) * c, 1e-3f);
    test::Stereo rest(9600);
    test::renderChunks(unit, rest);
    EXPECT_NEAR(unit.driveGain(), target, 0.01f * target);
}

TEST(DistortionEffect, ToneIsCappedBelowNyquistAndNaNBecomesSilence) {
    DistortionEffect unit(22050);
    unit.setParameter(1, 16000.0f);
    test::Stereo settle(22050);
    test::switchOnFullyWet(unit);
    test::renderChunks(unit, settle);
    // 16000 Hz lies above half of this sample rate, so the cutoff becomes 0.45 * 22050 = 9922.5
    // Hz.
    EXPECT_NEAR(unit.toneCoefficient(), 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 9922.5f / 22050.0f), 1e-5f);
    DistortionEffect at48(48000);
    EXPECT_NEAR(at48.toneCoefficient(), 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 8000.0f / 48000.0f), 1e-6f);

    DistortionEffect quiet(48000);
    test::switchOnFullyWet(quiet);
    test::Stereo nan(64, std::nanf(""), std::nanf(""));
    test::renderChunks(quiet, nan);
    // A NaN that entered the low-pass state would stay there, so the whole buffer is checked, not
    // just its first frame.
    for (float v : nan.left) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace kova
