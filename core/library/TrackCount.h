#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/BuiltQuery.h"
#include "library/KeptLists.h"
#include "library/LibraryIndexes.h"
#include "library/PageFacts.h"
#include "library/RouteChoice.h"

namespace kova {

// How a query's rows are counted: the ways a count can be made, planned from the query alone and
// tried in order. A way that does not pay for this count, as the facts it reads tell, declines and
// the next is tried; the defining statement, last, always counts.
struct CountPlan {
    enum class Way {
        // Terms the trigram index answers exactly, over the whole library: in the index alone.
        inTrigramIndex,
        // A searched flag scope, over the search index of its own tracks (schema 7).
        inScopeSearchIndex,
        // The favourite or missing tracks alone, in the index of their ids.
        flagIDs,
        // A small favourite or missing scope searched: in the index of its ids, the terms tested on
        // its few rows.
        flagIDsSearched,
        // A flag scope's tracks merged with the trigram index's, both in id order.
        flagScopeMerged,
        // A small favourite or missing scope's tracks the trigram index names, each read by id.
        scopeCandidates,
        // A search few tracks match, over the tracks the trigram index names, each read by id.
        trigramRead,
        // A searched flag scope, over the search index, which holds the text and the flags.
        searchIndex,
        // An "any" smart crate, as the union of its rules' tracks, each rule's from its own index.
        anyRulesUnion,
        // A smart crate's range with the search's tracks as a set (RangeSearchSet).
        rangeWithSearchSet,
        // A smart crate over its covering index.
        scanIndex,
        // A big crate's members among the tracks the search names, or among every track.
        crateAsSet,
        statement,
    };
    struct Step {
        Way way;
        const char* why;
    };
    std::vector<Step> steps;

    static CountPlan of(const TrackQuery& query, const BuiltQuery& b, const LibraryIndexes& indexes,
                        const ForcedRoute& forced);
};

// One count: the query, its SQL and where its facts and lists come from.
struct CountAsk {
    SQLiteDatabase& db;
    KeptLists::Use& kept;
    PageFacts& facts;
    const TrackQuery& query;
    const BuiltQuery& b;
    const LibraryIndexes& indexes;
    const ForcedRoute& forced;
    LibraryDate now;
};

// The count the plan's first way that pays gives.
std::int64_t countByPlan(const CountPlan& plan, CountAsk& ask);

}  // namespace kova
