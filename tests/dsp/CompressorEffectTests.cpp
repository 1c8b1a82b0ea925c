/*
 * Runs steady levels through the compressor and checks both the reported gain reduction and the
 * resulting output. Expected values come from the static curve, so the signals last long enough
 * for the level detector to settle. The last test looks at the timing instead.
 */
#include "dsp/CompressorEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(CompressorEffect, SettlesOnTheKneeCurve) {
    // Threshold -18 dB, ratio 4: slope -0.75 above the knee, quadratic within +-3 dB.
    struct Case { float levelDB; float reductionDB; };
    // Inside the knee the reduction is -0.75 * (over + 3)^2 / 12, where over is the level above
    // the threshold. At -18 dB that is -0.75 * 9 / 12 = -0.5625. Above the knee it is -0.75 *
    // over, so 0 dB gives -13.5.
    const Case cases[] = {{-6.0f, -9.0f}, {-18.0f, -0.5625f}, {-16.0f, -0.75f * 25.0f / 12.0f}, {-21.0f, 0.0f},
                          {-30.0f, 0.0f}, {0.0f, -13.5f}};
    for (const auto& c : cases) {
        CompressorEffect unit(48000);
        test::switchOnFullyWet(unit);
        const float x = std::pow(10.0f, c.levelDB / 20.0f);
        test::Stereo steady(48000, x, -x);
        test::renderChunks(unit, steady);
        EXPECT_NEAR(unit.reductionDB(), c.reductionDB, 1e-3f) << c.levelDB;
        EXPECT_NEAR(steady.left.back(), x * std::pow(10.0f, c.reductionDB / 20.0f), 1e-4f) << c.levelDB;
        EXPECT_NEAR(steady.right.back(), -x * std::pow(10.0f, c.reductionDB / 20.0f), 1e-4f) << c.levelDB;
    }
}

TEST(CompressorEffect, RatioOneOnlyAppliesMakeUp) {
    CompressorEffect unit(48000);
    unit.setParameter(1, 1.0f);
    unit.setParameter(4, 6.0f);
    test::switchOnFullyWet(unit);
    test::Stereo loud(48000, 0.9f, 0.9f);
    test::renderChunks(unit, loud);
    EXPECT_EQ(unit.reductionDB(), 0.0f);
    EXPECT_NEAR(loud.left.back(), 0.9f * std::pow(10.0f, 6.0f / 20.0f), 1e-4f);
}

TEST(CompressorEffect, AttackIsFasterThanRelease) {
    CompressorEffect unit(48000);
    test::switchOnFullyWet(unit);
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    test::Stereo burst(4800, minus6, minus6);  // 100 ms at -6 dB: ten attack time constants
    test::renderChunks(unit, burst);
    const float attacked = unit.reductionDB();
    EXPECT_NEAR(attacked, -9.0f, 0.01f);
    test::Stereo quiet(4800, 0.001f, 0.001f);  // 100 ms of near silence: under one release time constant
    test::renderChunks(unit, quiet);
    // With a 150 ms release, about -9 * exp(-100 / 150) = -4.6 dB remains. The bound is roughly -3
    // dB, so a release as quick as the attack would fail.
    EXPECT_LT(unit.reductionDB(), -9.0f * std::exp(-1.0f) * 0.9f);
}

}  // namespace
}  // namespace kova
