#include "analysis/SignalSynth.h"
#include "analysis/TrackAnalyzer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kova {
namespace {

// Analyses run on several threads at once (library batches and track loads); FFT plans are
// shared between them, so concurrent runs must give exactly what a lone run gives.
TEST(TrackAnalyzerThreads, concurrentAnalysesMatchALoneRun) {
    const double sr = 22050;
    const SignalSynth::TrackSpec spec{126, 5, KeyMode::minor, 8, SignalSynth::TrackSpec::Style::house, 3, 0.1, 0};
    const auto [left, right] = SignalSynth::track(spec, sr);

    // The threads run first, so they also make the FFT plans concurrently.
    constexpr int kThreads = 4;
    std::vector<AnalysisResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = TrackAnalyzer::analyze(left, right, sr); });
    for (auto& t : threads) t.join();
    const AnalysisResult expected = TrackAnalyzer::analyze(left, right, sr);
    for (const AnalysisResult& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace kova
