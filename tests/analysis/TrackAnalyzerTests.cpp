/*
 * Runs the complete track analysis on short synthetic signals and checks the combined result, from
 * duration and loudness to grid, key and waveform. A helper records the progress values beside the
 * result, so a test can tell which stages reported and in what order. Edge cases include input
 * with nothing to analyse, channels of unequal length, silence and a track too short for a grid.
 * Cancellation must end the run with an exception, and progress must stop at the last value
 * reported before it.
 */
#include "analysis/SignalSynth.h"
#include "analysis/TrackAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kova {
namespace {

struct Analysed {
    std::vector<double> progress;
    AnalysisResult result;
};

Analysed analyse(std::span<const float> left, std::span<const float> right, double sr) {
    Analysed run;
    run.result = TrackAnalyzer::analyze(left, right, sr, {}, [&](double p) { run.progress.push_back(p); });
    return run;
}

TEST(TrackAnalyzer, nothingToAnalyseGivesTheEmptyResult) {
    const std::vector<float> empty;
    // One second at 999 Hz and not empty, so in the last three cases only the sample rate can be
    // the reason for the empty result.
    const std::vector<float> second(999, 0.1f);
    struct Case {
        const char* what;
        std::span<const float> left, right;
        double sr;
    } cases[] = {
        {"two empty channels", empty, empty, 44100},
        {"one second at 999 Hz", second, second, 999},
        {"sample rate not a number", second, second, std::nan("")},
        {"infinite sample rate", second, second, INFINITY},
    };
    for (const Case& c : cases) {
        const Analysed run = analyse(c.left, c.right, c.sr);
        // Start and end are reported even when no stage runs, so a caller waiting for 1.0 still
        // gets it.
        EXPECT_EQ(run.progress, (std::vector<double>{0.0, 1.0})) << c.what;
        EXPECT_EQ(run.result, AnalysisResult::empty()) << c.what;
    }
}

TEST(TrackAnalyzer, onlyTheFramesBothChannelsHoldAreAnalysed) {
    std::vector<float> left(10, 0.25f);
    std::vector<float> right(7, 0.25f);
    left[8] = 1.0f;  // beyond the shorter channel
    const Analysed run = analyse(left, right, 44100);
    EXPECT_DOUBLE_EQ(run.result.duration, 7.0 / 44100.0);
    // The shorter channel ends at index 6. Had the sample at index 8 been read, the peak would be
    // 0 dBFS instead of about −12.04.
    EXPECT_NEAR(run.result.peakDBFS, 20 * std::log10(0.25), 1e-6);
}

TEST(TrackAnalyzer, silentTrackHasNoGridKeyOrTransients) {
    const std::vector<float> silence(441000, 0.0f);
    const Analysed run = analyse(silence, std::vector<float>(441000, 0.0f), 44100);
    const AnalysisResult& r = run.result;
    EXPECT_EQ(run.progress, (std::vector<double>{0, 0.15, 0.4, 0.7, 0.8, 1.0}));
    EXPECT_DOUBLE_EQ(r.duration, 10.0);
    // Silence has no finite level in decibels, so floors stand in for it. The gain must then stay
    // 0 and not follow the loudness formula, which would ask for −14 − (−70) = 56 dB.
    EXPECT_EQ(r.integratedLUFS, -70);
    EXPECT_EQ(r.peakDBFS, -120);
    EXPECT_EQ(r.suggestedGainDB, 0);
    EXPECT_FALSE(r.grid);
    EXPECT_FALSE(r.key);
    EXPECT_TRUE(r.transients.empty());
    // 10 seconds at 150 columns per second.
    ASSERT_EQ(r.waveform.count(), 1500u);
    for (const auto* row : {&r.waveform.low, &r.waveform.mid, &r.waveform.high, &r.waveform.peak}) {
        ASSERT_EQ(row->size(), 1500u);
        EXPECT_TRUE(std::all_of(row->begin(), row->end(), [](auto b) { return b == 0; }));
    }
}

TEST(TrackAnalyzer, suggestedGainReachesTheTargetWithoutPushingThePeakAboveMinusOne) {
    const double sr = 44100;
    // Quiet sine: loudness sets the gain. Sparse clicks: the peak limits it.
    const auto quiet = SignalSynth::sine(1000, 3, sr, 0.03);
    const auto clicks = SignalSynth::clickTrack(60, 3, sr, 0.5);
    for (const auto* signal : {&quiet, &clicks}) {
        const AnalysisResult r = TrackAnalyzer::analyze(*signal, *signal, sr);
        ASSERT_GT(r.integratedLUFS, -70);
        EXPECT_DOUBLE_EQ(r.suggestedGainDB, std::min(-1.0 - r.peakDBFS, -14.0 - r.integratedLUFS));
    }
    // A level of 0.03 is about −30.5 dB, so loudness asks for some 16.5 dB, while the peak would
    // allow about 29.5; the smaller value wins.
    EXPECT_NEAR(TrackAnalyzer::analyze(quiet, quiet, sr).suggestedGainDB, -14.0 - (20 * std::log10(0.03) + 0.0), 0.2);
    // A peak of 0.8 is about −1.94 dBFS, which leaves only 0.94 dB before −1.
    EXPECT_NEAR(TrackAnalyzer::analyze(clicks, clicks, sr).suggestedGainDB, -1.0 - 20 * std::log10(0.8), 0.05);
}

TEST(TrackAnalyzer, shortTrackHasNoGridButEverythingElse) {
    const double sr = 44100;
    auto left = SignalSynth::clickTrack(120, 2.5, sr, 0.25);
    const auto tone = SignalSynth::sine(440, 2.5, sr, 0.3);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] += tone[i];
    const AnalysisResult r = TrackAnalyzer::analyze(left, left, sr);
    EXPECT_FALSE(r.grid);
    EXPECT_EQ(r.bpmConfidence, 0);
    EXPECT_EQ(r.tempoStability, 0);
    EXPECT_EQ(r.downbeatConfidence, 0);
    EXPECT_GT(r.integratedLUFS, -70);
    EXPECT_EQ(r.waveform.count(), 375u);
    EXPECT_FALSE(r.transients.empty());
    ASSERT_TRUE(r.key.has_value());
    // Pitch classes count up from C = 0, so the 440 Hz tone, an A, is 9.
    EXPECT_EQ(r.key->tonic, 9);
}

TEST(TrackAnalyzer, sharedStorageIsDualMono) {
    const double sr = 44100;
    const auto tone = SignalSynth::sine(997, 1, sr, 0.5);
    // Equal samples in a second buffer: the two runs differ only in whether the channels share
    // storage.
    const auto copy = tone;
    const AnalysisResult shared = TrackAnalyzer::analyze(tone, tone, sr);
    const AnalysisResult distinct = TrackAnalyzer::analyze(tone, copy, sr);
    EXPECT_NEAR(shared.integratedLUFS, distinct.integratedLUFS, 1e-9);
    EXPECT_EQ(shared.waveform, distinct.waveform);
    EXPECT_EQ(shared.transients, distinct.transients);
}

TEST(TrackAnalyzer, cancellingStopsWithTheCancellationErrorAndNoFurtherProgress) {
    const double sr = 44100;
    const auto music = SignalSynth::clickTrack(120, 6, sr, 0.1);
    {
        std::vector<double> progress;
        EXPECT_THROW(TrackAnalyzer::analyze(music, music, sr, {}, [&](double p) { progress.push_back(p); }, [] { return true; }),
                     AnalysisCancelled);
        // A cancellation already pending must be noticed before even the initial 0.0 is reported.
        EXPECT_TRUE(progress.empty());
    }
    // Each value reported before the final 1.0 gets its turn. The flag flips inside the progress
    // callback, so the analysis has to check it again before its next report; otherwise a later
    // value would end the list.
    for (double stopAfter : {0.0, 0.15, 0.4, 0.7, 0.8}) {
        std::vector<double> progress;
        bool cancel = false;
        EXPECT_THROW(TrackAnalyzer::analyze(music, music, sr, {},
                                            [&](double p) {
                                                progress.push_back(p);
                                                if (p == stopAfter) cancel = true;
                                            },
                                            [&] { return cancel; }),
                     AnalysisCancelled)
            << stopAfter;
        EXPECT_EQ(progress.back(), stopAfter);
    }
}

}  // namespace
}  // namespace kova
