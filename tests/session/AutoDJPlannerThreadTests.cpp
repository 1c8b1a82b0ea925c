#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "session/AutoDJPlanner.h"

using namespace kova;

// Tempos so far out that every step is costed one by one make an ordering that would run for
// seconds: set while it runs, the token must end it at its next look, with nothing.
TEST(AutoDJPlanner, aCancelledOrderingStopsWithNothing) {
    std::vector<AutoDJCandidate> queue;
    for (int i = 0; i < 30000; ++i) queue.push_back({i + 1, 1e-150 * (1 + i * 1e-6), std::string("8A")});
    std::atomic<bool> cancelled{false};
    std::atomic<bool> started{false};
    std::optional<std::vector<AutoDJCandidate>> result{std::vector<AutoDJCandidate>{}};
    std::thread ordering([&] {
        started = true;
        result = AutoDJPlanner::order(queue, AutoDJSettings(), cancelled);
    });
    while (!started) std::this_thread::yield();
    cancelled = true;
    ordering.join();
    EXPECT_EQ(result, std::nullopt);

    // A token that stays clear changes nothing.
    std::atomic<bool> clear{false};
    const std::vector<AutoDJCandidate> few(queue.begin(), queue.begin() + 50);
    EXPECT_EQ(AutoDJPlanner::order(few, AutoDJSettings(), clear), AutoDJPlanner::orderByFullScan(few, AutoDJSettings()));
}
