#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "library/LibraryDate.h"

namespace kova {

// A raw take in the "In Progress" folder, as the recorder left it.
struct RecordingTake {
    std::filesystem::path url;
    LibraryDate date;         // birth, else modification, else RecordingFiles::distantPast
    double duration = 0;      // seconds
    double sampleRate = 0;    // Hz
    std::int64_t size = 0;    // bytes; 0 when unknown
    bool recovered = false;   // the data chunk was never closed: the session died mid-take
    // Files by their path's text, as a scan lists them: a path's own comparison walks its parts,
    // which a rescan of a folder of thousands of takes paid on the interface thread.
    bool operator==(const RecordingTake& other) const {
        return url.native() == other.url.native() && date == other.date && duration == other.duration &&
               sampleRate == other.sampleRate && size == other.size && recovered == other.recovered;
    }
};

// An audio file the user exported into the Recordings folder itself.
struct ExportedFile {
    std::filesystem::path url;
    LibraryDate date;         // modification, else RecordingFiles::distantPast
    double duration = 0;      // seconds; 0 when the file does not decode
    std::int64_t size = 0;
    bool operator==(const ExportedFile& other) const {
        return url.native() == other.url.native() && date == other.date && duration == other.duration &&
               size == other.size;
    }
};

// One peak per column (the largest absolute sample of every channel over the column's frames).
struct TakeOverview {
    std::vector<float> peaks;
    double duration = 0;
    float peak = 0;
    bool operator==(const TakeOverview&) const = default;
};

struct RecordingScan {
    std::vector<RecordingTake> takes;   // newest first
    std::vector<ExportedFile> exports;  // newest first
    bool operator==(const RecordingScan&) const = default;
};

// The Recordings folder as the Recording screen reads it. No state, no Qt, nothing written;
// every function may run on any thread and opens and closes its own files.
namespace RecordingFiles {

// The date of a file whose dates cannot be read: sorts after every real one.
inline constexpr LibraryDate distantPast{-63113904000.0};
inline constexpr std::int64_t overviewBlockFrames = 65536;

// Takes (the recorder's recoverable takes minus `active`, each with frames) and exported files
// (the folder's own regular files with an export extension, any case, hidden ones too). Never
// fails: whatever cannot be read is left out.
RecordingScan scan(const std::filesystem::path& directory, const std::optional<std::filesystem::path>& active);

// True when the CAF file's data chunk was never closed: its size is still -1, or it does not end
// exactly where the file ends (a chunk after it counts too). False on any problem reading.
bool isUnclosedCAF(const std::filesystem::path& file);

// min(frames, columns) peaks read in blocks of overviewBlockFrames. Throws AudioFileError when
// the file cannot be opened or read; a file without frames gives the empty overview. A take as
// the recorder writes it (little-endian 32-bit floats) is read straight from the file, columns
// side by side on a few threads; any other file is decoded.
TakeOverview overview(const std::filesystem::path& file, int columns);
// The same overview through the decoder, whatever the file.
TakeOverview decodedOverview(const std::filesystem::path& file, int columns);

// Free bytes on the volume of the folder or, while it does not exist, of its nearest existing
// ancestor; 0 when unknown.
std::int64_t freeBytes(const std::filesystem::path& folder);

}  // namespace RecordingFiles

}  // namespace kova
