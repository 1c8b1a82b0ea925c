#include "library/Track.h"

#include "library/LibraryJSON.h"

namespace kova {

using nlohmann::json;
namespace lj = libraryjson;

namespace {

template <class T>
void putOptional(json& j, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, double>) {
        j[key] = lj::finite(*value, key);
    } else {
        j[key] = *value;
    }
}

}  // namespace

void to_json(json& j, const CuePoint& v) {
    j = json::object();
    j["index"] = v.index;
    j["seconds"] = lj::finite(v.seconds, "seconds");
    j["label"] = v.label;
    j["colorHex"] = v.colorHex;
}

void from_json(const json& j, CuePoint& v) {
    v.index = lj::get<int>(j, "index");
    v.seconds = lj::get<double>(j, "seconds");
    v.label = lj::get<std::string>(j, "label");
    v.colorHex = lj::get<std::string>(j, "colorHex");
}

void to_json(json& j, const SavedLoop& v) {
    j = json::object();
    j["startSeconds"] = lj::finite(v.startSeconds, "startSeconds");
    j["lengthBeats"] = lj::finite(v.lengthBeats, "lengthBeats");
    j["label"] = v.label;
}

void from_json(const json& j, SavedLoop& v) {
    v.startSeconds = lj::get<double>(j, "startSeconds");
    v.lengthBeats = lj::get<double>(j, "lengthBeats");
    v.label = lj::get<std::string>(j, "label");
}

void to_json(json& j, const Track& v) {
    j = json::object();
    j["id"] = v.id;
    j["path"] = v.path;
    if (v.bookmark) j["bookmark"] = lj::bytes(*v.bookmark);
    j["title"] = v.title;
    j["artist"] = v.artist;
    j["album"] = v.album;
    j["genre"] = v.genre;
    j["year"] = v.year;
    j["comment"] = v.comment;
    j["duration"] = lj::finite(v.duration, "duration");
    j["sampleRate"] = lj::finite(v.sampleRate, "sampleRate");
    j["channels"] = v.channels;
    j["bitRate"] = v.bitRate;
    j["format"] = v.format;
    j["fileSize"] = v.fileSize;
    j["dateAdded"] = lj::finite(v.dateAdded.secondsSinceReference, "dateAdded");
    j["dateModified"] = lj::finite(v.dateModified.secondsSinceReference, "dateModified");
    if (v.lastPlayed) j["lastPlayed"] = lj::finite(v.lastPlayed->secondsSinceReference, "lastPlayed");
    j["playCount"] = v.playCount;
    j["rating"] = v.rating;
    j["favorite"] = v.favorite;
    j["tags"] = v.tags;
    putOptional(j, "bpm", v.bpm);
    putOptional(j, "bpmConfidence", v.bpmConfidence);
    putOptional(j, "gridFirstBeat", v.gridFirstBeat);
    putOptional(j, "gridDownbeatIndex", v.gridDownbeatIndex);
    putOptional(j, "key", v.key);
    putOptional(j, "camelot", v.camelot);
    putOptional(j, "keyConfidence", v.keyConfidence);
    putOptional(j, "loudnessLUFS", v.loudnessLUFS);
    putOptional(j, "peakDBFS", v.peakDBFS);
    putOptional(j, "gainDB", v.gainDB);
    j["analysisVersion"] = v.analysisVersion;
    j["missing"] = v.missing;
    j["cues"] = v.cues;
    j["savedLoops"] = v.savedLoops;
}

namespace {

std::vector<std::string> stringList(const json& j, const char* key) {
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
    for (const auto& element : array) out.push_back(element.get<T>());
    return out;
}

}  // namespace

void from_json(const json& j, Track& v) {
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
    t.missing = lj::get<bool>(j, "missing");
    t.cues = recordList<CuePoint>(j, "cues");
    t.savedLoops = recordList<SavedLoop>(j, "savedLoops");
    v = std::move(t);
}

void to_json(json& j, const TrackAnalysis& v) {
    j = json::object();
    putOptional(j, "bpm", v.bpm);
    putOptional(j, "bpmConfidence", v.bpmConfidence);
    putOptional(j, "gridFirstBeat", v.gridFirstBeat);
    putOptional(j, "gridDownbeatIndex", v.gridDownbeatIndex);
    putOptional(j, "key", v.key);
    putOptional(j, "camelot", v.camelot);
    putOptional(j, "keyConfidence", v.keyConfidence);
    putOptional(j, "loudnessLUFS", v.loudnessLUFS);
    putOptional(j, "peakDBFS", v.peakDBFS);
    putOptional(j, "gainDB", v.gainDB);
    j["analysisVersion"] = v.analysisVersion;
    if (v.data) j["data"] = lj::bytes(*v.data);
}

void from_json(const json& j, TrackAnalysis& v) {
    TrackAnalysis a;
    a.bpm = lj::getOptional<double>(j, "bpm");
    a.bpmConfidence = lj::getOptional<double>(j, "bpmConfidence");
    a.gridFirstBeat = lj::getOptional<double>(j, "gridFirstBeat");
    a.gridDownbeatIndex = lj::getOptional<int>(j, "gridDownbeatIndex");
    a.key = lj::getOptional<std::string>(j, "key");
    a.camelot = lj::getOptional<std::string>(j, "camelot");
    a.keyConfidence = lj::getOptional<double>(j, "keyConfidence");
    a.loudnessLUFS = lj::getOptional<double>(j, "loudnessLUFS");
    a.peakDBFS = lj::getOptional<double>(j, "peakDBFS");
    a.gainDB = lj::getOptional<double>(j, "gainDB");
    a.analysisVersion = lj::get<int>(j, "analysisVersion");
    if (const json* d = lj::optional(j, "data")) a.data = lj::asBytes(*d, "data");
    v = std::move(a);
}

}  // namespace kova
