/*
 * Checks a zero-filled float buffer that changes hands by move: the storage address and contents
 * carry over, and the source is left null with size zero, so the memory has one owner at a time.
 */
#include "analysis/LargeBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace kova {
namespace {

TEST(LargeBuffer, startsZeroedAndMovesItsMapping) {
    LargeBuffer a(3'000'000);
    ASSERT_NE(a.data(), nullptr);
    EXPECT_TRUE(std::all_of(a.data(), a.data() + a.size(), [](float x) { return x == 0.0f; }));
    a.data()[2'999'999] = 4.0f;
    float* storage = a.data();

    LargeBuffer b = std::move(a);
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.span().back(), 4.0f);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);

    LargeBuffer c(0);
    EXPECT_TRUE(c.span().empty());
    c = std::move(b);
    EXPECT_EQ(c.size(), 3'000'000u);
}

}  // namespace
}  // namespace kova
