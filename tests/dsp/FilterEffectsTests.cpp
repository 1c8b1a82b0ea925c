/*
 * Measures the low-, high- and band-pass effects in two ways: by the peak of sines rendered
 * through them and by the values their filter exposes. A unit keeps its state from one render to
 * the next, so a second tone, a glide or a bypass starts where the previous render left the
 * filter.
 */
#include "dsp/FilterEffects.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kova {
namespace {

// Only the second half of the 0.3 second buffer is scanned, so the filter's onset and the remains
// of an earlier tone on the same unit have 0.15 seconds to die away. At 30 Hz that half still
// spans 4.5 cycles, enough to hold a crest.
float sinePeak(EffectUnit& unit, double frequency, double sampleRate) {
    test::Stereo s(static_cast<std::size_t>(sampleRate * 0.3));
    for (int i = 0; i < s.frames(); ++i)
        s.left[i] = s.right[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate));
    test::renderChunks(unit, s);
    float peak = 0.0f;
    for (int i = s.frames() / 2; i < s.frames(); ++i) peak = std::max(peak, std::fabs(s.left[i]));
    return peak;
}

TEST(FilterEffects, StartOnTheCatalogDefaults) {
    LowpassEffect lowpass(48000);
    EXPECT_FLOAT_EQ(lowpass.filter().g, std::tan(std::numbers::pi_v<float> * 8000.0f / 48000.0f));
    EXPECT_FLOAT_EQ(lowpass.filter().k, 1.0f / 0.707f);
    HighpassEffect highpass(48000);
    EXPECT_FLOAT_EQ(highpass.filter().g, std::tan(std::numbers::pi_v<float> * 200.0f / 48000.0f));
    BandpassEffect bandpass(48000);
    EXPECT_FLOAT_EQ(bandpass.filter().k, 1.0f / 1.2f);
    EXPECT_EQ(bandpass.filter().mode, SmoothedSVF::Mode::bandpass);
}

TEST(FilterEffects, ShapeTheSpectrumAsTheirModeSays) {
    HighpassEffect highpass(48000);
    test::switchOnFullyWet(highpass);
    EXPECT_LT(sinePeak(highpass, 30, 48000), 0.05f);  // two octaves and more below 200 Hz: -24 dB or less
    EXPECT_NEAR(sinePeak(highpass, 5000, 48000), 1.0f, 0.01f);
    LowpassEffect lowpass(48000);
    test::switchOnFullyWet(lowpass);
    // At 8 kHz a cycle has six samples, and the 90 degree lag at the corner puts one of them on
    // the crest, so the sampled peak is the true one.
    EXPECT_NEAR(sinePeak(lowpass, 8000, 48000), 0.707f, 0.01f);  // |H(f0)| = Q
    EXPECT_NEAR(sinePeak(lowpass, 100, 48000), 1.0f, 0.01f);
    BandpassEffect bandpass(48000);
    test::switchOnFullyWet(bandpass);
    EXPECT_NEAR(sinePeak(bandpass, 1000, 48000), 1.0f, 0.01f);  // unity at the centre
    EXPECT_LT(sinePeak(bandpass, 100, 48000), 0.15f);
}

TEST(FilterEffects, CutoffChangesGlideAndThenRest) {
    HighpassEffect unit(48000);
    test::switchOnFullyWet(unit);
    unit.setParameter(0, 2000.0f);
    test::Stereo block(32);
    test::renderChunks(unit, block, 32);
    // One chunk later the corner has moved only a little way along ln f (15 ms time constant).
    const double c = std::exp(-1.0 / 720.0);
    // In numbers: exp(-32 / 720) is 0.957, so the log distance to 2000 Hz shrinks from 2.303 to
    // 2.202 and f1 is about 221 Hz.
    const double f1 = std::exp(std::log(2000.0) + (std::log(200.0) - std::log(2000.0)) * std::pow(c, 32.0));
    EXPECT_NEAR(unit.filter().gTarget, std::tan(std::numbers::pi * f1 / 48000.0), 1e-5);
    EXPECT_NEAR(unit.filter().g, unit.filter().gTarget, 1e-5);
    EXPECT_TRUE(unit.filter().dirty);
    test::Stereo longer(48000 / 2);
    test::renderChunks(unit, longer, 64);
    EXPECT_FALSE(unit.filter().dirty);
    EXPECT_FALSE(unit.filter().moving);
    EXPECT_FLOAT_EQ(unit.filter().g, std::tan(std::numbers::pi_v<float> * 2000.0f / 48000.0f));
}

TEST(FilterEffects, CutoffIsClampedByTheCatalogAndTheSampleRate) {
    LowpassEffect unit(32000);
    test::switchOnFullyWet(unit);
    // Two limits apply in turn: the stored value stops at 20000, while the corner in use stops at
    // 0.49 * 32000 = 15680 Hz and leaves the stored value alone.
    unit.setParameter(0, 30000.0f);
    EXPECT_EQ(unit.value(0), 20000.0f);
    test::Stereo s(32000);
    test::renderChunks(unit, s);
    EXPECT_FLOAT_EQ(unit.filter().g, std::tan(std::numbers::pi_v<float> * 15680.0f / 32000.0f));
    unit.setParameter(1, 0.01f);
    EXPECT_EQ(unit.value(1), 0.5f);
}

TEST(FilterEffects, KeepStateWhileBypassedAndResetClearsIt) {
    LowpassEffect unit(48000);
    test::switchOnFullyWet(unit);
    test::Stereo loud(256, 0.8f, -0.8f);
    test::renderChunks(unit, loud);
    const float l2 = unit.filter().l2;
    EXPECT_NE(l2, 0.0f);
    unit.setEnabled(false);
    // The fade-out gets the same input as before, so l2 hardly moves while the filter may still
    // run; the zeros, which would pull it down, come only afterwards.
    test::Stereo fade(1024, 0.8f, -0.8f);
    test::renderChunks(unit, fade);
    test::Stereo bypassed(1024, 0.0f);
    test::renderChunks(unit, bypassed);
    EXPECT_NEAR(unit.filter().l2, l2, 0.01f);  // nothing ran while bypassed
    unit.reset();
    EXPECT_EQ(unit.filter().l1, 0.0f);
    EXPECT_EQ(unit.filter().r2, 0.0f);
}

}  // namespace
}  // namespace kova
