/*
 * Converts sort keys to fixed texts and back, with the switch as the single table: parsing
 * compares against its output, so a renamed text changes both directions together.
 */
#include "library/TrackQuery.h"

namespace kova {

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
    // Reached only by a value that matches no enumerator.
    return {};
}

std::optional<TrackQuery::SortKey> sortKeyFromString(std::string_view text) {
    // The comparison is exact, so "dateadded" finds nothing.
    for (const auto key : TrackQuery::allSortKeys)
        if (toString(key) == text) return key;
    return std::nullopt;
}

}  // namespace kova
