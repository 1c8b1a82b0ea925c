#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kova {

// A named, ordered list of tracks in which one track may appear any number of times.
struct Playlist {
    std::int64_t id = 0;
    std::string name;
    int sortIndex = 0;
    int trackCount = 0;  // entries when read; a track present twice counts twice

    bool operator==(const Playlist&) const = default;
};

// One occurrence of a track in a playlist; the entry id tells two occurrences of a track apart.
struct PlaylistEntry {
    std::int64_t id = 0;
    std::int64_t playlistID = 0;
    std::int64_t trackID = 0;
    int position = 0;  // index in the playlist's order, from 0

    bool operator==(const PlaylistEntry&) const = default;
};

void to_json(nlohmann::json& j, const Playlist& playlist);
void from_json(const nlohmann::json& j, Playlist& playlist);
void to_json(nlohmann::json& j, const PlaylistEntry& entry);
void from_json(const nlohmann::json& j, PlaylistEntry& entry);

}  // namespace kova
