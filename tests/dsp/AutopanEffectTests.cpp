#include "dsp/AutopanEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(AutopanEffect, StartsCentredAndMovesRightFirst) {
    AutopanEffect unit(48000);  // one beat per cycle, full depth
    test::switchOnFullyWet(unit);
    test::Stereo ones(48000, 1.0f, 1.0f);
    test::renderChunks(unit, ones);
    const std::size_t cycle = 24000;
    EXPECT_NEAR(ones.left[cycle], ones.right[cycle], 0.05f);        // centred at the cycle start
    EXPECT_NEAR(ones.left[cycle + 6000], 0.0f, 1e-3f);             // quarter: hard right
    EXPECT_NEAR(ones.right[cycle + 6000], 1.0f, 1e-6f);
    EXPECT_NEAR(ones.left[cycle + 18000], 1.0f, 1e-6f);            // three quarters: hard left
    EXPECT_NEAR(ones.right[cycle + 18000], 0.0f, 1e-3f);
}

}  // namespace
}  // namespace kova
