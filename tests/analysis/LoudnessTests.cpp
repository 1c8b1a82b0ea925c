#include "analysis/Loudness.h"
#include "analysis/SignalSynth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

Loudness::Measurement measure(const std::vector<float>& l, const std::vector<float>& r, double sr) {
    return Loudness::measure(l, r, sr, {});
}

// A 1 kHz sine whose level is given as its peak in dBFS, as the EBU test signals are. One period
// is 48 samples at 48 kHz, so the signal is one period repeated.
std::vector<float> sineAt(double dbfs, double seconds, double sr) {
    const auto period = SignalSynth::sine(1000, 48.0 / sr, sr, std::pow(10.0, dbfs / 20.0));
    std::vector<float> out(static_cast<std::size_t>(seconds * sr));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = period[i % period.size()];
    return out;
}

std::vector<float> sequence(std::initializer_list<std::pair<double, double>> parts, double sr) {
    std::vector<float> out;
    for (const auto& [dbfs, seconds] : parts) {
        const auto piece = sineAt(dbfs, seconds, sr);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

TEST(Loudness, kWeightingAt48kHzMatchesTheTablePrintedInTheStandard) {
    // ITU-R BS.1770-4, tables 1 and 2.
    const double expected[10] = {1.53512485958697,  -2.69169618940638, 1.19839281085285,  -1.69065929318241,
                                 0.73248077421585,  1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    const auto k = Loudness::kWeighting(48000);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(k[static_cast<std::size_t>(i)], expected[i], 1e-10) << i;
}

TEST(Loudness, fullScaleSineMeasuresByChannelCount) {
    const double sr = 48000;
    const auto sine = SignalSynth::sine(997, 2, sr, 1.0);
    const auto half = SignalSynth::sine(997, 2, sr, 0.5);
    const std::vector<float> silence(sine.size(), 0.0f);
    EXPECT_NEAR(measure(sine, silence, sr).integratedLUFS, -3.01, 0.02);
    EXPECT_NEAR(measure(sine, std::vector<float>(sine), sr).integratedLUFS, 0.0, 0.02);
    EXPECT_NEAR(measure(sine, sine, sr).integratedLUFS, 0.0, 0.02);  // dual mono counts twice
    EXPECT_NEAR(measure(half, half, sr).integratedLUFS, -6.02, 0.02);
    EXPECT_NEAR(measure(sine, silence, sr).peakDBFS, 0.0, 0.001);
}

// EBU Tech 3341, minimum requirements, cases 1–5: stereo 1 kHz sines at 48 kHz, levels given as
// peak dBFS per channel, each to be measured within ±0.1 LU of the loudness the standard expects.
struct EbuCase {
    const char* name;
    std::vector<std::pair<double, double>> parts;  // (dBFS, seconds)
    double expected;
};

class EbuTech3341 : public ::testing::TestWithParam<EbuCase> {};

TEST_P(EbuTech3341, integratedLoudnessWithinATenthOfALoudnessUnit) {
    const double sr = 48000;
    std::vector<float> left;
    for (const auto& [dbfs, seconds] : GetParam().parts) {
        const auto piece = sineAt(dbfs, seconds, sr);
        left.insert(left.end(), piece.begin(), piece.end());
    }
    const std::vector<float> right = left;
    EXPECT_NEAR(measure(left, right, sr).integratedLUFS, GetParam().expected, 0.1);
}

INSTANTIATE_TEST_SUITE_P(MinimumRequirements, EbuTech3341,
                         ::testing::Values(EbuCase{"case1", {{-23, 20}}, -23.0},
                                           EbuCase{"case2", {{-33, 20}}, -33.0},
                                           EbuCase{"case3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
                                           EbuCase{"case4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
                                           EbuCase{"case5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loudness, silenceAndNothingMeasureTheFloor) {
    const std::vector<float> silence(48000, 0.0f);
    const std::vector<float> none;
    for (const auto* s : {&silence, &none}) {
        const auto m = measure(*s, *s, 48000);
        EXPECT_EQ(m.integratedLUFS, -70.0);
        EXPECT_EQ(m.peakDBFS, -120.0);
    }
}

TEST(Loudness, signalsShorterThanOneGatingBlockAreMeasuredUngated) {
    const double sr = 44100;
    // 300 ms is three sub-blocks: no gating block exists, yet a stationary sine reads as it
    // does over a long stretch.
    const auto shortSine = SignalSynth::sine(1000, 0.3, sr, 0.25);
    const auto longSine = SignalSynth::sine(1000, 3, sr, 0.25);
    EXPECT_NEAR(measure(shortSine, shortSine, sr).integratedLUFS, measure(longSine, longSine, sr).integratedLUFS, 0.1);

    const std::vector<float> one{0.5f};
    const auto m = measure(one, one, sr);
    EXPECT_NEAR(m.peakDBFS, -6.0206, 1e-3);
    EXPECT_GT(m.integratedLUFS, -70.0);
}

TEST(Loudness, relativeGateDropsPassagesFarBelowTheMean) {
    const double sr = 48000;
    // Loud passages at about −10 LUFS and quiet ones at about −40: the quiet ones fall below the
    // relative gate, so the result is the loud passages' loudness.
    const auto mixed = sequence({{-10, 5}, {-40, 5}, {-10, 5}, {-40, 5}}, sr);
    const auto loudOnly = sineAt(-10, 10, sr);
    EXPECT_NEAR(measure(mixed, std::vector<float>(mixed), sr).integratedLUFS,
                measure(loudOnly, std::vector<float>(loudOnly), sr).integratedLUFS, 0.2);
}

TEST(Loudness, checkIsCalledAndItsErrorPassesThrough) {
    const auto sine = sineAt(-20, 10, 48000);
    int calls = 0;
    Loudness::measure(sine, sine, 48000, [&] { ++calls; });
    EXPECT_EQ(calls, 2);  // sub-blocks 0 and 64 of 100
    struct Stop {};
    EXPECT_THROW(Loudness::measure(sine, sine, 48000, [] { throw Stop{}; }), Stop);
}

}  // namespace
}  // namespace kova
