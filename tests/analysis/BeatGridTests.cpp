#include "analysis/AnalysisCheck.h"
#include "analysis/BeatGrid.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    };
    for (const char* text : bad) EXPECT_THROW(nlohmann::json::parse(text).get<BeatGrid>(), AnalysisFormatError) << text;
}

TEST(BeatGrid, nonFiniteValuesAreNotWrittenAsNull) {
    nlohmann::json j;
    EXPECT_THROW(j = (BeatGrid{std::numeric_limits<double>::quiet_NaN(), 0, 0}), AnalysisFormatError);
}

}  // namespace
}  // namespace kova
