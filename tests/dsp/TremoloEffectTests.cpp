#include "dsp/TremoloEffect.h"
#include "EffectTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kova {
namespace {

TEST(TremoloEffect, OneCycleOfAQuarterBeatLasts6000FramesAt120Bpm) {
    TremoloEffect unit(48000);  // rate 0.25 beats, depth 0.8
    test::switchOnFullyWet(unit);
    test::Stereo ones(48000, 1.0f, 1.0f);
    test::renderChunks(unit, ones, 64, 120.0, 0.0);
    // Quiet points half-way through each cycle, full level at each cycle start (1 ms lag).
    for (int cycle = 1; cycle < 7; ++cycle) {
        const int start = cycle * 6000;
        const auto quiet = std::min_element(ones.left.begin() + start, ones.left.begin() + start + 6000);
        EXPECT_NEAR(*quiet, 0.2f, 1e-3f);
        EXPECT_NEAR(quiet - ones.left.begin() - start, 3000, 60);
        EXPECT_NEAR(ones.left[static_cast<std::size_t>(start + 100)], 1.0f, 1e-2f);
    }
    EXPECT_EQ(ones.left, ones.right);
}

TEST(TremoloEffect, PhaseFollowsTheBeatClockAtEveryBlock) {
    TremoloEffect unit(48000);
    unit.setParameter(0, 4.0f);  // a slow cycle, so the phase barely moves within one block
    unit.setParameter(1, 1.0f);
    test::switchOnFullyWet(unit);
    test::Stereo settle(4800, 1.0f, 1.0f);
    test::renderChunks(unit, settle);
    EXPECT_GT(settle.left.back(), 0.95f);  // near the start of the cycle
    // A block that starts at beat 10 of a four-beat cycle starts at phase 0.5: silence.
    test::Stereo jump(480, 1.0f, 1.0f);
    unit.setTransport(120.0, 10.0);
    unit.render(jump.left.data(), jump.right.data(), jump.frames());
    EXPECT_NEAR(jump.left.back(), 0.0f, 0.01f);
    // A non-finite beat position starts each block at phase 0: full level.
    test::Stereo lost(960, 1.0f, 1.0f);
    unit.setTransport(120.0, std::nan(""));
    unit.render(lost.left.data(), lost.right.data(), 480);
    unit.setTransport(120.0, std::numeric_limits<double>::infinity());
    unit.render(lost.left.data() + 480, lost.right.data() + 480, 480);
    EXPECT_NEAR(lost.left.back(), 1.0f, 0.01f);
    // With the quarter-beat default, beat 10.125 is half-way through a cycle as well.
    TremoloEffect quarter(48000);
    quarter.setParameter(1, 1.0f);
    test::switchOnFullyWet(quarter);
    test::Stereo one(48, 1.0f, 1.0f);
    quarter.setTransport(120.0, 10.125);
    quarter.render(one.left.data(), one.right.data(), 48);
    EXPECT_LT(one.left.back(), 0.5f);
}

TEST(TremoloEffect, SquareShapeSwitchesHard) {
    TremoloEffect unit(48000);
    unit.setParameter(2, 1.0f);
    unit.setParameter(1, 1.0f);
    unit.setParameter(0, 1.0f);  // one beat: 24000 frames
    test::switchOnFullyWet(unit);
    test::Stereo ones(48000, 1.0f, 1.0f);
    test::renderChunks(unit, ones);
    // Near-square around the cosine: full level in the outer quarters, silent in the middle half.
    for (int frame : {3000, 27000, 45000}) EXPECT_NEAR(ones.left[frame], 1.0f, 1e-3f) << frame;
    for (int frame : {9000, 15000, 33000}) EXPECT_NEAR(ones.left[frame], 0.0f, 1e-3f) << frame;
}

}  // namespace
}  // namespace kova
