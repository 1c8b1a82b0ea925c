#pragma once

#include <string>
#include <vector>

#include "library/SQLPredicate.h"
#include "library/SmartCrateRules.h"
#include "library/TrackQuery.h"

// Which of the file's indexes holds a page's order, so that a walk down it reads the tracks in
// that order and stops once the page is full.
namespace kova::OrderIndex {

// The index a walk of the query's order reads (see the version 3 and 5 indexes); with
// `unanalysedIndexes`, the unanalysed tracks' own tempo and key orders for that scope.
std::string of(const TrackQuery& query, bool unanalysedIndexes);

// Whether a page's order is the title order: the title key's either way, or the scope's own
// where that is the one a listing takes by default.
bool inTitleOrder(const TrackQuery& query);

// The index of a page's order that holds the flags and the search text as well, where the file has
// one: the title order's, the artist order's (schema 11), the genre's and the album's (schema
// 12); none for any other order.
const char* withText(const TrackQuery& query, bool titleSearchIndex, bool artistSearchIndex,
                     bool genreAlbumSearchIndexes);

// The rules of a smart crate each of whose tracks holds them all that bound the column a page's
// order starts with (a rating over 2 in rating order): a walk of the order's index with the crate's
// tracks as a set starts at the bound instead of passing every track before it, most of a library
// where few tracks are rated. Not a date rule, whose bound moves with the moment asked.
std::vector<SQLPredicate> boundsOf(const TrackQuery& query, const SmartCrate& crate);

}  // namespace kova::OrderIndex
