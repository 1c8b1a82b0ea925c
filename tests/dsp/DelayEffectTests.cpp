/*
 * Sends impulses and constant signals through the delay and checks on which frame and at what
 * level the repeats come out. Further tests cover the tempo-derived length, the crossfade between
 * two lengths, and what is heard on switching off and on again. Lengths are in frames at 48000 Hz.
 */
#include "dsp/DelayEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(DelayEffect, AnImpulseRepeatsOnTheExactFrame) {
    DelayEffect unit(48000);  // half a beat, feedback 0.35
    EXPECT_EQ(unit.delaySamples(), 12000);
    test::switchOnFullyWet(unit);
    test::Stereo s(36001);
    s.left[0] = 1.0f;
    s.right[0] = 0.5f;
    test::renderChunks(unit, s);
    for (int i = 0; i < s.frames(); ++i) {
        // Each trip round the loop multiplies by the feedback of 0.35. The buffer has 36001 frames
        // so that the third repeat falls on its last frame.
        const float expectedL = i == 12000 ? 1.0f : i == 24000 ? 0.35f : i == 36000 ? 0.35f * 0.35f : 0.0f;
        ASSERT_NEAR(s.left[i], expectedL, 1e-6f) << i;
        ASSERT_NEAR(s.right[i], 0.5f * expectedL, 1e-6f) << i;
    }
}

TEST(DelayEffect, PingPongAlternatesSides) {
    DelayEffect unit(48000);
    unit.setParameter(2, 1.0f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(9600);  // the ping-pong switch glides over 20 ms
    test::renderChunks(unit, settle);
    test::Stereo s(36001);
    s.left[0] = 1.0f;
    test::renderChunks(unit, s);
    // The mono sum enters on the left, then each repeat crosses over.
    EXPECT_NEAR(s.left[12000], 0.5f, 1e-4f);
    EXPECT_NEAR(s.right[12000], 0.0f, 1e-4f);
    EXPECT_NEAR(s.right[24000], 0.35f * 0.5f, 1e-4f);
    EXPECT_NEAR(s.left[24000], 0.0f, 1e-4f);
    EXPECT_NEAR(s.left[36000], 0.35f * 0.35f * 0.5f, 1e-4f);
}

// Four beats at 20.5 BPM would last 11.7 seconds, so the 4-second limit of 192000 frames applies.
// The second case gives 451.13 and rounds down.
TEST(DelayEffect, LengthFollowsTheTempoUpToFourSeconds) {
    DelayEffect unit(48000);
    unit.setParameter(0, 4.0f);
    unit.setTransport(20.5, 0.0);
    EXPECT_EQ(unit.delaySamples(), 192000);
    EXPECT_EQ(unit.maxDelay(), 192000);
    unit.setParameter(0, 0.0625f);
    unit.setTransport(399.0, 0.0);
    EXPECT_EQ(unit.delaySamples(), 451);  // round(0.0625 * 60 / 399 * 48000)
}

TEST(DelayEffect, TimeChangesCrossfadeOver30Milliseconds) {
    DelayEffect unit(48000);
    test::switchOnFullyWet(unit);
    unit.setParameter(0, 1.0f);
    test::Stereo block(64);
    test::renderChunks(unit, block);
    EXPECT_TRUE(unit.tap().isFading());
    EXPECT_EQ(unit.tap().next, 24000);
    unit.setParameter(0, 0.25f);
    test::renderChunks(unit, block);
    // A length set during a fade is held back: tap() keeps its target until the 1440-frame fade is
    // over, and only then heads for 0.25 beats, 6000 frames.
    EXPECT_EQ(unit.tap().next, 24000);  // waits for the running fade
    test::Stereo rest(1440);
    test::renderChunks(unit, rest);
    EXPECT_EQ(unit.tap().current, 24000);
    test::renderChunks(unit, block);
    EXPECT_EQ(unit.tap().next, 6000);
}

TEST(DelayEffect, StartsSilentAfterAFullBypassButTailsSoundWhileFading) {
    const double bpm = 399.0;  // a sixteenth of a beat is 451 frames
    DelayEffect unit(48000);
    unit.setParameter(0, 0.0625f);
    test::switchOnFullyWet(unit, bpm);
    test::Stereo loud(1000, 0.5f, 0.5f);
    test::renderChunks(unit, loud, 64, bpm);
    unit.setEnabled(false);
    // 600 frames outlast the wet ramp, so the effect is fully bypassed by the end of this buffer.
    test::Stereo fading(600);
    test::renderChunks(unit, fading, 64, bpm);
    float tail = 0.0f;
    for (float v : fading.left) tail = std::max(tail, std::fabs(v));
    EXPECT_GT(tail, 0.3f);  // old repeats keep sounding while the wet gain falls
    test::Stereo bypassed(64);
    test::renderChunks(unit, bypassed, 64, bpm);
    EXPECT_FALSE(unit.isActive());
    test::switchOnFullyWet(unit, bpm);
    test::Stereo after(4000);
    test::renderChunks(unit, after, 64, bpm);
    // 4000 frames cover more than eight delay lengths of 451, so sound left in the line from
    // before the bypass would show up here.
    for (float v : after.left) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace kova
