// Ordering an Auto DJ queue of 1,000 tracks (about 500,000 step costs): the Auto DJ screen
// previews the order as the queue changes. Goal: under 20 ms.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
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
    state.counters["costs"] = double(candidates.size() * (candidates.size() - 1) / 2);
}
BENCHMARK(orderQueue)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kova
