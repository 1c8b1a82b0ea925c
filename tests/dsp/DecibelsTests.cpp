#include "dsp/Decibels.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kova {
namespace {

TEST(Decibels, ConversionsFollowTheSilenceFloor) {
    struct Case { float db; float linear; };
    const Case cases[] = {{-60.0f, 0.0f}, {-80.0f, 0.0f}, {0.0f, 1.0f}, {-6.0f, std::pow(10.0f, -0.3f)}, {6.0f, std::pow(10.0f, 0.3f)}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(dbToLinear(c.db), c.linear) << c.db;
    EXPECT_FLOAT_EQ(dbToLinear(std::nanf("")), 0.0f);
    EXPECT_FLOAT_EQ(linearToDB(0.001f), -60.0f);
    EXPECT_FLOAT_EQ(linearToDB(0.0f), -60.0f);
    EXPECT_FLOAT_EQ(linearToDB(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(linearToDB(0.5f), 20.0f * std::log10(0.5f));
}

TEST(AllocationCounter, SeesAllocationsOnlyOnArmedThreads) {
    std::size_t before = test::allocationCount();
    { std::vector<int> v(10); (void)v; }
    EXPECT_EQ(test::allocationCount(), before);
    test::AllocationScope scope;
    { std::vector<int> v(10); (void)v; }
    EXPECT_EQ(scope.count(), 1u);
}

}  // namespace
}  // namespace kova
