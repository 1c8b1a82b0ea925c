#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media/ImportRecords.h"

namespace kova {

class LibraryStore;

// Media import: audio files stay where they are; the library keeps each file's path and a
// bookmark to it. Stateless: every operation may run on any thread, any number at once. Long
// operations take an `isCancelled` function, polled between steps (C++ has no task
// cancellation flag); an empty function never cancels.
namespace MediaImporter {

using CancelCheck = std::function<bool()>;

extern const std::set<std::string> supportedExtensions;  // lower case
inline constexpr std::int64_t artworkMaxPixelSize = 300;
// A picture larger than this is not decoded at all: its header alone could claim gigabytes.
inline constexpr std::int64_t artworkMaxSourcePixels = 50'000'000;

// The absolute path with "." and ".." components removed lexically.
std::filesystem::path standardized(const std::filesystem::path& url);

// Audio files among the listed files and folders, standardized, de-duplicated and sorted in
// file-browser order. Never fails; a cancelled scan returns the sorted files found so far.
std::vector<std::filesystem::path> scan(const std::vector<std::filesystem::path>& urls,
                                        bool recursive, const CancelCheck& isCancelled = {});

struct FileFacts {
    std::int64_t fileSize = 0;
    LibraryDate dateModified;
};
// Throws LibraryError: unsupportedFormat, unreadableFile ("no such file", "permission
// denied") or emptyFile, checked in that order. Never opens the file.
FileFacts validate(const std::filesystem::path& url);

// Everything the library stores about one file. Throws LibraryError (the validation cases,
// protectedContent, unreadableFile, cancelled).
ImportedMetadata readMetadata(const std::filesystem::path& url, const CancelCheck& isCancelled = {});

// The bit rate a file's size gives over its duration, rounded half away from zero; saturates
// at the 64-bit limit instead of overflowing for a tiny duration.
std::int64_t sizeBasedBitRate(std::int64_t fileSize, double duration);

struct SplitName {
    std::optional<std::string> artist;
    std::string title;
    friend bool operator==(const SplitName&, const SplitName&) = default;
};
// "Artist - Title" (also with an en or em dash) into its parts.
SplitName splitFileName(std::string_view name);

// A JPEG (quality 80) of the picture, upright, its longest side at most `maxPixelSize`; absent
// when the bytes do not decode or the picture is larger than artworkMaxSourcePixels.
std::optional<std::vector<std::uint8_t>> thumbnail(const std::vector<std::uint8_t>& data,
                                                   std::int64_t maxPixelSize);

// A serialised FileBookmark of the file; absent when the file cannot be examined.
std::optional<std::vector<std::uint8_t>> makeBookmark(const std::filesystem::path& url);

// Where a bookmark's file is now. The file is looked for at the recorded path; when nothing is
// there, a file with the recorded device, inode, size and modification time is looked for in
// the recorded folder, then below each of its ancestors, nearest first, up to the mount point
// or the home folder, never the root folder (same device, no symbolic links, hidden folders
// skipped, at most `maxWalkEntries` directory entries in all). No volume is ever mounted. Walks
// the file system: never call it on the interface thread.
struct ResolvedBookmark {
    std::filesystem::path url;
    bool isStale = false;  // the file differs from the recorded one (device, inode) or moved
};
inline constexpr std::size_t maxMovedFileWalkEntries = 200'000;
std::optional<ResolvedBookmark> resolveBookmark(const std::vector<std::uint8_t>& bookmark);
// Many bookmarks at once, one answer each in order: the walks are shared, so a moved folder of
// many tracks costs one walk.
std::vector<std::optional<ResolvedBookmark>> resolveBookmarks(
    const std::vector<std::vector<std::uint8_t>>& bookmarks,
    std::size_t maxWalkEntries = maxMovedFileWalkEntries);

// 1 to 12 followed by A or B ("8A", "12b", "05B").
bool isCamelotCode(std::string_view text);

// Imports the files one at a time, in order. Never fails: failures are collected per file;
// cancellation (polled before each file and inside each read) ends the import. Another program
// holding the library's write lock past a write's wait ends it too: that file and every one left
// are failures with that error (LibraryError::isBusy()), the ones left not read.
ImportSummary importFiles(const std::vector<std::filesystem::path>& urls, LibraryStore& store,
                          const std::function<void(const ImportProgress&)>& progress = {},
                          const CancelCheck& isCancelled = {});

// Finds a track's file: through its bookmark, then its stored path. Never fails.
ResolvedMedia resolve(const Track& track);

struct ResolvedTrack {
    ResolvedMedia media;
    Track track;  // as it now stands
};
// resolve(track) and writes what it found to the store. Throws the store's LibraryError.
ResolvedTrack resolve(const Track& track, LibraryStore& updating);

}  // namespace MediaImporter

}  // namespace kova
