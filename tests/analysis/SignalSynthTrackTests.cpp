#include "analysis/SignalSynth.h"
#include "analysis/TrackAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

using Style = SignalSynth::TrackSpec::Style;

struct DemoCase {
    Style style;
    double bpm;
    int tonic;
    KeyMode mode;
    double offset;
};

class DemoTrackAnalysis : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoTrackAnalysis, analysesBackToItsTempoKeyAndDownbeat) {
    const DemoCase c = GetParam();
    const double sr = 44100;
    // Techno's stabs play only roots and fifths; its pad, which carries the third that tells
    // major from minor, enters with the breakdown of the fourth phrase.
    // Ambient's pulse only starts after a four-bar intro of pads, so it needs a longer track too.
    const double seconds = c.style == Style::techno ? 40.0 : (c.style == Style::ambient ? 32.0 : 24.0);
    const SignalSynth::TrackSpec spec{c.bpm, c.tonic, c.mode, seconds, c.style, 42, c.offset, 0.0};
    const auto [left, right] = SignalSynth::track(spec, sr);
    const AnalysisResult r = TrackAnalyzer::analyze(left, right, sr);
    ASSERT_TRUE(r.grid.has_value());
    EXPECT_NEAR(r.grid->bpm, c.bpm, 0.05);
    const double beat = 60.0 / c.bpm;
    const double downbeat = r.grid->firstBeatSeconds + static_cast<double>(r.grid->downbeatIndex) * beat;
    const double bar = 4 * beat;
    double diff = std::fmod(downbeat - c.offset, bar);
    if (diff > bar / 2) diff -= bar;
    if (diff < -bar / 2) diff += bar;
    // The soft ambient pulse swells over a few milliseconds; every other style starts on a sharp kick.
    EXPECT_NEAR(diff, 0.0, c.style == Style::ambient ? 0.025 : 0.003);
    ASSERT_TRUE(r.key.has_value());
    EXPECT_EQ(r.key->tonic, c.tonic);
    EXPECT_EQ(r.key->mode, c.mode);
}

std::vector<DemoCase> demoCases() {
    std::vector<DemoCase> cases;
    // Tempos typical of each style, chosen so that half and double tempo lie outside 72…180 BPM,
    // where the octave choice would be a matter of taste rather than of correctness.
    const double tempos[4][3] = {{120, 124, 128}, {126, 130, 134}, {130, 136, 140}, {95, 100, 105}};
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (KeyMode mode : {KeyMode::major, KeyMode::minor}) {
            const std::size_t i = cases.size();
            cases.push_back({SignalSynth::allStyles[i % 4], tempos[i % 4][(i / 4) % 3], tonic, mode, static_cast<double>(i % 3) * 0.1});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKeyAndStyle, DemoTrackAnalysis, ::testing::ValuesIn(demoCases()),
                         [](const auto& info) {
                             return std::string(SignalSynth::toString(info.param.style)) + "_" +
                                    std::to_string(info.param.tonic) +
                                    (info.param.mode == KeyMode::major ? "major" : "minor");
                         });

}  // namespace
}  // namespace kova
