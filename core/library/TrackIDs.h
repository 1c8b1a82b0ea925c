#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/SQLiteDatabase.h"

// Lists of track ids in ascending order, as the routes of a page and the kept lists hold them.
namespace kova::TrackIDs {

// A list held where it is kept and lent to the asks that read it: a smart crate's tracks run to
// megabytes at a million tracks, and a copy for each page cost milliseconds.
using Lent = std::shared_ptr<const std::vector<std::int64_t>>;

// The ids a statement selects, in ascending order, each once: gathered into a set of bits by the
// statement itself, in one step, where reading a hundred thousand ids row by row cost twice the
// statement's own work; row by row where an id is too large for such a set.
std::vector<std::int64_t> selected(SQLiteDatabase& db, const std::string& sql,
                                   const std::vector<SQLiteValue>& parameters);

// The ids both lists hold.
std::vector<std::int64_t> shared(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b);

// The list as a JSON array, which a statement reads with json_each.
std::string jsonList(const std::vector<std::int64_t>& ids);

}  // namespace kova::TrackIDs
