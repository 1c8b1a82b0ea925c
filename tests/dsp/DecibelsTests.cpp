/*
 * Pins the level conversions and per-sample helpers at their limits, then checks the allocation
 * counter itself. The counter is shown to count on a thread only while an AllocationScope is alive
 * there, and to cover the C allocator as well as operator new.
 */
#include "dsp/Decibels.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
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

// clampf lets NaN through, so it cannot stand in for guardSample, which turns NaN into 0 and
// limits to +-32. The tiny 1e-40 must come out unchanged, not flushed to zero.
TEST(Decibels, SampleRulesClampGuardAndSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(clampf(5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(clampf(-5.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_TRUE(std::isnan(clampf(nan, 0.0f, 1.0f)));

    struct Case { float in; float out; };
    for (const Case& c : {Case{nan, 0.0f}, Case{inf, 32.0f}, Case{-inf, -32.0f}, Case{33.0f, 32.0f},
                          Case{-1e6f, -32.0f}, Case{32.0f, 32.0f}, Case{-0.25f, -0.25f}, Case{1e-40f, 1e-40f}})
        EXPECT_EQ(guardSample(c.in), c.out) << c.in;

    // x (x^2 + 27) / (9 x^2 + 27): slope 1 at 0, exactly +-1 from +-3 on.
    EXPECT_EQ(softClip(3.0f), 1.0f);
    // At 3 the formula gives 3 * 36 / 108 = 1. Beyond that it would grow again, roughly as x / 9,
    // so larger inputs have to be held at +-1.
    EXPECT_EQ(softClip(-7.0f), -1.0f);
    EXPECT_FLOAT_EQ(softClip(1.0f), 28.0f / 36.0f);
    EXPECT_FLOAT_EQ(softClip(-2.0f), -2.0f * 31.0f / 63.0f);
    EXPECT_NEAR(softClip(1e-3f) / 1e-3f, 1.0f, 1e-5f);
    EXPECT_NEAR(softClip(2.9999f), 1.0f, 1e-6f);
}

TEST(AllocationCounter, SeesAllocationsOnlyOnArmedThreads) {
    // No scope exists yet, so the vector's allocation must leave the count alone. The same vector
    // is repeated below once the scope has armed the thread.
    std::size_t before = test::allocationCount();
    { std::vector<int> v(10); (void)v; }
    EXPECT_EQ(test::allocationCount(), before);
    test::AllocationScope scope;
    { std::vector<int> v(10); (void)v; }
    EXPECT_EQ(scope.count(), 2u) << "one new, one delete";
}

// The C allocator is watched as closely as operator new: taking memory and giving it back are
// both counted. The pointers pass through a volatile so the compiler cannot drop a pair.
TEST(AllocationCounter, SeesTheCAllocatorFamily) {
    struct Case {
        const char* name;
        std::function<void*()> take;
        std::size_t counted;  // by take() alone
    };
    const std::vector<Case> cases = {
        {"malloc", [] { return std::malloc(24); }, 1},
        {"calloc", [] { return std::calloc(3, 8); }, 1},
        {"realloc", [] { return std::realloc(nullptr, 24); }, 1},
        {"aligned_alloc", [] { return std::aligned_alloc(64, 128); }, 1},
        {"posix_memalign", [] {
             void* p = nullptr;
             return posix_memalign(&p, 64, 128) == 0 ? p : nullptr;
         }, 1},
    };
    for (const Case& c : cases) {
        // Declared outside the scope so the checks can read it after counting has ended.
        void* volatile p = nullptr;
        std::size_t taken = 0, total = 0;
        {
            // The scope closes before the EXPECT lines, and the counts are copied out first, so
            // nothing the test framework allocates can be mixed in.
            test::AllocationScope scope;
            p = c.take();
            taken = scope.count();
            std::free(p);
            total = scope.count();
        }
        EXPECT_NE(p, nullptr) << c.name;
        EXPECT_EQ(taken, c.counted) << c.name;
        EXPECT_EQ(total, c.counted + 1) << c.name << " then free";
    }
    // The scopes in the loop have ended, so this also shows that arming does not outlast them.
    std::size_t before = test::allocationCount();
    void* volatile unarmed = std::malloc(8);
    std::free(unarmed);
    EXPECT_EQ(test::allocationCount(), before) << "an unarmed thread is not counted";
}

}  // namespace
}  // namespace kova
