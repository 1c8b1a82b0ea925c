/*
 * Converts tracks, analysis records, cue points and saved loops to and from JSON through the
 * to_json and from_json functions that nlohmann looks up by type. Writing and reading use the same
 * keys, so a key changed on one side has to change on the other. The analysis fields sit flat in
 * both a track and an analysis record and go through one shared pair of helpers. Required keys are
 * read with get or require, while optional values are left out when absent.
 */
#include "library/Track.h"

#include "library/LibraryJSON.h"

namespace kova {

using nlohmann::json;
namespace lj = libraryjson;

namespace {

// An empty optional leaves its key out instead of writing null, and the reader accepts the
// absence. Doubles pass through finite because JSON has no NaN or infinity; integers and strings
// need no such test.
template <class T>
void putOptional(json& j, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, double>) {
        j[key] = lj::finite(*value, key);
    } else {
        j[key] = *value;
    }
}

// A track row carries the analysis fields under the same names as the analysis record.
template <class Record>
void putAnalysisFields(json& out, const Record& v) {
    putOptional(out, "bpm", v.bpm);
    putOptional(out, "bpmConfidence", v.bpmConfidence);
    putOptional(out, "gridFirstBeat", v.gridFirstBeat);
    putOptional(out, "gridDownbeatIndex", v.gridDownbeatIndex);
    putOptional(out, "key", v.key);
    putOptional(out, "camelot", v.camelot);
    putOptional(out, "keyConfidence", v.keyConfidence);
    putOptional(out, "loudnessLUFS", v.loudnessLUFS);
    putOptional(out, "peakDBFS", v.peakDBFS);
    putOptional(out, "gainDB", v.gainDB);
    out["analysisVersion"] = v.analysisVersion;
}

// Mirror of putAnalysisFields. The version is the one field read as required, since the writer
// puts it out unconditionally; a new field has to be added to both.
template <class Record>
void readAnalysisFields(const json& j, Record& t) {
    t.bpm = lj::getOptional<double>(j, "bpm");
    t.bpmConfidence = lj::getOptional<double>(j, "bpmConfidence");
    t.gridFirstBeat = lj::getOptional<double>(j, "gridFirstBeat");
    t.gridDownbeatIndex = lj::getOptional<int>(j, "gridDownbeatIndex");
    t.key = lj::getOptional<std::string>(j, "key");
    t.camelot = lj::getOptional<std::string>(j, "camelot");
    t.keyConfidence = lj::getOptional<double>(j, "keyConfidence");
    t.loudnessLUFS = lj::getOptional<double>(j, "loudnessLUFS");
    t.peakDBFS = lj::getOptional<double>(j, "peakDBFS");
    t.gainDB = lj::getOptional<double>(j, "gainDB");
    t.analysisVersion = lj::get<int>(j, "analysisVersion");
}

}  // namespace

void to_json(json& j, const CuePoint& v) {
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    out["index"] = v.index;
    out["seconds"] = lj::finite(v.seconds, "seconds");
    out["label"] = v.label;
    out["colorHex"] = v.colorHex;
    j = std::move(out);
}

// Writes straight into `v`, so a throw part-way leaves it half filled. Within a Track that stays
// unseen: recordList has a fresh value made for each element and drops it when one throws.
void from_json(const json& j, CuePoint& v) {
    v.index = lj::get<int>(j, "index");
    v.seconds = lj::get<double>(j, "seconds");
    v.label = lj::get<std::string>(j, "label");
    v.colorHex = lj::get<std::string>(j, "colorHex");
}

void to_json(json& j, const SavedLoop& v) {
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    out["startSeconds"] = lj::finite(v.startSeconds, "startSeconds");
    out["lengthBeats"] = lj::finite(v.lengthBeats, "lengthBeats");
    out["label"] = v.label;
    j = std::move(out);
}

void from_json(const json& j, SavedLoop& v) {
    v.startSeconds = lj::get<double>(j, "startSeconds");
    v.lengthBeats = lj::get<double>(j, "lengthBeats");
    v.label = lj::get<std::string>(j, "label");
}

void to_json(json& j, const Track& v) {
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    out["id"] = v.id;
    out["path"] = v.path;
    // Binary data has no JSON form of its own; lj::bytes gives it one that asBytes reads back.
    if (v.bookmark) out["bookmark"] = lj::bytes(*v.bookmark);
    out["title"] = v.title;
    out["artist"] = v.artist;
    out["album"] = v.album;
    out["genre"] = v.genre;
    out["year"] = v.year;
    out["comment"] = v.comment;
    out["duration"] = lj::finite(v.duration, "duration");
    out["sampleRate"] = lj::finite(v.sampleRate, "sampleRate");
    out["channels"] = v.channels;
    out["bitRate"] = v.bitRate;
    out["format"] = v.format;
    out["fileSize"] = v.fileSize;
    // Dates go out as their seconds since the reference, not as a formatted date.
    out["dateAdded"] = lj::finite(v.dateAdded.secondsSinceReference, "dateAdded");
    out["dateModified"] = lj::finite(v.dateModified.secondsSinceReference, "dateModified");
    if (v.lastPlayed) out["lastPlayed"] = lj::finite(v.lastPlayed->secondsSinceReference, "lastPlayed");
    out["playCount"] = v.playCount;
    out["rating"] = v.rating;
    out["favorite"] = v.favorite;
    out["tags"] = v.tags;
    putAnalysisFields(out, v);
    out["missing"] = v.missing;
    // nlohmann converts the list by calling the CuePoint to_json above for each element, so a
    // non-finite time in one cue fails the whole track.
    out["cues"] = v.cues;
    out["savedLoops"] = v.savedLoops;
    j = std::move(out);
}

namespace {

std::vector<std::string> stringList(const json& j, const char* key) {
    // An absent key is an error and not an empty list, since the writer puts out the list even
    // when it is empty.
    const json& array = lj::require(j, key);
    if (!array.is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be a list");
    std::vector<std::string> out;
    for (const auto& element : array) out.push_back(lj::asString(element, key));
    return out;
}

template <class T>
std::vector<T> recordList(const json& j, const char* key) {
    const json& array = lj::require(j, key);
    if (!array.is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be a list");
    std::vector<T> out;
    // get<T> makes a default T and fills it through the from_json for that type, so each record
    // type needs both.
    for (const auto& element : array) out.push_back(element.get<T>());
    return out;
}

}  // namespace

void from_json(const json& j, Track& v) {
    // Filled aside so that a throw at any key leaves the caller's track untouched. The order of
    // reads also decides which of several faults is reported first.
    Track t;
    t.id = lj::get<std::int64_t>(j, "id");
    t.path = lj::get<std::string>(j, "path");
    if (const json* b = lj::optional(j, "bookmark")) t.bookmark = lj::asBytes(*b, "bookmark");
    t.title = lj::get<std::string>(j, "title");
    t.artist = lj::get<std::string>(j, "artist");
    t.album = lj::get<std::string>(j, "album");
    t.genre = lj::get<std::string>(j, "genre");
    t.year = lj::get<int>(j, "year");
    t.comment = lj::get<std::string>(j, "comment");
    t.duration = lj::get<double>(j, "duration");
    t.sampleRate = lj::get<double>(j, "sampleRate");
    t.channels = lj::get<int>(j, "channels");
    t.bitRate = lj::get<std::int64_t>(j, "bitRate");
    t.format = lj::get<std::string>(j, "format");
    t.fileSize = lj::get<std::int64_t>(j, "fileSize");
    t.dateAdded = lj::get<LibraryDate>(j, "dateAdded");
    t.dateModified = lj::get<LibraryDate>(j, "dateModified");
    t.lastPlayed = lj::getOptional<LibraryDate>(j, "lastPlayed");
    t.playCount = lj::get<int>(j, "playCount");
    t.rating = lj::get<int>(j, "rating");
    t.favorite = lj::get<bool>(j, "favorite");
    t.tags = stringList(j, "tags");
    readAnalysisFields(j, t);
    t.missing = lj::get<bool>(j, "missing");
    t.cues = recordList<CuePoint>(j, "cues");
    t.savedLoops = recordList<SavedLoop>(j, "savedLoops");
    v = std::move(t);
}

void to_json(json& j, const TrackAnalysis& v) {
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    putAnalysisFields(out, v);
    // The analysis data belongs to this record alone: a track written above carries the analysis
    // fields but not this key.
    if (v.data) out["data"] = lj::bytes(*v.data);
    j = std::move(out);
}

void from_json(const json& j, TrackAnalysis& v) {
    TrackAnalysis a;
    readAnalysisFields(j, a);
    if (const json* d = lj::optional(j, "data")) a.data = lj::asBytes(*d, "data");
    v = std::move(a);
}

}  // namespace kova
