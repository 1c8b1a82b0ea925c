/*
 * Finds a smart crate's page under a search by testing each track against the search's tracks,
 * held as a set of bits. The three routes start alike: the ask lists the search's tracks, Members
 * turns them into a set, and a route gives up where no set can be made. Two of them then run the
 * statement built here, one as a walk within a budget and one as a pass without one; the third
 * reads the tempo range first and walks the order with what is left.
 */
#include "library/RangeSearchSet.h"

#include <algorithm>

#include "library/OrderIndex.h"
#include "library/OrderSample.h"
#include "library/OrderTerm.h"
#include "library/PageCosts.h"
#include "library/PageFacts.h"
#include "library/TrackIDs.h"

namespace kova {

using V = SQLiteValue;

std::pair<std::string, std::vector<V>> rangeWithSearchSet(const BuiltQuery& b, const Members& members,
                                                          const std::string& selected, const std::string& order,
                                                          const std::string& index) {
    // Where the set names exactly the tracks that hold the terms, no text is read: the range is
    // passed over in the copy of the covering index without the texts, half its pages.
    const std::string& passed = members.exact && !b.rulesIndex.empty() ? b.rulesIndex : b.scanIndex;
    std::string sql = "SELECT " + selected + " FROM tracks t INDEXED BY " + (index.empty() ? passed : index) +
                      " WHERE " + members.test;
    for (std::size_t i = b.searchTerms; i < b.conditions.size(); ++i) sql += " AND " + b.conditions[i];
    // Terms come last, so an inexact set has text tested only on tracks that passed the set and
    // the rules.
    if (!members.exact)
        for (std::size_t i = 0; i < b.searchTerms; ++i) sql += " AND " + b.conditions[i];
    sql += keysetTail(b, true);
    // The placeholders' order: the set, the rules, the terms left open, then the keyset's and the
    // paging's.
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    // Each search term has one parameter. With two terms, three rule values and paging, [s1 s2 r1
    // r2 r3 limit offset] becomes [set r1 r2 r3 s1 s2 limit offset]; an exact set drops s1 and s2
    // along with their conditions.
    const auto scopeEnd = searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters);
    std::vector<V> parameters{members.parameter};
    parameters.insert(parameters.end(), searchEnd, scopeEnd);
    if (!members.exact) parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
    parameters.insert(parameters.end(), scopeEnd, b.parameters.end());
    if (!order.empty()) sql += " ORDER BY " + order + " LIMIT ? OFFSET ?";
    return {std::move(sql), std::move(parameters)};
}

RouteOutcome RangeSetInTempoIndex::find(PageAsk& ask) const {
    const BuiltQuery& b = ask.b;
    const std::optional<Members> members = Members::ofSet(b, ask.searchTracks());
    if (!members) return RouteOutcome::gaveUp();
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    std::vector<V> rangeParameters(searchEnd, searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
    // The set is bound last here, since its test follows the range's condition.
    rangeParameters.push_back(members->parameter);
    const std::vector<std::int64_t> inCrate = TrackIDs::selected(
        ask.db,
        "SELECT t.id FROM tracks t INDEXED BY tracks_bpm_order WHERE t.bpm IS NULL = 0 AND " + b.conditions[b.searchTerms] +
            " AND " + members->test,
        rangeParameters);
    // An empty page is a finished answer; giving up would send the plan on to its next step.
    if (inCrate.empty()) return RouteOutcome::page({});
    // This second set already combines range and search, so the walk tests neither rules nor terms
    // and relies on the first set being exact.
    const std::optional<Members> shared = Members::ofSet(b, inCrate);
    if (!shared) return RouteOutcome::gaveUp();
    return RouteOutcome::page(ask.ids("SELECT t.id FROM tracks t INDEXED BY " + OrderIndex::of(ask.query, true) +
                                          " WHERE " + shared->test + " ORDER BY " + ask.order + " LIMIT ? OFFSET ?",
                                      {shared->parameter, V::integer(ask.limit), V::integer(ask.offset)}));
}

std::chrono::nanoseconds RangeSetWalk::passEstimate(std::int64_t rulesSampled, std::int64_t trackCount) {
    // If a quarter of the sample passes the rules and trackCount is 1,000,000, the range is taken
    // as 250,000 tracks and the result is the cost of 125,000. A trackCount of zero would divide
    // by zero, so callers must rule it out.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(
        PageCosts::kSetPassTrackNanoseconds * static_cast<double>(rulesSampled) * static_cast<double>(trackCount) /
        static_cast<double>(std::min(OrderSample::kSearchSample, trackCount)) / 2));
}

RouteOutcome RangeSetWalk::find(PageAsk& ask) const {
    const std::optional<Members> members = Members::ofSet(ask.b, ask.searchTracks());
    if (!members) return RouteOutcome::gaveUp();
    const auto [sql, parameters] = rangeWithSearchSet(ask.b, *members, "t.id", ask.order, OrderIndex::of(ask.query, true));
    WalkBudget bound{budget, std::nullopt};
    if (paced && ask.facts.lastID() > 0) bound.passEstimate = passEstimate(ask.facts.rulesSampled(), ask.facts.lastID());
    std::vector<std::int64_t> ids;
    if (walkWithinBudget(ask.db, sql, parameters, ask.limit, bound, ids)) return RouteOutcome::page(std::move(ids));
    // Ids gathered before the walk gave up are dropped, not passed on as a partial page.
    return RouteOutcome::gaveUp();
}

RouteOutcome RangeSetPass::find(PageAsk& ask) const {
    const std::optional<Members> members = Members::ofSet(ask.b, ask.searchTracks());
    if (!members) return RouteOutcome::gaveUp();
    const char* direction = ask.query.ascending ? " ASC" : " DESC";
    // Tempo and id run in the same direction, so one index order serves both, read forwards or
    // backwards.
    const auto [sql, parameters] = rangeWithSearchSet(
        ask.b, *members, "t.id", inTempoOrder ? std::string("t.bpm") + direction + ", t.id" + direction : ask.order);
    return RouteOutcome::page(ask.ids(sql, parameters));
}

}  // namespace kova
