#include <array>
#include <atomic>
#include <chrono>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "library/LibraryStore.h"

namespace kova {

using V = SQLiteValue;

namespace {

constexpr const char* kTitleOrder = "t.title_f, t.artist_f, t.id";

struct BuiltQuery {
    std::string from;
    std::vector<std::string> conditions;
    std::vector<V> parameters;
    std::string defaultOrder;
    // Every condition reads only columns of the narrow search index (search text and flags).
    bool narrow = false;
    // A flag scope's condition: no parameter, and tested before the search, being cheaper.
    std::string flag;
    // The first `searchTerms` conditions and parameters are the search's, one per term.
    std::size_t searchTerms = 0;
};

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

std::string orderClause(TrackQuery::SortKey key, bool ascending) {
    const std::string d = ascending ? "ASC" : "DESC";
    using K = TrackQuery::SortKey;
    switch (key) {
    case K::title:
        return "t.title_f " + d + ", t.artist_f " + d + ", t.id " + d;
    case K::artist:
        return "t.artist_f " + d + ", t.album_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::album:
        return "t.album_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::genre:
        return "t.genre_f " + d + ", t.artist_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::bpm:
        return "t.bpm IS NULL, t.bpm " + d + ", t.id " + d;
    case K::key:
        return "(t.camelot IS NULL OR t.camelot = '') AND (t.key IS NULL OR t.key = ''), "
               "(t.camelot IS NULL OR t.camelot = ''), CAST(t.camelot AS INTEGER) " +
               d + ", UPPER(t.camelot) " + d + ", t.key " + d + ", t.id " + d;
    case K::duration:
        return "t.duration " + d + ", t.id " + d;
    case K::rating:
        return "t.rating " + d + ", t.title_f, t.id";
    case K::dateAdded:
        return "t.date_added " + d + ", t.id " + d;
    case K::lastPlayed:
        return "t.last_played IS NULL, t.last_played " + d + ", t.id " + d;
    case K::playCount:
        return "t.play_count " + d + ", t.title_f, t.id";
    }
    return kTitleOrder;
}

}  // namespace

std::string_view toString(TrackQuery::SortKey key) {
    using K = TrackQuery::SortKey;
    switch (key) {
    case K::title: return "title";
    case K::artist: return "artist";
    case K::album: return "album";
    case K::genre: return "genre";
    case K::bpm: return "bpm";
    case K::key: return "key";
    case K::duration: return "duration";
    case K::rating: return "rating";
    case K::dateAdded: return "dateAdded";
    case K::lastPlayed: return "lastPlayed";
    case K::playCount: return "playCount";
    }
    return {};
}

std::optional<TrackQuery::SortKey> sortKeyFromString(std::string_view text) {
    for (const auto key : TrackQuery::allSortKeys)
        if (toString(key) == text) return key;
    return std::nullopt;
}

// A query's FROM, conditions, parameters and default order. Every value is a bound parameter;
// the SQL text comes only from the scope and sort enumerations and the number of search terms.
static BuiltQuery build(const TrackQuery& query,
                        const std::function<std::optional<SQLPredicate>(std::int64_t)>& smartCrate) {
    BuiltQuery b;
    // The search's conditions come before the scope's: SQLite tests a row's conditions in the
    // order written, and a byte search of the search text costs less than most rules.
    for (const std::string& term : LibraryText::splitOnWhiteSpace(LibraryText::fold(query.search))) {
        b.conditions.emplace_back("contains_folded(t.search_text, ?)");
        b.parameters.push_back(V::text(term));
        ++b.searchTerms;
    }
    std::visit(Overloaded{
                   [&](const TrackQuery::Crate& c) {
                       b.from = "crate_tracks ct JOIN tracks t ON t.id = ct.track_id";
                       b.conditions.emplace_back("ct.crate_id = ?");
                       b.parameters.push_back(V::integer(c.id));
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Playlist& p) {
                       b.from = "playlist_tracks pt JOIN tracks t ON t.id = pt.track_id";
                       b.conditions.emplace_back("pt.playlist_id = ?");
                       b.parameters.push_back(V::integer(p.id));
                       b.defaultOrder = "pt.position, pt.id";
                   },
                   [&](const TrackQuery::SmartCrate& s) {
                       auto predicate = smartCrate(s.id);
                       if (!predicate)
                           throw LibraryError::notFound("smart crate " + std::to_string(s.id));
                       b.from = "tracks t";
                       b.conditions.push_back("(" + predicate->sql + ")");
                       for (V& parameter : predicate->parameters) b.parameters.push_back(std::move(parameter));
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::History& h) {
                       b.from = "history h JOIN tracks t ON t.id = h.track_id";
                       if (h.sessionID) {
                           b.conditions.emplace_back("h.session_id = ?");
                           b.parameters.push_back(V::integer(*h.sessionID));
                       }
                       b.defaultOrder = "h.played_at DESC, h.id DESC";
                   },
                   [&](const TrackQuery::All&) {
                       b.from = "tracks t";
                       b.narrow = true;
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Favorites&) {
                       b.from = "tracks t";
                       b.narrow = true;
                       b.flag = "t.favorite = 1";
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Unanalysed&) {
                       b.from = "tracks t";
                       b.narrow = true;
                       b.flag = "t.analysis_version = 0";
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Missing&) {
                       b.from = "tracks t";
                       b.narrow = true;
                       b.flag = "t.missing = 1";
                       b.defaultOrder = kTitleOrder;
                   },
               },
               query.scope);
    return b;
}

static std::string whereClause(const BuiltQuery& b) {
    std::string text = b.flag.empty() ? "" : " WHERE " + b.flag;
    for (const std::string& condition : b.conditions) text += (text.empty() ? " WHERE " : " AND ") + condition;
    return text;
}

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

static std::string withoutTrackIndexes(const std::string& from) {
    // CROSS JOIN keeps the scope's table as the outer loop.
    const std::string join = " JOIN tracks t ";
    const auto at = from.find(join);
    if (at == std::string::npos) return from;
    return from.substr(0, at) + " CROSS JOIN tracks t NOT INDEXED " + from.substr(at + join.size());
}

static std::string joinedConditions(const BuiltQuery& b, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += (i > from ? " AND " : "") + b.conditions[i];
    return text;
}

// The one-pass selection of a page's ids, for when walking an order index is slow; the same
// rows in the same order as the walk, with the same parameters. For a flag scope the matching
// ids come from the narrow search index and only they are read from the table. For a smart
// crate searched with terms that few tracks match, the search index likewise gives the
// candidates and the crate's rules are read for those alone; any other smart crate page is one
// pass over the scan index, which holds every column its rules, its search and any order read.
// The joined scopes, seldom more than a fraction of the library, read the tracks table by rowid
// only, after the scope's own table. One pass each, whatever the match count.
static std::string onePassSelection(const BuiltQuery& b, const std::string& order, bool fewSearchMatches) {
    const std::string tail = " ORDER BY " + order + " LIMIT ? OFFSET ?";
    if (b.narrow)
        return "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (SELECT t.id FROM tracks t INDEXED BY "
               "tracks_search" + whereClause(b) + ")" + tail;
    if (b.from == "tracks t") {
        if (b.searchTerms == 0 || !fewSearchMatches)
            return "SELECT t.id FROM tracks t INDEXED BY tracks_scan" + whereClause(b) + tail;
        // The search's conditions come first, so the placeholders keep the parameters' order.
        std::string sql = "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (SELECT t.id FROM tracks t "
                          "INDEXED BY tracks_search WHERE " + joinedConditions(b, 0, b.searchTerms) + ")";
        if (b.conditions.size() > b.searchTerms) sql += " AND " + joinedConditions(b, b.searchTerms, b.conditions.size());
        return sql + tail;
    }
    return "SELECT t.id FROM " + withoutTrackIndexes(b.from) + whereClause(b) + tail;
}

// How many of a sample of the library the search terms alone match: the first tracks in storage
// order, which is the order they were added in.
static constexpr std::int64_t kSearchSample = 2000;
static constexpr std::int64_t kFewPerSample = 200;  // 10 %

static std::int64_t searchMatchesInSample(SQLiteDatabase& db, const BuiltQuery& b) {
    std::vector<V> parameters{V::integer(kSearchSample)};
    parameters.insert(parameters.end(), b.parameters.begin(),
                      b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms));
    return db.scalarInt(
        "SELECT COUNT(*) FROM (SELECT t.search_text FROM tracks t NOT INDEXED LIMIT ?) t WHERE " +
            joinedConditions(b, 0, b.searchTerms),
        parameters);
}

// What the one pass lately cost per track, by kind: over the search index (the flag scopes),
// over the scan index (smart crates) and search first (smart crates searched with terms few
// tracks match); zero until one has run. A machine's speed and load, not one library's, so
// shared by every store of the process.
enum class PassKind { searchIndex, scanIndex, searchFirst };
static std::atomic<double> passNanosecondsPerTrack[3];

static std::atomic<double>& passCost(PassKind kind) {
    return passNanosecondsPerTrack[static_cast<int>(kind)];
}

// Where the one pass's cost is known, the ids a walk has found so far, against the time it took
// to find them, tell how long the rest of the page will take. A walk that has used up its budget
// goes on while that rest costs less than this share of the pass, and never for longer than the
// pass itself: a walk visibly about to finish is not thrown away for a pass several times longer,
// and one whose pace drops stops as soon as it shows. Likewise a walk whose rest plainly costs
// more than the pass stops before its budget is used up.
static constexpr double kWalkShareOfPass = 0.5;

// Walks the order index for the page's ids (`limit` of them, all when negative) within `budget`,
// stretched or cut short as above against `passEstimate`, the one pass's expected time. False
// when it gave up.
static bool walkOrderIndex(SQLiteDatabase& db, const std::string& sql, const std::vector<V>& parameters,
                           std::int64_t limit, std::chrono::nanoseconds budget,
                           std::optional<std::chrono::nanoseconds> passEstimate,
                           std::vector<std::int64_t>& ids) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The walk may skip a long stretch before its first match; the pace counts from there.
    Clock::time_point firstFound{};
    // Fewer ids than this say too little about the pace.
    constexpr std::size_t kFoundForPace = 8;
    const auto hopeless = [&] {
        const auto now = Clock::now();
        const auto elapsed = now - start;
        if (elapsed < budget / 4) return false;
        bool worthIt = elapsed < budget;
        if (passEstimate && limit > 0 && ids.size() >= kFoundForPace) {
            const double share = kWalkShareOfPass * static_cast<double>(passEstimate->count());
            const double found = static_cast<double>(ids.size());
            const double rest = static_cast<double>((now - firstFound).count()) *
                                (static_cast<double>(limit) - found) / found;
            // Within the budget only a plainly hopeless walk stops early; past it, only one
            // on course goes on.
            worthIt = worthIt ? rest < 2 * share : elapsed < *passEstimate && rest < share;
        }
        return !worthIt;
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

std::vector<Track> LibraryStore::tracks(const TrackQuery& query) {
    return read([&](SQLiteDatabase& db) {
        const LibraryDate now = LibraryDate::now();
        BuiltQuery b = build(query, [&](std::int64_t id) { return smartCratePredicate(db, id, now); });
        std::string order = query.sort ? orderClause(*query.sort, query.ascending) : b.defaultOrder;
        // Entries of one track tie on every sort key; their playlist order breaks the tie, so the
        // k-th listed row of a track is its k-th entry in any sorted listing as well.
        if (query.sort && std::holds_alternative<TrackQuery::Playlist>(query.scope)) order += ", pt.position, pt.id";
        std::int64_t limit = query.limit.value_or(-1);
        if (query.limit && limit < 0) limit = 0;
        b.parameters.push_back(V::integer(limit));
        b.parameters.push_back(V::integer(std::max<std::int64_t>(query.offset, 0)));
        const std::string walkSQL =
            "SELECT t.id FROM " + b.from + whereClause(b) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
        const auto readID = [](const SQLiteRow& row) { return row.int64(0); };

        // Both statements see one snapshot, also against writers in other processes.
        const bool ownSnapshot = db.transactionDepth < 1;
        if (ownSnapshot) db.execute("BEGIN");
        try {
            std::vector<std::int64_t> ids;
            // Over the flags alone the walk reads only the order index, a bounded cost.
            if (b.narrow && b.searchTerms == 0 && !walkBudgetOverride_) {
                ids = db.query(walkSQL, b.parameters, readID);
            } else {
                // Which pass a search would take is settled before the walk, so the walk is judged
                // against that one. A search that matches none of the sample matches so few tracks
                // that a walk would visit about all of the scope before its page is full, a table
                // read each: the pass is taken at once.
                const std::optional<std::int64_t> sampled =
                    b.searchTerms > 0 ? std::optional(searchMatchesInSample(db, b)) : std::nullopt;
                const bool few = sampled && *sampled < kFewPerSample;
                const bool walkIsHopeless = sampled == 0 && !walkBudgetOverride_;
                // The one pass's kind, where its cost is known per track.
                std::optional<PassKind> kind;
                if (b.narrow) kind = PassKind::searchIndex;
                else if (b.from == "tracks t") kind = few ? PassKind::searchFirst : PassKind::scanIndex;
                std::optional<std::chrono::nanoseconds> passEstimate;
                std::int64_t trackCount = 0;
                if (kind && !walkBudgetOverride_) {
                    trackCount = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
                    if (const double perTrack = passCost(*kind).load(std::memory_order_relaxed); perTrack > 0)
                        passEstimate = std::chrono::nanoseconds(
                            static_cast<std::int64_t>(perTrack * static_cast<double>(trackCount)));
                }
                const auto budget = walkBudgetOverride_.value_or(b.narrow ? kFlagWalkBudget : kWalkBudget);
                if (walkIsHopeless || !walkOrderIndex(db, walkSQL, b.parameters, limit, budget, passEstimate, ids)) {
                    const auto start = std::chrono::steady_clock::now();
                    ids = db.query(onePassSelection(b, order, few), b.parameters, readID);
                    if (kind && trackCount > 0) {
                        const double perTrack =
                            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                                .count() /
                            static_cast<double>(trackCount);
                        const double before = passCost(*kind).load(std::memory_order_relaxed);
                        passCost(*kind).store(before > 0 ? (before + perTrack) / 2 : perTrack,
                                              std::memory_order_relaxed);
                    }
                }
            }
            std::vector<Track> page;
            if (!ids.empty()) {
                nlohmann::json list = nlohmann::json::array();
                for (const std::int64_t id : ids) list.push_back(id);
                page = db.query("SELECT " + trackSelect() +
                                    " FROM json_each(?) j JOIN tracks t ON t.id = j.value ORDER BY j.key",
                                {V::text(list.dump())}, decodeTrack);
            }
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
    });
}

std::int64_t LibraryStore::count(const TrackQuery& query) {
    return read([&](SQLiteDatabase& db) {
        const LibraryDate now = LibraryDate::now();
        const BuiltQuery b =
            build(query, [&](std::int64_t id) { return smartCratePredicate(db, id, now); });
        return db.scalarInt("SELECT COUNT(*) FROM " + b.from + whereClause(b), b.parameters);
    });
}

}  // namespace kova
