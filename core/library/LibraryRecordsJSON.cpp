#include "library/HistoryRecords.h"
#include "library/LibraryDocument.h"
#include "library/LibraryJSON.h"

namespace kova {

using nlohmann::json;
namespace lj = libraryjson;

void to_json(json& j, const LibraryDocument& v) {
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    out["id"] = v.id;
    out["kind"] = v.kind;
    out["name"] = v.name;
    out["json"] = v.json;
    out["updatedAt"] = lj::finite(v.updatedAt.secondsSinceReference, "updatedAt");
    j = std::move(out);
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
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    out["id"] = v.id;
    out["name"] = v.name;
    out["startedAt"] = lj::finite(v.startedAt.secondsSinceReference, "startedAt");
    if (v.endedAt) out["endedAt"] = lj::finite(v.endedAt->secondsSinceReference, "endedAt");
    out["entryCount"] = v.entryCount;
    j = std::move(out);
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
    // Built aside and moved in at the end: nlohmann frees nothing of a value whose conversion
    // throws part-way (a non-finite number).
    json out = json::object();
    out["id"] = v.id;
    out["trackID"] = v.trackID;
    out["playedAt"] = lj::finite(v.playedAt.secondsSinceReference, "playedAt");
    out["deck"] = v.deck;
    if (v.sessionID) out["sessionID"] = *v.sessionID;
    j = std::move(out);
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
