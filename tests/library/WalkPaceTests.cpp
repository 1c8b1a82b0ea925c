#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "library/WalkPace.h"

namespace kova {
namespace {

using std::chrono::milliseconds;

// A walk's budget of 100 ms (the tempo order's), at a moment of its walk: how long it has run,
// how long since its first id, how many of its 200 it has, and the pass it would give way to where
// one has run in this process. The pace it has found tells the rest: 90 ms for 190 ids leaves
// about 5 ms. Without a pass to weigh that against, a walk on course to finish within half its
// budget more goes on past its budget (a walk of "deep house" in tempo order, given up with all
// but 34 of its 4,832 pages read, cost two and a half times the walk); one whose rest would take
// it past that stops, as does one past the budget whose pace is not yet known.
TEST(WalkPace, aWalkAboutToFinishGoesOnPastItsBudgetAndOneThatIsNotStops) {
    const milliseconds budget{100};
    struct Case {
        const char* name;
        milliseconds elapsed, sinceFirst;
        std::size_t found;
        std::int64_t limit;
        std::optional<milliseconds> pass;
        bool goesOn;
    };
    const Case cases[] = {
        {"early on, whatever its pace", milliseconds{20}, milliseconds{19}, 1, 200, std::nullopt, true},
        {"within its budget, no pace yet", milliseconds{99}, milliseconds{1}, 3, 200, std::nullopt, true},
        {"past its budget, no pace yet", milliseconds{101}, milliseconds{1}, 7, 200, std::nullopt, false},
        {"past its budget, all but found", milliseconds{101}, milliseconds{90}, 190, 200, std::nullopt, true},
        {"past its budget, half left", milliseconds{101}, milliseconds{90}, 100, 200, std::nullopt, false},
        {"at half its budget more, all but found", milliseconds{150}, milliseconds{140}, 199, 200,
         std::nullopt, false},
        {"past its budget, a whole listing asked", milliseconds{101}, milliseconds{90}, 190, -1, std::nullopt,
         false},
        // Against a pass that has run, as before: past the budget only a rest under half the pass.
        {"past its budget, rest under half the pass", milliseconds{101}, milliseconds{90}, 190, 200,
         milliseconds{400}, true},
        {"past the pass itself", milliseconds{401}, milliseconds{390}, 199, 200, milliseconds{400}, false},
        {"past its budget, rest over half a short pass", milliseconds{101}, milliseconds{90}, 190, 200,
         milliseconds{8}, false},
        {"within its budget, plainly hopeless", milliseconds{30}, milliseconds{29}, 8, 200, milliseconds{200},
         false},
        {"within its budget, on course", milliseconds{30}, milliseconds{29}, 100, 200, milliseconds{200},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WalkPace::goesOn(c.elapsed, c.sinceFirst, c.found, c.limit, budget, c.pass), c.goesOn);
    }
}

// A page among 7,507 tracks of a crate that hold "deep house", in a library of a million, 200 to a
// page: a walk passes 120 ns an entry, reading a track costs 5 us, so reading the set costs 37.5 ms
// and a walk that long passes some 313,000 entries. Spread evenly over the order, the set fills the page
// within some 27,000 entries; twice that is the walk tried where the sample puts the set far down.
TEST(WalkPace, aSetTheSamplePutsFarDownIsWalkedFirstWhereSpreadItFillsThePageCheaply) {
    constexpr double kEntryNs = 120, kRowNs = 5000, kLibrary = 1'000'000;
    struct Case {
        const char* name;
        double reckoned, slack, setSize, wanted;
        bool scopeAlone;
        std::optional<double> entries;
    };
    const Case cases[] = {
        {"the sample reckons a short walk", 30'000, 0, 7'507, 200, true, 7'507 * kRowNs / kEntryNs},
        {"the sample reckons a short walk, with slack past reading", 30'000, 400'000, 7'507, 200, true,
         400'000},
        {"the sample puts the set far down", 320'143, 0, 7'507, 200, true, 2 * 200 * kLibrary / 7'507},
        {"far down, with rules still tested on each track", 320'143, 0, 7'507, 200, false, std::nullopt},
        {"far down, a set too small for a walk to pay", 320'143, 0, 1'000, 200, true, std::nullopt},
        {"far down, a page far into the set", 320'143, 0, 7'507, 5'000, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> entries = WalkPace::setWalkEntries(
            c.reckoned, c.slack, c.setSize, c.wanted, kLibrary, c.scopeAlone, kEntryNs, kRowNs);
        ASSERT_EQ(entries.has_value(), c.entries.has_value());
        if (entries) {
            EXPECT_NEAR(*entries, *c.entries, 1);
        }
    }
}

}  // namespace
}  // namespace kova
