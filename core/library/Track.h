#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/LibraryDate.h"

namespace kova {

// A cue point: index -1 is the main cue, 0 to 7 are hot cues 1 to 8.
struct CuePoint {
    int index = 0;
    double seconds = 0;
    std::string label;
    std::string colorHex;

    friend bool operator==(const CuePoint&, const CuePoint&) = default;
};

struct SavedLoop {
    double startSeconds = 0;
    double lengthBeats = 0;
    std::string label;

    friend bool operator==(const SavedLoop&, const SavedLoop&) = default;
};

// The library's record of one audio file. Fields in stored order; see LibraryStoreTracks.cpp
// for the invariants the store re-establishes on every store.
struct Track {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::vector<std::uint8_t>> bookmark;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    int year = 0;
    std::string comment;
    double duration = 0;        // seconds
    double sampleRate = 0;      // Hz
    int channels = 0;
    std::int64_t bitRate = 0;   // bits per second
    std::string format;         // lower-case extension
    std::int64_t fileSize = 0;  // bytes
    LibraryDate dateAdded;
    LibraryDate dateModified;
    std::optional<LibraryDate> lastPlayed;
    int playCount = 0;
    int rating = 0;  // 0...5
    bool favorite = false;
    std::vector<std::string> tags;
    std::optional<double> bpm;
    std::optional<double> bpmConfidence;
    std::optional<double> gridFirstBeat;  // seconds from the start of the file
    std::optional<int> gridDownbeatIndex;
    std::optional<std::string> key;
    std::optional<std::string> camelot;
    std::optional<double> keyConfidence;
    std::optional<double> loudnessLUFS;
    std::optional<double> peakDBFS;
    std::optional<double> gainDB;
    int analysisVersion = 0;
    bool missing = false;
    std::vector<CuePoint> cues;
    std::vector<SavedLoop> savedLoops;

    // Names of the stored lists ("tags", "cues", "loops") whose stored text could not be read
    // when this track was loaded. The store keeps such a text untouched until the list is
    // replaced, so the user's cues are not lost; screens use this to say so. Not stored, not
    // part of the JSON form.
    std::vector<std::string> unreadableLists;

    std::filesystem::path url() const { return std::filesystem::path(path); }
    bool isAnalysed() const { return analysisVersion > 0; }

    friend bool operator==(const Track&, const Track&) = default;
};

// The analysis values the session writes onto a track in one step; `data` is the opaque
// serialised analysis result kept in its own table.
struct TrackAnalysis {
    std::optional<double> bpm;
    std::optional<double> bpmConfidence;
    std::optional<double> gridFirstBeat;
    std::optional<int> gridDownbeatIndex;
    std::optional<std::string> key;
    std::optional<std::string> camelot;
    std::optional<double> keyConfidence;
    std::optional<double> loudnessLUFS;
    std::optional<double> peakDBFS;
    std::optional<double> gainDB;
    int analysisVersion = 0;
    std::optional<std::vector<std::uint8_t>> data;

    friend bool operator==(const TrackAnalysis&, const TrackAnalysis&) = default;
};

// Keyed JSON forms: keys are the field names; absent optionals are omitted; every other key is
// required with its exact type; unknown keys are ignored. Dates are seconds since the library's
// reference date, bytes are base64. Writing a non-finite number throws.
void to_json(nlohmann::json& j, const CuePoint& v);
void from_json(const nlohmann::json& j, CuePoint& v);
void to_json(nlohmann::json& j, const SavedLoop& v);
void from_json(const nlohmann::json& j, SavedLoop& v);
void to_json(nlohmann::json& j, const Track& v);
void from_json(const nlohmann::json& j, Track& v);
void to_json(nlohmann::json& j, const TrackAnalysis& v);
void from_json(const nlohmann::json& j, TrackAnalysis& v);

}  // namespace kova
