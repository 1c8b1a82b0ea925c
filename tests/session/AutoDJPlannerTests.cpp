/*
 * Checks the planner that orders a queue of tracks and works out how early a transition has to
 * begin. Key distance and tempo change are tested first, then the cost that adds them up, then the
 * greedy order that picks by that cost. The faster order is held against a full scan on seeded
 * random queues chosen to produce ties and near ties. The rest covers the lead time and the strict
 * JSON form of the settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "session/AutoDJPlanner.h"

using namespace kova;

namespace {

const std::optional<std::string> none;

std::optional<std::string> code(const char* text) { return std::string(text); }

// What a random queue draws its tempos and keys from.
struct Pools {
    // Neither list may be empty when a queue is drawn, since the index is a random number modulo
    // the list's size.
    std::vector<std::optional<double>> tempos;
    std::vector<std::optional<std::string>> keys;
};

// Draws a queue that depends only on its arguments: mt19937 yields the same numbers on every
// platform, and the braces fix the order of the draws, tempo before key. Ids run from 1 without
// repeats, so a list of ids identifies an ordering completely.
std::vector<AutoDJCandidate> randomQueue(std::size_t count, const Pools& pools, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<AutoDJCandidate> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({static_cast<std::int64_t>(i + 1), pools.tempos[random() % pools.tempos.size()],
                       pools.keys[random() % pools.keys.size()]});
    return out;
}

// Reduces an ordering to its ids, because a NaN tempo is not equal to itself and would spoil a
// comparison of whole candidates even when both orders agree.
std::vector<std::int64_t> idsOf(const std::vector<AutoDJCandidate>& candidates) {
    std::vector<std::int64_t> ids;
    for (const auto& c : candidates) ids.push_back(c.id);
    return ids;
}

// Gives the 24 readable codes, 1A, 1B, 2A and so on up to 12B.
std::vector<std::optional<std::string>> everyCode() {
    std::vector<std::optional<std::string>> keys;
    for (int n = 1; n <= 12; ++n)
        for (const char* letter : {"A", "B"}) keys.push_back(std::to_string(n) + letter);
    return keys;
}

}  // namespace

// The numbers lie on a circle of twelve and the shorter way round counts, so 1A to 12A is 1. A
// change of letter adds one more: 12B to 1A is 1 + 1 = 2, and 1A to 7B is 6 + 1 = 7, the largest
// distance there is. A single plus sign and leading zeros are accepted.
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
        // Distance must not depend on direction, so each pair is also asked in reverse.
        EXPECT_EQ(AutoDJPlanner::keyDistance(code(c.b), code(c.a)), c.expected) << c.b << " " << c.a;
    }
}

// Reading is strict: no lower-case letter, no space, no minus sign, nothing after the letter, and
// only the numbers 1 to 12. The long run of nines does not fit a 64-bit integer and must be
// refused, not wrapped into range.
TEST(AutoDJPlanner, unreadableCodesHaveNoDistance) {
    for (const char* text : {"8a", "0A", "13B", "A", " 8A", "8A ", "8 A", "", "-8A", "+-8A", "--8A", "8C",
                             "99999999999999999999A", "8AB"}) {
        EXPECT_EQ(AutoDJPlanner::keyDistance(code(text), code("8A")), std::nullopt) << '"' << text << '"';
        EXPECT_EQ(AutoDJPlanner::keyDistance(code("8A"), code(text)), std::nullopt) << '"' << text << '"';
    }
    EXPECT_EQ(AutoDJPlanner::keyDistance(none, code("8A")), std::nullopt);
}

// The change is how far from / to lies from 1, in percent, after the ratio has been doubled or
// halved into 0.71 to 1.42. It is not symmetric, because the target tempo divides: 126 to 120
// gives 1.05 and so 5, while 120 to 126 gives 0.952 and so 4.762. 128 to 64 gives 2, which halves
// to 1 and costs nothing.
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
    // Zero, negative and non-finite tempos have no change. The last two pairs are valid numbers
    // whose ratio underflows to 0 or overflows to infinity, and neither doubling nor halving moves
    // those.
    for (auto [from, to] : {std::pair{0.0, 120.0}, {120.0, 0.0}, {-120.0, 120.0}, {120.0, nan},
                            // these could never fold into range
                            {inf, 120.0}, {120.0, inf}, {1e-300, 1e300}, {1e300, 1e-300}})
        EXPECT_EQ(AutoDJPlanner::tempoChange(from, to), std::nullopt) << from << " " << to;
    EXPECT_EQ(AutoDJPlanner::tempoChange(std::nullopt, 120.0), std::nullopt);
}

// The cost is the tempo change plus a key term, where an unknown tempo counts as 6 and an unknown
// key as 3. 120 to 124 with 8A to 9A gives 3.226 + 0.5 = 3.726.
TEST(AutoDJPlanner, costAddsTempoAndKeyTerms) {
    AutoDJSettings s;
    const AutoDJCandidate a{1, 120.0, code("8A")};
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 124.0, code("9A")}, s), 100.0 * (1 - 120.0 / 124.0) + 0.5, 1e-9);
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 124.0, code("9A")}, s), 3.726, 1e-3);
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 130.0, code("8A")}, s), 7.692, 1e-3);
    EXPECT_EQ(AutoDJPlanner::cost({1, 120.0, none}, {2, 120.0, code("8A")}, s), 3.0);
    EXPECT_EQ(AutoDJPlanner::cost({1, std::nullopt, code("8A")}, {2, 120.0, code("8A")}, s), 6.0);
    s.maxTempoChange = 4;
    // The same 7.692 step was under the default maximum of 8; above a maximum of 4 it takes a flat
    // 20 on top.
    EXPECT_NEAR(AutoDJPlanner::cost(a, {2, 130.0, code("8A")}, s), 27.692, 1e-3);
    // Only strictly above the maximum is penalised.
    s.maxTempoChange = *AutoDJPlanner::tempoChange(126, 120);
    EXPECT_EQ(AutoDJPlanner::cost({1, 126.0, none}, {2, 120.0, none}, s), s.maxTempoChange + 3.0);
    // Key terms 0, 0.5, 4, 6, 8, 10, 12, 14 for distances 0 … 7.
    const std::pair<const char*, double> keys[] = {{"8A", 0},  {"9A", 0.5}, {"10A", 4}, {"11A", 6},
                                                   {"12A", 8}, {"1A", 10},  {"2A", 12}, {"2B", 14}};
    // From distance 2 on the term is twice the distance, while a single step costs only 0.5, so
    // neighbouring keys stay clearly preferred.
    for (auto [key, term] : keys)
        EXPECT_EQ(AutoDJPlanner::cost({1, 120.0, code("8A")}, {2, 120.0, code(key)}, s), term) << key;
}

// The first track stays where it is; each later place goes to the remaining track that is cheapest
// after the one just placed, with no look further ahead.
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
    // Track 2 is far off from the start: 14.29 for the tempo, 20 for exceeding the maximum and 12
    // for key distance 6.
    EXPECT_EQ(out[3].id, 2);

    s.smartOrder = false;
    EXPECT_EQ(AutoDJPlanner::order(in, s), in);
    s.smartOrder = true;
    // With the first track fixed, two tracks leave nothing to choose, so even a costly pair comes
    // back unchanged.
    const std::vector<AutoDJCandidate> two{in[1], in[0]};
    EXPECT_EQ(AutoDJPlanner::order(two, s), two);
    EXPECT_EQ(AutoDJPlanner::order({in[2]}, s), std::vector<AutoDJCandidate>{in[2]});
    EXPECT_TRUE(AutoDJPlanner::order({}, s).empty());

    // Equal costs everywhere: the input order stays.
    const std::vector<AutoDJCandidate> same{{5, std::nullopt, none}, {4, 100.0, none}, {3, 100.0, none},
                                            {2, 200.0, none}};
    std::vector<AutoDJCandidate> flat{{9, 100.0, code("8A")}, {8, 100.0, code("8A")}, {7, 100.0, code("8A")},
                                      {6, 50.0, code("8A")}};
    // The 50 BPM track ties as well, since 100 / 50 halves to 1.
    EXPECT_EQ(AutoDJPlanner::order(flat, s), flat);
    // Every step from an unknown tempo costs 6 + 3; later steps tie too (100 ↔ 200 folds to 0).
    EXPECT_EQ(AutoDJPlanner::order(same, s), same);
}

// The fast order must be the full scan's order step for step, wherever costs tie or nearly tie.
TEST(AutoDJPlanner, orderEqualsTheFullScanOnRandomQueues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::optional<std::string>> codes = everyCode();

    // Whole tempos: many exact ties within a key.
    Pools whole{{}, codes};
    // 13 tempos times 24 keys make 312 pairs for a queue of 300, so repeats are certain to be
    // common.
    for (int bpm = 118; bpm <= 130; ++bpm) whole.tempos.push_back(double(bpm));

    // Missing, unreadable and odd values: the terms 6 and 3, and tempos that never fold.
    Pools missing{{std::nullopt, 0.0, -120.0, nan, inf, 120.0, 124.0, 1e-200, 1e200, 5e-324, 1e300},
                  {std::nullopt, code("8a"), code("0A"), code(""), code("8A"), code("+8A"), code("9B")}};

    // Double and half time, and ratios of exactly 1.42 and 0.71 at the fold's edges.
    Pools folding{{50.0, 100.0, 200.0, 400.0, 71.0, 142.0, 284.0, 35.5, 70.0, 140.0, 99.99, 100.01}, {code("8A")}};

    // Steps of exactly the maximum change (8 %) and just either side of it: the +20 edge.
    Pools edge{{100.0, 108.0, 100.0 / 0.92, 108.0 * (1 + 1e-15), 107.99999999, 116.64, 92.0}, {code("8A"), code("9A")}};

    // Costs a hair apart: within 1e-9 of each other, about 1e-9 apart, and more.
    Pools close{{}, {code("8A")}};
    // For small offsets the cost in percent is about 100 times the offset, so 9e-12 differs by
    // 9e-10 and 1.3e-11 by 1.3e-9, one on each side of 1e-9.
    for (double offset : {0.0, 2e-12, 4e-12, 7e-12, 9e-12, 1.3e-11, 1.5e-11, 2.2e-11, 1e-9, 2e-9, 3e-9})
        for (double base : {120.0, 121.0}) close.tempos.push_back(base * (1 + offset));

    // Analysed tempos as a library holds them.
    Pools library{{}, codes};
    // The generator is seeded, but uniform_real_distribution may give other values with another
    // standard library. That does no harm, as both orderings get the same queue.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> tempo(70, 175);
    for (int i = 0; i < 400; ++i) library.tempos.push_back(tempo(random));
    library.tempos.push_back(std::nullopt);
    library.keys.push_back(std::nullopt);

    struct Case {
        const char* name;
        const Pools* pools;
        std::size_t count;
        std::vector<double> maxTempoChanges;
    };
    // The maxima are chosen to move the penalty: 0 leaves only exact matches free of it, -1 lies
    // below every change, infinity above every one, and NaN compares false with everything. The
    // edge pool takes its maxima from tempoChange itself, so they equal the computed costs to the
    // last bit.
    const Case cases[] = {
        {"whole tempos", &whole, 300, {8.0, 0.0}},
        {"missing", &missing, 200, {8.0, -1.0, nan, inf}},
        {"folding", &folding, 200, {8.0, 29.0, 42.0}},
        {"penalty edge", &edge, 200, {8.0, *AutoDJPlanner::tempoChange(100, 108), *AutoDJPlanner::tempoChange(108, 100)}},
        {"near ties", &close, 200, {8.0}},
        {"library", &library, 5000, {8.0}},
    };
    for (const Case& c : cases) {
        for (const double maxTempoChange : c.maxTempoChanges) {
            AutoDJSettings settings;
            settings.maxTempoChange = maxTempoChange;
            // The long queue runs with one seed because a full scan grows with the square of the
            // count, about 12.5 million costs for 5000 tracks.
            for (unsigned seed = 1; seed <= (c.count > 1000 ? 1u : 4u); ++seed) {
                const auto queue = randomQueue(c.count, *c.pools, seed);
                EXPECT_EQ(idsOf(AutoDJPlanner::order(queue, settings)),
                          idsOf(AutoDJPlanner::orderByFullScan(queue, settings)))
                    << c.name << ", maximum " << maxTempoChange << ", seed " << seed;
            }
        }
    }
    // Few candidates: 0, 1 and 2 stay as they are, 3 are ordered.
    const AutoDJSettings settings;
    for (std::size_t count = 0; count <= 3; ++count) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const auto queue = randomQueue(count, folding, seed);
            EXPECT_EQ(AutoDJPlanner::order(queue, settings), AutoDJPlanner::orderByFullScan(queue, settings)) << count;
        }
    }
}

// The lead is (bars + 3) × 4 beats at the given tempo, with anything under 60 BPM counted as 60. 8
// bars make 44 beats, which is 22 s at 120 BPM and 44 s at 50.
TEST(AutoDJPlanner, leadSecondsUsesTheStoredBarsAndAtLeastSixtyBPM) {
    AutoDJSettings s;  // bassSwap, 8 bars
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 120), 22.0);
    s.style = AutoDJStyle::cut;
    // A cut ignores the bars and leads by 16 beats: 16 × 60 / 128 = 7.5 s.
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
    // (bars + 3) × 4 would overflow a 64-bit integer here, and at the maximum below even the + 3
    // would, so the sum has to be done in floating point.
    s.bars = std::int64_t{1} << 62;
    EXPECT_DOUBLE_EQ(AutoDJPlanner::leadSeconds(s, 60), (std::ldexp(1.0, 62) + 3) * 4);
    s.bars = std::numeric_limits<std::int64_t>::max();
    EXPECT_GT(AutoDJPlanner::leadSeconds(s, 60), 0);
}

TEST(AutoDJSettingsJSON, roundTripsAndRefusesEveryMissingKeyAndUnknownStyle) {
    AutoDJSettings s;
    nlohmann::json j = s;
    EXPECT_EQ(j.get<AutoDJSettings>(), s);
    // Every field but autoGain differs from its default, so a value lost on the way would show up
    // in the comparison.
    s = {AutoDJStyle::echoOut, -3, false, false, true, 12.5};
    j = s;
    EXPECT_EQ(j.get<AutoDJSettings>(), s);

    // A missing key is an error and is not filled in from the defaults.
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
