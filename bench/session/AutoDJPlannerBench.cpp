// Ordering an Auto DJ queue: the Auto DJ screen previews the order as the queue and the settings
// change, and the session orders the queue again when Auto DJ starts. Goals: 1,000 tracks under
// 20 ms, 30,000 under 100 ms, 100,000 under 1 s. The full scan (every pair costed) is measured
// beside it; a superseded ordering must end within a few milliseconds of its token being set.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session/AutoDJPlanner.h"

namespace kova {
namespace {

std::vector<AutoDJCandidate> queue(std::size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> tempo(70, 175);
    std::uniform_int_distribution<int> number(1, 12);
    std::vector<AutoDJCandidate> out;
    for (std::size_t i = 0; i < count; ++i) {
        AutoDJCandidate c{static_cast<std::int64_t>(i + 1), tempo(random),
                          std::to_string(number(random)) + (random() % 2 ? "A" : "B")};
        if (i % 17 == 0) c.bpm.reset();      // a few tracks not analysed yet
        if (i % 23 == 0) c.camelot.reset();
        out.push_back(std::move(c));
    }
    return out;
}

void orderQueue(benchmark::State& state) {
    const auto candidates = queue(static_cast<std::size_t>(state.range(0)));
    const AutoDJSettings settings;
    for (auto _ : state) benchmark::DoNotOptimize(AutoDJPlanner::order(candidates, settings));
    state.counters["tracks"] = double(candidates.size());
}
BENCHMARK(orderQueue)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

void orderQueueByFullScan(benchmark::State& state) {
    const auto candidates = queue(static_cast<std::size_t>(state.range(0)));
    const AutoDJSettings settings;
    for (auto _ : state) benchmark::DoNotOptimize(AutoDJPlanner::orderByFullScan(candidates, settings));
    state.counters["costs"] = double(candidates.size() * (candidates.size() - 1) / 2);
}
BENCHMARK(orderQueueByFullScan)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(orderQueueByFullScan)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// From setting the token of a running ordering to its return. The queue's tempos are so far out
// that every step is costed against the whole pool: the slowest ordering there is.
void cancelRunningOrder(benchmark::State& state) {
    std::vector<AutoDJCandidate> candidates;
    for (int i = 0; i < 30000; ++i) candidates.push_back({i + 1, 1e-150 * (1 + i * 1e-6), std::string("8A")});
    for (auto _ : state) {
        std::atomic<bool> cancelled{false};
        std::thread ordering([&] { benchmark::DoNotOptimize(AutoDJPlanner::order(candidates, AutoDJSettings(), cancelled)); });
        // Let it get well under way first.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        const auto set = std::chrono::steady_clock::now();
        cancelled = true;
        ordering.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - set).count());
    }
}
BENCHMARK(cancelRunningOrder)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kova
