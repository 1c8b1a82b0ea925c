#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kova::WalkPace {

// A walk down an order index that stops once its page is full gets a budget of processor time;
// past it the walk is given up for a route whose cost does not hang on where the matches stand
// (a pass, or a listing of the search's tracks). The ids a walk has found so far, against the
// time since its first, tell how long the rest of the page will take.

// Where the one pass's cost is known, a walk that has used up its budget goes on while that rest
// costs less than this share of the pass, and never for longer than the pass itself: a walk
// visibly about to finish is not thrown away for a pass several times longer, and one whose pace
// drops stops as soon as it shows. Likewise a walk whose rest plainly costs more than the pass
// stops before its budget is used up. Where no pass has run in the process, what follows a walk
// given up costs at least its budget: one on course to finish within this share of its budget
// more goes on, so that a slow moment of the machine does not throw away a page all but found.
inline constexpr double kShareOfPass = 0.5;

// Fewer ids than this say too little about the pace.
inline constexpr std::size_t kFoundForPace = 8;

// Whether the walk goes on: `elapsed` since it started, `sinceFirst` since its first id, `found`
// ids of the `limit` its page wants (all when negative).
inline bool goesOn(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds sinceFirst, std::size_t found,
                   std::int64_t limit, std::chrono::nanoseconds budget,
                   std::optional<std::chrono::nanoseconds> passEstimate) {
    if (elapsed < budget / 4) return true;
    const bool withinBudget = elapsed < budget;
    if (limit <= 0 || found < kFoundForPace) return withinBudget;
    const double foundCount = static_cast<double>(found);
    const double rest =
        static_cast<double>(sinceFirst.count()) * (static_cast<double>(limit) - foundCount) / foundCount;
    if (passEstimate) {
        const double share = kShareOfPass * static_cast<double>(passEstimate->count());
        // Within the budget only a plainly hopeless walk stops early; past it, only one on
        // course goes on.
        return withinBudget ? rest < 2 * share : elapsed < *passEstimate && rest < share;
    }
    return withinBudget || static_cast<double>(elapsed.count()) + rest <
                               (1 + kShareOfPass) * static_cast<double>(budget.count());
}

// A page among a set of tracks known one by one (a scope's tracks that hold a search) is walked
// down its order with the set as bits, or found by reading each of the set's tracks and sorting
// them. The library's sample reckons the walk at `reckoned` entries; where that costs less than
// reading, the walk may pass as many entries as reading would cost, or `slack`, whichever is more.
// Where the sample says reading costs less, a walk still goes first when the set holds the
// scope's tracks alone (`scopeAlone`: nothing else is tested on them) and, spread evenly over the
// order, fills the page within a quarter of what reading costs. The sample holds few of the set's
// tracks, and those few may stand far down the order by chance: of a crate's 7,500 tracks holding
// "deep house" at a million tracks, spread evenly over the plays, the last plays and the dates
// added, the sample held seven, far down each of those orders; every page in them read the 7,500
// rows (33-48 ms) where a walk of some 25,000 entries takes 4-8. That walk gives up at twice what
// the spread says. Where the set does gather far down, the walk given up is reckoned at a quarter
// of the reading that follows it, but costs more: it also reads the row of each match it passes
// where the terms are still to be tested (14-19 ms before a read of 36-44, in that crate's genre
// and tempo orders). The entries the walk may pass before the set is read instead; none where it
// is read at once.
inline std::optional<double> setWalkEntries(double reckoned, double slack, double setSize, double wanted,
                                            double library, bool scopeAlone, double entryNs, double rowNs) {
    const double readCost = setSize * rowNs;
    if (reckoned * entryNs < readCost) return std::max(slack, readCost / entryNs);
    if (!scopeAlone || setSize <= 0) return std::nullopt;
    const double spread = 2 * wanted * library / setSize;
    if (spread * entryNs <= readCost / 4) return spread;
    return std::nullopt;
}

}  // namespace kova::WalkPace
