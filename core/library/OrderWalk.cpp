/*
 * Finds a page's track ids by running SQL that reads tracks in the page's order until the limit is
 * met. Two helpers can stop a walk early, one by time and pace, the other by the work SQLite has
 * done, and both then leave no ids behind. A `find` builds its text and parameters in step, taking
 * the search terms' slice of BuiltQuery, then the scope's, then limit and offset. Its outcome is a
 * page, or word that the walk gave up or was declined. Walks that skip tracks without a tempo
 * accept only a full page.
 */
#include "library/OrderWalk.h"

#include <algorithm>

#include "library/OrderIndex.h"
#include "library/OrderSample.h"
#include "library/PageCosts.h"
#include "library/PageFacts.h"
#include "library/ThreadCPUClock.h"
#include "library/TrackIDBits.h"
#include "library/WalkPace.h"

namespace kova {

namespace {

using V = SQLiteValue;

// A walk bounded by entries gives its ids when it reached the page's end within them.
RouteOutcome walkedOrGaveUp(PageAsk& ask, const std::string& sql, const std::vector<V>& parameters,
                            std::optional<double> mostEntries) {
    // A walk that finishes is a page even when it is short, since it read to the end of the order
    // and there is nothing more to find.
    if (!mostEntries) return RouteOutcome::page(ask.ids(sql, parameters));
    std::vector<std::int64_t> ids;
    if (walkWithinEntries(ask.db, sql, parameters, *mostEntries, ids)) return RouteOutcome::page(std::move(ids));
    return RouteOutcome::gaveUp();
}

}  // namespace

// `ids` must come in empty: its size tells the first match from later ones and feeds the pace. The
// result is true only when the statement ran to its end.
bool walkWithinBudget(SQLiteDatabase& db, const std::string& sql, const std::vector<V>& parameters,
                      std::int64_t limit, const WalkBudget& bound, std::vector<std::int64_t>& ids) {
    using Clock = ThreadCPUClock;
    const Clock::time_point start = Clock::now();
    // The walk may skip a long stretch before its first match; the pace counts from there.
    Clock::time_point firstFound{};
    // Reading the thread's clock is a system call (1.3 us on a virtual machine), and the walk is
    // asked whether to go on every few hundred of SQLite's steps, thousands of times down the tempo
    // order: the clock is read at the first ask, so that a spent budget stops the walk at once,
    // then at every eighth.
    constexpr unsigned kAsksPerClockRead = 8;
    unsigned asks = 0;
    const auto hopeless = [&] {
        if (asks++ % kAsksPerClockRead != 0) return false;
        const auto now = Clock::now();
        // Until a match is found, `firstFound` is still the clock's zero, so the second duration
        // means something only once ids.size() is above 0.
        return !WalkPace::goesOn(now - start, now - firstFound, ids.size(), limit, bound.budget, bound.passEstimate);
    };
    const bool finished = db.runInterruptible(hopeless, [&] {
        db.forEachRow(sql, parameters, [&](const SQLiteRow& row) {
            if (ids.empty()) firstFound = Clock::now();
            ids.push_back(row.int64(0));
        });
    });
    // A stopped walk holds only the start of the page, which must not be taken for the whole.
    if (!finished) ids.clear();
    return finished;
}

bool walkWithinEntries(SQLiteDatabase& db, const std::string& sql, const std::vector<V>& parameters,
                       double mostEntries, std::vector<std::int64_t>& ids) {
    // The cap in entries becomes a number of interrupt checks, at least one: with a cap of 10 the
    // walk stops at the eleventh check. This counts work and not time, so a busy machine does not
    // change where the walk ends.
    const double mostChecks = std::max(
        1.0, mostEntries * PageCosts::kInstructionsPerEntry / SQLiteDatabase::kInstructionsPerInterruptCheck);
    double checks = 0;
    const bool finished = db.runInterruptible([&] { return ++checks > mostChecks; }, [&] {
        db.forEachRow(sql, parameters, [&](const SQLiteRow& row) { ids.push_back(row.int64(0)); });
    });
    if (!finished) ids.clear();
    return finished;
}

// INDEXED BY makes SQLite refuse the statement when the index is absent or cannot serve it, so an
// index is named only under the flags and the query shape tested here. Otherwise the choice is
// left to SQLite's planner.
std::string PlainWalk::statement(const PageShape& shape) {
    const TrackQuery& query = shape.query;
    const BuiltQuery& b = shape.b;
    std::string from = b.from;
    if (shape.indexes.trigram && std::holds_alternative<TrackQuery::Unanalysed>(query.scope) &&
        (query.sort == TrackQuery::SortKey::bpm || query.sort == TrackQuery::SortKey::key))
        from = "tracks t INDEXED BY " + OrderIndex::of(query, true);
    if (shape.indexes.scopes && b.from == "tracks t" && !b.narrow && b.keyset.empty())
        from = "tracks t INDEXED BY " + OrderIndex::of(query, true);
    // This comes last so that, for a narrow search, the index with the text replaces the
    // unanalysed scope's order chosen above.
    if (shape.textIndex && b.narrow && b.searchTerms > 0) from = std::string("tracks t INDEXED BY ") + shape.textIndex;
    return "SELECT t.id FROM " + from + outerWhereClause(b) + " ORDER BY " + shape.order + " LIMIT ? OFFSET ?";
}

RouteOutcome PlainWalk::find(PageAsk& ask) const {
    const std::string sql = statement(ask);
    if (!bound) return RouteOutcome::page(ask.ids(sql, ask.b.parameters));
    std::vector<std::int64_t> ids;
    if (walkWithinBudget(ask.db, sql, ask.b.parameters, ask.limit, *bound, ids))
        return RouteOutcome::page(std::move(ids));
    return RouteOutcome::gaveUp();
}

RouteOutcome TempoTextWalk::find(PageAsk& ask) const {
    const char* direction = ask.query.ascending ? " ASC" : " DESC";
    // Asking for a tempo leaves out the order's leading group term, so the index is read straight
    // down by tempo and id.
    const std::string sql = "SELECT t.id FROM tracks t INDEXED BY " +
                            std::string(ask.indexes.tempoText ? "tracks_tempo_search" : "tracks_scan") + " WHERE " +
                            joinedConditions(ask.b, 0, ask.b.conditions.size()) + " AND t.bpm IS NOT NULL ORDER BY t.bpm" +
                            direction + ", t.id" + direction + " LIMIT ? OFFSET ?";
    std::vector<std::int64_t> ids;
    // Tracks without a tempo come last in the order. A full page therefore cannot contain one, but
    // with a limit of 100 and 60 found, the rest might be among them, so this walk cannot answer.
    if (walkWithinBudget(ask.db, sql, ask.b.parameters, ask.limit, bound, ids) &&
        static_cast<std::int64_t>(ids.size()) == ask.limit)
        return RouteOutcome::page(std::move(ids));
    return RouteOutcome::gaveUp();
}

// The scope is tested by its flag where it has one, and by a set of ids or the crate's rules as
// `test` says. No keyset condition is written, so the page is reached by offset alone.
RouteOutcome ScopeSearchWalk::find(PageAsk& ask) const {
    const BuiltQuery& b = ask.b;
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    const std::string index = ask.textIndex ? ask.textIndex : OrderIndex::of(ask.query, true);
    std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + index + " WHERE " + (b.flag.empty() ? "" : b.flag + " AND ");
    std::vector<V> parameters;
    if (test == ScopeTest::bits) {
        const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(ask.scopeTracks());
        // Without the set the scope could not be tested, so the statement is not run at all.
        if (!bits) return RouteOutcome::declined();
        sql += "in_id_set(?, t.id) AND ";
        // The set's placeholder stands before the search's, so its blob is bound first.
        parameters.push_back(V::blob(*bits));
    }
    sql += joinedConditions(b, 0, b.searchTerms);
    parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
    // The rules tested on each entry's row, where the scope is a smart crate's tracks not read.
    if (test == ScopeTest::rules) {
        sql += " AND " + b.conditions[b.searchTerms];
        parameters.insert(parameters.end(), searchEnd, searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
    }
    sql += " ORDER BY " + ask.order + " LIMIT ? OFFSET ?";
    parameters.push_back(V::integer(ask.limit));
    parameters.push_back(V::integer(ask.offset));
    return walkedOrGaveUp(ask, sql, parameters, mostEntries);
}

RouteOutcome SetInTempoTextWalk::find(PageAsk& ask) const {
    const BuiltQuery& b = ask.b;
    const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(ask.scopeTracks());
    if (!bits) return RouteOutcome::gaveUp();
    const char* direction = ask.query.ascending ? " ASC" : " DESC";
    const std::string sql = "SELECT t.id FROM tracks t INDEXED BY tracks_tempo_search WHERE in_id_set(?, t.id) AND " +
                            joinedConditions(b, 0, b.searchTerms) + " AND t.bpm IS NOT NULL ORDER BY t.bpm" + direction +
                            ", t.id" + direction + " LIMIT ? OFFSET ?";
    std::vector<V> parameters{V::blob(*bits)};
    parameters.insert(parameters.end(), b.parameters.begin(), b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms));
    parameters.push_back(V::integer(ask.limit));
    parameters.push_back(V::integer(ask.offset));
    std::vector<std::int64_t> ids;
    // A walk stopped at its cap leaves `ids` empty, so the size test below also catches it and the
    // result need not be looked at.
    if (mostEntries)
        walkWithinEntries(ask.db, sql, parameters, *mostEntries, ids);
    else
        ids = ask.ids(sql, parameters);
    if (static_cast<std::int64_t>(ids.size()) == ask.limit) return RouteOutcome::page(std::move(ids));
    return RouteOutcome::gaveUp();
}

// Takes the first condition and the first parameters as the rules', which holds only for a query
// without search terms, as those would stand before them.
RouteOutcome RulesWalk::find(PageAsk& ask) const {
    const BuiltQuery& b = ask.b;
    std::vector<V> parameters(b.parameters.begin(), b.parameters.begin() + static_cast<std::ptrdiff_t>(b.scopeParameters));
    parameters.push_back(V::integer(ask.limit));
    parameters.push_back(V::integer(ask.offset));
    const std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + OrderIndex::of(ask.query, true) + " WHERE " +
                            b.conditions.front() + " ORDER BY " + ask.order + " LIMIT ? OFFSET ?";
    return walkedOrGaveUp(ask, sql, parameters, mostEntries);
}

RouteOutcome HistoryWalk::find(PageAsk& ask) const {
    const BuiltQuery& b = ask.b;
    // The scope must be a History: the pointer is null for any other and is used below without a
    // test.
    const auto* history = std::get_if<TrackQuery::History>(&ask.query.scope);
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    std::vector<V> parameters;
    std::string where;
    const auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    bool searchTested = b.searchTerms > 0;
    if (searchTested) {
        // The last id stands in for the number of tracks when the library is smaller than the
        // sample.
        const double sampleSize = static_cast<double>(std::min(OrderSample::kSearchSample, ask.facts.lastID()));
        // No sampled match counts as half a one, 0.5 / 2000 = 0.00025, and not as a rate of zero.
        const double searchRate = std::max(0.5, static_cast<double>(ask.facts.searchSampled())) / sampleSize;
        // The matching ids are gathered only when the search is rare enough, at most one track in
        // kTrigramFallbackShare. If no set comes back, the text tests stay on.
        if (ask.indexes.trigram && !b.search.trigramMatch.empty() && searchRate * PageCosts::kTrigramFallbackShare <= 1)
            if (const auto bits = TrackIDBits::bitsOf(ask.searchTracks())) {
                add("in_id_set(?, h.track_id)");
                parameters.push_back(V::blob(*bits));
                // An inexact trigram match can admit tracks that do not hold the terms, so the set
                // only narrows the rows and the text is still tested.
                searchTested = !b.search.trigramMatchIsExact;
            }
    }
    if (searchTested) {
        for (std::size_t i = 0; i < b.searchTerms; ++i) add(b.conditions[i]);
        parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
    }
    if (history->sessionID) add(b.conditions[b.searchTerms]);
    // What follows the terms' parameters is the session's id, if one is asked for, then the limit
    // and the offset, in the placeholders' order.
    parameters.insert(parameters.end(), searchEnd, b.parameters.end());
    // CROSS JOIN keeps the history as the outer loop, so its index sets the order and each track
    // is looked up by id. A track comes back once for each of its plays.
    return RouteOutcome::page(ask.ids("SELECT t.id FROM history h INDEXED BY " +
                                          std::string(history->sessionID ? "history_session" : "history_played") +
                                          " CROSS JOIN tracks t ON t.id = h.track_id" + where + " ORDER BY " + ask.order +
                                          " LIMIT ? OFFSET ?",
                                      parameters));
}

}  // namespace kova
