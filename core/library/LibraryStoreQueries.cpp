#include <algorithm>
#include <cctype>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

#include <time.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "library/BuiltQuery.h"
#include "library/LibraryStore.h"
#include "library/OrderIndex.h"
#include "library/OrderTerm.h"
#include "library/Overloaded.h"
#include "library/SearchTerms.h"
#include "library/TrackIDBits.h"
#include "library/TrackIDs.h"
#include "library/WalkPace.h"

namespace kova {

using V = SQLiteValue;

// A page is found in two steps: the ids of its rows, then the rows themselves. The first step
// selects nothing but ids, so a sort never carries whole track rows, and the order indexes
// cover it without touching the table. It first runs as SQLite plans it, which for a sort key
// walks the key's index and stops once the page is full: instant when the scope and search
// select many tracks, slow when they select few, since the walk then visits most of the
// library. So the walk gets a few milliseconds; when they run out, the same selection is made
// in one pass whose cost does not depend on how many tracks match (onePassSelection). Over the
// flag scopes the walk skips other tracks inside the index, so it may run longer before that
// pass pays; elsewhere every skipped track costs a table read. Once that pass has run and its
// cost is known, a walk's own pace may stretch or cut short its few milliseconds
// (walkOrderIndex). A search that matches nothing in a sample of the library skips the walk.
static constexpr std::chrono::milliseconds kFlagWalkBudget{8};
static constexpr std::chrono::milliseconds kWalkBudget{4};
static constexpr std::chrono::milliseconds kTempoScanWalkBudget{100};

static std::string withoutTrackIndexes(const std::string& from) {
    // CROSS JOIN keeps the scope's table as the outer loop.
    const std::string join = " JOIN tracks t ";
    const auto at = from.find(join);
    if (at == std::string::npos) return from;
    return from.substr(0, at) + " CROSS JOIN tracks t NOT INDEXED " + from.substr(at + join.size());
}


// The one-pass selection of a page's ids, for when walking an order index is slow; the same
// rows in the same order as the walk, with the same parameters. For a flag scope the matching
// ids come from the narrow search index and only they are read from the table. For a smart
// crate searched with terms that few tracks match, the search index likewise gives the
// candidates and the crate's rules are read for those alone, unless the rules set a range of the
// crate's covering index, which is then passed over alone; any other smart crate page is one
// pass over the scan index, which holds every column its rules, its search and any order read.
// The joined scopes, seldom more than a fraction of the library, read the tracks table by rowid
// only, after the scope's own table. One pass each, whatever the match count.
//
// Over a flag scope, when many tracks match (`orderIndex` names the order's index), the ids the
// search index gives are instead looked up while walking the order's index, which needs no table
// read at all: a page far down a long result is found without sorting the result.
static std::string onePassSelection(const BuiltQuery& b, const std::string& order, bool fewSearchMatches,
                                    const std::string& orderIndex) {
    const std::string tail = " ORDER BY " + order + " LIMIT ? OFFSET ?";
    if (b.narrow && !orderIndex.empty())
        return "SELECT t.id FROM tracks t INDEXED BY " + orderIndex + " WHERE " + (b.flag.empty() ? "" : b.flag + " AND ") +
               "t.id IN (SELECT t.id FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b) + ")" +
               keysetTail(b, true) + tail;
    if (b.narrow)
        return "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (SELECT t.id FROM tracks t INDEXED BY " +
               b.searchIndex + whereClause(b) + ")" + keysetTail(b, true) + tail;
    if (b.from == "tracks t") {
        if (b.searchTerms == 0 || !fewSearchMatches)
            return "SELECT t.id FROM tracks t INDEXED BY " + b.scanIndex + outerWhereClause(b) + tail;
        // The search's conditions come first, so the placeholders keep the parameters' order.
        std::string sql = "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (SELECT t.id FROM tracks t "
                          "INDEXED BY tracks_search WHERE " + joinedConditions(b, 0, b.searchTerms) + ")";
        if (b.conditions.size() > b.searchTerms) sql += " AND " + joinedConditions(b, b.searchTerms, b.conditions.size());
        return sql + keysetTail(b, true) + tail;
    }
    return "SELECT t.id FROM " + withoutTrackIndexes(b.from) + outerWhereClause(b) + tail;
}

// How many of a sample of the library the search terms alone match: the first tracks in storage
// order, which is the order they were added in.
static constexpr std::int64_t kSearchSample = 2000;
static constexpr std::int64_t kFewPerSample = 200;  // 10 %
// A count reads each track the trigram index names when fewer than this share of the sample
// (1 / 40) match: reading a track by its id costs some forty times a step through the search
// index.
static constexpr std::int64_t kManyMatchesShare = 40;
// A walk that gave up falls back on the trigram index's route when fewer than this share of the
// sample (1 / 6) match.
static constexpr std::int64_t kTrigramFallbackShare = 6;

static std::pair<std::string, std::vector<V>> searchSample(const BuiltQuery& b) {
    std::vector<V> parameters{V::integer(kSearchSample)};
    parameters.insert(parameters.end(), b.parameters.begin(),
                      b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms));
    return {"SELECT COUNT(*) FROM (SELECT t.search_text FROM tracks t NOT INDEXED LIMIT ?) t WHERE " +
                joinedConditions(b, 0, b.searchTerms),
            std::move(parameters)};
}

// Whether a walk of the scan index in tempo order finds the page's `limit` matches within the
// first kTempoScanWalkMostShare of the tracks with a tempo, as the sample tells: where, in that
// order, the sample's matching track that stands for the page's last match lies among the
// sample's tracks. A term whose matches gather at one end of the tempos ("drum", at 170 and
// more) would read most of the index before its first match.
static constexpr double kTempoScanWalkMostShare = 0.5;

static bool tempoScanWalkIsShort(SQLiteDatabase& db, const BuiltQuery& b, bool ascending, std::int64_t limit,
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
    db.forEachRow("WITH s AS MATERIALIZED (SELECT t.bpm, " + joinedConditions(b, 0, b.searchTerms) +
                      " AS matches FROM " + sample + " WHERE t.bpm IS NOT NULL), "
                      "pivot AS (SELECT bpm FROM s WHERE matches ORDER BY bpm" + direction + " LIMIT 1 OFFSET ?) "
                      "SELECT (SELECT COUNT(*) FROM s, pivot WHERE s.bpm " + before + " pivot.bpm), "
                      "(SELECT COUNT(*) FROM s), (SELECT COUNT(*) FROM pivot)",
                  parameters, [&](const SQLiteRow& row) {
                      if (row.int64(2) > 0) counts.emplace(row.int64(0), row.int64(1));
                  });
    return counts && counts->second > 0 &&
           static_cast<double>(counts->first) <= kTempoScanWalkMostShare * static_cast<double>(counts->second);
}

// Whether walking the order's index for a searched crate, playlist or history page would read
// more rows than the one pass over the scope's own rows. The walk passes the whole library's
// tracks in order, reading each one's row for the search, and keeps those in the scope and
// matching: about `wanted` / (scope's share × match rate) of them. The pass reads each of the
// scope's rows once. A walk that is given up also leaves the page cache full of rows the pass
// does not need, which made the pass after it several times slower.
static bool joinedWalkIsLonger(SQLiteDatabase& db, const BuiltQuery& b, std::int64_t sampled, std::int64_t trackCount,
                               std::int64_t wanted) {
    const std::string join = " JOIN tracks t ";
    const auto at = b.from.find(join);
    if (at == std::string::npos || b.searchTerms == 0 || trackCount <= 0) return false;
    // The scope's own conditions follow the search's, and their parameters likewise (the keyset's,
    // the limit and the offset come after them).
    const std::string conditions = joinedConditions(b, b.searchTerms, b.conditions.size());
    const std::string sql =
        "SELECT COUNT(*) FROM " + b.from.substr(0, at) + (conditions.empty() ? "" : " WHERE " + conditions);
    const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    const std::vector<V> parameters(first, first + std::count(conditions.begin(), conditions.end(), '?'));
    const double rows = static_cast<double>(db.scalarInt(sql, parameters));
    const double rate = static_cast<double>(sampled) / static_cast<double>(std::min(kSearchSample, trackCount));
    const double walked = static_cast<double>(wanted) * static_cast<double>(trackCount) / (std::max(rows, 1.0) * rate);
    // A step of the walk also looks the track up in the scope's table.
    return 2 * walked > rows;
}

// How a statement tells the tracks the trigram index names.
struct Members {
    std::string test;  // a condition on t.id with one placeholder
    V parameter;
    // The tracks named are exactly those that hold the terms, not more.
    bool exact = false;
};

// The index's own answer as an IN list, which SQLite makes into a temporary index first.
static Members indexMembers(const BuiltQuery& b) {
    return {"t.id IN (SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?)", V::text(b.search.trigramMatch),
            b.search.trigramMatchIsExact};
}

// Beyond this id the set of tracks a match names is not kept as bits (a 16 MiB blob); the ids
// the library gives its tracks count up from one, so only an odd file gets that far.
static constexpr std::int64_t kMostIDInSet = std::int64_t{1} << 27;

// The index's tracks (`ids`, in id order) as a set of bits that in_id_set tests; none when an id
// is too large for the set.
static std::optional<Members> setMembers(const BuiltQuery& b, const std::vector<std::int64_t>& ids) {
    if (!ids.empty() && ids.back() > kMostIDInSet) return std::nullopt;
    std::vector<std::uint8_t> bits(ids.empty() ? 0 : static_cast<std::size_t>(ids.back() / 8 + 1));
    for (const std::int64_t id : ids)
        if (id >= 0) bits[static_cast<std::size_t>(id / 8)] |= static_cast<std::uint8_t>(1U << (id % 8));
    return Members{"in_id_set(?, t.id)", V::blob(std::move(bits)), b.search.trigramMatchIsExact};
}

// The trigram index's route: the tracks the index names for the search's longer terms, each read
// by its id and checked against every condition, then sorted; what it reads grows with the
// number of tracks that match and not with the library. The joined scopes look up each such
// track's entries through their track index.
//
// Over a flag scope `orderIndex`, when given, is walked instead, with the index's tracks as a
// membership test ahead of the conditions: only tracks both in the scope and named by the index
// are read, in the order's own order, until the page is full. `members` says how the statement
// tells the tracks the index names.
static std::string trigramSelection(const BuiltQuery& b, const std::string& order, const Members& members,
                                    const std::string& orderIndex = {}) {
    std::string from =
        b.narrow && !orderIndex.empty() ? "tracks t INDEXED BY " + orderIndex : "tracks t NOT INDEXED";
    const std::string join = " JOIN tracks t ON ";
    if (const auto at = b.from.find(join); at != std::string::npos)
        from += " CROSS JOIN " + b.from.substr(0, at) + " ON " + b.from.substr(at + join.size());
    // A flag scope's flag comes first: read from the order index, it spares the tracks outside
    // the scope the index's membership test.
    std::string sql =
        "SELECT t.id FROM " + from + " WHERE " + (b.flag.empty() ? "" : b.flag + " AND ") + members.test;
    // Where the index names exactly the tracks that hold the terms, their own conditions would
    // only read each such track's row to confirm it; the rest still decide.
    const std::size_t first = members.exact ? b.searchTerms : 0;
    for (std::size_t i = first; i < b.conditions.size(); ++i) sql += " AND " + b.conditions[i];
    return sql + keysetTail(b, true) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
}

// The parameters of trigramSelection's statement.
static std::vector<V> withMembers(const BuiltQuery& b, const Members& members) {
    std::vector<V> parameters{members.parameter};
    const std::size_t first = members.exact ? b.searchTerms : 0;
    parameters.insert(parameters.end(), b.parameters.begin() + static_cast<std::ptrdiff_t>(first), b.parameters.end());
    return parameters;
}

// A smart crate whose rules set a range of its covering index, under a search: the range is
// passed over with the tracks the trigram index names as a set of bits, tested ahead of the rules
// and before any text is read. The text of each track in the range was otherwise searched for
// the terms (a quarter of a million tracks for a wide tempo range at a million, on every ask);
// a bit read costs a fraction of that, and where the index names exactly the tracks that hold the
// terms the text is not read at all. `selected` is what the statement selects ("t.id" for a
// page, "COUNT(*)" for a count, which then has neither order nor paging).
//
// `index`, when given, is read instead of the range: the order's own index, walked with the set's
// bit read on each entry and a track's row read only where the bit is set, which finds a first
// page without passing the range at all where the matches lie spread over the order.
static std::pair<std::string, std::vector<V>> rangeWithSearchSet(const BuiltQuery& b, const Members& members,
                                                                 const std::string& selected,
                                                                 const std::string& order,
                                                                 const std::string& index = {}) {
    // Where the set names exactly the tracks that hold the terms, no text is read: the range is
    // passed over in the copy of the covering index without the texts, half its pages.
    const std::string& passed = members.exact && !b.rulesIndex.empty() ? b.rulesIndex : b.scanIndex;
    std::string sql = "SELECT " + selected + " FROM tracks t INDEXED BY " + (index.empty() ? passed : index) +
                      " WHERE " + members.test;
    for (std::size_t i = b.searchTerms; i < b.conditions.size(); ++i) sql += " AND " + b.conditions[i];
    if (!members.exact)
        for (std::size_t i = 0; i < b.searchTerms; ++i) sql += " AND " + b.conditions[i];
    sql += keysetTail(b, true);
    // The placeholders' order: the set, the rules, the terms left open, then the keyset's and the
    // paging's.
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    const auto scopeEnd = searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters);
    std::vector<V> parameters{members.parameter};
    parameters.insert(parameters.end(), searchEnd, scopeEnd);
    if (!members.exact) parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
    parameters.insert(parameters.end(), scopeEnd, b.parameters.end());
    if (!order.empty()) sql += " ORDER BY " + order + " LIMIT ? OFFSET ?";
    return {std::move(sql), std::move(parameters)};
}

// The ids a statement selects, in ascending order, as a store lists them: read, or kept from an
// earlier read of the file as it stands (LibraryStore::keptIDs).
using ListIDs = std::function<std::vector<std::int64_t>(const std::string&, const std::vector<V>&)>;

// The tracks the trigram index names for the search, in id order.
static std::vector<std::int64_t> trigramIDs(const ListIDs& list, const BuiltQuery& b) {
    return list(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)});
}

static constexpr const char* kCrateMembers = "SELECT track_id FROM crate_tracks WHERE crate_id = ? ORDER BY track_id";

// A flag scope's tracks, in id order, read from an index that holds them alone: the favourite and
// missing tracks' ids (schema 6), the unanalysed tracks' tempo order. Empty text for other scopes.
static std::string flagIDsSelection(const TrackQuery& query) {
    if (std::holds_alternative<TrackQuery::Favorites>(query.scope))
        return "SELECT id FROM tracks INDEXED BY tracks_favorite_ids WHERE favorite = 1";
    if (std::holds_alternative<TrackQuery::Missing>(query.scope))
        return "SELECT id FROM tracks INDEXED BY tracks_missing_ids WHERE missing = 1";
    if (std::holds_alternative<TrackQuery::Unanalysed>(query.scope))
        return "SELECT id FROM tracks INDEXED BY tracks_unanalysed_bpm_order WHERE analysis_version = 0";
    return {};
}

// A small flag scope's page under a search: its tracks that the trigram index names for the
// search (both lists in id order, merged), each read by its id and checked against every
// condition, then sorted. What it reads grows with the scope and the matches, not the library.
static std::string scopeFirstSelection(const BuiltQuery& b, const std::string& order) {
    std::string sql = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value WHERE " + b.flag;
    for (const std::string& condition : b.conditions) sql += " AND " + condition;
    return sql + keysetTail(b, true) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
}

// A flag scope's count merges its tracks with at most this many the trigram index names.
static constexpr std::int64_t kMostIndexTracksToMerge = 100000;

// A flag scope takes that route when the tracks it would read, its share of the sample's matches,
// stay below this many.
static constexpr std::int64_t kScopeFirstMostTracks = 6000;

// Whether the trigram index's route reads fewer tracks than walking the order index would, as
// the sample tells: the route reads every matching track, the walk about (limit + offset) /
// match rate of them before its page is full. A page of every match reads them all either way.
static bool trigramRoutePays(std::int64_t sampled, std::int64_t sampleSize, std::int64_t trackCount,
                             std::int64_t limit, std::int64_t offset) {
    if (limit < 0 || sampled <= 0 || sampleSize <= 0) return true;
    const double rate = static_cast<double>(sampled) / static_cast<double>(sampleSize);
    const double matches = rate * static_cast<double>(trackCount);
    const double walked = static_cast<double>(limit + offset) / rate;
    // Past a sixth of the library, reading each match costs more than a pass over the search
    // index, which the one pass makes.
    return matches <= walked && rate * kTrigramFallbackShare <= 1;
}

// The time the calling thread has run. Walks and passes are judged by the work they take, not by
// the wall clock, so that a busy machine, which pauses the thread, does not make a walk that is
// on course look slow and throw it away for a pass that then waits as long again.
struct ThreadCPUClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCPUClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec spec{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(duration(static_cast<rep>(spec.tv_sec) * 1000000000 + spec.tv_nsec));
    }
};

// What the one pass lately cost per track, by kind: over the search index (the flag scopes),
// over the scan index (smart crates), search first (smart crates searched with terms few tracks
// match) and over a range of the scan index's narrow copy (which reads half the pages of a range
// of the scan index: its costs would let walks judged against the scan index give up too soon);
// zero until one has run. A machine's speed and load, not one library's, so shared by every
// store of the process.
enum class PassKind { searchIndex, scanIndex, searchFirst, rulesIndex };
static std::atomic<double> passNanosecondsPerTrack[4];

static std::atomic<double>& passCost(PassKind kind) {
    return passNanosecondsPerTrack[static_cast<int>(kind)];
}

// Walks the order index for the page's ids (`limit` of them, all when negative) within `budget`,
// stretched or cut short (WalkPace) against `passEstimate`, the one pass's expected time. False
// when it gave up.
static bool walkOrderIndex(SQLiteDatabase& db, const std::string& sql, const std::vector<V>& parameters,
                           std::int64_t limit, std::chrono::nanoseconds budget,
                           std::optional<std::chrono::nanoseconds> passEstimate,
                           std::vector<std::int64_t>& ids) {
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
        return !WalkPace::goesOn(now - start, now - firstFound, ids.size(), limit, budget, passEstimate);
    };
    const bool finished = db.runInterruptible(hopeless, [&] {
        db.forEachRow(sql, parameters, [&](const SQLiteRow& row) {
            if (ids.empty()) firstFound = Clock::now();
            ids.push_back(row.int64(0));
        });
    });
    if (!finished) ids.clear();
    return finished;
}

// Listing the tracks the trigram index names for a search costs about this much per track (a
// quarter of a microsecond at a million tracks), some twenty times less than reading a row.
static constexpr double kListedTrackNanoseconds = 300;
static constexpr double kRowReadNanoseconds = 20 * kListedTrackNanoseconds;
// The one pass over the search index, per track of the library, before one has run in this
// process to tell: a loaded laptop's 400-600 ms at a million tracks.
static constexpr double kUnmeasuredPassNanosecondsPerTrack = 400;
// A pass over a smart crate's range with a search's tracks as a set costs about this much per
// track of the range, mostly the set's bit read (a quarter of the library's tempos in 50 ms).
static constexpr double kSetPassTrackNanoseconds = 170;
// A walk of a crate, the history or an "any" smart crate that tests the search on each track
// gives up after at most this long (see memberRoute).
static constexpr std::chrono::milliseconds kMostMemberWalkBudget{20};
// A smart crate's first ask walks its order testing its rules on each track, before its tracks are
// read as a set, where the samples promise a page within this many rows.
static constexpr double kMostRowsOfAQuickRulesWalk = 1000;
// A walk with a set of tracks costs about this much per index entry it passes: a bit read.
static constexpr double kSetWalkStepNanoseconds = 200;

// A smart crate's tracks as its rules select them, in id order (LibraryStore::ruleIDs): kept,
// else nothing when asked for the kept ones only, else read.
using RuleIDs = std::function<std::optional<std::vector<std::int64_t>>(bool onlyKept)>;

// A range's head read for a search (rangeHeadSearched) holds at most one row per this many tracks
// of the library.
static constexpr std::int64_t kRangeTracksPerHeadRow = 1000;

// Reading a track's row by its id costs some forty steps through an order index.
static constexpr double kStepsPerRowRead = 40;
// And some eight entries of a smart crate's covering index, which a pass reads in storage order.
static constexpr double kScanStepsPerRowRead = 8;

// How many of the sample's tracks a smart crate's rules select: the first tracks in storage
// order, as the search's sample.
static std::pair<std::string, std::vector<V>> rulesSample(const BuiltQuery& b) {
    std::vector<V> parameters{V::integer(kSearchSample)};
    const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    parameters.insert(parameters.end(), first, first + static_cast<std::ptrdiff_t>(b.scopeParameters));
    return {"SELECT COUNT(*) FROM (SELECT * FROM tracks NOT INDEXED LIMIT ?) t WHERE " + b.conditions[b.searchTerms],
            std::move(parameters)};
}

// A sample spread over the library's ids: so many runs of consecutive ids, evenly spaced from the
// first id to the last, each a few pages of the table read in its own order. The first tracks
// alone, which the counts above read, are the oldest: they tell nothing of where a scope's tracks
// stand in the order of the date added or of the plays, nor of a crate of tracks lately added.
static constexpr std::int64_t kSampleRuns = 16;
static constexpr std::int64_t kSampleRunTracks = 125;
// The columns a scope, a search, a smart crate's rules and an order read: the sample's rows are
// sorted in the page's order with these alone, not the whole rows.
static const std::string kSampleColumns =
    "t.id, t.search_text, t.title_f, t.artist_f, t.album_f, t.genre_f, t.bpm, t.key, t.camelot, t.duration, "
    "t.rating, t.date_added, t.last_played, t.play_count, t.favorite, t.missing, t.analysis_version, t.year, "
    "t.format, t.tags_index";

// What that sample tells of a page's walk down its order.
struct OrderSample {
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
    // For each of the terms' runs (BuiltQuery::termRuns, term by term), how many hold it, and how
    // many of those do not hold its term.
    std::vector<double> runHolders, runStrays;

    // `runs`: how many runs the terms have in all.
    static OrderSample of(const std::vector<double>& row, std::size_t runs) {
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
        if (!std::isnan(row[4])) sample.firstPlace = row[4];
        if (!std::isnan(row[5])) sample.scopedBeforeFirst = row[5];
        sample.termHolders.assign(row.begin() + 6, row.end() - static_cast<std::ptrdiff_t>(2 * runs));
        return sample;
    }

    // How many entries of the order's index a walk passes before it has `wanted` matches, in a
    // library of `library` tracks: the stretch of the order before the matches start, then as
    // many entries per match as the matches' share says. Where the sample holds only a few
    // matches, where the first stands says little, and the share alone counts. No match in the
    // sample: the whole library.
    double walked(double wanted, double library) const {
        if (tracks <= 0 || matching <= 0 || !firstPlace) return library;
        const double perSampleTrack = library / tracks;
        // The first of `matching` matches spread evenly over the order stands about here.
        const double spreadFirst = tracks / (matching + 1);
        const double lead = matching >= kFewForPlace ? std::max(0.0, *firstPlace - spreadFirst) * perSampleTrack : 0;
        return std::min(library, lead + wanted * tracks / matching);
    }
    // How many of the scope's tracks that walk passes, each tested on its row where the order's
    // index does not hold the text: so many for each match as the scope's tracks hold the search,
    // and the scope's tracks that stand before the first match beyond the few that would if the
    // matches were spread evenly among them. A scope gathered where its matches are (a year's
    // house tracks, nearly all holding "e") is not reckoned at its share of the whole walk, most
    // of which passes none of its tracks. Where the sample holds only a few matches, the share of
    // the walk counts.
    double scopedPassed(double wanted, double library) const {
        const double walk = walked(wanted, library);
        const double byShare = walk * std::max(0.5, scoped) / std::max(1.0, tracks);
        if (tracks <= 0 || matching < kFewForPlace || !firstPlace) return byShare;
        const double spreadBefore = (scoped - matching) / (matching + 1);
        const double before = std::max(0.0, scopedBeforeFirst - spreadBefore) * library / tracks;
        return std::min(walk, before + wanted * std::max(1.0, scoped / matching));
    }
    static constexpr double kFewForPlace = 4;
};

// The sample's statement for a query's scope, search and page order; none for a playlist, whose
// entries are few and in no track order, and for the history in its own order.
static std::optional<std::pair<std::string, std::vector<V>>> orderSample(const TrackQuery& query, const BuiltQuery& b,
                                                                         const std::string& order,
                                                                         std::int64_t firstID, std::int64_t lastID) {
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
                scope = b.conditions[b.searchTerms];
                const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
                scopeParameters.assign(first, first + static_cast<std::ptrdiff_t>(b.scopeParameters));
                return true;
            },
            [&](const TrackQuery::History& h) {
                if (!query.sort) return false;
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
    parameters.insert(parameters.end(), scopeParameters.begin(), scopeParameters.end());
    const std::int64_t step = std::max<std::int64_t>(1, (lastID - firstID + 1) / kSampleRuns);
    for (int i = 0; i < 2; ++i) {
        parameters.push_back(V::integer(firstID));
        parameters.push_back(V::integer(step));
    }
    parameters.push_back(V::integer(kSampleRunTracks));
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

// A page of a big crate, of a smart crate whose rules hold no range of an index (rules of which
// any one may hold, say), or of the history, found by walking the order's index and stopping once
// the page is full, instead of reading every track of the scope and sorting them all.
//
// The scope's tracks are a set of bits the walk tests in the index itself: a crate's members
// (read from its own index), the played tracks (each then joined to its plays), or, for a smart
// crate under a search, the tracks the trigram index names for the terms. Under a search the
// smaller of the search's tracks and the crate's decides: where the search names fewer, the set
// is theirs (with a crate's, intersected), and when even those are few they are each read by id
// and sorted instead. Whatever the set leaves open (terms the trigram index does not answer
// exactly, a smart crate's rules) is tested on each track of the set the walk passes.
//
// The history in its own order, newest first, walks the index of its plays' times.
//
// Nothing (the caller's routes then) where the scope is small enough that reading each of its
// tracks costs less than the walk, as the scope's and the search's shares of the library tell.
// `b` holds the limit and offset as its last two parameters.
static std::optional<std::vector<std::int64_t>> memberRoute(
    SQLiteDatabase& db, const TrackQuery& query, const BuiltQuery& b, const std::string& order,
    std::int64_t limit, std::int64_t offset, bool trigramIndex,
    const std::function<std::int64_t(const std::pair<std::string, std::vector<V>>&)>& sampled,
    const ListIDs& listed, std::optional<std::chrono::nanoseconds> memberWalkBudget, bool playedIndex,
    const char* searchOrderIndex, const std::function<bool()>& searchKept, const RuleIDs& rulesIDs,
    const std::string& runsMatch) {
    const auto readID = [](const SQLiteRow& row) { return row.int64(0); };
    const auto* crate = std::get_if<TrackQuery::Crate>(&query.scope);
    const auto* history = std::get_if<TrackQuery::History>(&query.scope);
    const bool smart = std::holds_alternative<TrackQuery::SmartCrate>(query.scope);
    const bool anyRules = smart && !b.scanRange;
    // A smart crate held to a range of an index, its tracks a set read from that range and kept
    // between asks, as a crate's members are; not in the order of the range's own column, whose
    // index the caller's routes read from the range's start.
    const bool tempoRange = b.scanIndex == "tracks_scan" || b.scanIndex == "tracks_scan_rules";
    const bool rangeRules = smart && b.scanRange && rulesIDs &&
                            query.sort != (tempoRange ? TrackQuery::SortKey::bpm : TrackQuery::SortKey::dateAdded);
    if ((!crate && !history && !anyRules && !rangeRules) || limit < 0) return std::nullopt;
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    const std::size_t scopeParameters = crate ? 1 : history ? (history->sessionID ? 1 : 0) : b.scopeParameters;
    const auto scopeEnd = searchEnd + static_cast<std::ptrdiff_t>(scopeParameters);

    const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
    if (trackCount <= 0) return std::nullopt;
    const double library = static_cast<double>(trackCount);
    const double wanted = static_cast<double>(limit + offset);
    const double sampleSize = static_cast<double>(std::min(kSearchSample, trackCount));
    // The shares of the library the search and the rules select, as their samples tell.
    const double searchRate =
        b.searchTerms > 0 ? std::max(0.5, static_cast<double>(sampled(searchSample(b)))) / sampleSize : 1;
    const auto rulesShare = [&] { return std::max(0.5, static_cast<double>(sampled(rulesSample(b)))) / sampleSize; };
    double rulesRate = anyRules ? rulesShare() : 1;

    std::vector<V> parameters;
    std::string where;
    const auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    if (history && !query.sort) {
        // Equal times, newest play first: the index of the times holds each play's id after its
        // time, so walking it backwards gives the order's tie-break as well. A search that few
        // tracks match is a set of them the walk tests before reading a play's track.
        bool searchTested = b.searchTerms > 0;
        if (searchTested && trigramIndex && !b.search.trigramMatch.empty() && searchRate * kTrigramFallbackShare <= 1) {
            const std::optional<Members> bits = setMembers(b, trigramIDs(listed, b));
            if (bits) {
                add("in_id_set(?, h.track_id)");
                parameters.push_back(bits->parameter);
                searchTested = !b.search.trigramMatchIsExact;
            }
        }
        if (searchTested) {
            for (std::size_t i = 0; i < b.searchTerms; ++i) add(b.conditions[i]);
            parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
        }
        if (history->sessionID) add(b.conditions[b.searchTerms]);
        parameters.insert(parameters.end(), searchEnd, b.parameters.end());
        return db.query("SELECT t.id FROM history h INDEXED BY " +
                            std::string(history->sessionID ? "history_session" : "history_played") +
                            " CROSS JOIN tracks t ON t.id = h.track_id" + where + " ORDER BY " + order +
                            " LIMIT ? OFFSET ?",
                        parameters, readID);
    }

    const bool searchIndexed = trigramIndex && !b.search.trigramMatch.empty();
    std::optional<std::vector<std::int64_t>> set;
    bool searchTested = b.searchTerms > 0;  // the terms' conditions stay on each track
    bool fromSearch = false;                // the set is (in part) the search's tracks
    // The set was narrowed to the tracks one run of each longer term names: about the search's
    // tracks, whose terms are still tested on each.
    bool byRuns = false;
    const auto withSearch = [&] {
        fromSearch = true;
        byRuns = !runsMatch.empty() && !searchKept();
        searchTested = byRuns || !b.search.trigramMatchIsExact;
        std::vector<std::int64_t> found = byRuns ? listed(KeptLists::kTrigramIDs, {V::text(runsMatch)}) : trigramIDs(listed, b);
        set = set ? TrackIDs::shared(*set, found) : std::move(found);
    };
    if (crate || history) {
        const std::string members =
            crate ? kCrateMembers
                  : std::string("SELECT DISTINCT track_id FROM history") +
                        (history->sessionID ? " WHERE session_id = ?" : "") + " ORDER BY track_id";
        set = listed(members, std::vector<V>(searchEnd, scopeEnd));
        if (set->empty()) return std::nullopt;
        // Where the search's tracks are kept from an earlier ask, narrowing the set to them costs
        // nothing.
        if (searchIndexed && (searchRate * library < static_cast<double>(set->size()) || searchKept())) withSearch();
    } else if (anyRules && searchIndexed && (searchRate < rulesRate || searchKept())) {
        withSearch();
    }
    // The set is the smart crate's tracks, read with its rules: the rules are not tested again.
    bool rulesInSet = false;
    // The history in play-count order going up: the play counts' index starts with every track
    // never played, most of a library, among which the history's tracks, having been played, are
    // seldom found. The set's tracks that the index of the played tracks does not hold (the
    // history of a track whose count was set back, say) are read on their own, sorted, and come
    // first; the walk then starts at the first play, past every track before it.
    const bool playedFirst = playedIndex && history && query.sort == TrackQuery::SortKey::playCount &&
                             query.ascending && b.keyset.empty();
    std::optional<std::vector<std::int64_t>> unplayed;
    // The set's tracks whose rows the order puts before the first play, from `offset` on, at most
    // `limit` of them, with the same tests as the walk.
    const auto unplayedRows = [&](std::int64_t wanted) {
        if (!unplayed)
            unplayed = db.query("SELECT j.value FROM json_each(?) j WHERE NOT EXISTS (SELECT 1 FROM tracks p "
                                "INDEXED BY tracks_played_ids WHERE p.play_count > 0 AND p.id = j.value)",
                                {V::text(TrackIDs::jsonList(*set))}, readID);
        if (unplayed->empty()) return std::vector<std::int64_t>{};
        std::vector<V> parameters{V::text(TrackIDs::jsonList(*unplayed))};
        std::string sql = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value CROSS JOIN "
                          "history h ON h.track_id = t.id WHERE (t.play_count > 0) IS NOT 1";
        if (searchTested) {
            for (std::size_t i = 0; i < b.searchTerms; ++i) sql += " AND " + b.conditions[i];
            parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
        }
        if (b.conditions.size() > b.searchTerms) {
            sql += " AND " + b.conditions[b.searchTerms];
            parameters.insert(parameters.end(), searchEnd, scopeEnd);
        }
        parameters.push_back(V::integer(wanted));
        return db.query(sql + " ORDER BY " + order + " LIMIT ?", parameters, readID);
    };
    // The page by one route or the other, as the set and the tests left open now stand; nothing
    // where neither pays (the caller's routes then). A walk `budgeted` gives up once it has run
    // that long, and says so by leaving `gaveUp` set.
    bool gaveUp = false;
    const auto page = [&](std::optional<std::chrono::nanoseconds> budgeted)
        -> std::optional<std::vector<std::int64_t>> {
        // The walk's steps, each a bit test, and the rows it reads to test what the set leaves open.
        const double setShare = set ? static_cast<double>(set->size()) / library : 1;
        const bool rulesPerRow = anyRules || (rangeRules && !rulesInSet);
        const double keptShare = (searchTested && !byRuns ? searchRate : 1) * (rulesPerRow ? rulesRate : 1);
        const double steps = wanted / std::max(setShare * keptShare, 1 / library);
        // In title or artist order the search's terms are tested in the index that holds the
        // text, whose entries are about twice as wide, and no row is read for them; a smart
        // crate's rules tested on each track read its row there anyway.
        const bool searchInIndex = searchOrderIndex && searchTested && !rulesPerRow;
        const bool readsRows = (searchTested && !searchInIndex) || rulesPerRow;
        const double stepCost = searchInIndex ? 2 : 1;
        // After a walk gave up, the matches are known to gather somewhere in the order: a walk
        // may pass its whole index before the page is full.
        const double walkCost = gaveUp ? stepCost * library / kStepsPerRowRead
                                       : stepCost * steps / kStepsPerRowRead +
                                             (readsRows ? std::min(steps, wanted / keptShare) : 0);
        // The one pass reads each track of the set, or passes once over a smart crate's covering
        // index, whose entries cost a fraction of a row each.
        const double setCost = set ? static_cast<double>(set->size()) : library / kScanStepsPerRowRead;
        // Both routes keep the search's terms, a smart crate's rules or a session's condition (a
        // crate's membership is the set itself), the page's keyset and the paging.
        std::vector<V> parameters;
        std::string where;
        const auto add = [&](const std::string& condition) {
            where += (where.empty() ? " WHERE " : " AND ") + condition;
        };
        const auto statement = [&](const std::string& sql) {
            if (searchTested) {
                for (std::size_t i = 0; i < b.searchTerms; ++i) add(b.conditions[i]);
                parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
            }
            if (!crate && !rulesInSet && b.conditions.size() > b.searchTerms) {
                add(b.conditions[b.searchTerms]);
                parameters.insert(parameters.end(), searchEnd, scopeEnd);
            }
            if (!b.keyset.empty()) add(b.keyset);
            parameters.insert(parameters.end(), scopeEnd, b.parameters.end());
            return sql + where + " ORDER BY " + order + " LIMIT ? OFFSET ?";
        };
        if (walkCost > setCost) {
            if (!set || !(fromSearch || rulesInSet)) return std::nullopt;
            // Few tracks hold the terms, or the crate's rules: each is read by its id and sorted.
            std::string sql = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value";
            if (history) sql += " CROSS JOIN history h ON h.track_id = t.id";
            parameters.push_back(V::text(TrackIDs::jsonList(*set)));
            return db.query(statement(sql), parameters, readID);
        }
        std::string sql =
            "SELECT t.id FROM tracks t INDEXED BY " + (searchInIndex ? searchOrderIndex : OrderIndex::of(query, false));
        if (history) sql += " CROSS JOIN history h ON h.track_id = t.id";
        if (set) {
            const std::optional<Members> bits = setMembers(b, *set);
            if (!bits) return std::nullopt;
            add(bits->test);
            parameters.push_back(bits->parameter);
        }
        if (rulesInSet && b.smart)
            for (SQLPredicate& bound : OrderIndex::boundsOf(query, *b.smart)) {
                add("(" + bound.sql + ")");
                for (V& parameter : bound.parameters) parameters.push_back(std::move(parameter));
            }
        std::vector<std::int64_t> ids;
        std::int64_t walkLimit = limit;
        if (playedFirst && set) {
            // The rows before the first play, then the walk's for what they leave of the page.
            const std::vector<std::int64_t> first = unplayedRows(limit + offset);
            const auto before = static_cast<std::int64_t>(first.size());
            if (offset < before) ids.assign(first.begin() + static_cast<std::ptrdiff_t>(offset), first.end());
            walkLimit = limit - static_cast<std::int64_t>(ids.size());
            if (walkLimit <= 0) return ids;
            add("t.play_count > 0");
            sql = statement(sql);
            parameters.end()[-2] = V::integer(walkLimit);
            parameters.end()[-1] = V::integer(std::max<std::int64_t>(offset - before, 0));
        } else {
            sql = statement(sql);
        }
        std::vector<std::int64_t> walked;
        if (!budgeted) {
            walked = db.query(sql, parameters, readID);
        } else {
            gaveUp = !walkOrderIndex(db, sql, parameters, walkLimit, *budgeted, std::nullopt, walked);
            if (gaveUp) return walked;
        }
        ids.insert(ids.end(), walked.begin(), walked.end());
        return ids;
    };
    if (rangeRules) {
        set = rulesIDs(true);
        if (!set) {
            // Where the rules and the search select so many tracks that a walk testing them on each
            // track it passes fills the page within a few hundred rows, that costs less than
            // reading the crate's range, for a first ask.
            rulesRate = rulesShare();
            if (wanted / (rulesRate * searchRate) <= kMostRowsOfAQuickRulesWalk) {
                auto ids = page(memberWalkBudget.value_or(kFlagWalkBudget));
                if (!gaveUp) return ids;
                gaveUp = false;
            }
            set = rulesIDs(false);
        }
        rulesInSet = true;
        if (set->empty()) return std::vector<std::int64_t>{};
        if (searchIndexed && (searchRate * library < static_cast<double>(set->size()) || searchKept())) withSearch();
        // The rules' tracks gather where the order is akin to a rule (a genre's names, say): a
        // walk of the set that has not filled the page within its budget leaves it to the
        // caller's pass over the range.
        if (!searchTested || byRuns) {
            const double steps = wanted / std::max(static_cast<double>(set->size()) / library, 1 / library);
            const auto expected = std::chrono::nanoseconds(static_cast<std::int64_t>(steps * kSetWalkStepNanoseconds));
            auto ids = page(memberWalkBudget.value_or(
                std::clamp<std::chrono::nanoseconds>(4 * expected, kWalkBudget, kMostMemberWalkBudget)));
            if (!gaveUp) return ids;
            if (fromSearch) return page(std::nullopt);
            return std::nullopt;
        }
    }
    // A walk that tests the search's terms on each track it passes reads as many rows as the
    // matches' share promises only where they lie spread over the order. The terms are words of
    // the titles, artists, albums and genres, so their matches often gather in one stretch of a
    // text order, and of the tempo order too (a genre's tempos): a page of "deep house" by genre
    // going down then reads most of a crate before its first match. Such a walk gets about the
    // time listing half the search's tracks takes; past it, the set is narrowed to those tracks.
    // A term most tracks hold would narrow it little, for the cost of listing most of the library.
    if (searchTested && !fromSearch && searchIndexed && searchRate * kTrigramFallbackShare <= 1) {
        const auto listing = std::chrono::nanoseconds(
            static_cast<std::int64_t>(searchRate * library * kListedTrackNanoseconds / 2));
        const auto budget = memberWalkBudget ? *memberWalkBudget
                                             : std::clamp<std::chrono::nanoseconds>(listing, kWalkBudget,
                                                                                     kMostMemberWalkBudget);
        auto ids = page(budget);
        if (!gaveUp) return ids;
        withSearch();
    }
    return page(std::nullopt);
}

// A smart crate held to a range of its narrow scan index, under a search most tracks match: the
// range is passed over in the page's order by the rules alone, reading half the pages the pass
// that also tests the text reads, and only the rows at its head are read for the search, in that
// order, `head` of them. Where the search's matches among them do not reach the page's end (and
// the range had more), twice as many, up to `mostHead`; nothing past that (the caller's routes
// then). `b` holds the limit and offset as its last two parameters.
static std::optional<std::vector<std::int64_t>> rangeHeadSearched(SQLiteDatabase& db, const BuiltQuery& b,
                                                                  const std::string& order, std::int64_t limit,
                                                                  std::int64_t offset, std::int64_t head,
                                                                  std::int64_t mostHead) {
    if (b.rulesIndex.empty() || b.searchTerms == 0 || b.conditions.size() != b.searchTerms + 1 || limit < 0 ||
        head <= 0)
        return std::nullopt;
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    // The rules' parameters, then the keyset's, if any, and last the limit and offset.
    std::vector<V> rangeParameters(searchEnd, b.parameters.end() - 2);
    rangeParameters.emplace_back();
    const std::string rangeSQL = "SELECT t.id FROM tracks t INDEXED BY " + b.rulesIndex + " WHERE " +
                                 b.conditions[b.searchTerms] + (b.keyset.empty() ? "" : " AND " + b.keyset) +
                                 " ORDER BY " + order + " LIMIT ?";
    // The head's rows in its order, those that hold every term.
    const std::string searchSQL = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value WHERE " +
                                  joinedConditions(b, 0, b.searchTerms) + " ORDER BY j.key";
    const auto readID = [](const SQLiteRow& row) { return row.int64(0); };
    const auto wanted = static_cast<std::size_t>(limit + offset);
    for (; head <= mostHead; head *= 2) {
        rangeParameters.back() = V::integer(head);
        const std::vector<std::int64_t> rows = db.query(rangeSQL, rangeParameters, readID);
        std::vector<V> parameters{V::text(TrackIDs::jsonList(rows))};
        parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
        std::vector<std::int64_t> matches = db.query(searchSQL, parameters, readID);
        if (matches.size() < wanted && static_cast<std::int64_t>(rows.size()) == head) continue;
        const std::size_t from = std::min(matches.size(), static_cast<std::size_t>(offset));
        const std::size_t to = std::min(matches.size(), wanted);
        return std::vector<std::int64_t>(matches.begin() + static_cast<std::ptrdiff_t>(from),
                                         matches.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return std::nullopt;
}

// ---- A searched page, planned from the spread sample ----
//
// A page of a scope under a search is found either by walking the order's index, testing the
// scope and the search on each track passed (in the index where it holds them, else on the
// track's row), or from the tracks the search names: listed from the trigram index into a set,
// narrowed to the scope's, then walked in the order as bits or, when few, each read and sorted.
// The walk costs as many entries as the order puts before the page's last match, which the
// sample tells (OrderSample::walked); the set costs the listing, which the sample's share of each
// term tells. The cheaper is taken, and a walk runs for no longer than the listing would have
// cost: a bound counted in the work done, not in time, so that a busy machine, which slows
// both alike, does not turn a walk on course into a listing that then costs as much again.

// Costs reckoned, in nanoseconds, for a first ask, when this process has not yet read the pages:
// a process's first ask, or the first after another process's write let the store's cache go.
static constexpr double kEntryNs = 120;           // an order index's entry passed, its flags or a bit tested
static constexpr double kTextIndexEntryNs = 200;  // the same of an order's index that holds the text
static constexpr double kTextTestNs = 80;         // the text tested there
static constexpr double kRowNs = 5000;       // a track's row read by its id
static constexpr double kGatheredNs = 150;   // an id gathered from an index into a set of bits
static constexpr double kTermTrackNs = 110;  // a track a term of three characters or more names, listed
static constexpr double kPrefixTrackNs = 40; // a track a prefix of one or two characters names, listed
static constexpr double kRunTrackNs = 45;    // a track one run of three characters names, listed
// SQLite's machine runs about so many instructions per entry a walk passes: four where the entry
// fails its first test, a few more for each further test it reaches. A walk's bound is counted in
// them, reckoned at the more.
static constexpr double kInstructionsPerEntry = 8;

// Walks `sql` for its ids, giving up once it has passed about `mostEntries` entries of its index.
// False when it gave up.
static bool walkWithin(SQLiteDatabase& db, const std::string& sql, const std::vector<V>& parameters,
                       double mostEntries, std::vector<std::int64_t>& ids) {
    const double mostChecks =
        std::max(1.0, mostEntries * kInstructionsPerEntry / SQLiteDatabase::kInstructionsPerInterruptCheck);
    double checks = 0;
    const bool finished = db.runInterruptible([&] { return ++checks > mostChecks; }, [&] {
        db.forEachRow(sql, parameters, [&](const SQLiteRow& row) { ids.push_back(row.int64(0)); });
    });
    if (!finished) ids.clear();
    return finished;
}

using Route = LibraryStore::SearchedPageRoute;

// What listing the tracks the sample's `holders` tracks stand for costs, for a term as its phrase
// (or, shorter than a run, as a prefix of the runs).
static double termListingNs(const std::string& term, double holders, const OrderSample& sample, double library) {
    return library * std::max(0.5, holders) / sample.tracks * (SearchTerms::characterCount(term) >= 3 ? kTermTrackNs : kPrefixTrackNs);
}

// The search's tracks listed from one run of each longer term, which the trigram index lists
// without comparing the places of the term's runs track by track: "deep house" as "dee" and
// "hou", 12 ms at a million tracks against 31 as the two phrases. The listing then holds a few
// tracks more than hold the terms (a "deer hour"), so what reads it tests the terms on the rows
// it reads, which it reads anyway: each such track it passes costs a row read. Of each term the
// run that the fewest of the sample's tracks hold is taken. A term of one or two characters,
// which the index lists as a prefix of its runs, is left out where the tracks the rest of the
// listing names without it would cost less to read than listing it does: the "n" still being
// typed after "café" names most of the library, 40 ms, and turns away a twentieth of café's
// tracks. Some term of three characters or more stays.
//
// A page's reading passes the listed tracks in its order until it holds `wanted` matches: for
// each match on the page, about as many strays as the listing holds for each of its matches,
// counted twice over for where the matches stand; every stray where the sample holds too few
// matches to tell, or the page is the whole listing. `cost` counts those strays' rows
// (`straysCost`, all a listing kept from an earlier ask costs); `exactCost` is the phrases'
// listing. None where the listing would be the phrases', or the file's index keeps no runs'
// places or lists no short term.
struct RunsListing {
    std::string match;
    double cost = 0;
    double straysCost = 0;
    double exactCost = 0;
};

// `shortTermsOut`: every short term left out wherever some longer term is listed (for tests).
static std::optional<RunsListing> runsListingOf(const BuiltQuery& b, const OrderSample& sample, double library,
                                                double wanted, bool shortTermsOut) {
    if (sample.tracks <= 0 || sample.termHolders.size() < b.searchTerms || b.search.termRuns.size() < b.searchTerms)
        return std::nullopt;
    RunsListing listing;
    const double matches = sample.matching / sample.tracks * library;
    const double straysRead =
        sample.matching < OrderSample::kFewForPlace ? 1.0 : std::min(1.0, 2 * wanted / std::max(1.0, matches));
    std::vector<std::string> terms;
    std::vector<double> termCosts;  // each term's as its phrase or prefix
    // Each term's part of the listing, in the terms' order; empty for a short term left out.
    std::vector<std::string> parts(b.searchTerms);
    std::vector<std::size_t> shortTerms;
    double strays = 0;
    // The fewest of the sample's tracks any listed part names: about those the listing names.
    std::optional<double> listedHolders;
    std::size_t at = 0;
    for (std::size_t i = 0; i < b.searchTerms; ++i) {
        const auto& term = std::get<std::string>(b.parameters[i].value);
        const double termCost = termListingNs(term, sample.termHolders[i], sample, library);
        listing.exactCost += termCost;
        terms.push_back(term);
        termCosts.push_back(termCost);
        const std::vector<std::string>& runs = b.search.termRuns[i];
        if (runs.empty()) {
            const std::size_t characters = SearchTerms::characterCount(term);
            // A longer term without runs: the file's index lists it by evenly spaced runs, not
            // as one phrase.
            if (characters > 3) return std::nullopt;
            if (characters < 3) {
                if (!b.search.shortTermsListed) return std::nullopt;
                shortTerms.push_back(i);
                continue;
            }
            parts[i] = term;
            listing.cost += termCost;
            listedHolders = std::min(listedHolders.value_or(sample.termHolders[i]), sample.termHolders[i]);
            continue;
        }
        if (at + runs.size() > sample.runHolders.size() || at + runs.size() > sample.runStrays.size())
            return std::nullopt;
        std::size_t fewest = 0;
        for (std::size_t k = 1; k < runs.size(); ++k)
            if (sample.runHolders[at + k] < sample.runHolders[at + fewest]) fewest = k;
        parts[i] = runs[fewest];
        const double holders = sample.runHolders[at + fewest];
        listing.cost += library * std::max(0.5, holders) / sample.tracks * kRunTrackNs;
        strays += sample.runStrays[at + fewest];
        listedHolders = std::min(listedHolders.value_or(holders), holders);
        at += runs.size();
    }
    for (const std::size_t i : shortTerms) {
        // The listed tracks that do not hold the term, were it left out: as many of them as of
        // the sample's tracks.
        const double without =
            listedHolders ? *listedHolders * std::max(0.0, 1 - sample.termHolders[i] / sample.tracks) : 0;
        if (listedHolders &&
            (shortTermsOut || library * std::max(0.5, without) / sample.tracks * straysRead * kRowNs < termCosts[i])) {
            strays += without;
        } else {
            parts[i] = terms[i];
            listing.cost += termCosts[i];
        }
    }
    std::vector<std::string> listed;
    for (std::string& part : parts)
        if (!part.empty()) listed.push_back(std::move(part));
    if (listed == terms) return std::nullopt;
    listing.straysCost = library * std::max(0.5, strays) / sample.tracks * straysRead * kRowNs;
    listing.cost += listing.straysCost;
    listing.match = SearchTerms::trigramMatchOf(listed, true, true);
    return listing;
}

// The page, or nothing where this plan does not serve the query (the caller's routes then):
// the history and playlists, a page after a pivot, a whole listing, a search the trigram index
// cannot list, and a smart crate held to a range in the order of the range's own column or of a
// column its rules bound, whose walks start at the range. `textIndex` names the order's index
// that holds the text, where there is one; `tempoTextIndex` says the file has the index of the
// tempo and the text; `rulesIDs` gives a smart crate's tracks from a range of an index, where its
// rules set one; `runs` lists the search's tracks from one run of each longer term, where the
// store chose that listing (runsListingOf).
static std::optional<std::vector<std::int64_t>> searchedPage(
    SQLiteDatabase& db, const TrackQuery& query, const BuiltQuery& b, const std::string& order, std::int64_t limit,
    std::int64_t offset, const OrderSample& sample, double library, const char* textIndex, bool tempoTextIndex,
    const ListIDs& listed, bool searchKept, const RunsListing* runs, const RuleIDs& rulesIDs, Route route) {
    const auto* crate = std::get_if<TrackQuery::Crate>(&query.scope);
    const bool smart = std::holds_alternative<TrackQuery::SmartCrate>(query.scope);
    if ((!b.narrow && !crate && !smart) || b.searchTerms == 0 || !b.keyset.empty() || limit < 0 ||
        b.search.trigramMatch.empty() || !b.search.trigramMatchIsExact || sample.tracks <= 0 || library <= 0)
        return std::nullopt;
    if (smart && b.scanRange) {
        const bool tempoRange = b.scanIndex == "tracks_scan" || b.scanIndex == "tracks_scan_rules";
        if (query.sort == (tempoRange ? TrackQuery::SortKey::bpm : TrackQuery::SortKey::dateAdded)) return std::nullopt;
    }
    if (smart && b.smart && !OrderIndex::boundsOf(query, *b.smart).empty()) return std::nullopt;
    // The whole library in tempo order walks the index of the tempo and the text from where the
    // sample places the page (the caller's routes).
    if (std::holds_alternative<TrackQuery::All>(query.scope) && query.sort == TrackQuery::SortKey::bpm)
        return std::nullopt;
    const auto readID = [](const SQLiteRow& row) { return row.int64(0); };
    const double wanted = static_cast<double>(limit + offset);
    const double scopeShare = std::max(0.5, sample.scoped) / sample.tracks;
    const double searchShare = std::max(0.5, sample.searched) / sample.tracks;
    // The unanalysed tracks in tempo or key order have an index of their own, which holds no other
    // track: where the sample places the matches among the whole library's tracks says nothing of
    // a walk of it, which passes the scope's tracks alone, so many for each match as their shares say.
    const bool ownOrderIndex =
        std::holds_alternative<TrackQuery::Unanalysed>(query.scope) &&
        (query.sort == TrackQuery::SortKey::bpm || query.sort == TrackQuery::SortKey::key);
    const double walked =
        ownOrderIndex ? std::min(scopeShare * library, wanted * std::max(0.5, sample.scoped) / std::max(0.5, sample.matching))
                      : sample.walked(wanted, library);
    // Of the entries a walk passes, the share in the scope, each tested on its row.
    const double passedInScope =
        ownOrderIndex ? 1.0 : walked > 0 ? sample.scopedPassed(wanted, library) / walked : scopeShare;
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    const std::vector<V> searchParameters(b.parameters.begin(), searchEnd);

    // How the walk tells the scope's tracks: by a flag in the index, as a set of bits (a crate's
    // members, a smart crate's range of an index, read once and kept), or by a smart crate's rules
    // tested on each track's row.
    enum class ScopeTest { flag, bits, rules };
    ScopeTest test = crate ? ScopeTest::bits : smart ? ScopeTest::rules : ScopeTest::flag;
    std::optional<std::vector<std::int64_t>> scopeIDs;
    if (smart && rulesIDs) scopeIDs = rulesIDs(true);
    // Reading the set where it is not kept.
    const double setReading = crate || (smart && rulesIDs && !scopeIDs) ? scopeShare * library * kGatheredNs : 0;
    // In tempo order a set of tracks may instead be walked in the index of the tempo and the text,
    // which tests the text of the set's tracks there instead of on their rows: a big crate's
    // tracks that hold a term gathered at one tempo ("deep house" going up) are found past tens
    // of thousands of its other tracks, each a row read in the tempo's own index. It holds only
    // the tracks with a tempo, which that order puts first: a first page that it does not fill
    // takes the other routes.
    const bool tempoTextEligible = tempoTextIndex && !textIndex && query.sort == TrackQuery::SortKey::bpm &&
                                   offset == 0 && (crate || (smart && rulesIDs));
    const double tempoTextEntry = kTextIndexEntryNs + scopeShare * kTextTestNs;
    const double orderBitsEntry = kEntryNs + passedInScope * kRowNs;
    // What one entry of the walk costs: the scope's test, then the search's, in the index that
    // holds the text or on the row (read once for both where the rules read it too).
    const auto walkEntry = [&](ScopeTest t) {
        switch (t) {
        case ScopeTest::flag:
            return textIndex ? kTextIndexEntryNs + scopeShare * kTextTestNs : orderBitsEntry;
        case ScopeTest::bits:
            return textIndex            ? kTextIndexEntryNs + scopeShare * kTextTestNs
                   : tempoTextEligible ? std::min(tempoTextEntry, orderBitsEntry)
                                       : orderBitsEntry;
        case ScopeTest::rules:
            return textIndex ? kTextIndexEntryNs + kTextTestNs + searchShare * kRowNs : kEntryNs + kRowNs;
        }
        return kRowNs;
    };
    // Where the sample holds only a few matches, where they stand is not known: the walk is
    // reckoned at twice what their share alone says, and runs no longer than the other route costs.
    const bool placeKnown = sample.matching >= OrderSample::kFewForPlace;
    const double walkedAtWorst = placeKnown ? walked : std::min(library, 2 * walked);
    const double walkSlack = placeKnown ? 2 * walked : 0;
    double walkCost = walkedAtWorst * walkEntry(test) + (test == ScopeTest::bits ? setReading : 0);
    // A smart crate's range as a set where that costs less; always for the routes of the search's
    // tracks that tests name, never for the walk they name, so that each is taken somewhere.
    if (smart && rulesIDs && route != Route::walk) {
        const double withBits = walkedAtWorst * walkEntry(ScopeTest::bits) + setReading;
        if (withBits < walkCost || route != Route::reckoned) {
            test = ScopeTest::bits;
            walkCost = withBits;
        }
    }
    const auto scopeSet = [&]() -> const std::vector<std::int64_t>& {
        if (!scopeIDs) scopeIDs = crate ? listed(kCrateMembers, {V::integer(crate->id)}) : *rulesIDs(false);
        return *scopeIDs;
    };
    std::string rules;
    std::vector<V> rulesParameters;
    if (test == ScopeTest::rules) {
        rules = " AND " + b.conditions[b.searchTerms];
        rulesParameters.assign(searchEnd, searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
    }

    // The set: the search's tracks listed (nothing where kept), narrowed to the scope's where it is
    // a set; walked in the order as bits, or each read and sorted.
    double listing = 0;
    if (!searchKept)
        for (std::size_t i = 0; i < b.searchTerms && i < sample.termHolders.size(); ++i)
            listing += termListingNs(std::get<std::string>(b.parameters[i].value), sample.termHolders[i], sample, library);
    // Or from one run of each longer term (runsListingOf).
    const double phrasesListing = listing;
    std::string runsMatch;
    if (runs) {
        runsMatch = runs->match;
        listing = std::min(listing, runs->cost);
    }
    const double matches = std::max(0.5, sample.matching) / sample.tracks * library;
    // A walk of the set's bits reads a row only for a smart crate's rules, on the search's tracks.
    const double bitsEntry = kEntryNs + (test == ScopeTest::rules ? searchShare * kRowNs : 0);
    const auto setCostOf = [&](double listing) {
        return listing + (test == ScopeTest::bits ? setReading : 0) +
               std::min(walkedAtWorst * bitsEntry,
                        (test == ScopeTest::rules ? searchShare : matches / library) * library * kRowNs);
    };
    const double setCost = setCostOf(listing);

    // Every statement ends with the rules' and the paging's placeholders.
    const auto tail = [&](std::vector<V>& parameters) {
        parameters.insert(parameters.end(), rulesParameters.begin(), rulesParameters.end());
        parameters.push_back(V::integer(limit));
        parameters.push_back(V::integer(offset));
    };
    const std::string flag = b.flag.empty() ? "" : b.flag + " AND ";

    // A crate of a tempo range alone: its tracks that hold the terms are the range of the index of
    // the tempo and the text that does, gathered in one pass without listing the search's tracks
    // or the crate's, each of which costs about as much.
    const bool rangePasses = smart && b.tempoRangeOnly && tempoTextIndex;
    const double rangeCost = rangePasses ? scopeShare * library * (kTextIndexEntryNs + kTextTestNs) +
                                               std::min(walkedAtWorst * kEntryNs, matches * kRowNs)
                                         : std::numeric_limits<double>::infinity();
    const double otherCost = std::min(setCost, rangeCost);
    // A walk that gives up has spent its budget for nothing, and the cheaper listing by runs would
    // cut short walks that fill the page in about the time the phrases' listing costs, as they
    // did before it: a walk's budget stays what the other route costs with the phrases' listing.
    const double walkBudgetCost = std::max(otherCost, std::min(setCostOf(phrasesListing), rangeCost));

    // A flag's scope (the favourites, the missing, the unanalysed tracks) whose own index holds
    // their texts: its tracks that hold the terms, found by testing each text there, then each
    // read and sorted. A few tens of thousands of texts tested cost less than listing a common
    // term's tracks from the trigram index, or walking the order to where the matches gather.
    const bool scopeReads = b.narrow && !b.flag.empty() && b.searchIndex != "tracks_search";
    if (scopeReads &&
        (route == Route::scopeRead ||
         (route == Route::reckoned &&
          scopeShare * library * (kTextIndexEntryNs + kTextTestNs) + matches * kRowNs < std::min(walkCost, otherCost)))) {
        // In genre order the index gives each match's genre: the genre of the page's last row is
        // that of the match `limit + offset` places in, and the matches of the genres after it
        // cannot reach the page, so only the rest are read and sorted. A search's tracks gather in
        // few genres (most of those holding "deep house" in its own), so the genres a page reaches
        // hold far fewer of them than the search does.
        if (b.searchIndexHoldsGenre && query.sort == TrackQuery::SortKey::genre && limit > 0 &&
            offset <= std::numeric_limits<std::int64_t>::max() - limit) {
            const char* direction = query.ascending ? " ASC" : " DESC";
            const std::string sql =
                "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (WITH m AS MATERIALIZED (SELECT t.id, t.genre_f "
                "FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b) + "), cut AS (SELECT m.genre_f FROM m "
                "ORDER BY m.genre_f" + direction + " LIMIT 1 OFFSET ?) SELECT m.id FROM m WHERE NOT EXISTS (SELECT 1 "
                "FROM cut) OR m.genre_f " + (query.ascending ? "<=" : ">=") + " (SELECT cut.genre_f FROM cut)) "
                "ORDER BY " + order + " LIMIT ? OFFSET ?";
            std::vector<V> parameters(b.parameters.begin(), b.parameters.end() - 2);
            parameters.push_back(V::integer(limit + offset - 1));
            parameters.push_back(V::integer(limit));
            parameters.push_back(V::integer(offset));
            return db.query(sql, parameters, readID);
        }
        return db.query(onePassSelection(b, order, false, ""), b.parameters, readID);
    }

    const bool tempoTextWalk = test == ScopeTest::bits && tempoTextEligible &&
                               (route == Route::tempoTextWalked ||
                                (route == Route::reckoned && tempoTextEntry < orderBitsEntry));
    if (tempoTextWalk && (route == Route::tempoTextWalked || walkCost <= otherCost)) {
        const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(scopeSet());
        if (bits) {
            const char* direction = query.ascending ? " ASC" : " DESC";
            const std::string sql =
                "SELECT t.id FROM tracks t INDEXED BY tracks_tempo_search WHERE in_id_set(?, t.id) AND " +
                joinedConditions(b, 0, b.searchTerms) + " AND t.bpm IS NOT NULL ORDER BY t.bpm" + direction +
                ", t.id" + direction + " LIMIT ? OFFSET ?";
            std::vector<V> parameters{V::blob(*bits)};
            parameters.insert(parameters.end(), searchParameters.begin(), searchParameters.end());
            tail(parameters);
            std::vector<std::int64_t> ids;
            if (route == Route::tempoTextWalked)
                ids = db.query(sql, parameters, readID);
            else
                walkWithin(db, sql, parameters, std::max(walkSlack, walkBudgetCost / tempoTextEntry), ids);
            if (static_cast<std::int64_t>(ids.size()) == limit) return ids;
        }
    } else if (route == Route::walk || (route == Route::reckoned && walkCost <= otherCost)) {
        const std::string index = textIndex ? textIndex : OrderIndex::of(query, true);
        std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + index + " WHERE " + flag;
        std::vector<V> parameters;
        if (test == ScopeTest::bits) {
            const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(scopeSet());
            if (!bits) return std::nullopt;
            sql += "in_id_set(?, t.id) AND ";
            parameters.push_back(V::blob(*bits));
        }
        sql += joinedConditions(b, 0, b.searchTerms) + rules + " ORDER BY " + order + " LIMIT ? OFFSET ?";
        parameters.insert(parameters.end(), searchParameters.begin(), searchParameters.end());
        tail(parameters);
        if (route == Route::walk) return db.query(sql, parameters, readID);
        // Past what the other route would have cost, or twice the entries the sample promised,
        // whichever is more, the walk has misjudged where the matches stand.
        std::vector<std::int64_t> ids;
        if (walkWithin(db, sql, parameters, std::max(walkSlack, walkBudgetCost / walkEntry(test)), ids)) return ids;
    }

    // The page among `found` (in id order): walked in the order as bits, or each read and sorted,
    // whichever costs less (WalkPace::setWalkEntries). Where `found` holds more than the tracks that
    // hold the terms, the terms are tested on each track read.
    const auto fromSet = [&](const std::vector<std::int64_t>& found,
                             bool exact) -> std::optional<std::vector<std::int64_t>> {
        if (found.empty()) return std::vector<std::int64_t>{};
        const std::string search = exact ? "" : " AND " + joinedConditions(b, 0, b.searchTerms);
        const auto withSearch = [&](std::vector<V> parameters) {
            if (!exact) parameters.insert(parameters.end(), searchParameters.begin(), searchParameters.end());
            tail(parameters);
            return parameters;
        };
        const std::optional<double> walkEntries =
            WalkPace::setWalkEntries(walkedAtWorst, walkSlack, static_cast<double>(found.size()), wanted,
                                     library, test == ScopeTest::bits, bitsEntry, kRowNs);
        if (route == Route::setWalked || (route == Route::reckoned && walkEntries)) {
            if (const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(found)) {
                const std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + OrderIndex::of(query, true) +
                                        " WHERE " + flag + "in_id_set(?, t.id)" + search + rules + " ORDER BY " +
                                        order + " LIMIT ? OFFSET ?";
                const std::vector<V> parameters = withSearch({V::blob(*bits)});
                if (route == Route::setWalked) return db.query(sql, parameters, readID);
                std::vector<std::int64_t> ids;
                if (walkWithin(db, sql, parameters, *walkEntries, ids)) return ids;
            }
        }
        return db.query("SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value WHERE " +
                            (b.flag.empty() ? std::string("1") : b.flag) + search + rules + " ORDER BY " + order +
                            " LIMIT ? OFFSET ?",
                        withSearch({V::text(TrackIDs::jsonList(found))}), readID);
    };

    if (rangePasses && (route == Route::rangePassed || (route == Route::reckoned && rangeCost < setCost))) {
        std::vector<V> parameters{V::integer(static_cast<std::int64_t>(library))};
        parameters.insert(parameters.end(), searchEnd, searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
        parameters.insert(parameters.end(), searchParameters.begin(), searchParameters.end());
        std::optional<std::vector<std::uint8_t>> bits;
        db.forEachRow("SELECT id_bits(t.id, ?) FROM tracks t INDEXED BY tracks_tempo_search WHERE " +
                          b.conditions[b.searchTerms] + " AND " + joinedConditions(b, 0, b.searchTerms),
                      parameters, [&](const SQLiteRow& row) { bits = row.optionalData(0); });
        if (bits) return fromSet(TrackIDBits::ids(*bits), true);
    }

    std::vector<std::int64_t> found =
        runsMatch.empty() ? trigramIDs(listed, b) : listed(KeptLists::kTrigramIDs, {V::text(runsMatch)});
    if (!found.empty() && test == ScopeTest::bits) found = TrackIDs::shared(found, scopeSet());
    return fromSet(found, runsMatch.empty());
}

// A page of a smart crate held to a range of an index, under no search: walked in the order with
// its rules tested on each track's row, where the sample says the page comes within a few
// hundred rows, or from its tracks as a set of bits, read from the range once and kept, walked in
// the order. The first walk runs no longer than the set would have cost. Nothing where the
// crate's walks start at its range (the caller's routes then), as searchedPage.
static std::optional<std::vector<std::int64_t>> rulesPage(SQLiteDatabase& db, const TrackQuery& query,
                                                          const BuiltQuery& b, const std::string& order,
                                                          std::int64_t limit, std::int64_t offset,
                                                          const OrderSample& sample, double library,
                                                          const RuleIDs& rulesIDs, Route route) {
    if (!b.smart || !b.scanRange || !rulesIDs || b.searchTerms != 0 || !b.keyset.empty() || limit < 0 ||
        sample.tracks <= 0 || library <= 0 || b.conditions.size() != 1)
        return std::nullopt;
    const bool tempoRange = b.scanIndex == "tracks_scan" || b.scanIndex == "tracks_scan_rules";
    if (query.sort == (tempoRange ? TrackQuery::SortKey::bpm : TrackQuery::SortKey::dateAdded) ||
        !OrderIndex::boundsOf(query, *b.smart).empty())
        return std::nullopt;
    const auto readID = [](const SQLiteRow& row) { return row.int64(0); };
    const double walked = sample.walked(static_cast<double>(limit + offset), library);
    // As searchedPage: few of the crate's tracks in the sample say little of where they stand.
    const bool placeKnown = sample.matching >= OrderSample::kFewForPlace;
    const double walkedAtWorst = placeKnown ? walked : std::min(library, 2 * walked);
    std::optional<std::vector<std::int64_t>> kept = rulesIDs(true);
    const double setCost =
        (kept ? 0 : std::max(0.5, sample.scoped) / sample.tracks * library * kGatheredNs) + walkedAtWorst * kEntryNs;
    const std::string index = OrderIndex::of(query, true);
    const std::vector<V> paging{V::integer(limit), V::integer(offset)};
    if (route == Route::walk || (route == Route::reckoned && !kept && walkedAtWorst * (kEntryNs + kRowNs) <= setCost)) {
        std::vector<V> parameters(b.parameters.begin(), b.parameters.begin() + static_cast<std::ptrdiff_t>(b.scopeParameters));
        parameters.insert(parameters.end(), paging.begin(), paging.end());
        const std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + index + " WHERE " + b.conditions.front() +
                                " ORDER BY " + order + " LIMIT ? OFFSET ?";
        if (route == Route::walk) return db.query(sql, parameters, readID);
        std::vector<std::int64_t> ids;
        if (walkWithin(db, sql, parameters, std::max(placeKnown ? 2 * walked : 0, setCost / (kEntryNs + kRowNs)), ids))
            return ids;
    }
    if (!kept) kept = rulesIDs(false);
    if (kept->empty()) return std::vector<std::int64_t>{};
    const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(*kept);
    if (!bits) return std::nullopt;
    std::vector<V> parameters{V::blob(*bits)};
    parameters.insert(parameters.end(), paging.begin(), paging.end());
    return db.query("SELECT t.id FROM tracks t INDEXED BY " + index + " WHERE in_id_set(?, t.id) ORDER BY " + order +
                        " LIMIT ? OFFSET ?",
                    parameters, readID);
}

namespace {

std::mutex& idSelectionHookLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const TrackQuery&)>& idSelectionHook() {
    static std::function<void(const TrackQuery&)> hook;
    return hook;
}
// Read on every check of every id selection: the lock is taken only when a test set a hook.
std::atomic<bool> idSelectionHooked{false};

void runIDSelectionHook(const TrackQuery& query) {
    std::function<void(const TrackQuery&)> hook;
    {
        std::lock_guard guard(idSelectionHookLock());
        hook = idSelectionHook();
    }
    if (hook) hook(query);
}

}  // namespace

void LibraryStore::setIDSelectionHookForTesting(std::function<void(const TrackQuery&)> hook) {
    std::lock_guard guard(idSelectionHookLock());
    idSelectionHooked.store(static_cast<bool>(hook));
    idSelectionHook() = std::move(hook);
}

std::vector<Track> LibraryStore::tracks(const TrackQuery& query) { return tracksOf(query, nullptr); }

std::vector<Track> LibraryStore::tracksOf(const TrackQuery& query, const SmartCrate* rules,
                                          const std::function<bool()>* stop) {
    const auto readPage = [&](SQLiteDatabase& db) {
        KeptLists::Use kept(kept_, db, db.transactionDepth < 1 && !onSideConnection(), paddedSearchIndex_,
                            ruleListsInFile_);
        const LibraryDate now = LibraryDate::now();
        BuiltQuery b = buildQuery(
            query,
            [&](std::int64_t id) { return rules ? std::optional<SmartCrate>(*rules) : loadSmartCrate(id, db); },
            now, paddedSearchIndex_, scopeIndexes_, exactSearchIndex_, playedIndex_);
        b.searchIndexHoldsGenre = b.searchIndex != "tracks_search" && scopeGenreIndexes_;
        std::string order = query.sort ? orderClause(*query.sort, query.ascending) : b.defaultOrder;
        // Entries of one track tie on every sort key; their playlist order breaks the tie, so the
        // k-th listed row of a track is its k-th entry in any sorted listing as well.
        if (query.sort && std::holds_alternative<TrackQuery::Playlist>(query.scope)) order += ", pt.position, pt.id";
        std::int64_t limit = query.limit.value_or(-1);
        if (query.limit && limit < 0) limit = 0;
        const auto readID = [](const SQLiteRow& row) { return row.int64(0); };
        const ListIDs listed = [&](const std::string& sql, const std::vector<V>& parameters) {
            return kept.ids(sql, parameters);
        };

        // The ids of `limit` rows (all when negative) from `offset` on, in `order`, of the rows
        // `b` selects; `b` gets the limit and offset as its last parameters.
        const auto pageIDs = [&](BuiltQuery b, const std::string& order, std::int64_t limit, std::int64_t offset) {
            b.parameters.push_back(V::integer(limit));
            b.parameters.push_back(V::integer(offset));
            // The unanalysed tracks have the tempo and key orders' indexes of their own; SQLite
            // would otherwise walk the whole library's, whose unanalysed tracks all come last.
            std::string walkFrom = b.from;
            if (trigramIndex_ && std::holds_alternative<TrackQuery::Unanalysed>(query.scope) &&
                (query.sort == TrackQuery::SortKey::bpm || query.sort == TrackQuery::SortKey::key))
                walkFrom = "tracks t INDEXED BY " + OrderIndex::of(query, true);
            // A smart crate whose rules set a range of its covering scan index (a tempo range, the
            // last days added) SQLite would read that whole range and sort it, in the walk and
            // again in the pass: its walk walks the order's index, as every other scope's does.
            if (scopeIndexes_ && b.from == "tracks t" && !b.narrow && b.keyset.empty())
                walkFrom = "tracks t INDEXED BY " + OrderIndex::of(query, true);
            // A search of the whole library or a flag scope in title or artist order tests each
            // track it passes in the order's index that holds the text, instead of reading its row.
            const char* searchOrderIndex = OrderIndex::withText(query, titleSearchIndex_, artistSearchIndex_, genreAlbumSearchIndexes_);
            if (searchOrderIndex && b.narrow && b.searchTerms > 0)
                walkFrom = std::string("tracks t INDEXED BY ") + searchOrderIndex;
            const std::string walkSQL =
                "SELECT t.id FROM " + walkFrom + outerWhereClause(b) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
            std::vector<std::int64_t> ids;
            // The tracks the trigram index names for the search as a set a walk tests by a bit
            // read, where SQLite's IN would first copy them all (100,000 for a common term at a
            // million tracks) into a temporary index and then search it for every track passed;
            // as an IN list where the set can't be had.
            const auto setOrIndexMembers = [&](const BuiltQuery& b) {
                return setMembers(b, trigramIDs(listed, b)).value_or(indexMembers(b));
            };
            if (scopeIndexes_ && !walkBudgetOverride_ && !trigramRouteForTesting_ && !scopeFirstForTesting_) {
                const auto searchKept = [&] {
                    return !b.search.trigramMatch.empty() && kept.holds(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)});
                };
                // A smart crate's tracks, read from the range of the narrowest index that holds its
                // rules' columns: the tempo's own for a tempo range alone.
                RuleIDs rulesIDs;
                if (b.smart && b.scanRange && b.conditions.size() == b.searchTerms + 1)
                    rulesIDs = [&](bool onlyKept) {
                        const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
                        const std::vector<V> parameters(first, first + static_cast<std::ptrdiff_t>(b.scopeParameters));
                        const std::string& rules = b.conditions[b.searchTerms];
                        const std::string pass =
                            b.tempoRangeOnly
                                ? "SELECT t.id FROM tracks t INDEXED BY tracks_bpm_order WHERE t.bpm IS NULL = 0 AND " + rules
                                : "SELECT t.id FROM tracks t INDEXED BY " + (b.rulesIndex.empty() ? b.scanIndex : b.rulesIndex) +
                                      " WHERE " + rules;
                        return kept.ruleIDs(*b.smart, now, pass, parameters, onlyKept);
                    };
                // The search's tracks listed from one run of each longer term, where the sample
                // says that costs less than the phrases (runsListingOf).
                std::string runsMatch;
                // A scope under a search, or a smart crate's range under none, planned from the
                // library's spread sample.
                if ((b.searchTerms > 0 ? trigramIndex_.load() : static_cast<bool>(rulesIDs)) &&
                    !rangeWithSearchSetForTesting_ && !rangeRulesFirstForTesting_ && memberWalkBudget_ == std::nullopt) {
                    const std::int64_t firstID = db.scalarInt("SELECT IFNULL(MIN(id), 0) FROM tracks");
                    const std::int64_t lastID = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
                    if (const auto statement = orderSample(query, b, order, firstID, lastID)) {
                        std::size_t runs = 0;
                        for (const auto& termRuns : b.search.termRuns) runs += termRuns.size();
                        const OrderSample sample = OrderSample::of(kept.sampledRow(*statement, true), runs);
                        const bool phrasesKept = b.searchTerms > 0 && searchKept();
                        std::optional<RunsListing> runsListing =
                            runsListingOf(b, sample, static_cast<double>(lastID),
                                          limit < 0 ? static_cast<double>(lastID)
                                                    : static_cast<double>(limit) + static_cast<double>(offset),
                                          searchedPageRunsListing_);
                        if (runsListing && kept.holds(KeptLists::kTrigramIDs, {V::text(runsListing->match)}))
                            runsListing->cost = runsListing->straysCost;
                        if (runsListing && (searchedPageRunsListing_ ||
                                            (!phrasesKept && runsListing->cost < runsListing->exactCost)))
                            runsMatch = runsListing->match;
                        auto found = b.searchTerms > 0
                                         ? searchedPage(db, query, b, order, limit, offset, sample,
                                                        static_cast<double>(lastID), searchOrderIndex,
                                                        tempoSearchIndex_, listed, phrasesKept,
                                                        runsMatch.empty() ? nullptr : &*runsListing, rulesIDs,
                                                        searchedPageRoute_)
                                         : rulesPage(db, query, b, order, limit, offset, sample,
                                                     static_cast<double>(lastID), rulesIDs, searchedPageRoute_);
                        if (found) return std::move(*found);
                    }
                }
                if (auto found = memberRoute(
                        db, query, b, order, limit, offset, trigramIndex_,
                        [&](const auto& statement) { return kept.sampledCount(statement); }, listed,
                        memberWalkBudget_, playedIndex_, searchOrderIndex, searchKept, rulesIDs, runsMatch))
                    return std::move(*found);
            }
            // Over the flags alone the walk reads only the order index, a bounded cost.
            if (b.narrow && b.searchTerms == 0 && !walkBudgetOverride_) {
                ids = db.query(walkSQL, b.parameters, readID);
            } else {
                // Which pass a search would take is settled before the walk, so the walk is judged
                // against that one. A search that matches none of the sample matches so few tracks
                // that a walk would visit about all of the scope before its page is full, a table
                // read each: the pass is taken at once.
                // How many of the sample the search matches; -1 without a search.
                const std::int64_t sampled = b.searchTerms > 0 ? kept.sampledCount(searchSample(b)) : -1;
                const bool few = sampled >= 0 && sampled < kFewPerSample;
                const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
                const bool walkIsHopeless =
                    !walkBudgetOverride_ && (sampled == 0 || (sampled > 0 && limit >= 0 &&
                                                              joinedWalkIsLonger(db, b, sampled, trackCount,
                                                                                 limit + offset)));
                // A favourite or missing scope, a small share of the library, is read first when
                // its tracks that match are fewer than a walk would read: the walk tests the search
                // on each track of the scope it passes, about (limit + offset) / match rate of them.
                // It is also where a walk that gave up goes, when few of the scope's tracks match.
                std::optional<double> scopeCandidates;
                if (paddedSearchIndex_ && b.searchTerms > 0 &&
                    (std::holds_alternative<TrackQuery::Favorites>(query.scope) ||
                     std::holds_alternative<TrackQuery::Missing>(query.scope)) &&
                    !walkBudgetOverride_ && !trigramRouteForTesting_ && trackCount > 0) {
                    const std::int64_t inScope =
                        db.scalarInt("SELECT COUNT(*) FROM (" + flagIDsSelection(query) + ")");
                    const double rate = static_cast<double>(std::max<std::int64_t>(sampled, 1)) /
                                        static_cast<double>(std::min(kSearchSample, trackCount));
                    if (rate * static_cast<double>(inScope) <= kScopeFirstMostTracks)
                        scopeCandidates = rate * static_cast<double>(inScope);
                }
                const auto scopeFirst = [&] {
                    // With a search index of the scope's own tracks (schema 7) its matches come
                    // from there, without listing every track the trigram index names for the
                    // terms, which for a common term is most of the library.
                    if (scopeIndexes_ && !scopeFirstForTesting_)
                        return db.query(onePassSelection(b, order, false, ""), b.parameters, readID);
                    const std::vector<std::int64_t> candidates =
                        TrackIDs::shared(listed(flagIDsSelection(query), {}), trigramIDs(listed, b));
                    std::vector<V> parameters{V::text(TrackIDs::jsonList(candidates))};
                    parameters.insert(parameters.end(), b.parameters.begin(), b.parameters.end());
                    return db.query(scopeFirstSelection(b, order), parameters, readID);
                };
                if ((scopeFirstForTesting_ && paddedSearchIndex_ && b.searchTerms > 0 && !b.flag.empty() &&
                     !std::holds_alternative<TrackQuery::Unanalysed>(query.scope)) ||
                    (scopeCandidates &&
                     (limit < 0 || sampled <= 0 ||
                      *scopeCandidates * static_cast<double>(sampled) <=
                          static_cast<double>((limit + offset) * std::min(kSearchSample, trackCount)))))
                    return scopeFirst();
                // A smart crate whose rules set a range of its covering index passes over that
                // range, the rules first, for less than reading each of more than a few thousand
                // tracks the trigram index names.
                const bool fewForRange =
                    !b.scanRange || static_cast<double>(std::max<std::int64_t>(sampled, 0)) *
                                            static_cast<double>(trackCount) <=
                                        static_cast<double>(kScopeFirstMostTracks * std::min(kSearchSample, trackCount));
                // The joined scopes read their own rows, seldom many, rather than every match
                // the trigram index names.
                const bool trigramRoute =
                    trigramIndex_ && !b.search.trigramMatch.empty() &&
                    (trigramRouteForTesting_ ||
                     (!walkBudgetOverride_ && b.from == "tracks t" && fewForRange &&
                      trigramRoutePays(sampled, std::min(kSearchSample, trackCount), trackCount, limit, offset)));
                // A smart crate's range under a search that names up to a sixth of the library
                // (listing more costs more than the text tests it spares) is passed over with the
                // search's tracks as a set, without a walk first: its cost is the range's, a bit
                // read per track, however the matches lie in the order. Where reading each match
                // by its id costs less still, the trigram route above is taken instead. Taken
                // while the search's tracks are kept from an earlier ask, or where listing them
                // anew costs less than the text tests over the range that the pass below makes
                // instead: a listed track costs about as much as a text tested, so the range must
                // hold twice the search's tracks, as the samples tell ("café n", 35,000 tracks
                // at a million, listed in 12-18 ms, against a tempo range of a quarter of the
                // library, whose texts took 70-130 ms to test on every ask).
                const auto listingPaysOverRange = [&] {
                    const std::int64_t inRange = kept.sampledCount(rulesSample(b));
                    return 2 * sampled <= inRange;
                };
                const bool rangeWithSet =
                    trigramIndex_ && !b.search.trigramMatch.empty() && b.scanRange &&
                    (rangeWithSearchSetForTesting_ ||
                     (!trigramRoute && !walkBudgetOverride_ && !trigramRouteForTesting_ && !scopeFirstForTesting_ &&
                      sampled > 0 && sampled * kTrigramFallbackShare <= std::min(kSearchSample, trackCount) &&
                      (kept.holds(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)}) || listingPaysOverRange())));
                if (rangeWithSet) {
                    if (const std::optional<Members> members = setMembers(b, trigramIDs(listed, b))) {
                        // Held to a range of tempos, every track has one: ordered by the tempo
                        // alone, the range is read in order and the pass stops once the page is
                        // full (as the pass below).
                        const bool inTempoOrder = b.scanIndex == "tracks_scan" &&
                                                  query.sort == TrackQuery::SortKey::bpm &&
                                                  order == orderClause(TrackQuery::SortKey::bpm, query.ascending);
                        const char* direction = query.ascending ? " ASC" : " DESC";
                        // A crate of a tempo range alone, with a set that names exactly the
                        // tracks that hold the terms: the crate's tracks the set holds are read
                        // from the range of the tempo's own index (a third of the scan index's
                        // pages), and the order's index is then walked with those as a set of
                        // their own, a bit read per track and no row read, until the page is
                        // full. The pass below reads the scan index's range and sorts what it
                        // finds, on every order ("café n" over a quarter of the library's
                        // tempos: 45-80 ms at a million tracks; this way 15-20, and at most
                        // the whole order index's walk, where the matches gather at its end).
                        if (b.tempoRangeOnly && members->exact && !inTempoOrder && b.keyset.empty() && limit >= 0 &&
                            b.conditions.size() == b.searchTerms + 1) {
                            const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
                            std::vector<V> rangeParameters(searchEnd,
                                                           searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
                            rangeParameters.push_back(members->parameter);
                            const std::vector<std::int64_t> inCrate = TrackIDs::selected(
                                db,
                                "SELECT t.id FROM tracks t INDEXED BY tracks_bpm_order WHERE t.bpm IS NULL = 0 AND " +
                                    b.conditions[b.searchTerms] + " AND " + members->test,
                                rangeParameters);
                            if (inCrate.empty()) return std::vector<std::int64_t>{};
                            if (const std::optional<Members> shared = setMembers(b, inCrate))
                                return db.query("SELECT t.id FROM tracks t INDEXED BY " + OrderIndex::of(query, true) +
                                                    " WHERE " + shared->test + " ORDER BY " + order +
                                                    " LIMIT ? OFFSET ?",
                                                {shared->parameter, V::integer(limit), V::integer(offset)}, readID);
                        }
                        if (!inTempoOrder && b.keyset.empty() && limit >= 0) {
                            const auto [walkSQL, walkParameters] =
                                rangeWithSearchSet(b, *members, "t.id", order, OrderIndex::of(query, true));
                            std::vector<std::int64_t> walkedIDs;
                            // The pass below reads each track of the range for its bit: a walk
                            // on course to fill the page for less goes on past its budget, but
                            // for at most half the pass. The search's matches gather in the text
                            // orders ("deep house" in its genre), so a pace that looked on course
                            // may stall, and a walk given up at the whole pass's time then cost
                            // twice the pass (40 ms walked, then a 50 ms pass at a million tracks).
                            std::optional<std::chrono::nanoseconds> passEstimate;
                            if (!walkBudgetOverride_ && trackCount > 0)
                                passEstimate = std::chrono::nanoseconds(static_cast<std::int64_t>(
                                    kSetPassTrackNanoseconds * static_cast<double>(kept.sampledCount(rulesSample(b))) *
                                    static_cast<double>(trackCount) /
                                    static_cast<double>(std::min(kSearchSample, trackCount)) / 2));
                            if (walkOrderIndex(db, walkSQL, walkParameters, limit,
                                               walkBudgetOverride_.value_or(kWalkBudget), passEstimate, walkedIDs))
                                return walkedIDs;
                        }
                        const auto [sql, parameters] = rangeWithSearchSet(
                            b, *members, "t.id",
                            inTempoOrder ? std::string("t.bpm") + direction + ", t.id" + direction : order);
                        return db.query(sql, parameters, readID);
                    }
                }
                if (trigramRoute) {
                    // Tests reach the walk with the trigram index's tracks by also setting a zero
                    // walk budget.
                    const bool walkWithIndex =
                        trigramRouteForTesting_ && walkBudgetOverride_ == std::chrono::nanoseconds(0);
                    const std::string walkIndex = walkWithIndex && b.narrow ? OrderIndex::of(query, true) : "";
                    const Members members = walkIndex.empty() ? indexMembers(b) : setOrIndexMembers(b);
                    ids = db.query(trigramSelection(b, order, members, walkIndex), withMembers(b, members), readID);
                } else {
                    // The one pass's kind, where its cost is known per track.
                    // A search most tracks match ("e") rules out few of a range's tracks: where
                    // the walk gives up, the range by its rules alone, the search tested at its
                    // head (rangeHeadSearched), `first` rows of it and at most `second`. Reading
                    // a row for the search costs a hundred entries of the narrow index's range;
                    // the range has at least the crate's tracks, and at a million tracks far
                    // more than a thousand times what is read here.
                    // A crate whose rules hold it to a range of tempos gives every track in it
                    // a tempo, so the tempo order needs no group for the tracks without one.
                    // Ordered by the tempo alone, the pass reads that range of the scan index
                    // (which leads with the tempo) in order and stops once the page is full,
                    // instead of sorting the whole range.
                    const bool passInTempoOrder = b.scanRange &&
                                                  (b.scanIndex == "tracks_scan" || b.scanIndex == "tracks_scan_rules") &&
                                                  query.sort == TrackQuery::SortKey::bpm &&
                                                  order == orderClause(TrackQuery::SortKey::bpm, query.ascending);
                    // Where the search rules out few tracks (or there is none), that pass reads
                    // little more than the page: nothing else is tried first. A walk of the
                    // tempo's own index would start at the slowest track, far below the range,
                    // and the range's head read in the full order sorts the whole range.
                    const bool straightToTempoPass = passInTempoOrder && !few && !walkBudgetOverride_ &&
                                                     !rangeRulesFirstForTesting_;
                    std::optional<std::pair<std::int64_t, std::int64_t>> headFirst;
                    if (!straightToTempoPass && !b.rulesIndex.empty() && b.scanRange && b.searchTerms > 0 && limit >= 0 &&
                        (rangeRulesFirstForTesting_ || (sampled >= kFewPerSample && !walkBudgetOverride_))) {
                        const double rate = static_cast<double>(std::max<std::int64_t>(sampled, 1)) /
                                            static_cast<double>(std::min(kSearchSample, trackCount));
                        const auto head = static_cast<std::int64_t>(1.25 * static_cast<double>(limit + offset) / rate) + 32;
                        if (rangeRulesFirstForTesting_)
                            headFirst.emplace(1, std::numeric_limits<std::int64_t>::max() / 2);
                        else if (head <= trackCount / kRangeTracksPerHeadRow)
                            headFirst.emplace(head, trackCount / kRangeTracksPerHeadRow);
                    }
                    std::optional<PassKind> kind;
                    if (b.narrow)
                        kind = PassKind::searchIndex;
                    else if (b.from == "tracks t")
                        kind = few && !b.scanRange ? PassKind::searchFirst
                               : headFirst || (!b.rulesIndex.empty() && b.scanIndex == b.rulesIndex)
                                   ? PassKind::rulesIndex
                                   : PassKind::scanIndex;
                    std::optional<std::chrono::nanoseconds> passEstimate;
                    if (kind && !walkBudgetOverride_) {
                        if (const double perTrack = passCost(*kind).load(std::memory_order_relaxed);
                            perTrack > 0)
                            passEstimate = std::chrono::nanoseconds(
                                static_cast<std::int64_t>(perTrack * static_cast<double>(trackCount)));
                    }
                    // Over the library's own search index (the whole library, a flag scope) a
                    // walk is held against the route that follows it when it gives up: where few
                    // enough tracks match, listing them from the trigram index and reading each
                    // one the page needs; otherwise the one pass, which before any has run in
                    // this process is reckoned at what it costs a busy laptop. A walk on course
                    // for a common term ("dee" in a fifth of the library) then finishes its page
                    // in a few thousand rows instead of giving up after its few milliseconds for
                    // a pass or a listing of every match, which a process's first search waited
                    // half a second for; one that reads more than those would is given up sooner.
                    std::optional<std::chrono::nanoseconds> walkYardstick = passEstimate;
                    if (b.narrow && !walkBudgetOverride_ && !trigramRouteForTesting_ && limit > 0 && sampled > 0 &&
                        trackCount > 0) {
                        const std::int64_t sampleSize = std::min(kSearchSample, trackCount);
                        if (!scopeCandidates && trigramIndex_ && !b.search.trigramMatch.empty() &&
                            sampled * kTrigramFallbackShare <= sampleSize) {
                            double nanoseconds = static_cast<double>(limit + offset) * kRowReadNanoseconds;
                            if (!kept.holds(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)}))
                                nanoseconds += static_cast<double>(sampled) / static_cast<double>(sampleSize) *
                                               static_cast<double>(trackCount) * kListedTrackNanoseconds;
                            const auto listing = std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
                            walkYardstick = passEstimate ? std::min(*passEstimate, listing) : listing;
                        } else if (!passEstimate) {
                            walkYardstick = std::chrono::nanoseconds(static_cast<std::int64_t>(
                                kUnmeasuredPassNanosecondsPerTrack * static_cast<double>(trackCount)));
                        }
                    }
                    const auto budget =
                        walkBudgetOverride_.value_or(b.narrow ? kFlagWalkBudget : kWalkBudget);
                    // Under the tempo order a search of the whole library walks the index of the
                    // tempo and the text (schema 9; before it, the scan index, which leads with
                    // the same two): the same tracks in the same order as the tempo's own index,
                    // without reading each one's row for its text.
                    // Each step costs a fraction of a step that reads a row, so where the sample
                    // places the page's matches within the first half of the tempos
                    // (tempoScanWalkIsShort) this walk gets a budget of its own that covers about
                    // that much of a million tracks: the matches of a term that gathers at one
                    // tempo ("deep house") are found there. Where the sample misled it, it gives
                    // up at that budget and takes the routes below. The tracks without a tempo,
                    // which that order puts last, are not in that range of the index: a page it
                    // does not fill takes the routes below too. Only for a first page.
                    //
                    // Where the tracks the trigram index names for the terms are kept from an
                    // earlier ask and are exactly those that hold them, and few enough, the
                    // tempo's own index is walked instead with them as a set (the route below
                    // for a walk given up): a bit read per track and no text, where that walk
                    // tests the text of every track it passes ("deep house" going down from the
                    // fastest tempos passed half the library's texts, 70-110 ms at a million).
                    const bool keptSetInTempoOrder =
                        scopeIndexes_ && std::holds_alternative<TrackQuery::All>(query.scope) &&
                        query.sort == TrackQuery::SortKey::bpm && b.searchTerms > 0 && b.search.trigramMatchIsExact &&
                        trigramIndex_ && !b.search.trigramMatch.empty() && !walkBudgetOverride_ && !trigramRouteForTesting_ &&
                        sampled > 0 && sampled * kTrigramFallbackShare <= std::min(kSearchSample, trackCount) &&
                        kept.holds(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)});
                    const bool tempoScanWalk = !keptSetInTempoOrder && scopeIndexes_ &&
                                               std::holds_alternative<TrackQuery::All>(query.scope) &&
                                               query.sort == TrackQuery::SortKey::bpm && b.searchTerms > 0 &&
                                               b.keyset.empty() && offset == 0 && limit > 0 && !walkBudgetOverride_ &&
                                               sampled > 0 &&
                                               tempoScanWalkIsShort(db, b, query.ascending, limit, trackCount);
                    const auto walkTempoScan = [&] {
                        const char* direction = query.ascending ? " ASC" : " DESC";
                        if (walkOrderIndex(db,
                                           "SELECT t.id FROM tracks t INDEXED BY " +
                                               std::string(tempoSearchIndex_ ? "tracks_tempo_search" : "tracks_scan") +
                                               " WHERE " +
                                               joinedConditions(b, 0, b.conditions.size()) +
                                               " AND t.bpm IS NOT NULL ORDER BY t.bpm" + direction + ", t.id" +
                                               direction + " LIMIT ? OFFSET ?",
                                           b.parameters, limit, kTempoScanWalkBudget, passEstimate, ids) &&
                            static_cast<std::int64_t>(ids.size()) == limit)
                            return true;
                        ids.clear();
                        return false;
                    };
                    const bool walked =
                        !walkIsHopeless && !straightToTempoPass && !keptSetInTempoOrder &&
                        (tempoScanWalk ? walkTempoScan()
                                       : walkOrderIndex(db, walkSQL, b.parameters, limit, budget, walkYardstick, ids));
                    if (!walked && scopeCandidates) {
                        ids = scopeFirst();
                    } else if (!walked && !straightToTempoPass && trigramIndex_ && !b.search.trigramMatch.empty() &&
                               !walkBudgetOverride_ && b.from == "tracks t" && fewForRange &&
                               sampled * kTrigramFallbackShare <= std::min(kSearchSample, trackCount)) {
                        // The walk found the matches sparser where it looked than the sample
                        // promised (they gather elsewhere in its order): with few enough of them
                        // library-wide, reading each costs less than the one pass. Over a flag
                        // scope the walk is taken again, reading only the tracks the trigram
                        // index names, which finds the matches wherever they gather.
                        const Members members = b.narrow ? setOrIndexMembers(b) : indexMembers(b);
                        ids = db.query(trigramSelection(b, order, members, OrderIndex::of(query, true)),
                                       withMembers(b, members), readID);
                    } else if (!walked) {
                        if (headFirst) {
                            const auto start = ThreadCPUClock::now();
                            if (auto found = rangeHeadSearched(db, b, order, limit, offset, headFirst->first,
                                                               headFirst->second)) {
                                if (!rangeRulesFirstForTesting_ && trackCount > 0) {
                                    const double perTrack =
                                        std::chrono::duration<double, std::nano>(ThreadCPUClock::now() - start)
                                            .count() /
                                        static_cast<double>(trackCount);
                                    const double before = passCost(PassKind::rulesIndex).load(std::memory_order_relaxed);
                                    passCost(PassKind::rulesIndex)
                                        .store(before > 0 ? (before + perTrack) / 2 : perTrack,
                                               std::memory_order_relaxed);
                                }
                                return std::move(*found);
                            }
                        }
                        const auto start = ThreadCPUClock::now();
                        const bool manyMatch = sampled >= kFewPerSample;
                        // A smart crate's pass over its covering index tests its rules first;
                        // over a range of it, also for a search that few tracks match.
                        const BuiltQuery pass =
                            !b.narrow && b.from == "tracks t" && (!few || b.scanRange) ? rulesFirst(b) : b;
                        // The pass in tempo order (see passInTempoOrder) stops early, which says
                        // nothing of what a pass costs.
                        const char* direction = query.ascending ? " ASC" : " DESC";
                        const std::string passOrder =
                            passInTempoOrder ? std::string("t.bpm") + direction + ", t.id" + direction : order;
                        ids = db.query(
                            onePassSelection(pass, passOrder, few, manyMatch ? OrderIndex::of(query, trigramIndex_) : ""),
                            pass.parameters, readID);
                        if (kind && trackCount > 0 && !passInTempoOrder) {
                            const double perTrack =
                                std::chrono::duration<double, std::nano>(ThreadCPUClock::now() - start)
                                    .count() /
                                static_cast<double>(trackCount);
                            const double before = passCost(*kind).load(std::memory_order_relaxed);
                            passCost(*kind).store(before > 0 ? (before + perTrack) / 2 : perTrack,
                                                  std::memory_order_relaxed);
                        }
                    }
                }
            }
            return ids;
        };

        // Both statements see one snapshot, also against writers in other processes.
        const bool ownSnapshot = db.transactionDepth < 1;
        if (ownSnapshot) db.execute("BEGIN");
        try {
            // A page that starts after a track the caller names seeks to that track's sort key.
            // Only where every row is a track of its own: a playlist's or the history's rows are
            // entries, which the offset counts. A track removed since leaves the offset to say
            // where the page starts.
            const bool rowsAreTracks = !std::holds_alternative<TrackQuery::Playlist>(query.scope) &&
                                       !std::holds_alternative<TrackQuery::History>(query.scope);
            const std::vector<OrderTerm> terms =
                query.sort ? orderTerms(*query.sort, query.ascending) : orderTerms(TrackQuery::SortKey::title, true);
            std::optional<std::vector<V>> pivot;
            if (query.after && rowsAreTracks) {
                std::string values;
                for (const OrderTerm& term : terms) values += (values.empty() ? "" : ", ") + term.expression;
                db.forEachRow("SELECT " + values + " FROM tracks t WHERE t.id = ?", {V::integer(*query.after)},
                              [&](const SQLiteRow& row) {
                                  pivot.emplace();
                                  for (std::size_t i = 0; i < terms.size(); ++i)
                                      pivot->push_back(row.value(static_cast<int>(i)));
                              });
            }
            std::vector<std::int64_t> ids;
            const auto selectIDs = [&] {
                if (!pivot) {
                    ids = pageIDs(b, order, limit, std::max<std::int64_t>(query.offset, 0));
                    return;
                }
                // The rest of the pivot's group first, then each later group (see keysetParts).
                for (KeysetPart& part : keysetParts(terms, *pivot)) {
                    BuiltQuery partQuery = b;
                    partQuery.keyset = "(" + part.condition + ")";
                    for (V& parameter : part.parameters) partQuery.parameters.push_back(std::move(parameter));
                    const std::int64_t rest = limit < 0 ? -1 : limit - static_cast<std::int64_t>(ids.size());
                    const std::vector<std::int64_t> found = pageIDs(std::move(partQuery), part.order, rest, 0);
                    ids.insert(ids.end(), found.begin(), found.end());
                    if (limit >= 0 && static_cast<std::int64_t>(ids.size()) >= limit) break;
                }
            };
            // A reader that no longer wants the answer stops the ids' selection as well as the
            // rows' reading: the whole listing's ids take seconds to select at a million tracks.
            if (const bool hooked = idSelectionHooked.load(); stop || hooked) {
                const std::function<bool()> stopped = [&] {
                    if (hooked) runIDSelectionHook(query);
                    return stop && (*stop)();
                };
                if (!db.runInterruptible(stopped, selectIDs)) ids.clear();
            } else {
                selectIDs();
            }
            std::vector<Track> page;
            if (!ids.empty()) page = loadTracks(ids, db, stop);
            if (ownSnapshot) db.execute("COMMIT");
            return page;
        } catch (...) {
            if (ownSnapshot) {
                try {
                    db.execute("ROLLBACK");
                } catch (...) {
                }
            }
            throw;
        }
    };
    if (query.limit) return read(readPage);
    // A whole listing (seconds at a million tracks) is read beside the store's connection.
    std::optional<std::vector<Track>> page;
    readWholeListing([&](SQLiteDatabase& db) { page.emplace(readPage(db)); });
    return std::move(*page);
}

// The narrow index that holds a rule's column and each track's id, and whether the rule's
// comparison seeks a range of it rather than passing over all of it. Rules of other fields (the
// tempo, whose indexes lead with whether it is set, the key, flags, tags) have none.
struct RuleIndex {
    const char* index;
    bool seeks;
};
static std::optional<RuleIndex> ruleIndexOf(const SmartRule& rule) {
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    const bool range =
        rule.comparison == C::greaterThan || rule.comparison == C::lessThan || rule.comparison == C::between;
    const bool rangeOrEqual = range || rule.comparison == C::equals;
    switch (rule.field) {
    case F::rating: return RuleIndex{"tracks_rating_order", range};
    case F::duration: return RuleIndex{"tracks_duration_order", range};
    case F::playCount: return RuleIndex{"tracks_play_count_order", range};
    case F::dateAdded: return RuleIndex{"tracks_date_added", rangeOrEqual};
    case F::genre: return RuleIndex{"tracks_genre_order", rangeOrEqual};
    case F::title: return RuleIndex{"tracks_title", rangeOrEqual};
    case F::artist: return RuleIndex{"tracks_artist", rangeOrEqual};
    case F::album: return RuleIndex{"tracks_album_order", rangeOrEqual};
    default: return std::nullopt;
    }
}

// A rule that seeks a range gives the union up once its range holds more than this share of the
// library: so many ids marked one by one cost more than the pass over the covering index.
static constexpr std::int64_t kUnionRangeMostShareDivisor = 4;

// An "any" smart crate's tracks, each rule's own read from its narrow index, marked by id; or
// nothing when a rule has no such index, when more than one rule would pass over a whole index
// (each such pass costs about half the covering index's), or when a range turns out too broad.
// A track counts when any rule holds, as the rules joined by OR say: a rule that is unknown for a
// track (a NULL) marks nothing, as OR's unknown selects nothing either.
static std::optional<std::vector<bool>> anyRulesUnion(SQLiteDatabase& db, const SmartCrate& crate, LibraryDate now,
                                                      std::int64_t trackCount) {
    if (crate.match != SmartCrate::Match::any || crate.rules.empty() || crate.rulesError || trackCount <= 0)
        return std::nullopt;
    std::vector<std::pair<const SmartRule*, RuleIndex>> rules;
    int passes = 0;
    for (const SmartRule& rule : crate.rules) {
        const std::optional<RuleIndex> index = ruleIndexOf(rule);
        if (!index) return std::nullopt;
        passes += index->seeks ? 0 : 1;
        rules.emplace_back(&rule, *index);
    }
    if (passes > 1) return std::nullopt;
    // The ranges first: one too broad gives up before the pass is paid for.
    std::stable_partition(rules.begin(), rules.end(), [](const auto& rule) { return rule.second.seeks; });
    const std::int64_t most = trackCount / kUnionRangeMostShareDivisor;
    std::vector<bool> marked(static_cast<std::size_t>(trackCount) + 1);
    for (const auto& [rule, index] : rules) {
        SQLPredicate predicate = rule->predicate(now);
        std::string sql = "SELECT t.id FROM tracks t INDEXED BY " + std::string(index.index) + " WHERE (" +
                          predicate.sql + ")";
        if (index.seeks) {
            sql += " LIMIT ?";
            predicate.parameters.push_back(V::integer(most + 1));
        }
        std::int64_t rows = 0;
        bool outside = false;
        db.forEachRow(sql, predicate.parameters, [&](const SQLiteRow& row) {
            ++rows;
            const std::int64_t id = row.int64(0);
            if (id > 0 && id <= trackCount)
                marked[static_cast<std::size_t>(id)] = true;
            else
                outside = true;
        });
        // An id the bitmap cannot hold (only an odd file has one) is left to the pass.
        if (outside || (index.seeks && rows > most)) return std::nullopt;
    }
    return marked;
}

std::int64_t LibraryStore::count(const TrackQuery& query) {
    return read([&](SQLiteDatabase& db) {
        KeptLists::Use kept(kept_, db, db.transactionDepth < 1 && !onSideConnection(), paddedSearchIndex_,
                            ruleListsInFile_);
        const ListIDs listed = [&](const std::string& sql, const std::vector<V>& parameters) {
            return kept.ids(sql, parameters);
        };
        const LibraryDate now = LibraryDate::now();
        const BuiltQuery b = buildQuery(
            query, [&](std::int64_t id) { return loadSmartCrate(id, db); }, now, paddedSearchIndex_,
            scopeIndexes_, exactSearchIndex_, playedIndex_);
        // Over the whole library, terms the trigram index answers exactly are counted in the
        // index alone, however many tracks hold them.
        if (trigramIndex_ && b.search.trigramMatchIsExact && std::holds_alternative<TrackQuery::All>(query.scope))
            return db.scalarInt("SELECT COUNT(*) FROM tracks_fts WHERE tracks_fts MATCH ?", {V::text(b.search.trigramMatch)});
        // A searched flag scope is counted over the search index of its own tracks, which costs
        // what that scope's share of the library does, whatever the terms, and reads no track.
        // (The routes below stay for files of older schemas, and for tests that take them.)
        if (scopeIndexes_ && b.narrow && !b.flag.empty() && b.searchTerms > 0 && !scopeFirstForTesting_ &&
            !trigramRouteForTesting_ && !walkBudgetOverride_)
            return db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b),
                                b.parameters);
        const bool smallFlag = paddedSearchIndex_ && (std::holds_alternative<TrackQuery::Favorites>(query.scope) ||
                                                      std::holds_alternative<TrackQuery::Missing>(query.scope));
        // The favourite or missing tracks alone are counted in the index of their ids; SQLite
        // would pass over a whole order index for them.
        if (smallFlag && b.searchTerms == 0)
            return db.scalarInt("SELECT COUNT(*) FROM (" + flagIDsSelection(query) + ")");
        // Over a flag scope, likewise, by merging the index's tracks with the scope's, each list
        // read from an index in id order; unless the scope is so small that reading each of its
        // tracks costs less than listing the index's tracks of a common term could.
        if (paddedSearchIndex_ && b.search.trigramMatchIsExact && b.narrow && !b.flag.empty()) {
            if (smallFlag && !scopeFirstForTesting_ && !trigramRouteForTesting_) {
                const std::int64_t inScope = db.scalarInt("SELECT COUNT(*) FROM (" + flagIDsSelection(query) + ")");
                if (inScope <= kScopeFirstMostTracks)
                    return db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " +
                                            std::string(std::holds_alternative<TrackQuery::Favorites>(query.scope)
                                                            ? "tracks_favorite_ids"
                                                            : "tracks_missing_ids") +
                                            whereClause(b),
                                        b.parameters);
            }
            // A term most tracks hold lists too many of them to merge faster than the pass over
            // the search index below.
            const std::vector<std::int64_t> matching =
                TrackIDs::selected(db, "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ? ORDER BY rowid LIMIT ?",
                          {V::text(b.search.trigramMatch), V::integer(kMostIndexTracksToMerge + 1)});
            if (static_cast<std::int64_t>(matching.size()) <= kMostIndexTracksToMerge || scopeFirstForTesting_ ||
                trigramRouteForTesting_) {
                const std::vector<std::int64_t> scope = listed(flagIDsSelection(query), {});
                if (static_cast<std::int64_t>(matching.size()) <= kMostIndexTracksToMerge)
                    return static_cast<std::int64_t>(TrackIDs::shared(scope, matching).size());
                return static_cast<std::int64_t>(TrackIDs::shared(scope, trigramIDs(listed, b)).size());
            }
        }
        // The favourite or missing tracks the trigram index names (merged as above), when few,
        // are each read by their id to confirm the longer terms: a small scope is not counted by
        // a pass over the whole library.
        if (paddedSearchIndex_ && b.searchTerms > 0 &&
            (std::holds_alternative<TrackQuery::Favorites>(query.scope) ||
             std::holds_alternative<TrackQuery::Missing>(query.scope))) {
            bool small = scopeFirstForTesting_;
            if (!small && !walkBudgetOverride_ && !trigramRouteForTesting_) {
                const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
                const std::int64_t inScope = db.scalarInt("SELECT COUNT(*) FROM (" + flagIDsSelection(query) + ")");
                small = trackCount > 0 && kept.sampledCount(searchSample(b)) * inScope <=
                                              kScopeFirstMostTracks * std::min(kSearchSample, trackCount);
            }
            if (small) {
                const std::vector<std::int64_t> candidates =
                    TrackIDs::shared(listed(flagIDsSelection(query), {}), trigramIDs(listed, b));
                std::vector<V> parameters{V::text(TrackIDs::jsonList(candidates))};
                parameters.insert(parameters.end(), b.parameters.begin(), b.parameters.end());
                std::string sql = scopeFirstSelection(b, "t.id");
                sql = "SELECT COUNT(*) FROM (" + sql.substr(0, sql.find(" ORDER BY ")) + ")";
                return db.scalarInt(sql, parameters);
            }
        }
        // A search that few tracks match is counted over the tracks the trigram index names,
        // each read by its id; one that many match, over the search index, which costs less than
        // reading each of those tracks. The joined scopes count their own rows.
        if (trigramIndex_ && !b.search.trigramMatch.empty()) {
            bool few = trigramRouteForTesting_;
            if (!few && !walkBudgetOverride_ && b.from == "tracks t") {
                const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
                few = kept.sampledCount(searchSample(b)) * kManyMatchesShare < std::min(kSearchSample, trackCount);
            }
            if (few) {
                const Members members = indexMembers(b);
                std::string sql = trigramSelection(b, "t.id", members);
                sql = "SELECT COUNT(*) FROM (" + sql.substr(0, sql.find(" ORDER BY ")) + ")";
                return db.scalarInt(sql, withMembers(b, members));
            }
        }
        // A searched flag scope is counted over the search index, which holds the text and the
        // flags; SQLite would take the unanalysed tracks' small order indexes and read every
        // such track's text from the table.
        if (b.narrow && b.searchTerms > 0)
            return db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b),
                                b.parameters);
        // An "any" smart crate is counted as the union of its rules' tracks, each rule's read from
        // its own narrow index, when that costs less than the pass below (which reads every
        // track's entry of the wide covering index); under a search, as the tracks the trigram
        // index names exactly that the union holds.
        if (const auto* smart = std::get_if<TrackQuery::SmartCrate>(&query.scope);
            smart && scopeIndexes_ && !walkBudgetOverride_ && !trigramRouteForTesting_ && !scopeFirstForTesting_ &&
            (b.searchTerms == 0 || (trigramIndex_ && b.search.trigramMatchIsExact))) {
            const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
            if (const std::optional<SmartCrate> crate = loadSmartCrate(smart->id, db))
                if (const auto marked = anyRulesUnion(db, *crate, now, trackCount)) {
                    if (b.searchTerms == 0)
                        return static_cast<std::int64_t>(std::count(marked->begin(), marked->end(), true));
                    // The index gives its tracks in id order already, so listing them sorts
                    // nothing; the pages of the same search list them too.
                    return static_cast<std::int64_t>(
                        std::ranges::count_if(trigramIDs(listed, b), [&](std::int64_t id) {
                            return id > 0 && id <= trackCount && (*marked)[static_cast<std::size_t>(id)];
                        }));
                }
        }
        // A smart crate whose rules set a range of its covering index, under a search that names
        // up to a sixth of the library, is counted over that range with the search's tracks as a
        // set, as its pages are read.
        if (scopeIndexes_ && b.scanRange && trigramIndex_ && !b.search.trigramMatch.empty() && !walkBudgetOverride_ &&
            !scopeFirstForTesting_ && (!trigramRouteForTesting_ || rangeWithSearchSetForTesting_)) {
            const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
            if (rangeWithSearchSetForTesting_ ||
                kept.sampledCount(searchSample(b)) * kTrigramFallbackShare <= std::min(kSearchSample, trackCount))
                if (const std::optional<Members> members = setMembers(b, trigramIDs(listed, b))) {
                    const auto [sql, parameters] = rangeWithSearchSet(b, *members, "COUNT(*)", "");
                    return db.scalarInt(sql, parameters);
                }
        }
        // A smart crate is counted over its covering index, which holds every column its rules and
        // search read: the range of it the rules set, else all of it, either way far narrower
        // than the rows of the tracks SQLite would otherwise read one by one.
        if (scopeIndexes_ && b.from == "tracks t" && !b.narrow) {
            const BuiltQuery rules = rulesFirst(b);
            return db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " + b.scanIndex + whereClause(rules),
                                rules.parameters);
        }
        // A big crate is counted as a set: its members are looked up among the tracks the search
        // names exactly, or without a search among every track (the ids of the narrowest index
        // of them), rather than each member's row read: a thirteenth of a million tracks cost
        // 300 ms so. A member whose track is gone (a repair that lost rows) is not counted, as
        // no listing shows it.
        if (const auto* crate = std::get_if<TrackQuery::Crate>(&query.scope);
            crate && scopeIndexes_ && !walkBudgetOverride_ && !trigramRouteForTesting_ && !scopeFirstForTesting_ &&
            (b.searchTerms == 0 || (trigramIndex_ && b.search.trigramMatchIsExact))) {
            const std::vector<std::int64_t> members = listed(kCrateMembers, {V::integer(crate->id)});
            const std::int64_t trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
            if (static_cast<double>(members.size()) * kStepsPerRowRead > static_cast<double>(trackCount)) {
                if (b.searchTerms > 0)
                    return static_cast<std::int64_t>(TrackIDs::shared(members, trigramIDs(listed, b)).size());
                // The index's ids come in tempo order: marked, not sorted.
                std::vector<bool> present(static_cast<std::size_t>(trackCount) + 1);
                db.forEachRow("SELECT id FROM tracks INDEXED BY tracks_bpm_order", {}, [&](const SQLiteRow& row) {
                    present[static_cast<std::size_t>(row.int64(0))] = true;
                });
                return static_cast<std::int64_t>(std::count_if(members.begin(), members.end(), [&](std::int64_t id) {
                    return id > 0 && id <= trackCount && present[static_cast<std::size_t>(id)];
                }));
            }
        }
        return db.scalarInt("SELECT COUNT(*) FROM " + b.from + whereClause(b), b.parameters);
    });
}

}  // namespace kova
