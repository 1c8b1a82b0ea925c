/*
 * Turns crates, playlists and playlist entries into JSON objects and back, under the same fixed
 * keys in both directions. Each reader fills a local record and moves it into the caller's only
 * once every key has been read, so a missing or mistyped key throws and leaves the caller's record
 * as it was.
 */
#include "library/Crate.h"
#include "library/Playlist.h"
#include "library/LibraryJSON.h"

namespace kova {

using namespace libraryjson;

void to_json(nlohmann::json& j, const Crate& crate) {
    j = nlohmann::json{{"id", crate.id}, {"name", crate.name}, {"sortIndex", crate.sortIndex},
                       {"trackCount", crate.trackCount}};
}

void from_json(const nlohmann::json& j, Crate& crate) {
    Crate c;
    c.id = get<std::int64_t>(j, "id");
    c.name = get<std::string>(j, "name");
    c.sortIndex = get<int>(j, "sortIndex");
    // Required like the rest, though it is only a count taken when the crate was read: JSON
    // without it is refused.
    c.trackCount = get<int>(j, "trackCount");
    crate = std::move(c);
}

void to_json(nlohmann::json& j, const Playlist& playlist) {
    j = nlohmann::json{{"id", playlist.id}, {"name", playlist.name},
                       {"sortIndex", playlist.sortIndex}, {"trackCount", playlist.trackCount}};
}

void from_json(const nlohmann::json& j, Playlist& playlist) {
    Playlist p;
    p.id = get<std::int64_t>(j, "id");
    p.name = get<std::string>(j, "name");
    p.sortIndex = get<int>(j, "sortIndex");
    p.trackCount = get<int>(j, "trackCount");
    playlist = std::move(p);
}

// The keys must stay those the reader below asks for.
void to_json(nlohmann::json& j, const PlaylistEntry& entry) {
    j = nlohmann::json{{"id", entry.id}, {"playlistID", entry.playlistID},
                       {"trackID", entry.trackID}, {"position", entry.position}};
}

void from_json(const nlohmann::json& j, PlaylistEntry& entry) {
    PlaylistEntry e;
    e.id = get<std::int64_t>(j, "id");
    e.playlistID = get<std::int64_t>(j, "playlistID");
    e.trackID = get<std::int64_t>(j, "trackID");
    e.position = get<int>(j, "position");
    entry = std::move(e);
}

}  // namespace kova
