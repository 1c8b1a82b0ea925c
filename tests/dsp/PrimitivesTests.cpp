#include "dsp/Primitives.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kova {
namespace {

TEST(OnePoleSmoother, StepsAndAdvancesTowardsItsTarget) {
    OnePoleSmoother s(0.0f, 20.0f, 48000.0f);
    const double coeff = std::exp(-1.0 / 960.0);
    EXPECT_NEAR(s.coeff, coeff, 1e-7);
    s.target = 1.0f;
    EXPECT_NEAR(s.next(), 1.0 - coeff, 1e-6);
    EXPECT_NEAR(s.advance(99), 1.0 - std::pow(coeff, 100.0), 1e-5);
    EXPECT_FALSE(s.isSettled());
    s.snap(0.25f);
    EXPECT_TRUE(s.isSettled());
    EXPECT_EQ(s.value, 0.25f);
    // A long smoother in float still lands exactly on its target instead of stalling an ulp short.
    OnePoleSmoother slow(0.8976763f, 20.0f, 22050.0f);
    slow.target = 0.9408355f;
    for (int i = 0; i < 20000; ++i) slow.next();
    EXPECT_EQ(slow.value, 0.9408355f);
    // A time constant below one sample degenerates to one sample.
    EXPECT_NEAR(OnePoleSmoother(0.0f, 0.001f, 48000.0f).coeff, std::exp(-1.0), 1e-7);
}

TEST(LinearRamp, LandsExactlyOnItsTarget) {
    LinearRamp r(0.0f);
    r.set(1.0f, 4);
    EXPECT_TRUE(r.isRamping());
    for (float expected : {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}) EXPECT_EQ(r.next(), expected);
    EXPECT_FALSE(r.isRamping());

    LinearRamp a(0.0f);
    a.set(1.0f, 4);
    EXPECT_EQ(a.advance(10), 1.0f);
    EXPECT_FALSE(a.isRamping());

    // A count that does not divide evenly still ends on the exact target.
    LinearRamp b(0.1f);
    b.set(0.7f, 3);
    EXPECT_EQ(b.advance(2), 0.1f + 2.0f * ((0.7f - 0.1f) / 3.0f));
    EXPECT_EQ(b.next(), 0.7f);

    LinearRamp c(0.3f);
    c.set(-2.0f, 0);
    EXPECT_EQ(c.value, -2.0f);
    EXPECT_FALSE(c.isRamping());
    c.set(5.0f, -3);
    EXPECT_EQ(c.next(), 5.0f);
}

TEST(DelayLine, CapacityIsAPowerOfTwoWithRoomToSpare) {
    struct Case { std::int64_t minimum; std::int64_t capacity; };
    for (const Case& c : {Case{0, 16}, Case{12, 16}, Case{13, 32}, Case{28, 32}, Case{29, 64}, Case{960, 1024}})
        EXPECT_EQ(DelayLine(c.minimum).capacity(), c.capacity) << c.minimum;
}

TEST(DelayLine, IntegerAndFractionalTaps) {
    DelayLine line(12);  // 16 slots
    for (int i = 1; i <= 5; ++i) line.write(static_cast<float>(i));
    // Before writing: a delay of d is the input of d samples ago.
    EXPECT_EQ(line.readDelayInt(1), 5.0f);
    EXPECT_EQ(line.readDelayInt(3), 3.0f);
    EXPECT_EQ(line.readDelayInt(-4), line.readDelayInt(0));    // clamped to 0
    EXPECT_EQ(line.readDelayInt(100), line.readDelayInt(15));  // clamped to capacity - 1
    EXPECT_EQ(line.readDelaySamples(1.5f), 4.5f);               // mean of the two newest
    EXPECT_EQ(line.readDelaySamples(2.25f), 3.75f);                // a quarter from 4 towards 3
    EXPECT_EQ(line.readDelaySamples(100.0f), line.readDelaySamples(13.0f));  // clamped to capacity - 3
    // Below one sample the read interpolates towards the slot about to be written: the oldest.
    EXPECT_EQ(line.readDelaySamples(0.5f), 0.5f * 5.0f);
    EXPECT_EQ(line.readDelaySamples(std::nanf("")), line.readDelaySamples(0.0f));
    line.write(6.0f);
    EXPECT_EQ(line.readDelayInt(1), 6.0f);  // after writing, 1 is the sample just written
    line.reset();
    EXPECT_EQ(line.readDelayInt(1), 0.0f);
}

// The block read gives, bit for bit, what single reads give at the successive write positions:
// around the ring's wrap, on whole and fractional delays, at the clamp, and on a zero of either
// sign next to a larger neighbour (where a careless lerp turns -0 into +0).
TEST(DelayLine, ABlockReadMatchesSingleReadsBitForBit) {
    DelayLine line(60);  // 64 slots
    for (int i = 0; i < 64 + 37; ++i) line.write(i % 7 == 3 ? -0.0f : 0.75f * static_cast<float>((i * 37) % 101) - 30.0f);
    const DelayLine::Cursor c = line.cursor();
    const float delays[] = {2.0f, 2.5f, 3.0f, 7.125f, 17.0f, 33.3f, 60.0f, 60.99f, 61.0f, 61.5f, 90.0f,
                            2.000001f, 44.75f, 5.0f, 6.0f, 9.0f, 10.0f, 11.0f, 12.0f};
    for (int n = 1; n <= static_cast<int>(std::size(delays)); ++n) {
        for (std::int64_t start : {std::int64_t{0}, std::int64_t{50}, std::int64_t{63}, c.writeIndex}) {
            float out[std::size(delays)] = {};
            DelayLine::readInterpolatedRun(c.buffer, c.mask, start, delays, out, n);
            for (int j = 0; j < n; ++j) {
                DelayLine::Cursor at = c;
                at.writeIndex = (start + j) & c.mask;
                const float want = at.readDelaySamples(delays[j]);
                EXPECT_EQ(std::signbit(out[j]), std::signbit(want)) << n << " " << start << " " << j;
                EXPECT_EQ(out[j], want) << n << " " << start << " " << j;
            }
        }
    }
}

TEST(CrossfadeTap, FadesToANewDelayAndHoldsLaterChangesBack) {
    CrossfadeTap tap(10, 270.0);  // floor(270 * 0.03) = 8-sample fade
    EXPECT_EQ(tap.step, 0.125f);
    auto source = [](std::int64_t d) { return d == 10 ? 1.0f : 0.0f; };
    tap.retarget(20);
    EXPECT_EQ(tap.next, 20);
    tap.retarget(30);  // waits while the fade runs
    EXPECT_EQ(tap.next, 20);
    std::vector<float> outs;
    for (int i = 0; i < 14 && (outs.empty() || tap.isFading()); ++i) {
        outs.push_back(tap.read(source));
        tap.advance();
    }
    ASSERT_EQ(outs.size(), 7u);  // the first faded sample is already one step in
    for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i], 1.0f - 0.125f * static_cast<float>(i + 1));
    EXPECT_EQ(tap.current, 20);
    EXPECT_EQ(tap.read(source), 0.0f);
    tap.retarget(30);
    EXPECT_TRUE(tap.isFading());
}

TEST(NoiseGenerator, MatchesTheXorshiftReferenceSequence) {
    // Marsaglia's xorshift32 (13, 17, 5) from state 1, worked out independently.
    const std::int32_t states[] = {270369, 67634689, -1647531835, 307599695, -1896278063};
    NoiseGenerator zero(0), one(1);
    for (std::int32_t s : states) {
        const float expected = static_cast<float>(s) / 2147483648.0f;
        EXPECT_EQ(zero.next(), expected);
        EXPECT_EQ(one.next(), expected);
    }
    NoiseGenerator seeded(0x12345678u);
    EXPECT_EQ(seeded.next(), static_cast<float>(-2020058459) / 2147483648.0f);
    EXPECT_EQ(seeded.next(), static_cast<float>(358294691) / 2147483648.0f);
}

TEST(StereoBiquad, FlushesTinyStatesAfterABlock) {
    StereoBiquad f;
    f.l1 = 1e-21f;
    f.r2 = -5e-21f;
    f.l2 = 0.5f;
    f.process(nullptr, nullptr, 0);
    EXPECT_EQ(f.l1, 0.0f);
    EXPECT_EQ(f.r2, 0.0f);
    EXPECT_EQ(f.l2, 0.5f);
    // Per-sample processing does not flush.
    StereoBiquad g;
    g.c = BiquadCoefficients::lowpass(1000.0f, 0.707f, 48000.0f);
    g.l1 = 1e-21f;
    g.processRight(0.0f);
    EXPECT_EQ(g.l1, 1e-21f);
}

TEST(StereoBiquad, ChannelsKeepTheirOwnState) {
    StereoBiquad f;
    f.c = BiquadCoefficients::lowpass(500.0f, 0.707f, 48000.0f);
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    l[0] = 1.0f;
    f.process(l.data(), r.data(), 64);
    for (float v : r) EXPECT_EQ(v, 0.0f);
    // Transposed direct form II, first two outputs of an impulse: b0, b1 - a1*b0.
    EXPECT_FLOAT_EQ(l[0], f.c.b0);
    EXPECT_FLOAT_EQ(l[1], f.c.b1 - f.c.a1 * f.c.b0);
}

// A sine at the corner frequency through the trapezoidal SVF: |H| is Q for the low- and high-pass
// outputs and 1 for the scaled band output (the analog prototype, prewarped at f0).
TEST(SmoothedSVF, GainAtTheCornerFollowsTheAnalogPrototype) {
    struct Case { SmoothedSVF::Mode mode; float q; float gain; };
    const Case cases[] = {{SmoothedSVF::Mode::lowpass, 0.707f, 0.707f},
                          {SmoothedSVF::Mode::highpass, 2.0f, 2.0f},
                          {SmoothedSVF::Mode::bandpass, 4.0f, 1.0f}};
    for (const auto& c : cases) {
        SmoothedSVF f(c.mode, 48000.0f, 1000.0f, c.q);
        std::vector<float> l(9600), r(9600);
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
        f.process(l.data(), r.data(), static_cast<int>(l.size()));
        float peak = 0.0f;
        for (std::size_t i = 4800; i < l.size(); ++i) peak = std::max(peak, std::fabs(l[i]));
        EXPECT_NEAR(peak, c.gain, 0.01f * c.gain) << static_cast<int>(c.mode);
        // Compared whole but not printed whole: a failure names the mode, not 9600 samples twice.
        EXPECT_TRUE(l == r) << "the channels differ, mode " << static_cast<int>(c.mode);
    }
}

TEST(SmoothedSVF, GlidesInChunksAndRestsWhenSettled) {
    SmoothedSVF f(SmoothedSVF::Mode::lowpass, 48000.0f, 200.0f, 0.707f);
    EXPECT_FLOAT_EQ(f.g, std::tan(std::numbers::pi_v<float> * 200.0f / 48000.0f));
    EXPECT_FLOAT_EQ(f.k, 1.0f / 0.707f);
    f.setTargets(2000.0f, 0.707f);
    std::vector<float> l(32, 0.0f), r(32, 0.0f);
    f.process(l.data(), r.data(), 16);
    // A 16-frame block is one chunk: the smoothers advance 16 frames and g steps linearly onto the
    // chunk target.
    const double c = std::exp(-1.0 / 720.0);
    const double logF = std::log(2000.0) + (std::log(200.0) - std::log(2000.0)) * std::pow(c, 16.0);
    const double g0 = std::tan(std::numbers::pi * 200.0 / 48000.0);
    const double target = std::tan(std::numbers::pi * std::exp(logF) / 48000.0);
    EXPECT_NEAR(f.gTarget, target, 1e-5 * target);
    EXPECT_NEAR(f.g, target, 1e-4 * target);
    EXPECT_NEAR(f.gStep, (target - g0) / 16.0, 1e-4 * (target - g0) / 16.0);
    EXPECT_TRUE(f.moving);
    // Far from the target after one chunk; settled after many.
    EXPECT_LT(f.g, std::tan(std::numbers::pi * 2000.0 / 48000.0) * 0.5);
    for (int i = 0; i < 400; ++i) f.process(l.data(), r.data(), 32);
    EXPECT_FALSE(f.dirty);
    EXPECT_FALSE(f.moving);
    EXPECT_FLOAT_EQ(f.g, std::tan(std::numbers::pi_v<float> * 2000.0f / 48000.0f));
    // Above 0.49 * sampleRate the corner is clamped.
    SmoothedSVF high(SmoothedSVF::Mode::lowpass, 32000.0f, 20000.0f, 0.707f);
    EXPECT_FLOAT_EQ(high.g, std::tan(std::numbers::pi_v<float> * 15680.0f / 32000.0f));
}

TEST(Primitives, ProcessingDoesNotAllocate) {
    SmoothedSVF svf(SmoothedSVF::Mode::bandpass, 48000.0f, 1000.0f, 2.0f);
    StereoBiquad bq;
    bq.c = BiquadCoefficients::peaking(1000.0f, 1.0f, 6.0f, 48000.0f);
    DelayLine line(4800);
    std::vector<float> l(64, 0.25f), r(64, -0.25f);
    test::AllocationScope scope;
    svf.setTargets(3000.0f, 1.0f);
    svf.process(l.data(), r.data(), 64);
    bq.process(l.data(), r.data(), 64);
    for (float v : l) line.write(v);
    (void)line.readDelaySamples(100.5f);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace kova
