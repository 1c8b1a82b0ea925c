/*
 * Feeds the tempo estimator synthetic signals whose answers are known in advance. Rendered click
 * tracks pass through onset analysis, and the resulting features and detrended full-band envelope
 * go to the estimator with the length in seconds, a BPM range and a check callback. Refinement,
 * folding and interpolated reading are called directly on hand-made envelopes counted in frames,
 * so their expected values can be worked out on paper.
 */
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
    // 50 ms is ten time constants of the decay, so the envelope has dropped to about 0.00005 where
    // the click is cut and the cut leaves no step that could pass for an onset.
    const auto length = static_cast<std::size_t>(0.05 * sr);
    for (double t = first; t < seconds; t += period) {
        // Only the start is rounded to a whole sample; t keeps its fraction, so the error stays
        // within half a sample and never builds up over the track.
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
    // Two thirds of a second per beat is 90 BPM. Its double, 180, sits exactly on the upper limit
    // of the range passed below, while its half, 45, lies outside.
    const auto mono = lowClicks(2.0 / 3.0, 0.25, 20, sr);
    const auto t = features(mono, sr);
    const auto e = TempoEstimator::estimate(t.features, t.detrended, 20, {72, 180}, {});
    ASSERT_TRUE(e.has_value());
    EXPECT_NEAR(e->grid.bpm, 90.0, 0.01);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

TEST(TempoEstimator, tooShortOrSilentSignalsGiveNoEstimate) {
    const double sr = 44100;
    struct Case {
        const char* what;
        std::vector<float> mono;
    } cases[] = {
        {"2.5 seconds of clicks", lowClicks(0.5, 0.25, 2.5, sr)},
        {"silence", std::vector<float>(static_cast<std::size_t>(10 * sr), 0.0f)},
    };
    for (const Case& c : cases) {
        const auto t = features(c.mono, sr);
        EXPECT_FALSE(TempoEstimator::estimate(t.features, t.detrended, static_cast<double>(c.mono.size()) / sr, {72, 180}, {}))
            << c.what;
    }
    const auto t = features(lowClicks(0.5, 0.25, 10, sr), sr);
    // One frame shorter than the envelope the analysis produced: the mismatch alone must lead to
    // no estimate, since the signal itself is long enough and has clear clicks.
    const std::vector<float> wrongLength(t.detrended.size() - 1, 1.0f);
    EXPECT_FALSE(TempoEstimator::estimate(t.features, wrongLength, 10, {72, 180}, {}));
}

TEST(TempoEstimator, checkErrorPassesThrough) {
    const double sr = 44100;
    const auto t = features(lowClicks(0.5, 0.25, 8, sr), sr);
    struct Stop {};
    EXPECT_THROW(TempoEstimator::estimate(t.features, t.detrended, 8, {72, 180}, [] { throw Stop{}; }), Stop);
}

TEST(TempoEstimator, refinementFindsTheTempoBetweenScanSteps) {
    // A pulse train at 123.37 BPM sampled at 100 frames per second, refined from 123.25.
    const double fr = 100;
    const double period = 60 * fr / 123.37;
    std::vector<float> env(6000, 0.0f);
    // Pulses fall on whole frames, at 0, 48, 97, 145 and so on for a period of about 48.63, so
    // single gaps are uneven and only the long train reveals the tempo. The starting value is 0.12
    // BPM off, six times the tolerance.
    for (double t = 0; t < 6000; t += period) env[static_cast<std::size_t>(t)] = 1.0f;
    EXPECT_NEAR(TempoEstimator::refine(env, fr, 123.25), 123.37, 0.02);
}

TEST(TempoEstimator, foldPeakFindsThePhaseOfAPulseTrain) {
    std::vector<float> env(1000, 0.0f);
    for (std::size_t i = 13; i < env.size(); i += 50) env[i] = 1.0f;
    const auto fold = TempoEstimator::foldPeak(env, 50);
    EXPECT_NEAR(fold.phase, 13.0, 0.01);
    EXPECT_NEAR(fold.mean, 1.0, 1e-9);  // one unit per period
    // A period as short as 1.5 frames and an empty envelope both yield a mean of zero.
    EXPECT_EQ(TempoEstimator::foldPeak(env, 1.5).mean, 0.0);
    EXPECT_EQ(TempoEstimator::foldPeak({}, 50).mean, 0.0);
}

TEST(TempoEstimator, interpolatedReadingClampsToTheEnds) {
    const std::vector<float> a{1, 3, 7};
    EXPECT_EQ(TempoEstimator::interpolated({}, 1.0), 0.0f);
    EXPECT_EQ(TempoEstimator::interpolated(a, -2.0), 1.0f);
    // Halfway between 1 and 3 is 2, and a quarter of the way from 3 to 7 is 4. These values are
    // exact in binary, so plain equality is enough.
    EXPECT_EQ(TempoEstimator::interpolated(a, 0.5), 2.0f);
    EXPECT_EQ(TempoEstimator::interpolated(a, 1.25), 4.0f);
    EXPECT_EQ(TempoEstimator::interpolated(a, 9.0), 7.0f);
}

}  // namespace
}  // namespace kova
