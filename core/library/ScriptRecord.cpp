/*
 * Converts scripts and their versions to JSON and back, and maps a script's origin to and from its
 * text. Both readers fill a local object and move it into the caller's only after the last field
 * has been read, so an exception leaves the caller's object as it was. Both directions of the
 * origin mapping search one table, which keeps the text that is written and the text that is
 * accepted the same.
 */
#include "library/ScriptRecord.h"

#include "library/LibraryJSON.h"

#include <stdexcept>

namespace kova {

namespace {

struct OriginName {
    ScriptRecord::Origin origin;
    const char* raw;
};
// An origin added to the enum needs a row here as well as an entry in allOrigins: without the row,
// toString answers "user", and a record written to JSON would come back with that origin.
constexpr OriginName originNames[] = {
    {ScriptRecord::Origin::user, "user"},
    {ScriptRecord::Origin::preset, "preset"},
    {ScriptRecord::Origin::ai, "ai"},
};

// An empty array is valid and gives no tags, but a single element of another type refuses the
// whole list: ["a", 1] throws at the second element.
std::vector<std::string> tagsField(const nlohmann::json& j) {
    const auto& v = libraryjson::require(j, "tags");
    if (!v.is_array()) throw std::invalid_argument("key \"tags\" must be an array");
    std::vector<std::string> tags;
    for (const auto& t : v) {
        if (!t.is_string()) throw std::invalid_argument("key \"tags\" must hold strings");
        tags.push_back(t.get<std::string>());
    }
    return tags;
}

}  // namespace

const std::vector<ScriptRecord::Origin>& ScriptRecord::allOrigins() {
    static const std::vector<Origin> origins{Origin::user, Origin::preset, Origin::ai};
    return origins;
}

std::string ScriptRecord::toString(Origin origin) {
    for (const auto& o : originNames)
        if (o.origin == origin) return o.raw;
    return "user";
}

std::optional<ScriptRecord::Origin> ScriptRecord::originFromString(std::string_view raw) {
    for (const auto& o : originNames)
        if (raw == o.raw) return o.origin;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const ScriptRecord& record) {
    // JSON has no number for NaN or infinity, hence the pass through libraryjson::finite for both
    // dates. unreadableTags is left out, so a record read back has it false.
    j = nlohmann::json{{"id", record.id},
                       {"name", record.name},
                       {"source", record.source},
                       {"tags", record.tags},
                       {"favorite", record.favorite},
                       {"createdAt", libraryjson::finite(record.createdAt.secondsSinceReference, "createdAt")},
                       {"updatedAt", libraryjson::finite(record.updatedAt.secondsSinceReference, "updatedAt")},
                       {"origin", ScriptRecord::toString(record.origin)}};
}

void from_json(const nlohmann::json& j, ScriptRecord& record) {
    using namespace libraryjson;
    ScriptRecord r;
    r.id = get<std::int64_t>(j, "id");
    r.name = get<std::string>(j, "name");
    r.source = get<std::string>(j, "source");
    r.tags = tagsField(j);
    r.favorite = get<bool>(j, "favorite");
    r.createdAt = get<LibraryDate>(j, "createdAt");
    r.updatedAt = get<LibraryDate>(j, "updatedAt");
    const std::string origin = get<std::string>(j, "origin");
    auto o = ScriptRecord::originFromString(origin);
    // toString falls back to "user", but here a text outside the table, such as "User", refuses
    // the record.
    if (!o) throw std::invalid_argument("unknown origin \"" + origin + "\"");
    r.origin = *o;
    record = std::move(r);
}

void to_json(nlohmann::json& j, const ScriptVersion& version) {
    j = nlohmann::json{{"id", version.id},
                       {"scriptID", version.scriptID},
                       {"version", version.version},
                       {"source", version.source},
                       {"createdAt", libraryjson::finite(version.createdAt.secondsSinceReference, "createdAt")}};
}

void from_json(const nlohmann::json& j, ScriptVersion& version) {
    using namespace libraryjson;
    ScriptVersion v;
    v.id = get<std::int64_t>(j, "id");
    v.scriptID = get<std::int64_t>(j, "scriptID");
    v.version = get<int>(j, "version");
    v.source = get<std::string>(j, "source");
    v.createdAt = get<LibraryDate>(j, "createdAt");
    version = std::move(v);
}

}  // namespace kova
