#pragma once

#include <optional>
#include <string>

#include "library/OrderSample.h"
#include "library/PageFacts.h"
#include "library/PagePlan.h"
#include "library/RouteChoice.h"
#include "library/RunsListing.h"

namespace kova {

// Design: the plan of a page's ids, reckoned from the query and what the library tells of itself
// (PageFacts: its samples, which lists are kept, what a pass lately cost). It reads nothing itself,
// so a plan is a value a test reckons without a database. A page is planned in parts, each when the
// one before it did not serve the page, so that no part reads facts for a page another part found:
//
// 1. `sampled`: a scope's page under a search, or a smart crate's under none, planned from the
//    library's spread sample, which tells where the matches stand in the page's order: the order
//    walked (for about as long as the alternative would cost), or the search's tracks as a set, or
//    the scope's own index, or a tempo range's one pass, or a smart crate's tracks as a set,
//    whichever the sample reckons cheapest.
// 2. `scopeSet`: a big scope's page (a crate, the history, a smart crate) from its own tracks as a
//    set (ScopeSet.h).
// 3. `direct`: routes that need no walk first: SQLite's own walk where it is cheap (a flag scope
//    unsearched), a favourite or missing scope's own tracks first, a smart crate's range read with
//    the search's tracks as a set, the trigram index's tracks where they are fewer than a walk
//    would pass.
// 4. `walked`: the order's walk within a budget, and what follows it when it gives up: the scope's
//    own tracks, the trigram index's, a range's head, or the one pass.
//
// Tests pass a RouteChoice, which the planner takes wherever it serves the page.
class PagePlanner {
public:
    enum class Part { sampled, scopeSet, direct, walked };
    static constexpr Part kParts[] = {Part::sampled, Part::scopeSet, Part::direct, Part::walked};

    // `rulesListed`: a smart crate's tracks can be read as a set (PageAsk::rulesIDs).
    PagePlanner(const PageShape& shape, bool rulesListed, PageFacts& facts, RouteChoice choice = {});

    PagePlan plan(Part part);

private:
    PagePlan sampled();
    PagePlan searched(const OrderSample& sample, double library, bool searchKept, const RunsListing* runs);
    // A smart crate's page under no search; unsampled (no `sample`) where its rules set no range and
    // its tracks are not kept.
    PagePlan rules(const OrderSample* sample, double library);
    PagePlan scopeSet();
    PagePlan direct();
    PagePlan walked();

    // The facts both ordered parts reckon with, read when the first of them needs them.
    struct Ordered {
        std::int64_t sampled = -1;  // of the first tracks, those that hold the search; -1 without one
        bool few = false;           // fewer than a tenth of them
        std::int64_t trackCount = 0;
        std::int64_t sampleSize = 0;
        bool walkIsHopeless = false;
        std::optional<double> scopeCandidates;  // a favourite or missing scope's tracks to read first
        bool fewForRange = false;
        bool trigramRoute = false;
    };
    const Ordered& ordered();
    bool scopeFirstTaken(const Ordered& o) const;
    bool rangeWithSet(const Ordered& o);
    PagePlan trigramRead() const;
    PagePlan scopeFirst() const;

    const PageShape shape_;
    const bool rulesListed_;
    PageFacts& facts_;
    const ForcedRoute forced_;
    // The search's tracks listed from one run of each longer term, where the sample chose that
    // listing (RunsListing); the scope's set (part 2) lists them so too.
    std::string runsMatch_;
    std::optional<Ordered> ordered_;
};

}  // namespace kova
