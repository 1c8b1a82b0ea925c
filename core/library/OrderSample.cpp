/*
 * Writes SQL that samples the tracks and scales the counts up into estimates of what a walk down a
 * page's order would read. statement() lays out one row of figures that of() unpacks by position,
 * so the two must change together; walked() and scopedPassed() then work from the unpacked sample.
 * The other methods count among the first tracks in storage, or in the scope's own table.
 * BuiltQuery is sliced by position throughout: the search terms' conditions come first, with one
 * parameter each, and the scope's follow.
 */
#include "library/OrderSample.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "library/Overloaded.h"

namespace kova {

namespace {

using V = SQLiteValue;

// The columns a scope, a search, a smart crate's rules and an order read: the spread sample's rows
// are sorted in the page's order with these alone, not the whole rows.
const char* const kSampleColumns =
    "t.id, t.search_text, t.title_f, t.artist_f, t.album_f, t.genre_f, t.bpm, t.key, t.camelot, t.duration, "
    "t.rating, t.date_added, t.last_played, t.play_count, t.favorite, t.missing, t.analysis_version, t.year, "
    "t.format, t.tags_index";

// A tempo walk is short when the page's last match stands within this share of the tempos.
constexpr double kTempoScanWalkMostShare = 0.5;

}  // namespace

// The row is six fixed figures, one total per term, then a pair per run. With 2 terms and 3 runs
// that makes 14 values: the pairs are read from the end, and what lies between is the terms'. A
// shorter row gives an empty sample, for which walked() answers the whole library.
OrderSample OrderSample::of(const std::vector<double>& row, std::size_t runs) {
    OrderSample sample;
    if (row.size() < 6 + 2 * runs) return sample;
    for (std::size_t i = 0; i < runs; ++i) {
        sample.runHolders.push_back(row[row.size() - 2 * runs + 2 * i]);
        sample.runStrays.push_back(row[row.size() - 2 * runs + 2 * i + 1]);
    }
    sample.tracks = row[0];
    sample.scoped = row[1];
    sample.searched = row[2];
    sample.matching = row[3];
    // The statement's MIN is NULL when no track matches; a NaN here leaves firstPlace empty, which
    // both estimates test before they read it.
    if (!std::isnan(row[4])) sample.firstPlace = row[4];
    if (!std::isnan(row[5])) sample.scopedBeforeFirst = row[5];
    sample.termHolders.assign(row.begin() + 6, row.end() - static_cast<std::ptrdiff_t>(2 * runs));
    return sample;
}

// For a library of 100000, a sample of 2000 with 4 matches, the first at place 1000, and 10
// wanted: spread evenly the first would stand at 400, so the lead is 600 * 50 = 30000 entries, and
// the matches take 10 * 2000 / 4 = 5000 more, 35000 in all.
double OrderSample::walked(double wanted, double library) const {
    if (tracks <= 0 || matching <= 0 || !firstPlace) return library;
    const double perSampleTrack = library / tracks;
    // The first of `matching` matches spread evenly over the order stands about here.
    const double spreadFirst = tracks / (matching + 1);
    const double lead = matching >= kFewForPlace ? std::max(0.0, *firstPlace - spreadFirst) * perSampleTrack : 0;
    return std::min(library, lead + wanted * tracks / matching);
}

double OrderSample::scopedPassed(double wanted, double library) const {
    const double walk = walked(wanted, library);
    // The floor of 0.5 keeps a scope the sample missed from costing nothing: a walk of 40000
    // entries over a sample of 2000 then counts 10 rows.
    const double byShare = walk * std::max(0.5, scoped) / std::max(1.0, tracks);
    if (tracks <= 0 || matching < kFewForPlace || !firstPlace) return byShare;
    // With 104 tracks in the scope and 4 matching, the 100 others fall into 5 gaps, so 20 are
    // expected before the first match. If 50 stand there, only the 30 beyond that are scaled up to
    // the library. The early return above keeps `matching` from being zero here.
    const double spreadBefore = (scoped - matching) / (matching + 1);
    const double before = std::max(0.0, scopedBeforeFirst - spreadBefore) * library / tracks;
    return std::min(walk, before + wanted * std::max(1.0, scoped / matching));
}

std::optional<OrderSample::Statement> OrderSample::statement(const TrackQuery& query, const BuiltQuery& b,
                                                            const std::string& order, std::int64_t firstID,
                                                            std::int64_t lastID) {
    std::string scope = "1";
    std::vector<V> scopeParameters;
    const bool ok = std::visit(
        Overloaded{
            [&](const TrackQuery::Crate& c) {
                scope = "EXISTS (SELECT 1 FROM crate_tracks ct WHERE ct.crate_id = ? AND ct.track_id = t.id)";
                scopeParameters.push_back(V::integer(c.id));
                return true;
            },
            [&](const TrackQuery::Playlist&) { return false; },
            [&](const TrackQuery::SmartCrate&) {
                // A smart crate's rules are one condition, right after the search terms', and take
                // the next `scopeParameters` parameters.
                scope = b.conditions[b.searchTerms];
                const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
                scopeParameters.assign(first, first + static_cast<std::ptrdiff_t>(b.scopeParameters));
                return true;
            },
            [&](const TrackQuery::History& h) {
                if (!query.sort) return false;
                // EXISTS counts a track once however often it was played, where a join would
                // repeat it.
                scope = std::string("EXISTS (SELECT 1 FROM history h WHERE h.track_id = t.id") +
                        (h.sessionID ? " AND h.session_id = ?)" : ")");
                if (h.sessionID) scopeParameters.push_back(V::integer(*h.sessionID));
                return true;
            },
            [&](const TrackQuery::All&) { return true; },
            [&](const TrackQuery::Favorites&) {
                scope = b.flag;
                return true;
            },
            [&](const TrackQuery::Unanalysed&) {
                scope = b.flag;
                return true;
            },
            [&](const TrackQuery::Missing&) {
                scope = b.flag;
                return true;
            },
        },
        query.scope);
    if (!ok || lastID < firstID) return std::nullopt;
    // Each term's test on its own, so that the sample also tells how many tracks each names; then
    // each of its runs', so that it tells which run names the fewest that do not hold the term.
    std::string terms, searched = "1", termTotals, runTotals;
    std::vector<V> parameters;
    for (std::size_t i = 0; i < b.searchTerms; ++i) {
        const std::string name = "term" + std::to_string(i);
        // IS 1 turns a NULL test into 0, so that "NOT term" in the strays' total below still
        // counts the track.
        terms += "(" + b.conditions[i] + ") IS 1 AS " + name + ", ";
        parameters.push_back(b.parameters[i]);
        searched += " AND " + name;
        termTotals += ", TOTAL(" + name + ")";
        for (std::size_t k = 0; i < b.search.termRuns.size() && k < b.search.termRuns[i].size(); ++k) {
            const std::string run = "run" + std::to_string(i) + "_" + std::to_string(k);
            terms += "contains_folded(t.search_text, ?) IS 1 AS " + run + ", ";
            parameters.push_back(V::text(b.search.termRuns[i][k]));
            runTotals += ", TOTAL(" + run + "), TOTAL(" + run + " AND NOT " + name + ")";
        }
    }
    // The parameters follow the placeholders' order in the text: terms and their runs, the scope,
    // then the bounds of the sampled ids.
    parameters.insert(parameters.end(), scopeParameters.begin(), scopeParameters.end());
    // Ids 1 to 16000 give a step of 1000, so runs start at 1, 1001, 2001 and so on. The floor of 1
    // keeps a span under 16 ids from starting them all at the same id.
    const std::int64_t step = std::max<std::int64_t>(1, (lastID - firstID + 1) / kSampleRuns);
    for (int i = 0; i < 2; ++i) {
        parameters.push_back(V::integer(firstID));
        parameters.push_back(V::integer(step));
    }
    // A run is a range of 125 ids, not of tracks: gaps in the ids make it yield fewer rows, which
    // is why the sample's size is counted.
    parameters.push_back(V::integer(kSampleRunTracks));
    // `s` is materialized because the subquery for the first place reads it a second time. CROSS
    // JOIN keeps `run` as the outer loop, so each run is a seek by id. The inner rows are named
    // `t` again for the conditions and the order to apply unchanged; a column these newly read
    // must be added to kSampleColumns.
    return std::pair{"WITH s AS MATERIALIZED (SELECT " + terms + "(" + scope +
                         ") IS 1 AS scoped, ROW_NUMBER() OVER (ORDER BY " + order +
                         ") AS place FROM (WITH RECURSIVE run(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM run WHERE k + 1 < " +
                         std::to_string(kSampleRuns) + ") SELECT " + kSampleColumns +
                         " FROM run CROSS JOIN tracks t ON t.id >= ? + run.k * ? AND t.id < ? + run.k * ? + ?) t) "
                         "SELECT COUNT(*), TOTAL(scoped), TOTAL(" + searched + "), TOTAL(scoped AND " + searched +
                         "), MIN(CASE WHEN scoped AND " + searched +
                         " THEN place END), TOTAL(scoped AND place < (SELECT MIN(place) FROM s WHERE scoped AND " +
                         searched + "))" + termTotals + runTotals + " FROM s",
                     std::move(parameters)};
}

// The LIMIT stands inside the subquery, so it bounds the tracks tested and not the matches
// counted. That subquery carries search_text alone, so the terms can read no other column.
OrderSample::Statement OrderSample::searchStatement(const BuiltQuery& b) {
    std::vector<V> parameters{V::integer(kSearchSample)};
    parameters.insert(parameters.end(), b.parameters.begin(),
                      b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms));
    return {"SELECT COUNT(*) FROM (SELECT t.search_text FROM tracks t NOT INDEXED LIMIT ?) t WHERE " +
                joinedConditions(b, 0, b.searchTerms),
            std::move(parameters)};
}

// Takes whole rows, since rules may test other columns than the text.
OrderSample::Statement OrderSample::rulesStatement(const BuiltQuery& b) {
    std::vector<V> parameters{V::integer(kSearchSample)};
    const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    parameters.insert(parameters.end(), first, first + static_cast<std::ptrdiff_t>(b.scopeParameters));
    return {"SELECT COUNT(*) FROM (SELECT * FROM tracks NOT INDEXED LIMIT ?) t WHERE " + b.conditions[b.searchTerms],
            std::move(parameters)};
}

bool OrderSample::tempoWalkIsShort(SQLiteDatabase& db, const BuiltQuery& b, bool ascending, std::int64_t limit,
                                   std::int64_t trackCount) {
    const std::int64_t sampleSize = std::min(kSearchSample, trackCount);
    if (sampleSize <= 0) return false;
    // The page's last match stands at about this place among the sample's matches.
    const std::int64_t place = std::max<std::int64_t>(0, limit * sampleSize / trackCount);
    const char* direction = ascending ? " ASC" : " DESC";
    std::vector<V> parameters(b.parameters.begin(), b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms));
    parameters.push_back(V::integer(kSearchSample));
    parameters.push_back(V::integer(place));
    const std::string sample = "(SELECT t.bpm, t.search_text FROM tracks t NOT INDEXED LIMIT ?) t";
    const std::string before = ascending ? "<" : ">";
    // How many of the sample's tracks with a tempo come before that match, and how many have one.
    std::optional<std::pair<std::int64_t, std::int64_t>> counts;
    // The pivot is that match's tempo. Tracks strictly before it in the walk's direction are
    // counted, so those of the same tempo are not.
    db.forEachRow("WITH s AS MATERIALIZED (SELECT t.bpm, " + joinedConditions(b, 0, b.searchTerms) +
                      " AS matches FROM " + sample + " WHERE t.bpm IS NOT NULL), "
                      "pivot AS (SELECT bpm FROM s WHERE matches ORDER BY bpm" + direction + " LIMIT 1 OFFSET ?) "
                      "SELECT (SELECT COUNT(*) FROM s, pivot WHERE s.bpm " + before + " pivot.bpm), "
                      "(SELECT COUNT(*) FROM s), (SELECT COUNT(*) FROM pivot)",
                  parameters, [&](const SQLiteRow& row) {
                      // A sample with too few matches has no pivot row, and `counts` stays empty:
                      // the walk is then not held to be short.
                      if (row.int64(2) > 0) counts.emplace(row.int64(0), row.int64(1));
                  });
    return counts && counts->second > 0 &&
           static_cast<double>(counts->first) <= kTempoScanWalkMostShare * static_cast<double>(counts->second);
}

std::int64_t OrderSample::joinedScopeRows(SQLiteDatabase& db, const BuiltQuery& b) {
    const std::string join = " JOIN tracks t ";
    const auto at = b.from.find(join);
    if (at == std::string::npos) return 0;
    // The scope's own conditions follow the search's, and their parameters likewise (the keyset's,
    // the limit and the offset come after them).
    const std::string conditions = joinedConditions(b, b.searchTerms, b.conditions.size());
    // Cutting the text at the join counts the scope's table without reading a track, so the
    // scope's conditions may name only that table's columns.
    const std::string sql =
        "SELECT COUNT(*) FROM " + b.from.substr(0, at) + (conditions.empty() ? "" : " WHERE " + conditions);
    const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    // The number of '?' in the conditions tells how many parameters they take, so a '?' there must
    // be a placeholder.
    const std::vector<V> parameters(first, first + std::count(conditions.begin(), conditions.end(), '?'));
    return db.scalarInt(sql, parameters);
}

// With 200 of 2000 sampled tracks matching, 100 wanted and 100000 tracks, a scope of 50000 rows
// gives a walk of 100 * 100000 / (50000 * 0.1) = 2000, and 4000 is under 50000: the walk is
// shorter. A scope of 1000 rows gives 100000, and the pass wins.
bool OrderSample::joinedWalkIsLonger(std::int64_t rows, std::int64_t sampled, std::int64_t trackCount,
                                     std::int64_t wanted) {
    const double scopeRows = static_cast<double>(rows);
    const double rate = static_cast<double>(sampled) / static_cast<double>(std::min(kSearchSample, trackCount));
    const double walked =
        static_cast<double>(wanted) * static_cast<double>(trackCount) / (std::max(scopeRows, 1.0) * rate);
    // A step of the walk also looks the track up in the scope's table.
    return 2 * walked > scopeRows;
}

}  // namespace kova
