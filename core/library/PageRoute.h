#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/BuiltQuery.h"
#include "library/KeptLists.h"
#include "library/LibraryIndexes.h"
#include "library/SQLiteDatabase.h"
#include "library/TrackIDs.h"
#include "library/TrackQuery.h"

namespace kova {

class PageFacts;

// A smart crate's tracks as its rules select them, in id order (KeptLists::Use::ruleIDs): kept,
// else nothing when asked for the kept ones only, else read.
using RuleIDs = std::function<TrackIDs::Lent(bool onlyKept)>;

// What a page asks, apart from the library: the query, its SQL, its page and what the file's
// indexes hold. A page after a pivot track is asked in parts (see keysetParts), each an ask of its
// own.
struct PageShape {
    const TrackQuery& query;
    // Its parameters end with the page's limit and offset.
    const BuiltQuery& b;
    const std::string& order;
    std::int64_t limit;  // negative: every row
    std::int64_t offset;
    const LibraryIndexes& indexes;
    // The index of the page's order that holds the flags and the text too, where the file has one.
    const char* textIndex = nullptr;
};

// One ask of a page's ids, as every route reads it: its shape, the connection, and where its lists
// and facts come from.
struct PageAsk : PageShape {
    PageAsk(const PageShape& shape, SQLiteDatabase& db, KeptLists::Use& kept, PageFacts& facts)
        : PageShape(shape), db(db), kept(kept), facts(facts) {}

    SQLiteDatabase& db;
    KeptLists::Use& kept;
    PageFacts& facts;

    // A crate's members, or a smart crate's tracks as its rules select them (PageFacts::rulesList):
    // the scope's own tracks, in id order, read once for the ask (none for another scope).
    const std::vector<std::int64_t>& scopeTracks();
    // The tracks the trigram index names for the search's terms, in id order, read once for the ask.
    const std::vector<std::int64_t>& searchTracks();

    // The ids a statement selects, in ascending order: read, or kept from an earlier read of the
    // file as it stands.
    std::vector<std::int64_t> listed(const std::string& sql, const std::vector<SQLiteValue>& parameters) {
        return kept.ids(sql, parameters);
    }
    // The tracks the trigram index names for `match`, in id order.
    std::vector<std::int64_t> listedFor(const std::string& match) {
        return kept.ids(KeptLists::kTrigramIDs, {SQLiteValue::text(match)});
    }
    // The ids a statement selects, in the order it gives them.
    std::vector<std::int64_t> ids(const std::string& sql, const std::vector<SQLiteValue>& parameters) {
        return db.query(sql, parameters, [](const SQLiteRow& row) { return row.int64(0); });
    }

private:
    std::optional<std::vector<std::int64_t>> scopeTracks_, searchTracks_;
};

// A crate's members, in id order.
inline constexpr const char* kCrateMembers = "SELECT track_id FROM crate_tracks WHERE crate_id = ? ORDER BY track_id";

// How a walk or a set tells a scope's tracks: by a flag its index holds, as a set of bits (a crate's
// members, a smart crate's tracks read once and kept), or by a smart crate's rules tested on each
// track's row.
enum class ScopeTest { flag, bits, rules };

// What a route found: the page's ids, or that it gave up (the plan's next step then looks), or
// that it does not serve this page after all (the routes of the next part of the plan then look).
struct RouteOutcome {
    enum class Kind { page, gaveUp, declined };
    Kind kind = Kind::gaveUp;
    std::vector<std::int64_t> ids;

    static RouteOutcome page(std::vector<std::int64_t> ids) { return {Kind::page, std::move(ids)}; }
    static RouteOutcome gaveUp() { return {Kind::gaveUp, {}}; }
    static RouteOutcome declined() { return {Kind::declined, {}}; }
};

// One way of finding a page's ids, with what its plan chose for it. Each gives the rows and order
// the query's defining statement gives; what they differ in is what they read.
class PageRoute {
public:
    enum class Kind {
        // The order's index walked (OrderWalk.h).
        plainWalk,
        tempoTextWalk,
        scopeSearchWalk,
        setInTempoTextWalk,
        rulesWalk,
        historyWalk,
        // The search's tracks as a set (SearchSet.h).
        searchSet,
        trigramRead,
        // A tempo range's one pass of the index of the tempo and the text (TempoRangePass.h).
        tempoRangePass,
        // A flag scope's own index of the texts (ScopeIndexRead.h).
        scopeIndexRead,
        // A smart crate's range of its covering index read with the search's tracks as a set
        // (RangeSearchSet.h).
        rangeSetInTempoIndex,
        rangeSetWalk,
        rangeSetPass,
        // The one pass, and a range's head searched (OnePass.h).
        onePass,
        rangeHead,
        // A scope's own tracks as a set (ScopeSet.h).
        rulesSet,
        memberSet,
    };

    explicit PageRoute(Kind kind) : kind_(kind) {}
    virtual ~PageRoute() = default;
    PageRoute(const PageRoute&) = delete;
    PageRoute& operator=(const PageRoute&) = delete;

    Kind kind() const { return kind_; }
    virtual RouteOutcome find(PageAsk& ask) const = 0;

private:
    Kind kind_;
};

}  // namespace kova
