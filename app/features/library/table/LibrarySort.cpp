/*
 * Maps the table's leading sort entry to a library sort key, with no key when there is no entry or
 * the column has none. The entry's direction is not part of the result, so a caller must read
 * `forward` itself.
 */
#include "features/library/table/LibrarySort.h"

namespace kova {

std::optional<TrackQuery::SortKey> sortKeyFrom(const std::optional<LibrarySortEntry>& first) {
    if (!first) return std::nullopt;
    using K = TrackQuery::SortKey;
    switch (first->column) {
    case LibraryColumn::title: return K::title;
    case LibraryColumn::artist: return K::artist;
    case LibraryColumn::genre: return K::genre;
    case LibraryColumn::bpm: return K::bpm;
    case LibraryColumn::key: return K::key;
    case LibraryColumn::duration: return K::duration;
    case LibraryColumn::rating: return K::rating;
    case LibraryColumn::dateAdded: return K::dateAdded;
    case LibraryColumn::playCount: return K::playCount;
    case LibraryColumn::album: return std::nullopt;
    case LibraryColumn::compatibility: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kova
