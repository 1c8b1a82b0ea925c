/*
 * Checks how beats are placed once a tempo is known: fine alignment of period and anchor, choice
 * of the downbeat, and the contrast and stability measures. The inputs are synthetic pulse trains
 * with known beat positions, so the expected answers can be worked out by hand. Input that is too
 * short or featureless must give no alignment or a zero score.
 */
#include "analysis/TempoEstimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

// A fine rise envelope with a unit rise at every beat.
std::vector<float> riseAt(double beat, double anchor, double seconds, double rate) {
    // Times are cut down to a frame index: at 2000 frames per second a beat at 0.1 s lands in
    // frame 200. The bounds check below covers a last beat that rounds up to the end.
    std::vector<float> rise(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (double t = anchor; t < seconds; t += beat) {
        const auto i = static_cast<std::size_t>(t * rate);
        if (i < rise.size()) rise[i] = 1.0f;
    }
    return rise;
}

TEST(BeatAlignment, needsFourBeatsAndARiseEnvelopeLongerThanItsWindow) {
    const double rate = 2000;
    const auto rise = riseAt(0.5, 0.1, 2.0, rate);
    EXPECT_FALSE(TempoEstimator::alignFine(rise, rate, 0.5, 0.1, 1.4));  // beats at 0.1, 0.6, 1.1
    EXPECT_TRUE(TempoEstimator::alignFine(rise, rate, 0.5, 0.1, 1.8));   // and 1.6
    const std::vector<float> tiny(81, 1.0f);                              // 2w + 1 values
    EXPECT_FALSE(TempoEstimator::alignFine(tiny, rate, 0.5, 0.1, 10));
}

// The start anchor is 7.5 ms early, which is 15 frames. The pulse at 0.2525 s fills frame 505,
// whose centre lies 0.00025 s later. Adding 100, a multiple of the beat, keeps the fmod argument
// positive without changing the phase.
TEST(BeatAlignment, movesAnOffGridAnchorOntoTheBeats) {
    const double rate = 2000;
    const auto rise = riseAt(0.5, 0.2525, 20, rate);
    const auto a = TempoEstimator::alignFine(rise, rate, 0.5, 0.245, 20);
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->beat, 0.5, 1e-4);
    EXPECT_NEAR(std::fmod(a->anchor - 0.2525 + 100.0, 0.5), 0.00025, 0.0006);  // centre of the fine frame
}

TEST(BeatAlignment, flatRiseGivesNoAlignment) {
    const std::vector<float> flat(40000, 1.0f);
    EXPECT_FALSE(TempoEstimator::alignFine(flat, 2000, 0.5, 0.1, 20));
}

// Beats are 50 frames, or 0.5 s, apart. Full band and spectrum stay constant, so only the low band
// carries the accent: phase 2 puts 4.0 at frames 100, 300 and so on. A phase of -1 matches no
// beat.
OnsetFeatures beatFeatures(int beats, int accentPhase) {
    OnsetFeatures f;
    f.frameRate = 100;
    f.latency = 0;
    f.bandCount = 3;
    const std::size_t frames = static_cast<std::size_t>(beats * 50 + 50);
    f.full.assign(frames, 0.0f);
    f.low.assign(frames, 0.0f);
    f.bandSpectrum.assign(frames * 3, 1.0f);
    for (int b = 0; b < beats; ++b) f.low[static_cast<std::size_t>(b * 50)] = b % 4 == accentPhase ? 4.0f : 1.0f;
    return f;
}

TEST(BeatAlignment, downbeatIsTheAccentedBeatOfTheBar) {
    const auto d = TempoEstimator::downbeat(beatFeatures(32, 2), 0.0, 0.5, 16.0);
    EXPECT_EQ(d.index, 2);
    EXPECT_GT(d.confidence, 0.5);

    // 3.9 s holds seven whole beats, one short of two bars, so the accent is ignored and the
    // fallback of index 0 without confidence comes back.
    const auto seven = TempoEstimator::downbeat(beatFeatures(32, 2), 0.0, 0.5, 3.9);
    EXPECT_EQ(seven.index, 0);
    EXPECT_EQ(seven.confidence, 0.0);

    const auto even = TempoEstimator::downbeat(beatFeatures(32, -1), 0.0, 0.5, 16.0);  // every beat alike
    EXPECT_EQ(even.index, 0);
    EXPECT_EQ(even.confidence, 0.0);
}

TEST(BeatAlignment, contrastOfAConstantSequenceIsZero) {
    const std::vector<double> constant(16, 3.0);
    EXPECT_EQ(TempoEstimator::contrast(constant), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(TempoEstimator::contrast({}), (std::array<double, 4>{0, 0, 0, 0}));
    // Phase 0 averages 1 and the other three 0, so it alone stands out, and phases 1 and 2 must
    // score alike.
    const std::vector<double> accented{1, 0, 0, 0, 1, 0, 0, 0};
    const auto c = TempoEstimator::contrast(accented);
    EXPECT_GT(c[0], 0);
    EXPECT_LT(c[1], 0);
    EXPECT_DOUBLE_EQ(c[1], c[2]);
}

TEST(BeatAlignment, stabilityRatesHowSteadyThePeriodIs) {
    const double fr = 100;
    std::vector<float> steady(6000, 0.0f);
    for (std::size_t i = 0; i < steady.size(); i += 50) steady[i] = 1.0f;
    EXPECT_NEAR(TempoEstimator::stability(steady, fr, 50), 1.0, 1e-9);
    // The same pulses judged against a period 3 % off score about a quarter.
    EXPECT_NEAR(TempoEstimator::stability(steady, fr, 51.5), 0.25, 0.1);
    // Shorter than eight periods: nothing to rate.
    EXPECT_EQ(TempoEstimator::stability(std::vector<float>(399, 1.0f), fr, 50), 0.0);
    // Silence has no energy to compare with, and must rate 0 rather than NaN.
    EXPECT_EQ(TempoEstimator::stability(std::vector<float>(6000, 0.0f), fr, 50), 0.0);
}

}  // namespace
}  // namespace kova
