#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "session/AutoDJPlanner.h"

using namespace kova;

namespace {

const std::optional<std::string> none;

std::optional<std::string> code(const char* text) { return std::string(text); }

}  // namespace

TEST(AutoDJPlanner, keyDistanceFollowsTheWheelPlusOneForALetterChange) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"8A", "8A", 0}, {"8A", "9A", 1}, {"8A", "8B", 1}, {"1A", "12A", 1}, {"12B", "1A", 2},
        {"8A", "3B", 6}, {"1A", "7B", 7}, {"+8A", "8A", 0}, {"08A", "8A", 0}, {"7A", "1A", 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutoDJPlanner::keyDistance(code(c.a), code(c.b)), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(AutoDJPlanner::keyDistance(code(c.b), code(c.a)), c.expected) << c.b << " " << c.a;
    }
}

TEST(AutoDJPlanner, unreadableCodesHaveNoDistance) {
    for (const char* text : {"8a", "0A", "13B", "A", " 8A", "8A ", "8 A", "", "-8A", "+-8A", "--8A", "8C",
                             "99999999999999999999A", "8AB"}) {
        EXPECT_EQ(AutoDJPlanner::keyDistance(code(text), code("8A")), std::nullopt) << '"' << text << '"';
        EXPECT_EQ(AutoDJPlanner::keyDistance(code("8A"), code(text)), std::nullopt) << '"' << text << '"';
    }
    EXPECT_EQ(AutoDJPlanner::keyDistance(none, code("8A")), std::nullopt);
}

TEST(AutoDJPlanner, tempoChangeFoldsDoubleAndHalfTimeAndKeepsTheBounds) {
    struct Case {
        double from, to, expected;
    };
    const Case cases[] = {
        {120, 126, 100.0 * (1 - 120.0 / 126.0)},
        {126, 120, 5.0},
        {128, 64, 0},
        {64, 128, 0},
        {90, 120, 25},
        {100, 70, std::abs(100.0 / 70.0 / 2 - 1) * 100},  // 1.4286 halves to 0.714
        {142, 100, 42},                                  // exactly 1.42 stays
        {71, 100, 29},                                   // exactly 0.71 stays
    };
    for (const auto& c : cases) {
        const auto change = AutoDJPlanner::tempoChange(c.from, c.to);
        ASSERT_TRUE(change) << c.from << " " << c.to;
        EXPECT_NEAR(*change, c.expected, 1e-9) << c.from << " " << c.to;
    }
    EXPECT_NEAR(*AutoDJPlanner::tempoChange(120, 126), 4.762, 1e-3);
    EXPECT_NEAR(*AutoDJPlanner::tempoChange(100, 70), 28.571, 1e-3);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [from, to] : {std::pair{0.0, 120.0}, {120.0, 0.0}, {-120.0, 120.0}, {120.0, nan},
                            // these could never fold into range
                            {inf, 120.0}, {120.0, inf}, {1e-300, 1e300}, {1e300, 1e-300}})
        EXPECT_EQ(AutoDJPlanner::tempoChange(from, to), std::nullopt) << from << " " << to;
    EXPECT_EQ(AutoDJPlanner::tempoChange(std::nullopt, 120.0), std::nullopt);
}

TEST(AutoDJPlanner, costAddsTempoAndKeyTerms) {
    AutoDJSettings s;
    const AutoDJCandidate a{1, 120.0, code("8A")};
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 124.0, code("9A")}, s), 100.0 * (1 - 120.0 / 124.0) + 0.5, 1e-9);
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 124.0, code("9A")}, s), 3.726, 1e-3);
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 130.0, code("8A")}, s), 7.692, 1e-3);
    EXPECT_EQ(AutoDJPlanner::cost({1, 120.0, none}, {2, 120.0, code("8A")}, s), 3.0);
    EXPECT_EQ(AutoDJPlanner::cost({1, std::nullopt, code("8A")}, {2, 120.0, code("8A")}, s), 6.0);
    s.maxTempoChange = 4;
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 130.0, code("8A")}, s), 27.692, 1e-3);
    // Only strictly above the maximum is penalised.
    s.maxTempoChange = *AutoDJPlanner::tempoChange(126, 120);
    EXPECT_EQ(AutoDJPlanner::cost({1, 126.0, none}, {2, 120.0, none}, s), s.maxTempoChange + 3.0);
    // Key terms 0, 0.5, 4, 6, 8, 10, 12, 14 for distances 0 … 7.
    const std::pair<const char*, double> keys[] = {{"8A", 0},  {"9A", 0.5}, {"10A", 4}, {"11A", 6},
                                                   {"12A", 8}, {"1A", 10},  {"2A", 12}, {"2B", 14}};
    for (auto [key, term] : keys)
        EXPECT_EQ(AutoDJPlanner::cost({1, 120.0, code("8A")}, {2, 120.0, code(key)}, s), term) << key;
}

TEST(AutoDJPlanner, orderIsGreedyFromTheFixedFirstTrack) {
    AutoDJSettings s;
    const std::vector<AutoDJCandidate> in{
        {1, 120.0, code("8A")}, {2, 140.0, code("3B")}, {3, 121.0, code("9A")}, {4, 122.0, code("8A")}};
    const auto out = AutoDJPlanner::order(in, s);
    ASSERT_EQ(out.size(), 4u);
    // From 1: 4 costs 1.64 + 0, 3 costs 0.83 + 0.5 → 3; from 3: 4 costs 0.82 + 0.5 → 4; then 2.
    EXPECT_EQ(out[0].id, 1);
    EXPECT_EQ(out[1].id, 3);
    EXPECT_EQ(out[2].id, 4);
    EXPECT_EQ(out[3].id, 2);

    s.smartOrder = false;
    EXPECT_EQ(AutoDJPlanner::order(in, s), in);
    s.smartOrder = true;
    const std::vector<AutoDJCandidate> two{in[1], in[0]};
    EXPECT_EQ(AutoDJPlanner::order(two, s), two);
    EXPECT_EQ(AutoDJPlanner::order({in[2]}, s), std::vector<AutoDJCandidate>{in[2]});
    EXPECT_TRUE(AutoDJPlanner::order({}, s).empty());

    // Equal costs everywhere: the input order stays.
    const std::vector<AutoDJCandidate> same{{5, std::nullopt, none}, {4, 100.0, none}, {3, 100.0, none},
                                            {2, 200.0, none}};
    std::vector<AutoDJCandidate> flat{{9, 100.0, code("8A")}, {8, 100.0, code("8A")}, {7, 100.0, code("8A")},
                                      {6, 50.0, code("8A")}};
    EXPECT_EQ(AutoDJPlanner::order(flat, s), flat);
    // Every step from an unknown tempo costs 6 + 3; later steps tie too (100 ↔ 200 folds to 0).
    EXPECT_EQ(AutoDJPlanner::order(same, s), same);
}

TEST(AutoDJPlanner, leadSecondsUsesTheStoredBarsAndAtLeastSixtyBPM) {
    AutoDJSettings s;  // bassSwap, 8 bars
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 120), 22.0);
    s.style = AutoDJStyle::cut;
    for (std::int64_t bars : {-5, 0, 8, 100}) {
        s.bars = bars;
        EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 128), 7.5);
    }
    s.style = AutoDJStyle::blend;
    s.bars = 16;
    EXPECT_NEAR(AutoDJPlanner::leadSeconds(s, 174), 26.207, 1e-3);
    s.bars = 8;
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 50), 44.0);
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 60), 44.0);
    // std::max(NaN, 60.0) returns NaN; a tempo that is not a number must count as 60.
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, std::numeric_limits<double>::quiet_NaN()), 44.0);
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, -10), 44.0);

    // Bars as stored and unclamped: beats = (bars + 3) × 4, one second per beat at 60 BPM.
    for (auto [bars, beats] : {std::pair<std::int64_t, double>{0, 12}, {-5, -8}, {100, 412}}) {
        s.bars = bars;
        EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 60), beats) << bars;
    }
    s.bars = std::int64_t{1} << 62;
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 60), (std::ldexp(1.0, 62) + 3) * 4);
    s.bars = std::numeric_limits<std::int64_t>::max();
    EXPECT_GT(AutoDJPlanner::leadSeconds(s, 60), 0);
}

TEST(AutoDJSettingsJSON, roundTripsAndRefusesEveryMissingKeyAndUnknownStyle) {
    AutoDJSettings s;
    nlohmann::json j = s;
    EXPECT_EQ(j.get<AutoDJSettings>(), s);
    s = {AutoDJStyle::echoOut, -3, false, false, true, 12.5};
    j = s;
    EXPECT_EQ(j.get<AutoDJSettings>(), s);

    for (const char* key : {"style", "bars", "smartOrder", "sync", "autoGain", "maxTempoChange"}) {
        nlohmann::json missing = s;
        missing.erase(key);
        EXPECT_THROW((void)missing.get<AutoDJSettings>(), nlohmann::json::exception) << key;
    }
    nlohmann::json wrong = s;
    wrong["style"] = "Blend";
    EXPECT_THROW((void)wrong.get<AutoDJSettings>(), nlohmann::json::exception);
    wrong = s;
    wrong["bars"] = 2.5;
    EXPECT_THROW((void)wrong.get<AutoDJSettings>(), nlohmann::json::exception);
    wrong = s;
    wrong["sync"] = 1;
    EXPECT_THROW((void)wrong.get<AutoDJSettings>(), nlohmann::json::exception);
}
