/*
 * Checks AudioRing, a stereo float ring, first on one thread with exact indices and then with a
 * producer and a consumer running at once. A write takes a whole chunk or nothing, while a read
 * returns as many frames as there are, so the producer retries and the consumer works from the
 * returned count.
 */
#include "engine/AudioRing.h"

#include <gtest/gtest.h>

#include "support/HangLimit.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kova {
namespace {

// Sizes are rounded up: 384000 lies between 262144 and 524288 and gets the larger.
TEST(AudioRing, capacityIsAPowerOfTwoOfAtLeast1024) {
    struct Case { std::int64_t asked, capacity; };
    for (const Case c : {Case{0, 1024}, Case{1024, 1024}, Case{1025, 2048}, Case{384000, 524288},
                         Case{524288, 524288}}) {
        EXPECT_EQ(AudioRing(c.asked).capacity(), c.capacity) << c.asked;
    }
}

TEST(AudioRing, writesWholeChunksAcrossTheWrapOrNothing) {
    AudioRing ring(1024);
    std::vector<float> l(1000), r(1000), outL(1000), outR(1000);
    for (int i = 0; i < 1000; ++i) {
        l[static_cast<std::size_t>(i)] = float(i);
        r[static_cast<std::size_t>(i)] = -float(i);
    }
    ASSERT_TRUE(ring.write(l.data(), r.data(), 1000));
    EXPECT_FALSE(ring.write(l.data(), r.data(), 25));  // 24 frames free
    EXPECT_EQ(ring.available(), 1000);
    EXPECT_EQ(ring.read(outL.data(), outR.data(), 900), 900);
    // The 500 frames fill slots 1000 to 1023 and then 0 to 475.
    ASSERT_TRUE(ring.write(l.data(), r.data(), 500));  // wraps at slot 1024
    // Only 600 frames are there: 100 left from the first write, values 900 to 999, then the 500
    // new ones starting again at 0.
    EXPECT_EQ(ring.read(outL.data(), outR.data(), 1000), 600);
    EXPECT_EQ(outL[0], 900.0f);
    EXPECT_EQ(outL[99], 999.0f);
    EXPECT_EQ(outL[100], 0.0f);
    EXPECT_EQ(outR[599], -499.0f);
    // Both indices count frames since the start and do not wrap at the capacity of 1024.
    EXPECT_EQ(ring.writeIndex(), 1500);
    EXPECT_EQ(ring.readIndex(), 1500);
    ASSERT_TRUE(ring.write(l.data(), r.data(), 10));
    ring.discard();
    EXPECT_EQ(ring.available(), 0);
}

TEST(AudioRing, streamsEveryFrameInOrderBetweenTwoThreads) {
    AudioRing ring(1024);
    // A multiple of 64 (6250 chunks), so the producer ends exactly on the total.
    constexpr std::int64_t total = 400000;
    std::atomic<bool> failed{false};
    // A ring that lost or held back frames would leave the reader waiting for them for good: the
    // hang limit ends both sides.
    const auto deadline = std::chrono::steady_clock::now() + test::hangLimit();
    std::atomic<bool> gaveUp{false};
    std::thread producer([&] {
        float l[64], r[64];
        for (std::int64_t w = 0; w < total && !gaveUp;) {
            for (int i = 0; i < 64; ++i) {
                // Values below 65536 are exact in a float, so the reader can compare with !=.
                l[i] = float((w + i) % 65536);
                r[i] = -l[i];
            }
            if (ring.write(l, r, 64)) {
                w += 64;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::int64_t next = 0;
    // 300 is no multiple of 64, so reads cut across the written chunks.
    std::vector<float> l(300), r(300);
    while (next < total) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Without this the producer could spin on a full ring and join() would hang.
            gaveUp = true;
            break;
        }
        const std::int64_t n = ring.read(l.data(), r.data(), 300);
        for (std::int64_t i = 0; i < n; ++i, ++next) {
            if (l[static_cast<std::size_t>(i)] != float(next % 65536) || r[static_cast<std::size_t>(i)] != -float(next % 65536)) {
                failed = true;
            }
        }
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(next, total) << "frames never came";
    EXPECT_FALSE(failed.load());
}

}  // namespace
}  // namespace kova
