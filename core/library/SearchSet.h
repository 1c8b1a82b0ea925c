#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/PageRoute.h"

// The search's tracks as a set: listed from the trigram index (by the terms' phrases, or by one run
// of each longer term, RunsListing), narrowed to the scope's, then walked in the page's order as a
// set of bits, or each read by its id and sorted, whichever costs less. What it reads grows with the
// tracks that hold the terms, not with the library.
namespace kova {

// How a statement tells the tracks the trigram index names.
struct Members {
    std::string test;  // a condition on t.id with one placeholder
    SQLiteValue parameter;
    // The tracks named are exactly those that hold the terms, not more.
    bool exact = false;

    // The index's own answer as an IN list, which SQLite makes into a temporary index first.
    static Members ofIndex(const BuiltQuery& b);
    // The index's tracks (`ids`, in id order) as a set of bits that in_id_set tests; none when an id
    // is too large for the set (TrackIDBits::kMostID).
    static std::optional<Members> ofSet(const BuiltQuery& b, const std::vector<std::int64_t>& ids);
};

// The trigram index's tracks for the search, each read by its id and checked against every
// condition, then sorted; what it reads grows with the number of tracks that match and not with
// the library. The joined scopes look up each such track's entries through their track index.
//
// Over a flag scope `orderIndex`, when given, is walked instead, with the index's tracks as a
// membership test ahead of the conditions: only tracks both in the scope and named by the index
// are read, in the order's own order, until the page is full. `members` says how the statement
// tells the tracks the index names; trigramParameters gives its parameters.
std::string trigramSelection(const BuiltQuery& b, const std::string& order, const Members& members,
                             const std::string& orderIndex = {});
std::vector<SQLiteValue> trigramParameters(const BuiltQuery& b, const Members& members);

// How a set of a scope's tracks that hold the search is turned into its page (SearchSet and
// TempoRangePass end so): walked in the order's index as a set of bits, or each track read by its
// id and sorted, whichever costs less (WalkPace::setWalkEntries reckons it from the walk the
// sample promised, `walkedAtWorst` entries and `walkSlack` more). `bitsEntry` is what one entry of
// that walk costs; `test` says how the scope is told on it.
struct SetReading {
    enum class Way { reckoned, walked, read };
    Way way = Way::reckoned;  // walked or read whatever the costs (for tests)
    ScopeTest test = ScopeTest::flag;
    double walkedAtWorst = 0;
    double walkSlack = 0;
    double wanted = 0;
    double library = 0;
    double bitsEntry = 0;

    // The page among `found` (in id order). Where `found` holds more than the tracks that hold the
    // terms (not `exact`), the terms are tested on each track read.
    std::vector<std::int64_t> page(PageAsk& ask, const std::vector<std::int64_t>& found, bool exact) const;
};

// A scope's page under a search from the search's tracks, listed by `listing` (the trigram index's
// query: the terms' phrases, or one run of each longer term, which names a few tracks more than
// hold the terms) and narrowed to the scope's own tracks where they are a set.
class SearchSet final : public PageRoute {
public:
    SearchSet(std::string listing, bool byRuns, SetReading reading)
        : PageRoute(Kind::searchSet), listing(std::move(listing)), byRuns(byRuns), reading(reading) {}
    const std::string listing;
    const bool byRuns;
    const SetReading reading;
    RouteOutcome find(PageAsk& ask) const override;
};

// The trigram index's tracks read by id (trigramSelection): told by the index's own IN list, or
// (`asSet`) as a set of bits where they can be; `walkIndex`, when given, is the flag scope's order
// index walked with them.
class TrigramRead final : public PageRoute {
public:
    TrigramRead(bool asSet, std::string walkIndex)
        : PageRoute(Kind::trigramRead), asSet(asSet), walkIndex(std::move(walkIndex)) {}
    const bool asSet;
    const std::string walkIndex;
    RouteOutcome find(PageAsk& ask) const override;
};

}  // namespace kova
