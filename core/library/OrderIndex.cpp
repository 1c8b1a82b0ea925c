/*
 * Turns a query's sort and scope into the names of indexes on the tracks table, and a smart
 * crate's rules into bounds on the sorted column. The functions share no state and run no SQL.
 * Whether an optional index may be named is told by the caller's flags, so those must match the
 * indexes the database holds.
 */
#include "library/OrderIndex.h"

#include <variant>

namespace kova::OrderIndex {

std::string of(const TrackQuery& query, bool unanalysedIndexes) {
    using K = TrackQuery::SortKey;
    const std::string direction = query.ascending ? "" : "_desc";
    // Sorted by bpm, descending, this scope gives "tracks_unanalysed_bpm_order_desc"; without the
    // flag it falls through to "tracks_bpm_order_desc".
    if (unanalysedIndexes && std::holds_alternative<TrackQuery::Unanalysed>(query.scope) &&
        (query.sort == K::bpm || query.sort == K::key))
        return std::string("tracks_unanalysed_") + (query.sort == K::bpm ? "bpm" : "key") + "_order" + direction;
    switch (query.sort.value_or(K::title)) {
    case K::title: return "tracks_title";
    case K::artist: return "tracks_artist";
    case K::album: return "tracks_album_order";
    case K::genre: return "tracks_genre_order";
    case K::bpm: return "tracks_bpm_order" + direction;
    case K::key: return "tracks_key_order" + direction;
    case K::duration: return "tracks_duration_order";
    case K::rating: return "tracks_rating_order" + direction;
    case K::dateAdded: return "tracks_date_added";
    case K::lastPlayed: return "tracks_last_played_order" + direction;
    case K::playCount: return "tracks_play_count_order" + direction;
    }
    return "tracks_title";
}

// An unset sort counts as title order except in a playlist or a history, so there withText gives
// null while of() still answers "tracks_title".
bool inTitleOrder(const TrackQuery& query) {
    if (query.sort) return *query.sort == TrackQuery::SortKey::title;
    return !std::holds_alternative<TrackQuery::Playlist>(query.scope) &&
           !std::holds_alternative<TrackQuery::History>(query.scope);
}

// Null when the sort has no such index or its flag is off. The names are string literals, so the
// pointer stays valid.
const char* withText(const TrackQuery& query, bool titleSearchIndex, bool artistSearchIndex,
                     bool genreAlbumSearchIndexes) {
    if (titleSearchIndex && inTitleOrder(query)) return "tracks_title_search";
    if (artistSearchIndex && query.sort == TrackQuery::SortKey::artist) return "tracks_artist_search";
    if (genreAlbumSearchIndexes && query.sort == TrackQuery::SortKey::genre) return "tracks_genre_search";
    if (genreAlbumSearchIndexes && query.sort == TrackQuery::SortKey::album) return "tracks_album_search";
    return nullptr;
}

std::vector<SQLPredicate> boundsOf(const TrackQuery& query, const SmartCrate& crate) {
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    // Under "any" with several rules no single rule bounds the result: with "rating > 3 or play
    // count > 10", a track rated 1 can still match. One rule alone binds under either match.
    if (!query.sort || (crate.match != SmartCrate::Match::all && crate.rules.size() != 1)) return {};
    F field = F::rating;
    switch (*query.sort) {
    case TrackQuery::SortKey::rating: field = F::rating; break;
    case TrackQuery::SortKey::playCount: field = F::playCount; break;
    case TrackQuery::SortKey::duration: field = F::duration; break;
    case TrackQuery::SortKey::title:
    case TrackQuery::SortKey::artist:
    case TrackQuery::SortKey::album:
    case TrackQuery::SortKey::genre:
    case TrackQuery::SortKey::bpm:
    case TrackQuery::SortKey::key:
    case TrackQuery::SortKey::dateAdded:
    case TrackQuery::SortKey::lastPlayed: return {};
    }
    std::vector<SQLPredicate> bounds;
    // Rules left out here still hold, so the bounds may admit more rows than the crate does.
    for (const SmartRule& rule : crate.rules)
        if (rule.field == field &&
            (rule.comparison == C::greaterThan || rule.comparison == C::lessThan || rule.comparison == C::between))
            bounds.push_back(rule.predicate(LibraryDate{}));
    return bounds;
}

}  // namespace kova::OrderIndex
