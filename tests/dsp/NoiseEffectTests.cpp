/*
 * Tests that the effect adds a repeatable, movable band of noise to its input. Constant inputs
 * make the noise easy to separate: subtract the constant, or feed silence and the output is the
 * noise alone.
 */
#include "dsp/NoiseEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(NoiseEffect, AddsTheSameBandOfNoiseInEveryNewUnit) {
    NoiseEffect a(48000), b(48000);
    test::switchOnFullyWet(a);
    test::switchOnFullyWet(b);
    test::Stereo sa(4800, 0.25f, 0.25f), sb(4800, 0.25f, 0.25f);
    test::renderChunks(a, sa);
    test::renderChunks(b, sb);
    // Exact equality holds only if both units start their noise from the same state and take the
    // same steps.
    EXPECT_EQ(sa.left, sb.left);
    EXPECT_EQ(sa.right, sb.right);
    EXPECT_NE(sa.left, sa.right);  // uncorrelated channels
    float deviation = 0.0f;
    for (float v : sa.left) deviation = std::max(deviation, std::fabs(v - 0.25f));
    EXPECT_GT(deviation, 0.01f);
    EXPECT_LT(deviation, 0.5f);  // -18 dB of band-passed noise
}

TEST(NoiseEffect, LevelAtTheFloorPassesTheInput) {
    NoiseEffect unit(48000);
    unit.setParameter(0, -60.0f);
    test::switchOnFullyWet(unit);
    // The first second lets the level finish its way down to the floor; after that the noise must
    // add exactly nothing, hence the exact comparisons below.
    test::Stereo glide(48000, 0.5f, -0.5f);
    test::renderChunks(unit, glide);
    test::Stereo s(4800, 0.5f, -0.5f);
    test::renderChunks(unit, s);
    for (int i = 0; i < s.frames(); ++i) {
        ASSERT_EQ(s.left[i], 0.5f);
        ASSERT_EQ(s.right[i], -0.5f);
    }
}

// Counts sign changes: a higher band centre crosses zero more often.
int crossings(const std::vector<float>& v) {
    int n = 0;
    // Zero counts as not negative, so a run of silence adds no crossings, and a vector with fewer
    // than two samples gives 0.
    for (std::size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0.0f) != (v[i] < 0.0f);
    return n;
}

TEST(NoiseEffect, CutoffMovesTheBand) {
    NoiseEffect low(48000), high(48000);
    low.setParameter(1, 200.0f);
    high.setParameter(1, 8000.0f);
    for (auto* u : {&low, &high}) {
        u->setParameter(2, 8.0f);
        test::switchOnFullyWet(*u);
    }
    test::Stereo sl(48000), sh(48000);
    test::renderChunks(low, sl);
    test::renderChunks(high, sh);
    // The centres are 40 times apart; asking for a factor of 4 leaves room for the randomness of
    // the noise.
    EXPECT_LT(4 * crossings(sl.left), crossings(sh.left));
}

}  // namespace
}  // namespace kova
