/*
 * Pins down the behaviour EffectUnit gives to every effect: the wet-gain ramp, the bypass,
 * parameter and mix checks, transport and block limits. ProbeUnit overrides the hooks with
 * counters and writes a constant as its wet signal, so a test can read the gain straight from the
 * output and see which hook a render reached. Counters add up over a whole test, so the expected
 * numbers depend on the order of the calls before them.
 */
#include "dsp/EffectUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kova {
namespace {

// A unit whose wet signal is a constant, with every hook counted.
class ProbeUnit final : public EffectUnit {
public:
    // The delay kind decides the catalog entry behind the unit, so the literal defaults and ranges
    // in these tests (mix 0.25, three parameters, 0.5 for the first) follow that entry and must
    // change with it.
    explicit ProbeUnit(double sampleRate, float wet = 1.0f) : EffectUnit(EffectKind::delay, sampleRate), wet_(wet) {}

    int processed = 0, observed = 0, changed = 0, enabling = 0, fadedOut = 0;
    int lastChanged = -1;
    int lastFrames = -1;

protected:
    void processWet(float* left, float* right, int frames) noexcept override {
        ++processed;
        lastFrames = frames;
        // The input is overwritten without being read, so whatever dry signal shows up in the
        // output was mixed in by the base class.
        for (int i = 0; i < frames; ++i) left[i] = right[i] = wet_;
    }
    void parameterChanged(int index) noexcept override {
        ++changed;
        lastChanged = index;
    }
    void observeBypassed(const float*, const float*, int frames) noexcept override {
        ++observed;
        lastFrames = frames;
    }
    void willEnable() noexcept override { ++enabling; }
    void didFadeOut() noexcept override { ++fadedOut; }

private:
    float wet_;
};

TEST(EffectUnit, ANewUnitIsSilentAndLeavesItsInputUntouched) {
    ProbeUnit u(48000);
    EXPECT_FALSE(u.enabled());
    EXPECT_FALSE(u.isActive());
    EXPECT_EQ(u.wetGain(), 0.0f);
    EXPECT_EQ(u.mix(), 0.25f);
    EXPECT_EQ(u.bpm(), 120.0f);
    EXPECT_EQ(u.beatPosition(), 0.0);
    EXPECT_EQ(u.kind(), EffectKind::delay);
    ASSERT_EQ(u.parameterCount(), 3);
    EXPECT_EQ(u.value(0), 0.5f);
    std::vector<float> l(64, 0.3f), r(64, -0.3f);
    u.render(l.data(), r.data(), 64);
    EXPECT_EQ(u.observed, 1);
    EXPECT_EQ(u.processed, 0);
    EXPECT_EQ(l, std::vector<float>(64, 0.3f));
    EXPECT_EQ(r, std::vector<float>(64, -0.3f));
}

TEST(EffectUnit, WetGainRampsOverTwelveMillisecondsBothWays) {
    ProbeUnit u(48000);
    u.setMix(1.0f);
    u.setEnabled(true);
    EXPECT_TRUE(u.isActive());
    // Dry 0 and wet 1: the output is the wet gain of each frame.
    std::vector<float> l(640, 0.0f), r(640, 0.0f);
    u.render(l.data(), r.data(), 640);
    // 12 ms at 48 kHz is 576 frames. The first frame already carries one step, so index k - 1
    // holds k / 576, and index 575 lands on exactly 1.
    for (int k = 1; k < 576; ++k) EXPECT_NEAR(l[k - 1], k / 576.0f, 1e-5f) << k;
    EXPECT_EQ(l[575], 1.0f);
    EXPECT_EQ(l[639], 1.0f);
    EXPECT_EQ(r, l);

    u.setEnabled(false);
    EXPECT_TRUE(u.isActive());  // still fading out, still processing
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    // The fade needs 576 frames, so 300 leave it unfinished with 276 to go. The next 300 complete
    // it, which fires didFadeOut once, and only the render after that goes to observeBypassed.
    u.render(l.data(), r.data(), 300);
    EXPECT_EQ(u.processed, 2);
    EXPECT_NEAR(l[0], 575.0f / 576.0f, 1e-5f);
    EXPECT_EQ(u.fadedOut, 0);
    u.render(l.data(), r.data(), 300);
    EXPECT_EQ(u.fadedOut, 1);
    EXPECT_EQ(u.wetGain(), 0.0f);
    EXPECT_FALSE(u.isActive());
    u.render(l.data(), r.data(), 64);
    EXPECT_EQ(u.processed, 3);
    EXPECT_EQ(u.observed, 1);
    EXPECT_EQ(u.fadedOut, 1);
}

TEST(EffectUnit, MixChangesRampAndAZeroMixBypassesOnceLanded) {
    ProbeUnit u(48000);
    u.setMix(0.5f);
    u.setEnabled(true);
    std::vector<float> l(1024, 0.0f), r(1024, 0.0f);
    u.render(l.data(), r.data(), 1024);
    EXPECT_EQ(u.wetGain(), 0.5f);
    EXPECT_EQ(l[1023], 0.5f);
    u.setMix(0.0f);
    u.render(l.data(), r.data(), 1024);
    EXPECT_EQ(u.wetGain(), 0.0f);
    EXPECT_EQ(u.fadedOut, 0);  // on with a mix of 0 is not a fade-out
    // The gain landed on 0 in the previous render, so this is the first block to take the bypass
    // although the unit is still switched on.
    u.render(l.data(), r.data(), 64);
    EXPECT_EQ(u.observed, 1);
    EXPECT_TRUE(u.isActive());  // enabled

    // Infinity is not clamped to 1 as the finite 3.0 below is; the mix stays at 0.
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        u.setMix(bad);
        EXPECT_EQ(u.mix(), 0.0f);
    }
    u.setMix(3.0f);
    EXPECT_EQ(u.mix(), 1.0f);
    u.setMix(-1.0f);
    EXPECT_EQ(u.mix(), 0.0f);
}

TEST(EffectUnit, SetParameterIgnoresBadInputAndClampsToTheRange) {
    ProbeUnit u(48000);
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad { int index; float value; };
    // Valid indices are 0 to 2, so -1 and 3 sit just outside. A refused call must not reach
    // parameterChanged either.
    for (const Bad& b : {Bad{-1, 1.0f}, Bad{3, 1.0f}, Bad{1, std::nanf("")}, Bad{1, inf}, Bad{1, -inf}}) {
        u.setParameter(b.index, b.value);
        EXPECT_EQ(u.changed, 0) << b.index << " " << b.value;
    }
    EXPECT_EQ(u.value(1), 0.35f);
    u.setParameter(1, 2.0f);
    EXPECT_EQ(u.value(1), 0.95f);
    u.setParameter(0, 0.0f);
    EXPECT_EQ(u.value(0), 0.0625f);
    u.setParameter(0, 0.0625f);  // unchanged, still reported
    // The three accepted calls are the two clamped ones and the repeat; the hook fires per
    // accepted call, not per change of value.
    EXPECT_EQ(u.changed, 3);
    EXPECT_EQ(u.lastChanged, 0);
}

TEST(EffectUnit, TransportTakesOnlyPlausibleTempos) {
    ProbeUnit u(48000);
    struct Case { double bpm; float expected; };
    // Both limits are exclusive: 20 and 400 are refused, 20.5 and 399 pass. A refused tempo keeps
    // the last accepted one, so the expected values depend on the order of the cases.
    const Case cases[] = {{20.0, 120.0f}, {400.0, 120.0f}, {20.5, 20.5f}, {399.0, 399.0f},
                          {std::nan(""), 399.0f}, {-130.0, 399.0f}, {1e9, 399.0f}, {128.0, 128.0f}};
    for (const auto& c : cases) {
        u.setTransport(c.bpm, 7.5);
        EXPECT_EQ(u.bpm(), c.expected) << c.bpm;
        EXPECT_EQ(u.beatPosition(), 7.5) << c.bpm;
    }
    // The beat position is stored even when the tempo is refused, and a NaN passes through
    // unchanged. The tempo stays at 128, so two beats last 0.9375 s.
    u.setTransport(500.0, std::nan(""));
    EXPECT_TRUE(std::isnan(u.beatPosition()));
    EXPECT_DOUBLE_EQ(u.secondsForBeats(2.0), 2.0 * 60.0 / 128.0);
}

TEST(EffectUnit, EnablingTwicePreparesOnce) {
    ProbeUnit u(48000);
    u.setEnabled(true);
    u.setEnabled(true);
    EXPECT_EQ(u.enabling, 1);
    u.setEnabled(false);
    u.setEnabled(false);
    // No render ran in between, so willEnable follows the switch from off to on and not the wet
    // gain.
    u.setEnabled(true);
    EXPECT_EQ(u.enabling, 2);
}

TEST(EffectUnit, BlocksAreCappedAndNonFiniteDryInputStaysOut) {
    ProbeUnit u(48000, 0.0f);
    u.setMix(0.5f);
    u.setEnabled(true);
    std::vector<float> l(5000, 0.0f), r(5000, 0.0f);
    u.render(l.data(), r.data(), 5000);
    EXPECT_EQ(u.lastFrames, EffectUnit::maxBlock);
    // A negative count is treated as an empty block: the hook still runs, with 0 frames.
    u.render(l.data(), r.data(), -5);
    EXPECT_EQ(u.lastFrames, 0);
    // The dry share of a NaN or a wild input is conditioned like the effect's own input.
    std::vector<float> bad = {std::nanf(""), 1e6f, -std::numeric_limits<float>::infinity(), 0.5f};
    std::vector<float> right = bad;
    u.render(bad.data(), right.data(), 4);
    // With a wet signal of 0 and a mix of 0.5, each output is half the conditioned dry sample: NaN
    // becomes 0, 1e6 is limited to 32 and gives 16, minus infinity gives -16, and 0.5 passes as
    // 0.25.
    EXPECT_EQ(bad, (std::vector<float>{0.0f, 16.0f, -16.0f, 0.25f}));
}

}  // namespace
}  // namespace kova
