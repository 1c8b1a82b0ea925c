/*
 * Exercises the queue first on one thread, for its capacity, refusal when full, order and
 * allocations, and then between one pushing and one popping thread. Numbered elements make a lost,
 * repeated or reordered one show up as a mismatch with the next expected number.
 */
#include "dsp/SPSCQueue.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace kova {
namespace {

TEST(SPSCQueue, CapacityIsOneLessThanThePowerOfTwoAboveTheMinimum) {
    struct Case { std::int64_t minimum; std::int64_t capacity; };
    // The slot count is a power of two, at least 2, and one slot stays unused: a minimum of 3 fits
    // 4 slots exactly, while 4 needs a fifth and so gets 8, for a capacity of 7.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 3}, {4, 7}, {1024, 2047}, {4096, 8191}};
    for (const auto& c : cases) {
        SPSCQueue<int> q(c.minimum);
        EXPECT_EQ(q.capacity(), c.capacity) << c.minimum;
    }
}

TEST(SPSCQueue, FullRingRefusesAPushAndStaysUnchanged) {
    SPSCQueue<std::int64_t> q(4096);
    for (std::int64_t i = 0; i < 8191; ++i) ASSERT_TRUE(q.push(i)) << i;
    EXPECT_EQ(q.count(), 8191);
    EXPECT_FALSE(q.push(-1));
    EXPECT_EQ(q.count(), 8191);
    // One pop makes room for exactly one more push; the refused element never appears.
    EXPECT_EQ(q.pop(), 0);
    EXPECT_TRUE(q.push(8191));
    EXPECT_FALSE(q.push(-2));
    // 0 has left and 8191 has joined, so a full ring of 8191 elements comes out, without -1 or -2.
    for (std::int64_t i = 1; i <= 8191; ++i) ASSERT_EQ(q.pop(), i);
    EXPECT_FALSE(q.pop().has_value());
}

TEST(SPSCQueue, KeepsOrderAndCountAcrossWrapAround) {
    SPSCQueue<int> q(3);  // 4 slots
    EXPECT_FALSE(q.pop().has_value());
    int next = 0, expected = 0;
    // The batches of 1, 2 and 3 add up to 99 pushes, which take the 4 slots round more than 24
    // times and start batches at different slots.
    for (int round = 0; round < 50; ++round) {
        const int pushes = 1 + round % 3;
        for (int i = 0; i < pushes; ++i) ASSERT_TRUE(q.push(next++));
        EXPECT_EQ(q.count(), pushes);
        for (int i = 0; i < pushes; ++i) ASSERT_EQ(q.pop(), expected++);
        EXPECT_EQ(q.count(), 0);
        EXPECT_FALSE(q.pop().has_value());
    }
    // The rounds above drain each batch fully; these ten fresh queues check the count after
    // partial drains too.
    for (int k = 0; k <= 3; ++k) {
        for (int j = 0; j <= k; ++j) {
            SPSCQueue<int> r(3);
            for (int i = 0; i < k; ++i) r.push(i);
            for (int i = 0; i < j; ++i) r.pop();
            EXPECT_EQ(r.count(), k - j);
        }
    }
}

TEST(SPSCQueue, PushAndPopDoNotAllocate) {
    struct Event { int kind; double value; };
    SPSCQueue<Event> q(16);
    // The scope opens after the queue is built, so storage set up by the constructor is not
    // counted.
    test::AllocationScope scope;
    for (int i = 0; i < 100; ++i) {
        q.push({i, 0.5 * i});
        auto e = q.pop();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, i);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(SPSCQueue, TwoThreadsPassMillionsOfElementsInOrder) {
    constexpr std::int64_t total = 2'000'000;
    SPSCQueue<std::int64_t> q(1024);
    std::thread producer([&] {
        for (std::int64_t i = 0; i < total;) {
            // The number moves on only after a successful push, so an element refused by a full
            // ring is tried again.
            if (q.push(i)) ++i;
            else std::this_thread::yield();
        }
    });
    std::int64_t expected = 0;
    bool inOrder = true;
    while (expected < total) {
        if (auto v = q.pop()) {
            // Once false, the flag stays false, so a single mismatch is remembered to the end.
            inOrder = inOrder && *v == expected;
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    // Joining has to wait until everything is popped: a producer facing a full ring would never
    // finish.
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, total);
    EXPECT_FALSE(q.pop().has_value());
}

}  // namespace
}  // namespace kova
