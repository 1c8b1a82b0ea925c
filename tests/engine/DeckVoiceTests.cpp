#include "engine/DeckVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/EngineTestAudio.h"
#include "engine/TrackBuffer.h"

namespace kova {
namespace {

struct Out {
    std::vector<float> l, r;
};

Out run(DeckVoice& v, std::int64_t n, std::int64_t block = 64) {
    Out o{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (std::int64_t i = 0; i < n; i += block) {
        const std::int64_t len = std::min(block, n - i);
        v.render(o.l.data() + i, o.r.data() + i, len);
    }
    return o;
}

float largestStep(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float m = 0;
    for (std::size_t i = from + 1; i < to && i < x.size(); ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}


// Playback speed in track frames per output frame: the least-squares slope of the playhead
// sampled every block over n frames. Under key lock each cut may sit up to the stretcher's
// tolerance away from its nominal place; the slope over many cuts averages that out.
double measuredSpeed(DeckVoice& v, std::int64_t n, std::vector<float>* out = nullptr) {
    const std::int64_t block = 256;
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int k = 0;
    for (std::int64_t i = 0; i < n; i += block, ++k) {
        v.render(l.data(), r.data(), block);
        if (out) out->insert(out->end(), l.begin(), l.end());
        const double x = double(i + block), y = v.playhead();
        sx += x; sy += y; sxx += x * x; sxy += x * y;
    }
    return (k * sxy - sx * sy) / (k * sxx - sx * sx);
}

std::unique_ptr<TrackBuffer> dcTrack(std::int64_t frames, double rate, float level = 0.5f) {
    return test::makeTrack(frames, rate, [=](int, std::int64_t) { return level; });
}

// The largest sample-to-sample change of a 4 ms smoothstep fade of `level` at 48 kHz.
constexpr float fadeStepBound(float level) { return level * 1.5f / 192.0f * 1.01f; }

TEST(DeckVoice, trackAtAnotherRateAdvancesByTheRateRatio) {
    auto track = test::rampTrack(100000, 48000);
    DeckVoice v(44100);
    v.setTrack(track.get());
    v.play();
    const Out o = run(v, 44100);
    EXPECT_NEAR(v.playhead(), 48000.0, 1e-6);
    // The output reads the ramp at the converted positions: frame i sounds sample i * 48/44.1.
    for (std::size_t i : {100u, 1000u, 30000u}) EXPECT_NEAR(o.l[i], double(i) * 48000 / 44100, 1e-2 * double(i) / 1000 + 0.05);
}

TEST(DeckVoice, forwardEndStopsFadesAndRestartsFromZero) {
    auto track = dcTrack(1000, 48000);
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.seek(900);
    v.play();
    const Out o = run(v, 400);
    EXPECT_FALSE(v.playing);
    EXPECT_TRUE(v.reachedEnd);
    EXPECT_EQ(v.playhead(), 1000.0);
    // Frames 0-99 play the track; the next 4 ms fade 0.5 to silence without a jump.
    EXPECT_FLOAT_EQ(o.l[99], 0.5f);
    EXPECT_LE(largestStep(o.l, 99, 400), fadeStepBound(0.5f));
    EXPECT_GT(o.l[150], 0.0f);
    EXPECT_EQ(o.l[100 + 193], 0.0f);
    v.play();
    EXPECT_EQ(v.playhead(), 0.0);
    EXPECT_TRUE(v.playing);
}

TEST(DeckVoice, reverseRunsBackToFrameZeroAndStartsFromTheEnd) {
    auto track = test::rampTrack(1000, 48000);
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.seek(1000);  // at the end: a reversed voice plays backwards from here
    v.reverse = true;
    v.play();
    const Out o = run(v, 64);
    EXPECT_NEAR(v.playhead(), 1000.0 - 64, 1e-9);
    EXPECT_NEAR(o.l[10], 990.0f, 1e-3f);
    run(v, 1000);
    EXPECT_FALSE(v.playing);
    EXPECT_TRUE(v.reachedEnd);
    EXPECT_EQ(v.playhead(), 0.0);
}

TEST(DeckVoice, forwardLoopWrapsWithADeclick) {
    auto track = test::rampTrack(20000, 48000);
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.loopStart = 1000;
    v.loopEnd = 5000;
    v.loopActive = true;
    v.targetRate = 1.5;
    v.play();
    // 1.5 frames per sample: position 4999.5 steps to 5001 and wraps to 1000 + (5001 - 5000).
    const Out o = run(v, 3333);
    EXPECT_NEAR(v.playhead(), 4999.5, 1e-9);
    const Out o2 = run(v, 1);
    EXPECT_NEAR(v.playhead(), 1001.0, 1e-9);
    (void)o;
    // The sample after the wrap repeats the last one and the 4000-frame drop fades over 4 ms.
    const Out after = run(v, 400);
    EXPECT_FLOAT_EQ(after.l[0], o2.l[0]);
    EXPECT_LE(largestStep(after.l, 0, 400), fadeStepBound(4000.0f) + 1.5f);
    EXPECT_NEAR(after.l[399], 1001.0 + 1.5 * 399, 0.01);
}

TEST(DeckVoice, brakeStopsAfterItsDurationWithAFloorOf20ms) {
    struct Case { double seconds; std::int64_t samples; };
    for (const Case c : {Case{1.0, 48000}, Case{0.0, 960}, Case{0.5, 24000}}) {
        auto track = dcTrack(200000, 48000);
        DeckVoice v(48000);
        v.setTrack(track.get());
        v.play();
        run(v, 100);
        v.brake(c.seconds);
        std::int64_t n = 0;
        float buf[2];
        while (v.playing && n < 100000) {
            v.render(buf, buf + 1, 1);
            ++n;
        }
        EXPECT_NEAR(double(n), double(c.samples), 2.0) << c.seconds;
        EXPECT_TRUE(v.brakeFinished);
        EXPECT_EQ(v.brakeFactor, 1.0);
    }
}

TEST(DeckVoice, seekAndStopJumpsAreHiddenByTheDeclick) {
    auto track = test::makeTrack(96000, 48000, [](int, std::int64_t i) { return i < 48000 ? 0.8f : -0.8f; });
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.play();
    Out a = run(v, 1000);
    v.seek(60000);  // from +0.8 to -0.8
    Out b = run(v, 400);
    EXPECT_FLOAT_EQ(b.l[0], a.l.back());
    EXPECT_LE(std::fabs(b.l[0] - a.l.back()), 1e-6f);
    EXPECT_LE(largestStep(b.l, 0, 400), fadeStepBound(1.6f));
    EXPECT_FLOAT_EQ(b.l[399], -0.8f);
    v.pause();
    Out c = run(v, 400);
    EXPECT_FLOAT_EQ(c.l[0], -0.8f);
    EXPECT_LE(largestStep(c.l, 0, 400), fadeStepBound(0.8f));
    EXPECT_EQ(c.l[399], 0.0f);
    EXPECT_NEAR(v.playhead(), 60400.0, 1e-9);  // the position at which the audio stopped
}

TEST(DeckVoice, rateGlidesButPlayJumpsToTheTarget) {
    auto track = test::rampTrack(100000, 48000);
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.targetRate = 1.5;
    v.play();
    EXPECT_EQ(v.rate, 1.5);
    run(v, 10);
    EXPECT_NEAR(v.playhead(), 15.0, 1e-9);
    v.targetRate = 0.5;
    run(v, 192);  // one 4 ms time constant: 63 % of the way
    EXPECT_NEAR(v.rate, 1.5 - (1 - std::exp(-1.0)), 0.01);
    run(v, 192 * 6);
    EXPECT_NEAR(v.rate, 0.5, 0.005);
}

TEST(DeckVoice, unloadingFadesTheLastSampleToSilence) {
    auto track = dcTrack(10000, 48000, 0.6f);
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.play();
    run(v, 100);
    EXPECT_EQ(v.setTrack(nullptr), track.get());
    const Out o = run(v, 300);
    EXPECT_FLOAT_EQ(o.l[0], 0.6f);
    EXPECT_LE(largestStep(o.l, 0, 300), fadeStepBound(0.6f));
    EXPECT_EQ(o.l[193], 0.0f);
    EXPECT_EQ(o.l[299], 0.0f);
    EXPECT_FALSE(v.hasTrack());
}

// Key lock: the tempo follows the rate while a 440 Hz tone stays at 440 Hz.
TEST(DeckVoice, keyLockKeepsThePitchWhileTheTempoChanges) {
    auto track = test::makeTrack(48000 * 6, 48000, test::sine(440, 440, 48000));
    for (double rate : {0.84, 0.92, 1.08, 1.16}) {
        DeckVoice v(48000);
        v.setTrack(track.get());
        v.keylock = true;
        v.targetRate = rate;
        v.play();
        run(v, 4800, 256);
        const Out o = run(v, 32768, 256);
        EXPECT_TRUE(v.stretching);
        EXPECT_NEAR(test::dominantFrequency(o.l.data(), o.l.size(), 48000), 440.0, 1.0) << rate;
        EXPECT_NEAR(measuredSpeed(v, 96000), rate, rate * 0.005) << rate;
    }
}

TEST(DeckVoice, keyShiftMovesThePitchByItsRatio) {
    auto track = test::makeTrack(48000 * 4, 48000, test::sine(440, 440, 48000));
    struct Case { double ratio; double hz; };
    for (const Case c : {Case{2.0, 880.0}, Case{0.5, 220.0}}) {
        DeckVoice v(48000);
        v.setTrack(track.get());
        v.keylock = true;
        v.pitchRatio = c.ratio;
        v.play();
        run(v, 4800, 256);
        const Out o = run(v, 32768, 256);
        EXPECT_NEAR(test::dominantFrequency(o.l.data(), o.l.size(), 48000), c.hz, c.hz * 0.002) << c.ratio;
        EXPECT_NEAR(measuredSpeed(v, 96000), 1.0, 0.005) << c.ratio;  // tempo unchanged
    }
}

TEST(DeckVoice, reversingUnderKeyLockSwitchesToDirectAtTheAudiblePosition) {
    auto track = test::makeTrack(48000 * 4, 48000, test::sine(440, 440, 48000));
    DeckVoice v(48000);
    v.setTrack(track.get());
    v.keylock = true;
    v.targetRate = 1.1;
    v.play();
    const Out a = run(v, 10000);
    const double audible = v.playhead();
    EXPECT_NEAR(audible, 11000.0, double(v.stretcher.tolerance));
    v.reverse = true;
    const Out b = run(v, 400);
    EXPECT_FALSE(v.stretching);
    EXPECT_NEAR(v.playhead(), audible - 400 * 1.1, 1e-6);
    EXPECT_FLOAT_EQ(b.l[0], a.l.back());
    // A 440 Hz sine at 0.5 moves at most 0.5 * 2 pi * 440 * 1.1 / 48000 per sample, plus the fade.
    EXPECT_LE(largestStep(b.l, 0, 400), 0.5f * 2 * 3.1416f * 440 * 1.1f / 48000 + fadeStepBound(1.0f));
}

// A high-rate file slowed down the other way round by the engine, sped up and shifted an octave
// without key lock: one output frame steps over several FIFO frames. The FIFO must stay within
// its storage (the sanitizer build checks every access) and the voice keep playing.
TEST(DeckVoice, largeFifoStepsStayInsideTheFifo) {
    struct Case { double trackRate, engineRate, rate, pitch; bool keylock; };
    for (const Case c : {Case{96000, 48000, 1.5, 2.0, false}, Case{192000, 44100, 4.0, 4.0, false},
                         Case{96000, 48000, 4.0, 4.0, true}}) {
        auto track = test::makeTrack(static_cast<std::int64_t>(c.trackRate * 4), c.trackRate,
                                     test::sine(440, 440, c.trackRate));
        DeckVoice v(c.engineRate);
        v.setTrack(track.get());
        v.keylock = c.keylock;
        v.targetRate = c.rate;
        v.pitchRatio = c.pitch;
        v.play();
        float l[256], r[256];
        for (int k = 0; k < 100 && v.playing; ++k) {
            v.render(l, r, 256);
            ASSERT_GE(v.fifoCount, 0);
            ASSERT_LE(v.fifoCount, v.fifoCapacity);
            for (float x : l) ASSERT_TRUE(std::isfinite(x));
        }
        EXPECT_TRUE(v.stretching);
        EXPECT_GT(v.playhead(), 0.0);
    }
}

}  // namespace
}  // namespace kova
