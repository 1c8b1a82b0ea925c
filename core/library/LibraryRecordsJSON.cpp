#include "library/HistoryRecords.h"
#include "library/LibraryDocument.h"
#include "library/LibraryJSON.h"

namespace kova {

using nlohmann::json;
namespace lj = libraryjson;

void to_json(json& j, const LibraryDocument& v) {
    j = json::object();
    j["id"] = v.id;
    j["kind"] = v.kind;
    j["name"] = v.name;
    j["json"] = v.json;
    j["updatedAt"] = lj::finite(v.updatedAt.secondsSinceReference, "updatedAt");
}

void from_json(const json& j, LibraryDocument& v) {
    LibraryDocument d;
    d.id = lj::get<std::int64_t>(j, "id");
    d.kind = lj::get<std::string>(j, "kind");
    d.name = lj::get<std::string>(j, "name");
    d.json = lj::get<std::string>(j, "json");
    d.updatedAt = lj::get<LibraryDate>(j, "updatedAt");
    v = std::move(d);
}

void to_json(json& j, const HistorySession& v) {
    j = json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["startedAt"] = lj::finite(v.startedAt.secondsSinceReference, "startedAt");
    if (v.endedAt) j["endedAt"] = lj::finite(v.endedAt->secondsSinceReference, "endedAt");
    j["entryCount"] = v.entryCount;
}

void from_json(const json& j, HistorySession& v) {
    HistorySession s;
    s.id = lj::get<std::int64_t>(j, "id");
    s.name = lj::get<std::string>(j, "name");
    s.startedAt = lj::get<LibraryDate>(j, "startedAt");
    s.endedAt = lj::getOptional<LibraryDate>(j, "endedAt");
    s.entryCount = lj::get<std::int64_t>(j, "entryCount");
    v = std::move(s);
}

void to_json(json& j, const HistoryEntry& v) {
    j = json::object();
    j["id"] = v.id;
    j["trackID"] = v.trackID;
    j["playedAt"] = lj::finite(v.playedAt.secondsSinceReference, "playedAt");
    j["deck"] = v.deck;
    if (v.sessionID) j["sessionID"] = *v.sessionID;
}

void from_json(const json& j, HistoryEntry& v) {
    HistoryEntry e;
    e.id = lj::get<std::int64_t>(j, "id");
    e.trackID = lj::get<std::int64_t>(j, "trackID");
    e.playedAt = lj::get<LibraryDate>(j, "playedAt");
    e.deck = lj::get<std::string>(j, "deck");
    e.sessionID = lj::getOptional<std::int64_t>(j, "sessionID");
    v = std::move(e);
}

}  // namespace kova
