/*
 * Answers a page of a search from the tracks that the trigram index names. TrigramRead leaves the
 * work to one statement that tests membership in those tracks, while SearchSet first lists them,
 * narrows them to the scope and hands them to SetReading, which walks the order's index or reads
 * each track by its id. The placeholders are positional, so a statement's text and its parameters
 * are built by matching rules and have to change together.
 */
#include "library/SearchSet.h"

#include "library/OrderIndex.h"
#include "library/OrderWalk.h"
#include "library/PageCosts.h"
#include "library/TrackIDBits.h"
#include "library/TrackIDs.h"
#include "library/WalkPace.h"

namespace kova {

namespace {

using V = SQLiteValue;

}  // namespace

Members Members::ofIndex(const BuiltQuery& b) {
    return {"t.id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)", V::text(b.search.trigramMatch),
            b.search.trigramMatchIsExact};
}

// `ids` must come from the search's own trigramMatch, because the set takes over that query's
// exactness. A longer listing passed here could be marked exact, and its surplus tracks would then
// escape the terms' conditions.
std::optional<Members> Members::ofSet(const BuiltQuery& b, const std::vector<std::int64_t>& ids) {
    std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(ids);
    if (!bits) return std::nullopt;
    return Members{"in_id_set(?, t.id)", V::blob(std::move(*bits)), b.search.trigramMatchIsExact};
}

std::string trigramSelection(const BuiltQuery& b, const std::string& order, const Members& members,
                             const std::string& orderIndex) {
    // INDEXED BY makes SQLite refuse the statement if it cannot use that index, and NOT INDEXED
    // still allows access by rowid. Without b.narrow a given orderIndex is ignored.
    std::string from = b.narrow && !orderIndex.empty() ? "tracks t INDEXED BY " + orderIndex : "tracks t NOT INDEXED";
    const std::string join = " JOIN tracks t ON ";
    // Turns "x JOIN tracks t ON c" round into "tracks t … CROSS JOIN x ON c". SQLite keeps the
    // left table of a CROSS JOIN as the outer loop, so the tracks are chosen first and x is looked
    // up for each of them.
    if (const auto at = b.from.find(join); at != std::string::npos)
        from += " CROSS JOIN " + b.from.substr(0, at) + " ON " + b.from.substr(at + join.size());
    // A flag scope's flag comes first: read from the order index, it spares the tracks outside
    // the scope the index's membership test.
    std::string sql = "SELECT t.id FROM " + from + " WHERE " + (b.flag.empty() ? "" : b.flag + " AND ") + members.test;
    // Where the index names exactly the tracks that hold the terms, their own conditions would
    // only read each such track's row to confirm it; the rest still decide.
    const std::size_t first = members.exact ? b.searchTerms : 0;
    for (std::size_t i = first; i < b.conditions.size(); ++i) sql += " AND " + b.conditions[i];
    return sql + keysetTail(b, true) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
}

std::vector<V> trigramParameters(const BuiltQuery& b, const Members& members) {
    // The set's parameter is bound first although the flag stands before it in the text, so b.flag
    // must hold no placeholder.
    std::vector<V> parameters{members.parameter};
    // One number skips both conditions and parameters, which works because the search's come first
    // and take one parameter each. With two exact terms, trigramSelection starts at condition 2
    // and this at parameter 2.
    const std::size_t first = members.exact ? b.searchTerms : 0;
    parameters.insert(parameters.end(), b.parameters.begin() + static_cast<std::ptrdiff_t>(first), b.parameters.end());
    return parameters;
}

// A scope told by bits is not tested in either statement below, so `found` must already be
// narrowed to it, as SearchSet::find does.
std::vector<std::int64_t> SetReading::page(PageAsk& ask, const std::vector<std::int64_t>& found, bool exact) const {
    if (found.empty()) return {};
    const BuiltQuery& b = ask.b;
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    const std::string flag = b.flag.empty() ? "" : b.flag + " AND ";
    const std::string search = exact ? "" : " AND " + joinedConditions(b, 0, b.searchTerms);
    const std::string rules = test == ScopeTest::rules ? " AND " + b.conditions[b.searchTerms] : "";
    // The terms left open, the rules' and the paging's placeholders follow the set's.
    const auto withSearch = [&](std::vector<V> parameters) {
        // For two open terms and rules with one parameter, the values are set, term, term, rule,
        // limit, offset, in the order of the placeholders.
        if (!exact) parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
        if (test == ScopeTest::rules)
            parameters.insert(parameters.end(), searchEnd, searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
        parameters.push_back(V::integer(ask.limit));
        parameters.push_back(V::integer(ask.offset));
        return parameters;
    };
    const std::optional<double> walkEntries =
        WalkPace::setWalkEntries(walkedAtWorst, walkSlack, static_cast<double>(found.size()), wanted, library,
                                 test == ScopeTest::bits, bitsEntry, PageCosts::kRowNs);
    if (way == Way::walked || (way == Way::reckoned && walkEntries)) {
        // When an id is too large for the bits there is no walk, not even for Way::walked, and the
        // tracks are read by id below.
        if (const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(found)) {
            const std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + OrderIndex::of(ask.query, true) +
                                    " WHERE " + flag + "in_id_set(?, t.id)" + search + rules + " ORDER BY " + ask.order +
                                    " LIMIT ? OFFSET ?";
            const std::vector<V> parameters = withSearch({V::blob(*bits)});
            if (way == Way::walked) return ask.ids(sql, parameters);
            std::vector<std::int64_t> ids;
            // A reckoned walk is bounded by *walkEntries. If it does not succeed, whatever it put
            // into `ids` is dropped and the page is read afresh below.
            if (walkWithinEntries(ask.db, sql, parameters, *walkEntries, ids)) return ids;
        }
    }
    // CROSS JOIN makes the list the outer loop, with one track looked up for each id. The "1"
    // stands in for a missing flag because `search` and `rules` begin with " AND ".
    return ask.ids("SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value WHERE " +
                       (b.flag.empty() ? std::string("1") : b.flag) + search + rules + " ORDER BY " + ask.order +
                       " LIMIT ? OFFSET ?",
                   withSearch({V::text(TrackIDs::jsonList(found))}));
}

RouteOutcome SearchSet::find(PageAsk& ask) const {
    // Without byRuns the terms are not tested again, so ask.searchTracks() must name only tracks
    // that hold them all.
    std::vector<std::int64_t> found = byRuns ? ask.listedFor(listing) : ask.searchTracks();
    if (!found.empty() && reading.test == ScopeTest::bits) found = TrackIDs::shared(found, ask.scopeTracks());
    return RouteOutcome::page(reading.page(ask, found, !byRuns));
}

RouteOutcome TrigramRead::find(PageAsk& ask) const {
    const BuiltQuery& b = ask.b;
    std::optional<Members> members;
    if (asSet) members = Members::ofSet(b, ask.searchTracks());
    // Reached with `members` empty when bits were not asked for or could not hold an id; the IN
    // list has no such limit.
    if (!members) members = Members::ofIndex(b);
    return RouteOutcome::page(ask.ids(trigramSelection(b, ask.order, *members, walkIndex), trigramParameters(b, *members)));
}

}  // namespace kova
