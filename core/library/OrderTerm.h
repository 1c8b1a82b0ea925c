#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "library/SQLiteDatabase.h"
#include "library/TrackQuery.h"

namespace kova {

// One term of an ORDER BY: its expression, its direction as written, and where the expression
// can be NULL (which a sort puts first going up and last going down).
struct OrderTerm {
    enum class Nulls {
        never,
        // Only outside the first group of the order's leading group terms: a tempo, play date
        // or key code is NULL (or its number is) only among the tracks without one.
        outsideFirstGroup,
        anywhere,
    };
    std::string expression;
    bool ascending = true;
    const char* written = "";  // " ASC", " DESC" or nothing
    Nulls nulls = Nulls::never;
    // A leading term that only splits the order into groups (those with a tempo first, say),
    // always going up; 0 or 1, never NULL.
    bool group = false;
};

// The terms of a sort key's order, every order ending in the track id.
std::vector<OrderTerm> orderTerms(TrackQuery::SortKey key, bool ascending);

// The ORDER BY text of the terms.
std::string orderClause(const std::vector<OrderTerm>& terms);
std::string orderClause(TrackQuery::SortKey key, bool ascending);

// The condition "comes after the row whose order terms hold `values`", exactly as the sort
// places rows (NULLs first going up, last going down), with its parameters in placeholder
// order. Ahead of it stands a bound on the leading terms that SQLite seeks the order's index
// to, so a page deep in a listing starts there instead of stepping over every row before it.
//
// `heldEqual` tells how many leading terms every row the condition admits ties with the pivot
// on; the order need not name those, and must not, as SQLite would sort rather than read an index
// whose leading expressions it holds equal in order.
std::pair<std::string, std::vector<SQLiteValue>> keysetCondition(const std::vector<OrderTerm>& terms,
                                                                   const std::vector<SQLiteValue>& values,
                                                                   bool inFirstGroup, std::size_t& heldEqual);

// A page after a pivot row, in parts run one after another until the page is full: the rest of
// the pivot's group (equal on every group term, after the pivot on the others), then each later
// group. Each part's order leaves out the group terms it holds equal, so that SQLite seeks the
// order's index to the pivot on the terms after them; one comparison across a group term and
// a term going down cannot be sought to.
struct KeysetPart {
    std::string condition;
    std::vector<SQLiteValue> parameters;
    std::string order;
};

std::vector<KeysetPart> keysetParts(const std::vector<OrderTerm>& terms, const std::vector<SQLiteValue>& pivot);

}  // namespace kova
