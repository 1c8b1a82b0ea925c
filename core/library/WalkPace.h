#pragma once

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

}  // namespace kova::WalkPace
