/*
 * Checks the path from samples to a key. chroma folds a signal into twelve pitch classes and
 * reports a tuning offset in cents; estimate then names the tonic and mode whose harmonic template
 * fits those twelve values best. The sine tests run chroma on synthesised tones, while the
 * template tests build the twelve values by hand, so a failure there cannot come from the spectral
 * stage. Both functions return an empty result when the input holds nothing tonal.
 */
#include "analysis/KeyEstimator.h"
#include "analysis/SignalSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kova {
namespace {

std::size_t strongest(const std::array<double, 12>& v) {
    return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

TEST(KeyEstimator, pureAIsPitchClassNineAtStandardTuning) {
    const auto c = KeyEstimator::chroma(SignalSynth::sine(440, 3, 44100, 0.5), 44100, {});
    ASSERT_TRUE(c);
    EXPECT_EQ(strongest(c->values), 9u);
    EXPECT_EQ(c->tuningCents, 0);
    const auto key = KeyEstimator::estimate(c->values);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->tonic, 9);
}

TEST(KeyEstimator, detunedToneIsFoldedBackByTheTuningOffset) {
    // 30 cents is 30/1200 of an octave, so the tone sits near 447.7 Hz. It must still count as
    // class 9, with the shift reported in tuningCents.
    const auto c = KeyEstimator::chroma(SignalSynth::sine(440 * std::pow(2.0, 30.0 / 1200), 3, 48000, 0.5), 48000, {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tuningCents, 30);
    EXPECT_EQ(strongest(c->values), 9u);
}

TEST(KeyEstimator, noChromaWithoutTonalMaterial) {
    EXPECT_FALSE(KeyEstimator::chroma({}, 44100, {}));
    EXPECT_FALSE(KeyEstimator::chroma(std::vector<float>(50, 0.3f), 44100, {}));
    EXPECT_FALSE(KeyEstimator::chroma(std::vector<float>(44100, 0.0f), 44100, {}));
}

TEST(KeyEstimator, harmonicTemplateSpreadsEachToneOverItsHarmonics) {
    std::array<double, 12> unit{};
    unit[0] = 1;
    const auto t = KeyEstimator::harmonicTemplate(unit);
    // Harmonic h weighs 0.45^(h-1). Harmonics 1, 2 and 4 share the tone's own class, 3 and 6 fall
    // seven semitones up (0.45^2 + 0.45^5), and 5 falls four up (0.45^4). Harmonic 8 would add to
    // class 0, so the sum also pins where the series stops.
    EXPECT_DOUBLE_EQ(t[0], 1 + 0.45 + 0.091125);
    EXPECT_DOUBLE_EQ(t[7], 0.2025 + 0.0184528125);
    EXPECT_DOUBLE_EQ(t[4], 0.04100625);
    EXPECT_EQ(t[1], 0.0);
}

TEST(KeyEstimator, templateOfAKeyEstimatesThatKey) {
    const auto major = KeyEstimator::harmonicTemplate(KeyEstimator::kMajorProfile);
    const auto minor = KeyEstimator::harmonicTemplate(KeyEstimator::kMinorProfile);
    EXPECT_NEAR(KeyEstimator::correlation(major, major, 0), 1.0, 1e-12);
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (const auto& [templ, mode] : {std::pair{major, KeyMode::major}, std::pair{minor, KeyMode::minor}}) {
            std::array<double, 12> chroma{};
            // Index i is the interval above the tonic: for tonic 9 the fifth, i = 7, goes to class
            // 16 % 12 = 4.
            for (int i = 0; i < 12; ++i) chroma[static_cast<std::size_t>((i + tonic) % 12)] = templ[static_cast<std::size_t>(i)];
            const auto k = KeyEstimator::estimate(chroma);
            ASSERT_TRUE(k);
            EXPECT_EQ(k->tonic, tonic);
            EXPECT_EQ(k->mode, mode);
            double second = -1;
            for (int s = 0; s < 12; ++s)
                for (const auto* other : {&major, &minor}) {
                    const double r = KeyEstimator::correlation(chroma, *other, s);
                    // The template the chroma was built from correlates at 1 up to rounding; the
                    // margin leaves it out, so second ends as the best rival.
                    if (r < 1.0 - 1e-9) second = std::max(second, r);
                }
            // Confidence is the lead over that rival, full from 0.15 on: a rival at 0.94 gives
            // 0.06 / 0.15 = 0.4.
            EXPECT_NEAR(k->confidence, std::min((1.0 - second) / 0.15, 1.0), 1e-9);
        }
    }
}

TEST(KeyEstimator, flatChromaHasNoKeyAndTiesGoToTheFirstListed) {
    std::array<double, 12> flat;
    flat.fill(1.0);
    // Equal values look the same from each tonic, so no rotation can be preferred.
    EXPECT_FALSE(KeyEstimator::estimate(flat));

    // A chroma that repeats every tritone correlates exactly alike with tonics t and t + 6:
    // the lower tonic, listed first, wins.
    std::array<double, 12> tritones{};
    tritones[0] = 1;
    tritones[6] = 1;
    tritones[2] = 0.5;
    tritones[8] = 0.5;
    const auto k = KeyEstimator::estimate(tritones);
    ASSERT_TRUE(k);
    EXPECT_LT(k->tonic, 6);
}

TEST(KeyEstimator, checkErrorPassesThrough) {
    struct Stop {};
    EXPECT_THROW(KeyEstimator::chroma(SignalSynth::sine(440, 1, 44100, 0.5), 44100, [] { throw Stop{}; }), Stop);
}

}  // namespace
}  // namespace kova
