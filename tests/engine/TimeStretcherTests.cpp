#include "engine/TimeStretcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/EngineTestAudio.h"

namespace kova {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::vector<float> v(n);
    unsigned s = seed;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int>(s >> 8) - (1 << 23)) / float(1 << 23) * 0.5f;
    }
    return v;
}

TEST(TimeStretcher, sizesFollowTheSampleRate) {
    struct Case { double rate; std::int64_t frame; };
    for (const Case c : {Case{44100, 2048}, Case{48000, 2048}, Case{60000, 2048}, Case{96000, 4096}}) {
        TimeStretcher s(c.rate);
        EXPECT_EQ(s.frame, c.frame) << c.rate;
        EXPECT_EQ(s.hop, c.frame / 2);
        EXPECT_EQ(s.tolerance, c.frame / 4);
    }
}

TEST(TimeStretcher, unitRatioReproducesTheSourceExactly) {
    const auto l = noise(48000, 1), r = noise(48000, 2);
    TimeStretcher s(48000);
    s.reset(100);
    std::vector<float> outL(1024 * 30), outR(1024 * 30);
    for (int k = 0; k < 30; ++k) s.produce(l.data(), r.data(), 48000, 1.0, &outL[k * 1024], &outR[k * 1024]);
    EXPECT_EQ(s.searches, 0);
    // The periodic Hann window at 50 % overlap sums to 1: equal up to float rounding.
    for (std::size_t i = 0; i < outL.size(); ++i) {
        ASSERT_NEAR(outL[i], l[100 + i], 1e-6f) << i;
        ASSERT_NEAR(outR[i], r[100 + i], 1e-6f) << i;
    }
}

TEST(TimeStretcher, firstHopAfterResetIsThePlainSource) {
    const auto l = noise(20000, 3), r = noise(20000, 4);
    TimeStretcher s(48000);
    s.reset(5000.5);  // rounds half away from zero: 5001
    std::vector<float> outL(1024), outR(1024);
    s.produce(l.data(), r.data(), 20000, 1.3, outL.data(), outR.data());
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(outL[i], l[5001 + i]);
        ASSERT_EQ(outR[i], r[5001 + i]);
    }
    EXPECT_EQ(s.previousStart, 5001);
    EXPECT_DOUBLE_EQ(s.analysisPosition, 5000.5 + 1.3 * 1024);
}

TEST(TimeStretcher, searchStartsWhenTheNaturalCutDriftsBeyondTolerance) {
    // At alpha 1.1 the natural cut falls 102.4 frames further behind per hop: the sixth hop is
    // exactly 512 off and still continues, the seventh searches. Every cut stays within
    // +-tolerance of its target.
    const auto l = noise(96000, 5), r = noise(96000, 6);
    TimeStretcher s(48000);
    s.reset(0);
    std::vector<float> outL(1024), outR(1024);
    for (int hop = 1; hop <= 12; ++hop) {
        const auto target = std::llround(s.analysisPosition);
        s.produce(l.data(), r.data(), 96000, 1.1, outL.data(), outR.data());
        if (hop <= 7) {
            EXPECT_EQ(s.searches, hop < 7 ? 0 : 1) << "hop " << hop;
        }
        EXPECT_LE(std::llabs(s.previousStart - target), s.tolerance) << "hop " << hop;
    }
}

TEST(TimeStretcher, searchNearTheStartReadsSilenceBeforeFrameZero) {
    const auto l = noise(8000, 7), r = noise(8000, 8);
    TimeStretcher s(48000);
    s.reset(0);
    std::vector<float> outL(1024), outR(1024);
    s.produce(l.data(), r.data(), 8000, 1.0, outL.data(), outR.data());
    // Jump the wanted position back so the search region reaches before frame 0.
    s.analysisPosition = 200;
    s.produce(l.data(), r.data(), 8000, 1.0, outL.data(), outR.data());
    EXPECT_EQ(s.searches, 1);
    EXPECT_GE(s.previousStart, 200 - s.tolerance);
    EXPECT_LE(s.previousStart, 200 + s.tolerance);
    for (float v : outL) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace kova
