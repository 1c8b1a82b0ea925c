/*
 * Checks the reverb's buffer lengths, its parameter mapping, the pre-delay crossfade and the
 * clearing of its tail. The first two need no rendering, since lengths are fixed by the sample
 * rate and targets change as soon as a parameter is set. The other two depend on how many frames
 * have been rendered, so their block sizes matter.
 */
#include "dsp/ReverbEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(ReverbEffect, TuningsScaleWithTheSampleRate) {
    ReverbEffect unit(48000);
    EXPECT_EQ(unit.bufferLength(0), 1215);   // round(48000 / 44100 * 1116)
    EXPECT_EQ(unit.bufferLength(8), 1240);   // round(48000 / 44100 * 1139)
    EXPECT_EQ(unit.bufferLength(16), 605);   // round(48000 / 44100 * 556)
    EXPECT_EQ(unit.bufferLength(23), 270);   // round(48000 / 44100 * 248)
    ReverbEffect tiny(100);
    // 100 / 44100 * 248 is about 0.56, which would round to a single sample; the lower bound lifts
    // it to 8.
    EXPECT_EQ(tiny.bufferLength(23), 8);     // at least 8
}

TEST(ReverbEffect, SizeAndDampingMapToTheCombs) {
    ReverbEffect unit(48000);
    struct Case { int index; float value; float target; };
    // The end points show that size maps 0..1 onto a feedback of 0.7..0.98, which stays below 1 so
    // that the combs decay, and damping onto 0..0.7.
    const Case cases[] = {{0, 1.0f, 0.98f}, {0, 0.0f, 0.7f}, {1, 1.0f, 0.7f}, {1, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        unit.setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(c.index == 0 ? unit.feedbackTarget() : unit.dampingTarget(), c.target)
            << "parameter " << c.index << " at " << c.value;
    }
}

TEST(ReverbEffect, PreDelayChangesCrossfadeAndQueue) {
    ReverbEffect unit(48000);
    EXPECT_EQ(unit.preDelayTap().current, 720);  // 15 ms
    test::switchOnFullyWet(unit);
    unit.setParameter(2, 100.0f);
    test::Stereo block(64);
    test::renderChunks(unit, block);
    EXPECT_EQ(unit.preDelayTap().next, 4800);
    unit.setParameter(2, 50.0f);
    test::renderChunks(unit, block);
    EXPECT_EQ(unit.preDelayTap().next, 4800);  // waits for the running 30 ms fade
    // The 30 ms fade takes 1440 frames, and the two 64-frame blocks have used 128 of them.
    test::Stereo rest(1440 - 128);
    test::renderChunks(unit, rest);
    EXPECT_EQ(unit.preDelayTap().current, 4800);
    // The 50 ms request is still waiting here; it is the next render that picks it up and starts a
    // fade to 2400.
    EXPECT_FALSE(unit.preDelayTap().isFading());
    test::renderChunks(unit, block);
    EXPECT_EQ(unit.preDelayTap().next, 2400);
}

TEST(ReverbEffect, TailIsSilentBeforeThePreDelayAndClearedAfterABypass) {
    ReverbEffect unit(48000);
    unit.setParameter(2, 0.0f);
    test::switchOnFullyWet(unit);
    test::Stereo impulse(6000);
    impulse.left[0] = 1.0f;
    test::renderChunks(unit, impulse);
    float energy = 0.0f;
    for (float v : impulse.left) energy += v * v;
    EXPECT_GT(energy, 0.0f);
    // Nothing comes out before the shortest comb has gone round once.
    for (int i = 0; i < 605; ++i) ASSERT_EQ(impulse.left[i], 0.0f) << i;

    unit.setEnabled(false);
    test::Stereo fade(1024);
    test::renderChunks(unit, fade);
    test::Stereo bypassed(64);
    test::renderChunks(unit, bypassed);
    test::switchOnFullyWet(unit);
    // The silent input runs for more than three rounds of a 1240-frame buffer, so a leftover of
    // the old tail there would have time to come out.
    test::Stereo after(4096);
    test::renderChunks(unit, after);
    for (float v : after.left) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace kova
