#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/LibraryDate.h"
#include "library/LibraryIndexes.h"
#include "library/SQLiteDatabase.h"
#include "library/SearchTerms.h"
#include "library/SmartCrateRules.h"
#include "library/TrackQuery.h"

namespace kova {

// A query's FROM, conditions, parameters and default order, with what the file's indexes let a
// page of it read. Every value is a bound parameter; the SQL text comes only from the scope and
// sort enumerations and the number of search terms.
struct BuiltQuery {
    std::string from;
    std::vector<std::string> conditions;
    std::vector<SQLiteValue> parameters;
    std::string defaultOrder;
    // Every condition reads only columns of the narrow search index (search text and flags).
    bool narrow = false;
    // A flag scope's condition: no parameter, and tested before the search, being cheaper.
    std::string flag;
    // The first `searchTerms` conditions and parameters are the search's (SearchTerms::tested).
    std::size_t searchTerms = 0;
    // A smart crate's covering index, which a pass over its tracks reads: the scan index, or its
    // copy led by the date added for a crate limited to a range of dates (and not of tempos).
    std::string scanIndex = "tracks_scan";
    // The crate's rules set a range of that index: a pass over the range, the rules tested
    // first, then costs less than one over every track's text for the search.
    bool scanRange = false;
    // The copy of that index without the search text and the tags (schema 10), where the crate's
    // rules read neither: a pass over the range then reads half the pages. It is `scanIndex`
    // itself when the query has no search.
    std::string rulesIndex;
    // The index a pass over a smart crate's tracks reads to list them, which are then kept between
    // asks (KeptLists): the range its rules set, or, where they set none, the whole covering index,
    // its copy without the texts and the tags where the rules read neither.
    std::string listIndex;
    // A smart crate whose one rule is a range of tempos (greater than, less than, between): its
    // tracks are a range of the tempo's own narrow order index, a third of the scan index's
    // entries' size.
    bool tempoRangeOnly = false;
    // The index of the texts a search of the scope passes over: the whole library's, or a flag
    // scope's own (schema 7).
    std::string searchIndex = "tracks_search";
    // That flag scope's index holds each track's genre beside its text (schema 14).
    bool searchIndexHoldsGenre = false;
    // How many parameters the scope's own conditions take, after the search's.
    std::size_t scopeParameters = 0;
    // The search's terms, and what the trigram index is asked for them.
    SearchTerms search;
    // "Comes after the previous page's last track", for a page that starts there; its
    // parameters follow all others, just before the limit and offset.
    std::string keyset;
    // A smart crate's rules, as the query reads them.
    std::optional<SmartCrate> smart;
};

// The built query of `query`, over the file's `indexes`; a smart crate scope is read with
// `smartCrate` (notFound when it gives none).
BuiltQuery buildQuery(const TrackQuery& query,
                      const std::function<std::optional<SmartCrate>(std::int64_t)>& smartCrate, LibraryDate now,
                      const LibraryIndexes& indexes);

// The same query with the scope's conditions ahead of the search's, their parameters likewise:
// over a smart crate's covering index a comparison of its columns costs less than a search of
// the text, and its rules turn away most of the tracks in the range they set.
BuiltQuery rulesFirst(BuiltQuery b);

// " WHERE " + the flag and the conditions, joined; empty without any.
std::string whereClause(const BuiltQuery& b);

// The keyset condition added to a statement's outer WHERE, which `hasWhere` says it has.
std::string keysetTail(const BuiltQuery& b, bool hasWhere);

// The conditions and the keyset, for a statement whose outer query applies them all.
std::string outerWhereClause(const BuiltQuery& b);

// The statement that lists a smart crate's tracks, in no order, from the narrowest index that holds
// its rules' columns (`listIndex`; for a tempo range alone, the tempo's own index), with its
// parameters.
std::pair<std::string, std::vector<SQLiteValue>> rulesListing(const BuiltQuery& b);

// The conditions from `from` up to `to`, joined with AND.
std::string joinedConditions(const BuiltQuery& b, std::size_t from, std::size_t to);

}  // namespace kova
