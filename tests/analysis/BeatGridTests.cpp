#include "analysis/AnalysisCheck.h"
#include "analysis/BeatGrid.h"
#include "support/FreezeGuard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kova {
namespace {

TEST(BeatGrid, gridWithoutTempoAnswersWithItsFallbacks) {
    for (double bpm : {0.0, -120.0}) {
        const BeatGrid g{bpm, 0.3, 1};
        EXPECT_EQ(g.beatDuration(), 0.0);
        EXPECT_EQ(g.beat(12.0), 0.0);
        EXPECT_EQ(g.seconds(7.0), 0.3);
        EXPECT_EQ(g.nearestBeatSeconds(5.0), 0.3);
        EXPECT_EQ(g.barStartSeconds(5.0), 0.3);
    }
}

TEST(BeatGrid, beatsAndTimesConvertBothWaysWithHalvesRoundedAwayFromZero) {
    const BeatGrid g{120, 0.25, 0};
    EXPECT_DOUBLE_EQ(g.beatDuration(), 0.5);
    EXPECT_DOUBLE_EQ(g.beat(1.25), 2.0);
    EXPECT_DOUBLE_EQ(g.seconds(-1), -0.25);
    EXPECT_DOUBLE_EQ(g.nearestBeatSeconds(0.5), 0.75);   // beat 0.5 rounds up
    EXPECT_DOUBLE_EQ(g.nearestBeatSeconds(0.0), -0.25);  // beat −0.5 rounds to −1
}

TEST(BeatGrid, barsStartOnTheDownbeatEveryFourBeatsIncludingBeforeTheTrack) {
    const BeatGrid g{120, 0.5, 1};
    EXPECT_DOUBLE_EQ(g.barStartSeconds(1.0), 1.0);
    EXPECT_DOUBLE_EQ(g.barStartSeconds(0.9), -1.0);
    EXPECT_DOUBLE_EQ(g.barStartSeconds(3.0), 3.0);
}

TEST(BeatGrid, equalityIncludesTheDownbeat) {
    EXPECT_EQ((BeatGrid{120, 0.5, 1}), (BeatGrid{120, 0.5, 1}));
    EXPECT_NE((BeatGrid{120, 0.5, 1}), (BeatGrid{120, 0.5, 2}));
}

TEST(BeatGrid, jsonRoundTripsInFieldOrderAndReadsStrictly) {
    const BeatGrid g{123.5, 0.125, 3};
    const nlohmann::ordered_json j = g;
    EXPECT_EQ(j.dump(), R"({"bpm":123.5,"firstBeatSeconds":0.125,"downbeatIndex":3})");
    EXPECT_EQ(j.get<BeatGrid>(), g);

    const char* bad[] = {
        R"({"bpm":120,"firstBeatSeconds":0.5,"downbeatIndex":1.5})",
        R"({"firstBeatSeconds":0.5,"downbeatIndex":1})",
        R"({"bpm":"120","firstBeatSeconds":0.5,"downbeatIndex":1})",
        R"([120,0.5,1])",
        // A tempo no grid may hold, as another program could have stored it.
        R"({"bpm":0,"firstBeatSeconds":0.5,"downbeatIndex":1})",
        R"({"bpm":0.5,"firstBeatSeconds":0.5,"downbeatIndex":1})",
        R"({"bpm":1e-310,"firstBeatSeconds":0.5,"downbeatIndex":1})",
        R"({"bpm":1000,"firstBeatSeconds":0.5,"downbeatIndex":1})",
        R"({"bpm":1e308,"firstBeatSeconds":0.5,"downbeatIndex":1})",
    };
    for (const char* text : bad) EXPECT_THROW(nlohmann::json::parse(text).get<BeatGrid>(), AnalysisFormatError) << text;
}

TEST(BeatGrid, theTempoRangeRunsFromOneUpToButNotIncludingAThousand) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double in : {1.0, 120.0, 999.99, std::nextafter(1000.0, 0.0)}) EXPECT_TRUE(BeatGrid::isTempo(in)) << in;
    for (const double out : {std::nextafter(1.0, 0.0), 0.0, -120.0, 1e-310, 0x1p-1074, 1000.0, 1e308, inf, -inf,
                             std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(BeatGrid::isTempo(out)) << out;
}

// The fold gives what halving while above 1.42 and then doubling while below 0.71 gives, for
// every ratio that ends; a ratio that is not a finite number above 0 has no fold. The engine's
// sync step folds on its own thread, where a fold that halved or doubled step by step would turn
// for ever on 0, an infinity or a negative ratio: such a fold ends this test with its own message.
TEST(BeatGrid, tempoRatiosFoldByOctavesIntoOneBandForEveryDouble) {
    const test::FreezeGuard guard("a tempo ratio that does not fold at once");
    const auto byLoop = [](double r) {
        while (r > 1.42) r *= 0.5;
        while (r < 0.71) r *= 2;
        return r;
    };
    const double ratios[] = {1.0,   0.71,  1.42,  2.84,   0.355,  140.0 / 70, 128.0 / 100, 90.0 / 128,
                             0.709, 1.421, 1e-300, 1e300, 0x1p-1074, 1e-310, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(), 3 * 0x1p-1074, 1.42 * 0x1p900, 0.71 * 0x1p-900};
    for (const double r : ratios) {
        const std::optional<double> folded = foldedTempoRatio(r);
        ASSERT_TRUE(folded) << r;
        EXPECT_EQ(*folded, byLoop(r)) << r;
        EXPECT_TRUE(*folded >= 0.71 && *folded <= 1.42) << r;
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (const double r : {0.0, -0.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::max(),
                           -0x1p-1074, -std::numeric_limits<double>::min(), -1e300})
        EXPECT_FALSE(foldedTempoRatio(r)) << r;
}

TEST(BeatGrid, nonFiniteValuesAreNotWrittenAsNull) {
    nlohmann::json j;
    EXPECT_THROW(j = (BeatGrid{std::numeric_limits<double>::quiet_NaN(), 0, 0}), AnalysisFormatError);
}

}  // namespace
}  // namespace kova
