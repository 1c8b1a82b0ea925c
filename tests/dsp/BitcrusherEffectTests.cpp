/*
 * Feeds known samples through the bitcrusher and compares the output exactly, first for the bit
 * depth and then for the sample-and-hold. Each test neutralises the other stage: a downsample
 * factor of 1 for the first, 16 bits for the second.
 */
#include "dsp/BitcrusherEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(BitcrusherEffect, QuantisesToTheLevelsOfItsDepth) {
    BitcrusherEffect unit(48000);
    unit.setParameter(1, 1.0f);
    test::switchOnFullyWet(unit);
    struct Case { float bits; float in; float out; };
    // At 8 bits the step is 1/128, so 0.3 becomes 38.4 steps and rounds to 38. The scale runs from
    // -1 to one step below 1, which is why +1 gives 127/128.
    const Case cases[] = {
        {8, 1.0f, 127.0f / 128.0f}, {8, -1.0f, -1.0f}, {8, 0.3f, 38.0f / 128.0f}, {8, std::nanf(""), 0.0f},
        {8, 5.0f, 127.0f / 128.0f}, {2, 0.3f, 0.5f},   {2, 0.2f, 0.0f},           {2, -0.9f, -1.0f},
        {16, 0.5f, 0.5f},           {4, -0.3125f, -0.375f},  // -2.5 rounds away from zero
    };
    for (const auto& c : cases) {
        unit.setParameter(0, c.bits);
        test::Stereo s(1, c.in, c.in);
        test::renderChunks(unit, s);
        EXPECT_EQ(s.left[0], c.out) << c.bits << " bits, " << c.in;
        EXPECT_EQ(s.right[0], c.out) << c.bits << " bits, " << c.in;
    }
}

TEST(BitcrusherEffect, HoldsEachSampleAcrossBlockBoundaries) {
    struct Case { float downsample; int hold; };
    for (const Case& c : {Case{4, 4}, Case{1.4f, 1}, Case{1.5f, 2}, Case{40, 40}}) {
        BitcrusherEffect unit(48000);
        unit.setParameter(0, 16.0f);
        unit.setParameter(1, c.downsample);
        test::switchOnFullyWet(unit);
        // Restarts the hold, so that frame 0 takes a new sample and the expected value can be
        // worked out from i alone.
        unit.reset();
        test::Stereo s(90);
        // Multiples of 1/128 are exact at 16 bits, so only the hold can change them.
        for (int i = 0; i < s.frames(); ++i) s.left[i] = s.right[i] = static_cast<float>(i + 1) / 128.0f;
        test::renderChunks(unit, s, 3);  // blocks of 3 frames
        for (int i = 0; i < s.frames(); ++i)
            EXPECT_EQ(s.left[i], static_cast<float>(i - i % c.hold + 1) / 128.0f) << c.downsample << " frame " << i;
    }
}

}  // namespace
}  // namespace kova
