#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryDate.h"
#include "library/Track.h"

namespace kova {

// One row of the library table. `id` is the track's id for the first row of a track and
// −(position + 1) for a repeat (a playlist or the history lists a track once per entry), so the
// ids of one listing are unique. Row ids mean something only within the listing they came from.
struct LibraryRow {
    std::int64_t id = 0;
    int position = 0;  // index in the listing; a playlist's entry position in its own order
    Track track;

    // One pass with a hash set reserved up front; no intermediate copies of the tracks.
    static std::vector<LibraryRow> rows(std::vector<Track> tracks);
    // The same for a reader that may no longer want them (a million rows take seconds on a busy
    // laptop): nothing once `stop` answers true, which it is asked every few thousand rows.
    static std::optional<std::vector<LibraryRow>> rows(std::vector<Track> tracks, const std::function<bool()>& stop);

    const std::string& title() const { return track.title; }
    const std::string& artist() const { return track.artist; }
    const std::string& genre() const { return track.genre; }
    double bpm() const { return track.bpm.value_or(0); }
    // The Camelot code, not the key name.
    std::string key() const { return track.camelot.value_or(std::string()); }
    double duration() const { return track.duration; }
    int rating() const { return track.rating; }
    LibraryDate dateAdded() const { return track.dateAdded; }
    int playCount() const { return track.playCount; }

    friend bool operator==(const LibraryRow&, const LibraryRow&) = default;
};

}  // namespace kova
