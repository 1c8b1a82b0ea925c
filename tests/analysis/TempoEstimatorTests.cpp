#include "analysis/OnsetAnalyzer.h"
#include "analysis/SignalSynth.h"
#include "analysis/TempoEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kova {
namespace {

// Short low clicks: a 60 Hz tone with a little noise under a 5 ms decay.
std::vector<float> lowClicks(double period, double first, double seconds, double sr) {
    std::vector<float> out(static_cast<std::size_t>(seconds * sr), 0.0f);
    SignalSynth::Generator g(7);
    const auto length = static_cast<std::size_t>(0.05 * sr);
    for (double t = first; t < seconds; t += period) {
        const auto start = static_cast<std::size_t>(std::round(t * sr));
        for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
            const double u = static_cast<double>(i) / sr;
            out[start + i] += static_cast<float>(std::exp(-u / 0.005) *
                                                 (0.8 * std::sin(2 * std::numbers::pi * 60 * u) + 0.05 * g.uniform()));
        }
    }
    return out;
}

struct Tracked {
    OnsetFeatures features;
    std::vector<float> detrended;
};

Tracked features(const std::vector<float>& mono, double sr) {
    Tracked t;
    t.features = OnsetAnalyzer::analyze(mono, sr, {});
    t.detrended = OnsetAnalyzer::detrended(t.features.full, t.features.frameRate);
    return t;
}

TEST(TempoEstimator, lowClicksEveryHalfSecondGive120BpmOnTheFirstClick) {
    const double sr = 44100;
    const auto mono = lowClicks(0.5, 0.25, 20, sr);
    const auto t = features(mono, sr);
    const auto e = TempoEstimator::estimate(t.features, t.detrended, 20, {72, 180}, {});
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->grid.bpm, 120.0, 0.01);
    EXPECT_NEAR(e->grid.firstBeatSeconds, 0.25, 0.001);
    EXPECT_GT(e->confidence, 0.9);
    EXPECT_GT(e->stability, 0.95);
}

TEST(TempoEstimator, clicksAt90BpmAreNotDoubled) {
    const double sr = 44100;
    const auto mono = lowClicks(2.0 / 3.0, 0.25, 20, sr);
    const auto t = features(mono, sr);
    const auto e = TempoEstimator::estimate(t.features, t.detrended, 20, {72, 180}, {});
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->grid.bpm, 90.0, 0.01);
}

}  // namespace
}  // namespace kova
