#include "dsp/GateEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(GateEffect, OpensOnTheBeatForTheDutyFraction) {
    GateEffect unit(48000);
    unit.setParameter(0, 1.0f);  // one beat = 24000 frames at 120 bpm
    unit.setParameter(1, 0.5f);
    unit.setParameter(2, 0.6f);
    test::switchOnFullyWet(unit);
    test::Stereo ones(72000, 1.0f, -1.0f);
    test::renderChunks(unit, ones);
    for (int beat = 1; beat < 3; ++beat) {
        const std::size_t start = static_cast<std::size_t>(beat) * 24000;
        EXPECT_NEAR(ones.left[start + 1000], 1.0f, 1e-4f);
        EXPECT_NEAR(ones.left[start + 11999], 1.0f, 1e-4f);
        EXPECT_NEAR(ones.left[start + 12000 + 480], 0.4f, 1e-4f);  // ten 1 ms time constants later
        EXPECT_NEAR(ones.right[start + 23999], -0.4f, 1e-4f);
        // 1 ms edge: one time constant after closing, 1 - 1/e of the way.
        EXPECT_NEAR(ones.left[start + 12000 + 47], 0.4f + 0.6f * std::exp(-1.0f), 0.01f);
    }
}

}  // namespace
}  // namespace kova
