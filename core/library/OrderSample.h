#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/BuiltQuery.h"
#include "library/SQLiteDatabase.h"
#include "library/TrackQuery.h"

namespace kova {

// What samples of the library tell a page's planner, and the statements that take them: the first
// tracks in storage order (which is the order they were added in), and a sample spread over the
// library's ids, sorted in the page's order (OrderSample itself).
struct OrderSample {
    using Statement = std::pair<std::string, std::vector<SQLiteValue>>;

    // How many of the first tracks the search's terms, or a smart crate's rules, alone select.
    static constexpr std::int64_t kSearchSample = 2000;
    // A search that so many of those hold (10 %) is one many tracks hold.
    static constexpr std::int64_t kFewPerSample = 200;
    // The spread sample: so many runs of consecutive ids, evenly spaced from the first id to the
    // last, each a few pages of the table read in its own order. The first tracks alone are the
    // oldest: they tell nothing of where a scope's tracks stand in the order of the date added or
    // of the plays, nor of a crate of tracks lately added. The sample's size is a choice, not a
    // measure.
    static constexpr std::int64_t kSampleRuns = 16;
    static constexpr std::int64_t kSampleRunTracks = 125;

    double tracks = 0;    // in the sample
    double scoped = 0;    // in the scope
    double searched = 0;  // holding the search's terms
    double matching = 0;  // both
    // Where the first matching track stands in the page's order among the sample's tracks (1 for
    // the first); none where no track matches.
    std::optional<double> firstPlace;
    // How many of the scope's tracks stand before it: those a walk passes and tests on their rows
    // before its first match.
    double scopedBeforeFirst = 0;
    // How many hold each term of the search on its own.
    std::vector<double> termHolders;
    // For each of the terms' runs (SearchTerms::termRuns, term by term), how many hold it, and how
    // many of those do not hold its term.
    std::vector<double> runHolders, runStrays;

    // The sample read from the statement's row; `runs`: how many runs the terms have in all.
    static OrderSample of(const std::vector<double>& row, std::size_t runs);

    // How many entries of the order's index a walk passes before it has `wanted` matches, in a
    // library of `library` tracks: the stretch of the order before the matches start, then as
    // many entries per match as the matches' share says. Where the sample holds only a few
    // matches, where the first stands says little, and the share alone counts. No match in the
    // sample: the whole library.
    double walked(double wanted, double library) const;
    // How many of the scope's tracks that walk passes, each tested on its row where the order's
    // index does not hold the text: so many for each match as the scope's tracks hold the search,
    // and the scope's tracks that stand before the first match beyond the few that would if the
    // matches were spread evenly among them. A scope gathered where its matches are (a year's
    // house tracks, nearly all holding "e") is not reckoned at its share of the whole walk, most
    // of which passes none of its tracks. Where the sample holds only a few matches, the share of
    // the walk counts.
    double scopedPassed(double wanted, double library) const;
    // Fewer matches than this say little of where they stand.
    static constexpr double kFewForPlace = 4;

    // The spread sample's statement for a query's scope, search and page order; none for a
    // playlist, whose entries are few and in no track order, and for the history in its own order.
    static std::optional<Statement> statement(const TrackQuery& query, const BuiltQuery& b, const std::string& order,
                                              std::int64_t firstID, std::int64_t lastID);
    // How many of the first tracks hold the search's terms alone.
    static Statement searchStatement(const BuiltQuery& b);
    // How many of the first tracks a smart crate's rules select.
    static Statement rulesStatement(const BuiltQuery& b);

    // Whether a walk of the whole library's tracks with a tempo, in tempo order, finds the page's
    // `limit` matches within the first half of them, as the first tracks tell: where, in that
    // order, the sample's match that stands for the page's last match lies among the sample's
    // tracks. A term whose matches gather at one end of the tempos ("drum", at 170 and more) would
    // read most of the index before its first match. The half is a choice, not a measure.
    static bool tempoWalkIsShort(SQLiteDatabase& db, const BuiltQuery& b, bool ascending, std::int64_t limit,
                                 std::int64_t trackCount);

    // How many rows a crate's, a playlist's or the history's own table holds for the scope.
    static std::int64_t joinedScopeRows(SQLiteDatabase& db, const BuiltQuery& b);
    // Whether walking the order's index for a searched crate, playlist or history page would read
    // more rows than the one pass over the scope's own `rows`. The walk passes the whole library's
    // tracks in order, reading each one's row for the search, and keeps those in the scope and
    // matching: about `wanted` / (scope's share × match rate) of them, the rate being `sampled` of
    // the first tracks. The pass reads each of the scope's rows once. A walk that is given up also
    // leaves the page cache full of rows the pass does not need, which made the pass after it
    // several times slower.
    static bool joinedWalkIsLonger(std::int64_t rows, std::int64_t sampled, std::int64_t trackCount,
                                   std::int64_t wanted);
};

}  // namespace kova
