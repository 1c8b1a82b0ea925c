#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kova {

// The one way screens and the session ask the library for tracks.
struct TrackQuery {
    struct Crate {
        std::int64_t id = 0;
        friend bool operator==(const Crate&, const Crate&) = default;
    };
    struct Playlist {
        std::int64_t id = 0;
        friend bool operator==(const Playlist&, const Playlist&) = default;
    };
    struct SmartCrate {
        std::int64_t id = 0;
        friend bool operator==(const SmartCrate&, const SmartCrate&) = default;
    };
    struct History {
        std::optional<std::int64_t> sessionID;
        friend bool operator==(const History&, const History&) = default;
    };
    struct All {
        friend bool operator==(All, All) { return true; }
    };
    struct Favorites {
        friend bool operator==(Favorites, Favorites) { return true; }
    };
    struct Unanalysed {
        friend bool operator==(Unanalysed, Unanalysed) { return true; }
    };
    struct Missing {
        friend bool operator==(Missing, Missing) { return true; }
    };
    using Scope = std::variant<Crate, Playlist, SmartCrate, History, All, Favorites, Unanalysed,
                               Missing>;

    enum class SortKey {
        title,
        artist,
        album,
        genre,
        bpm,
        key,
        duration,
        rating,
        dateAdded,
        lastPlayed,
        playCount,
    };
    static constexpr SortKey allSortKeys[] = {
        SortKey::title,    SortKey::artist,    SortKey::album,     SortKey::genre,
        SortKey::bpm,      SortKey::key,       SortKey::duration,  SortKey::rating,
        SortKey::dateAdded, SortKey::lastPlayed, SortKey::playCount};

    std::string search;
    Scope scope = All{};
    std::optional<SortKey> sort;
    bool ascending = true;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    // The previous page's last track, when a caller pages on through a listing: the page then
    // starts right after that track's place in the order (its sort key, then its id), found by
    // seeking there rather than by counting `offset` rows from the start. `offset` must still
    // say where the page starts: the scopes whose rows are entries rather than tracks
    // (playlists, history) and a track removed since use it instead.
    std::optional<std::int64_t> after;

    friend bool operator==(const TrackQuery&, const TrackQuery&) = default;
};

std::string_view toString(TrackQuery::SortKey key);
// Nothing for a text that names no key.
std::optional<TrackQuery::SortKey> sortKeyFromString(std::string_view text);

}  // namespace kova
