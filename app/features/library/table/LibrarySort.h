#pragma once

#include <optional>

#include "library/TrackQuery.h"

namespace kova {

// The columns of the library table a sort entry can name. Only those with a LibraryRow accessor
// of the same name map to a library sort key; the rest sort nothing in the library.
enum class LibraryColumn {
    title,
    artist,
    album,
    genre,
    bpm,
    key,
    duration,
    rating,
    dateAdded,
    playCount,
    compatibility,
};

// One entry of the table's sort order: a column and its direction (forward = ascending).
struct LibrarySortEntry {
    LibraryColumn column = LibraryColumn::title;
    bool forward = true;

    friend bool operator==(const LibrarySortEntry&, const LibrarySortEntry&) = default;
};

// The library sort key for the first entry of the table's sort order; none without an entry or
// for a column that has none. `album` and `lastPlayed` are never produced.
std::optional<TrackQuery::SortKey> sortKeyFrom(const std::optional<LibrarySortEntry>& first);

}  // namespace kova
