/*
 * Checks the synthesised signals that the analysis code is measured against: tones, noise, click
 * tracks, sweeps, cached instrument tones and drum sounds. Expected values come from the sample
 * rate or from repeating the generator's arithmetic, and results are compared by peak level, by
 * length or by single samples. Click tracks are tested hardest, because tempo and offset decide
 * how many beats are stepped through, and no pair of them may keep that loop running.
 */
#include "analysis/SignalSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/FreezeGuard.h"

namespace kova {
namespace {

// An empty vector also gives 0, so a peak of zero alone does not prove that a signal has the asked
// length.
float peakOf(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

TEST(SignalSynth, testSignalsShorterThanOneSampleAreEmpty) {
    // Half a sample's duration leaves no whole sample.
    EXPECT_TRUE(SignalSynth::sine(440, 0.5 / 44100, 44100, 1).empty());
    EXPECT_TRUE(SignalSynth::whiteNoise(0, 44100, 1, 1).empty());
    EXPECT_TRUE(SignalSynth::pinkNoise(-1, 44100, 1, 1).empty());
    EXPECT_TRUE(SignalSynth::clickTrack(120, 0, 44100, 0).empty());
    EXPECT_TRUE(SignalSynth::sweep(20, 2000, 0, 44100).empty());
    EXPECT_EQ(SignalSynth::sine(440, 1, 1000, 1).size(), 1000u);
}

TEST(SignalSynth, whiteNoiseIsSeededSplitMix) {
    const auto a = SignalSynth::whiteNoise(0.1, 44100, 1, 99);
    EXPECT_EQ(a, SignalSynth::whiteNoise(0.1, 44100, 1, 99));
    EXPECT_NE(a, SignalSynth::whiteNoise(0.1, 44100, 1, 100));
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float x) { return x >= -1.0f && x < 1.0f; }));

    // The first draw mixes seed + 2 × the golden-ratio increment.
    std::uint64_t z = 99 + 2 * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 24 bits divided by 2^23 run from 0 to just under 2, so subtracting 1 gives the
    // half-open range checked above. A float holds 24 bits exactly.
    EXPECT_EQ(a[0], static_cast<float>(z >> 40) / 8388608.0f - 1.0f);
}

TEST(SignalSynth, pinkNoisePeaksAtItsAmplitude) {
    // Amplitude is the peak actually reached here, not just a bound as for white noise.
    for (double amplitude : {0.25, 1.0}) EXPECT_FLOAT_EQ(peakOf(SignalSynth::pinkNoise(1, 44100, amplitude, 3)), static_cast<float>(amplitude));
}

TEST(SignalSynth, clickTrackPlacesAClickOnEveryBeatFromTheOffset) {
    const double sr = 44100;
    const auto track = SignalSynth::clickTrack(120, 2, sr, 0.25);
    const auto click = SignalSynth::clickSample(sr);
    // 0.015 * 44100 = 661.5, cut to 661.
    ASSERT_EQ(click.size(), 661u);  // 15 ms
    for (double t : {0.25, 0.75, 1.25, 1.75}) {
        const auto at = static_cast<std::size_t>(std::round(t * sr));
        EXPECT_EQ(track[at], click[0]) << t;
        // Beats are 22050 samples apart and a click lasts 661, so the sample before each beat must
        // be silent.
        EXPECT_EQ(track[at - 1], 0.0f) << t;
    }
    EXPECT_EQ(peakOf(std::vector<float>(track.begin(), track.begin() + 11025)), 0.0f);
    EXPECT_EQ(peakOf(SignalSynth::clickTrack(0, 1, sr, 0)), 0.0f);
    // A negative offset skips the beats before the start.
    const auto early = SignalSynth::clickTrack(120, 1, sr, -0.25);
    // Beats fall at -0.25 s and 0.25 s; the first one inside the track is at sample 11025.
    EXPECT_EQ(early[static_cast<std::size_t>(0.25 * sr)], click[0]);
    EXPECT_EQ(early[0], 0.0f);
}

// A tempo no grid holds, or an offset no beat can start from, gives silence at once instead of
// counting beats that never reach the end of the buffer; the range's own ends still click.
TEST(SignalSynth, clickTrackEndsForEveryTempoAndOffset) {
    const test::FreezeGuard guard("a click track at a tempo or offset out of every range");
    const double sr = 8000;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double bpm, offset; bool clicks; };
    // The upper tempo bound excludes 1000 itself, while 999.99 still clicks. At 1e308 a beat is
    // too short to move the time forward; at 1e-310 its length overflows to infinity. At 1 BPM
    // only the beat at zero fits. The last case skips beats until one lands at 0.25 s.
    const Case cases[] = {
        {inf, 0, false},       {1e308, 0, false},      {std::numeric_limits<double>::max(), 0, false},
        {1000, 0, false},      {1e-310, 0, false},     {0x1p-1074, 0, false},
        {std::numeric_limits<double>::quiet_NaN(), 0, false}, {-120, 0, false},
        {120, -inf, false},    {120, inf, false},      {120, std::numeric_limits<double>::quiet_NaN(), false},
        {120, 1e300, false},   {999.99, 0, true},      {1, 0, true},
        {120, -1e6 - 0.25, true},
    };
    for (const Case& c : cases) {
        const auto track = SignalSynth::clickTrack(c.bpm, 1, sr, c.offset);
        ASSERT_EQ(track.size(), 8000u) << c.bpm << " " << c.offset;
        EXPECT_EQ(peakOf(track) > 0, c.clicks) << c.bpm << " " << c.offset;
    }
    // So far before the start that one beat no longer moves the time: where the beats land is
    // rounding, but the track ends.
    for (const double offset : {-1e300, -1e17}) EXPECT_EQ(SignalSynth::clickTrack(120, 1, sr, offset).size(), 8000u);
    // A beat exactly on the start after a long run of skipped ones is kept.
    const auto late = SignalSynth::clickTrack(120, 1, sr, -1e6);
    // Two million half-second beats are skipped first. Multiples of 0.5 are exact in binary, so
    // the next one lands on 0 without drift, and the one after on sample 4000.
    EXPECT_EQ(late[0], SignalSynth::clickSample(sr)[0]);
    EXPECT_EQ(late[4000], SignalSynth::clickSample(sr)[0]);
}

TEST(SignalSynth, sweepIsSilentWithoutPositiveBounds) {
    EXPECT_EQ(peakOf(SignalSynth::sweep(0, 2000, 1, 44100)), 0.0f);
    // A bound that is not positive silences the sweep but keeps its length.
    EXPECT_EQ(SignalSynth::sweep(100, -1, 1, 44100).size(), 44100u);
    EXPECT_NEAR(peakOf(SignalSynth::sweep(100, 2000, 1, 44100)), 0.5f, 1e-3f);
}

TEST(SignalSynth, tonesAboveTheBandAreSilentAndCachedByKey) {
    EXPECT_EQ(peakOf(SignalSynth::ToneCache::render(1000, {1, 0.5}, 20000, 44100, 0, 0, 0)), 0.0f);
    SignalSynth::ToneCache cache(44100);
    const auto& a = cache.tone(SignalSynth::ToneCache::Kind::pluck, 69, 0, 4410);
    const auto& b = cache.tone(SignalSynth::ToneCache::Kind::pluck, 69, 0, 4410);
    // The same address shows that the second call returned the stored tone instead of rendering it
    // again.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(cache.cache.size(), 1u);
    cache.tone(SignalSynth::ToneCache::Kind::pluck, 69, 5, 4410);
    EXPECT_EQ(cache.cache.size(), 2u);
    // a is read after another tone was inserted, so the cache must keep earlier references valid
    // as it grows.
    EXPECT_EQ(a.size(), 4410u);
    EXPECT_EQ(a[0], 0.0f);  // the attack starts from silence
}

TEST(SignalSynth, everyDrumEndsInExactSilence) {
    SignalSynth::Generator g(5);
    const SignalSynth::DrumKit kit(44100, g);
    for (const auto* drum : {&kit.kick, &kit.snare, &kit.clap, &kit.closedHat, &kit.openHat, &kit.crash, &kit.softPulse}) {
        ASSERT_FALSE(drum->empty());
        // A last sample other than zero would leave a step, heard as a click, where the drum
        // stops.
        EXPECT_EQ(drum->back(), 0.0f);
        EXPECT_GT(peakOf(*drum), 0.05f);
    }
    // 0.3 s for the kick and 1.6 s for the crash, at 44100 samples per second.
    EXPECT_EQ(kit.kick.size(), 13230u);
    EXPECT_EQ(kit.crash.size(), 70560u);
}

}  // namespace
}  // namespace kova
