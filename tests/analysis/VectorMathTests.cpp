/*
 * Measures how far log1pNonNegative strays from std::log1p, in units in the last place, from zero
 * up to a million.
 */
#include "analysis/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(VectorMath, log1pStaysWithinAFewUlpOfTheLibraryAcrossItsRange) {
    float worst = 0;
    // Multiplying alone would never leave zero; the added 1e-9 starts the sweep, which then grows
    // by 0.07 percent a step.
    for (float x = 0; x < 1e6f; x = x * 1.0007f + 1e-9f) {
        const float expected = std::log1p(x);
        const float got = VectorMath::log1pNonNegative(x);
        const float ulp = std::nextafter(expected, INFINITY) - expected;
        worst = std::max(worst, std::fabs(got - expected) / ulp);
    }
    EXPECT_LE(worst, 4.0f);
    EXPECT_EQ(VectorMath::log1pNonNegative(0.0f), 0.0f);
    EXPECT_EQ(VectorMath::log1pNonNegative(1e-30f), 1e-30f);
}

}  // namespace
}  // namespace kova
