#include "analysis/SignalSynth.h"
#include "analysis/TrackAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/FreezeGuard.h"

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

SignalSynth::TrackSpec spec(Style style, double seconds, std::uint64_t seed = 1, double offset = 0, double swing = 0) {
    return SignalSynth::TrackSpec{120, 0, KeyMode::minor, seconds, style, seed, offset, swing};
}

float trackPeakOf(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

TEST(DemoTrack, renderingIsDeterministicAndNormalised) {
    const double sr = 22050;
    for (Style style : SignalSynth::allStyles) {
        const auto a = SignalSynth::track(spec(style, 6), sr);
        EXPECT_EQ(a, SignalSynth::track(spec(style, 6), sr));
        EXPECT_EQ(a.first.size(), 132300u);
        EXPECT_EQ(a.second.size(), 132300u);
        EXPECT_FLOAT_EQ(std::max(trackPeakOf(a.first), trackPeakOf(a.second)), 0.891f);
    }
}

TEST(DemoTrack, seedChangesTheDrumNoiseOnly) {
    const double sr = 11025;
    EXPECT_NE(SignalSynth::track(spec(Style::house, 4, 1), sr), SignalSynth::track(spec(Style::house, 4, 2), sr));
    // An ambient intro (the first 4 of 9 bars) holds only pads, no drums: up to the overall
    // normalisation, two seeds render it identically.
    const auto a = SignalSynth::track(spec(Style::ambient, 18, 1), sr);
    const auto b = SignalSynth::track(spec(Style::ambient, 18, 2), sr);
    const auto introEnd = static_cast<std::size_t>(8 * sr);
    const float ratio = a.first[introEnd / 2] / b.first[introEnd / 2];
    for (std::size_t i = 0; i < introEnd; i += 101) EXPECT_NEAR(a.first[i], b.first[i] * ratio, 1e-5f) << i;
    float laterDifference = 0;
    for (std::size_t i = introEnd; i < a.first.size(); ++i) laterDifference = std::max(laterDifference, std::fabs(a.first[i] - b.first[i] * ratio));
    EXPECT_GT(laterDifference, 1e-3f);  // the hats of the groove
}

// A tempo no grid holds, or a start that is not a time, is silence of the asked length at once:
// its bar count would not fit any counter (or never be reached).
TEST(DemoTrack, emptyOrTempolessSpecsGiveSilence) {
    const test::FreezeGuard guard("a demo track at a tempo or offset out of every range");
    EXPECT_TRUE(SignalSynth::track(spec(Style::house, 0), 44100).first.empty());
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double bpm, offset; };
    for (const Case c : {Case{0, 0}, Case{inf, 0}, Case{1e308, 0}, Case{1000, 0}, Case{1e-310, 0},
                         Case{0x1p-1074, 0}, Case{nan, 0}, Case{120, inf}, Case{120, nan}}) {
        auto hostile = spec(Style::house, 1, 1, c.offset);
        hostile.bpm = c.bpm;
        const auto silent = SignalSynth::track(hostile, 8000);
        EXPECT_EQ(silent.first.size(), 8000u) << c.bpm << " " << c.offset;
        EXPECT_EQ(trackPeakOf(silent.first) + trackPeakOf(silent.second), 0.0f) << c.bpm << " " << c.offset;
    }
}

TEST(DemoTrack, sectionsFollowThePhraseCount) {
    using enum SignalSynth::Section;
    struct Case {
        long phrases;
        std::vector<SignalSynth::Section> expected;  // section of the first bar of each phrase
    } cases[] = {
        {2, {groove, groove}},
        {3, {intro, groove, groove}},
        {4, {intro, groove, breakdown, drop}},
        {5, {intro, groove, breakdown, drop, outro}},
        {10, {intro, groove, groove, groove, groove, breakdown, drop, drop, drop, outro}},
    };
    for (const Case& c : cases)
        for (long p = 0; p < c.phrases; ++p) EXPECT_EQ(SignalSynth::section(p * 8 + 7, 8, c.phrases), c.expected[static_cast<std::size_t>(p)]) << c.phrases << " " << p;
}

TEST(DemoTrack, firstKickLandsOnTheOffset) {
    const double sr = 22050;
    for (double offset : {0.5, -0.3}) {
        const auto t = SignalSynth::track(spec(Style::house, 2, 1, offset), sr);
        const auto first = static_cast<std::size_t>(std::find_if(t.first.begin(), t.first.end(), [](float x) { return x != 0.0f; }) - t.first.begin());
        EXPECT_EQ(first, offset > 0 ? static_cast<std::size_t>(std::round(offset * sr)) : 0u) << offset;
    }
}

TEST(DemoTrack, swingDelaysOnlyOddSteps) {
    const double sr = 22050;
    // Techno's hats play every step, swung: with swing the odd steps move, the even ones stay.
    const auto straight = SignalSynth::track(spec(Style::techno, 2, 1, 0, 0), sr);
    const auto swung = SignalSynth::track(spec(Style::techno, 2, 1, 0, 0.5), sr);
    const auto step = static_cast<std::size_t>(0.125 * sr);
    // Before the first odd step the two renderings agree up to the normalisation factor.
    const float ratio = straight.second[200] / swung.second[200];
    for (std::size_t i = 1; i < step; i += 97) EXPECT_NEAR(straight.second[i], swung.second[i] * ratio, 1e-5f) << i;
    EXPECT_NE(straight.second[step + 10], swung.second[step + 10] * ratio);
}

class DemoTrackAnalysis : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoTrackAnalysis, analysesBackToItsTempoKeyAndDownbeat) {
    const DemoCase c = GetParam();
    const double sr = 44100;
    // Techno's stabs play only roots and fifths; its pad, which carries the third that tells
    // major from minor, enters with the breakdown of the fourth phrase.
    // Ambient's pulse only starts after a four-bar intro of pads, so it needs a longer track too.
    const double seconds = c.style == Style::techno ? 30.0 : (c.style == Style::ambient ? 32.0 : 24.0);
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
