/*
 * Checks how samples become onset times. analyze produces envelopes at a coarse frame rate and one
 * at a much finer rate; detrended subtracts a moving mean from a coarse envelope; transients picks
 * the peaks of that curve and places each one using the fine envelope. The peak-picking tests skip
 * analyze and pass a hand-made curve, so the expected times follow directly from frame indices.
 */
#include "analysis/OnsetAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kova {
namespace {

bool allZero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

TEST(OnsetAnalyzer, frameGeometryFollowsTheSampleRate) {
    const auto f = OnsetAnalyzer::analyze(std::vector<float>(44100, 0.0f), 44100, {});
    // The hop is 10 ms, 441 samples here: one second holds 100 hops plus the frame at zero, hence
    // 101 frames.
    EXPECT_DOUBLE_EQ(f.frameRate, 44100.0 / 441);
    EXPECT_DOUBLE_EQ(f.latency, 1024 * 0.25 / 44100);
    EXPECT_EQ(f.bandCount, 21);
    EXPECT_DOUBLE_EQ(f.fineRate, 44100.0 / 22);
    EXPECT_EQ(f.full.size(), 101u);
    EXPECT_EQ(f.bandSpectrum.size(), 101u * 21);
    // Only whole fine frames count: 44100 / 22 = 2004.5 gives 2004.
    EXPECT_EQ(f.fineRise.size(), 2004u);
    for (const auto* v : {&f.full, &f.low, &f.mid, &f.high, &f.bandSpectrum, &f.fineRise}) EXPECT_TRUE(allZero(*v));
    EXPECT_TRUE(OnsetAnalyzer::transients(f, OnsetAnalyzer::detrended(f.full, f.frameRate), 4096).empty());

    const auto g = OnsetAnalyzer::analyze(std::vector<float>(22050, 0.0f), 22050, {});
    EXPECT_DOUBLE_EQ(g.frameRate, 22050.0 / 221);  // 220.5 rounds up
    // Half the rate goes with half the samples, so the latency in seconds equals the one at 44.1
    // kHz.
    EXPECT_DOUBLE_EQ(g.latency, 512 * 0.25 / 22050);
}

TEST(OnsetAnalyzer, singleClickIsOneTransientAtTheFineFrameHoldingIt) {
    const double sr = 44100;
    std::vector<float> x(88200, 0.0f);
    x[22050] = 1.0f;
    const auto f = OnsetAnalyzer::analyze(x, sr, {});
    const auto d = OnsetAnalyzer::detrended(f.full, f.frameRate);
    const auto peak = std::max_element(f.full.begin(), f.full.end()) - f.full.begin();
    // 22050 / 441 = 50, so the coarse peak is on the click's own frame.
    EXPECT_EQ(peak, 50);
    const auto t = OnsetAnalyzer::transients(f, d, 4096);
    ASSERT_EQ(t.size(), 1u);
    // 22050 / 22 = 1002.3 puts the click in fine frame 1002; the reported time is that frame's
    // middle.
    EXPECT_NEAR(t[0], (1002 + 0.5) / f.fineRate, 1e-6);
}

// Features whose fine envelope is empty, so transients fall back to the frame time.
OnsetFeatures coarse() {
    OnsetFeatures f;
    f.frameRate = 100;
    f.latency = 0;
    f.fineRate = 2000;
    return f;
}

TEST(OnsetAnalyzer, transientsKeepTheStrongerOfClosePeaks) {
    // With 100 frames per second and no latency, frame 2 reads as 0.02 s. Peaks three frames apart
    // compete and a tie keeps the earlier one; at four frames both stay.
    struct Case {
        const char* what;
        std::vector<float> detrended;
        std::vector<float> times;
    } cases[] = {
        {"single peak", {0, 1, 0}, {0.01f}},
        {"three frames apart, later weaker", {0, 0, 5, 0, 0, 4, 0, 0, 0, 0}, {0.02f}},
        {"three frames apart, later stronger", {0, 0, 4, 0, 0, 5, 0, 0, 0, 0}, {0.05f}},
        {"three frames apart, equal", {0, 0, 5, 0, 0, 5, 0, 0, 0, 0}, {0.02f}},
        {"four frames apart", {0, 0, 5, 0, 0, 0, 4, 0, 0, 0}, {0.02f, 0.06f}},
        {"too short", {0, 1}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(OnsetAnalyzer::transients(coarse(), c.detrended, 4096), c.times) << c.what;
}

TEST(OnsetAnalyzer, limitKeepsTheStrongestInTimeOrder) {
    // Peaks five frames apart are too far from each other to compete, so the limit alone decides
    // which are dropped.
    std::vector<float> d(5000 * 5 + 2, 0.0f);
    // 7919 shares no factor with 5000, so the strengths are 1 to 5000 in shuffled order without
    // ties.
    for (std::size_t i = 0; i < 5000; ++i) d[1 + 5 * i] = 1.0f + static_cast<float>((i * 7919) % 5000);
    const auto t = OnsetAnalyzer::transients(coarse(), d, 4096);
    ASSERT_EQ(t.size(), 4096u);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    // The 904 weakest (strengths 1 … 904) are the ones dropped.
    for (float time : t) {
        // Inverts time = (1 + 5 * i) / 100; rounding absorbs the float error.
        const auto i = static_cast<std::size_t>(std::lround((time * 100 - 1) / 5));
        EXPECT_GT(d[1 + 5 * i], 904.0f);
    }
}

TEST(OnsetAnalyzer, detrendingRemovesTheOneSecondMean) {
    EXPECT_TRUE(OnsetAnalyzer::detrended({}, 100).empty());
    const std::vector<float> flat(300, 2.0f);
    EXPECT_TRUE(allZero(OnsetAnalyzer::detrended(flat, 100)));
    std::vector<float> spike(300, 1.0f);
    spike[150] = 102.0f;
    const auto d = OnsetAnalyzer::detrended(spike, 100);
    // The window holds 100 ones and the spike: its mean is 202 / 101 = 2, leaving 102 - 2 = 100.
    EXPECT_NEAR(d[150], 101.0f - 101.0f / 101.0f, 1e-4);  // window of 101 frames
    // The neighbour's mean is also 2, and 1 - 2 is negative, so the result is clamped to zero.
    EXPECT_EQ(d[149], 0.0f);
}

}  // namespace
}  // namespace kova
