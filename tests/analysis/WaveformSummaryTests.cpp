/*
 * Checks how a waveform summary is pooled down to fewer columns and how it passes through JSON.
 * The tests share one seven-column fixture whose four rows are identical, so one expected row
 * serves for all of them.
 */
#include "analysis/AnalysisCheck.h"
#include "analysis/WaveformSummary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kova {
namespace {

using Row = std::vector<std::uint8_t>;

WaveformSummary sevenColumns() {
    const Row row{1, 9, 2, 8, 3, 7, 4};
    return WaveformSummary{150, row, row, row, row};
}

TEST(WaveformSummary, overviewPoolsEachRangeToItsLargestByte) {
    const auto w = sevenColumns().overview(3);
    const Row expected{9, 8, 7};
    EXPECT_EQ(w.low, expected);
    EXPECT_EQ(w.mid, expected);
    EXPECT_EQ(w.high, expected);
    EXPECT_EQ(w.peak, expected);
    // Three columns now span the time of seven, so the rate falls to about 64.29 and the duration
    // stays 7/150 s.
    EXPECT_DOUBLE_EQ(w.columnsPerSecond, 150.0 * 3 / 7);
}

TEST(WaveformSummary, overviewEmptiesARowOfTheWrongLength) {
    WaveformSummary w = sevenColumns();
    // Three entries against seven in the other rows; only this row is dropped, and peak still
    // pools.
    w.low = {1, 2, 3};
    const auto o = w.overview(3);
    EXPECT_TRUE(o.low.empty());
    EXPECT_EQ(o.peak, (Row{9, 8, 7}));
}

TEST(WaveformSummary, overviewEdgeCases) {
    const WaveformSummary w = sevenColumns();
    EXPECT_EQ(w.overview(0), (WaveformSummary{150, {}, {}, {}, {}}));
    EXPECT_EQ(w.overview(-5), (WaveformSummary{150, {}, {}, {}, {}}));
    EXPECT_EQ(WaveformSummary{}.overview(10), (WaveformSummary{150, {}, {}, {}, {}}));
    // Asking for more columns than exist returns the summary unchanged, never stretched.
    EXPECT_EQ(w.overview(10), w);
    EXPECT_EQ(w.overview(7), w);
    EXPECT_EQ(w.overview(1).peak, (Row{9}));
}

TEST(WaveformSummary, jsonRoundTripsAndHoldsOnlyBytes) {
    const WaveformSummary w = sevenColumns();
    const nlohmann::ordered_json j = w;
    // Needs ordered_json: plain json sorts its keys, which would put "high" before "low".
    EXPECT_EQ(j.dump().substr(0, 40), R"({"columnsPerSecond":150.0,"low":[1,9,2,8)");
    EXPECT_EQ(j.get<WaveformSummary>(), w);
    // In turn: peak missing, 300 above a byte's 255, a string for an array, a zero rate.
    for (const char* bad : {R"({"columnsPerSecond":150,"low":[],"mid":[],"high":[]})",
                            R"({"columnsPerSecond":150,"low":[300],"mid":[],"high":[],"peak":[]})",
                            R"({"columnsPerSecond":150,"low":"abc","mid":[],"high":[],"peak":[]})",
                            R"({"columnsPerSecond":0,"low":[],"mid":[],"high":[],"peak":[]})"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<WaveformSummary>(), AnalysisFormatError) << bad;
}

}  // namespace
}  // namespace kova
