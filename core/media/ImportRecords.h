#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryDate.h"
#include "library/LibraryError.h"
#include "library/Track.h"

namespace kova {

// What media import learns of one file before it becomes a track.
struct ImportedMetadata {
    std::filesystem::path url;  // standardized
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::int64_t year = 0;
    std::string comment;
    std::optional<double> bpm;
    std::optional<std::string> key;
    double duration = 0;    // seconds
    double sampleRate = 0;  // Hz
    std::int64_t channels = 0;
    std::int64_t bitRate = 0;  // bits per second
    std::string format;        // lower-case extension
    std::int64_t fileSize = 0;
    LibraryDate dateModified;
    std::optional<std::vector<std::uint8_t>> artwork;   // JPEG thumbnail
    std::optional<std::vector<std::uint8_t>> bookmark;  // a serialised FileBookmark

    // The library track of this file, not yet stored (id 0). A Camelot code in `key` goes to
    // `camelot`, upper-cased; any other key text stays in `key`.
    Track makeTrack(LibraryDate dateAdded) const;

    friend bool operator==(const ImportedMetadata&, const ImportedMetadata&) = default;
};

struct ImportProgress {
    std::int64_t completed = 0;  // the current file included
    std::int64_t total = 0;
    std::filesystem::path currentURL;  // as passed to the import

    friend bool operator==(const ImportProgress&, const ImportProgress&) = default;
};

struct ImportFailure {
    std::filesystem::path url;  // as passed to the import
    LibraryError error;

    friend bool operator==(const ImportFailure&, const ImportFailure&) = default;
};

struct ImportSummary {
    std::vector<Track> imported;
    std::vector<ImportFailure> failures;
    bool cancelled = false;

    friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

struct ResolvedMedia {
    std::optional<std::filesystem::path> url;  // absent when missing
    bool isMissing = false;
    bool moved = false;  // found through the bookmark at another path
    std::optional<std::vector<std::uint8_t>> refreshedBookmark;

    friend bool operator==(const ResolvedMedia&, const ResolvedMedia&) = default;
};

}  // namespace kova
