#pragma once

#include "library/LibraryDate.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// One automation script kept in the library. Names are unique among scripts under SQLite's
// NOCASE comparison; updatedAt rises strictly with every change and is the token of the
// optimistic check of LibraryStore::saveScript.
struct ScriptRecord {
    enum class Origin { user, preset, ai };
    static const std::vector<Origin>& allOrigins();
    static std::string toString(Origin origin);
    // Exactly "user", "preset" or "ai", case-sensitive.
    static std::optional<Origin> originFromString(std::string_view raw);

    std::int64_t id = 0;
    std::string name;
    std::string source;
    std::vector<std::string> tags;
    bool favorite = false;
    LibraryDate createdAt;
    LibraryDate updatedAt;
    Origin origin = Origin::user;
    // The stored tags text was not a JSON list of strings when this record was read. The record
    // then shows no tags, and the store keeps that text untouched until the tags are replaced,
    // so nothing the user had is overwritten by "[]". Not stored, not part of the JSON form.
    bool unreadableTags = false;

    bool operator==(const ScriptRecord&) const = default;
};

struct ScriptVersion {
    std::int64_t id = 0;
    std::int64_t scriptID = 0;
    int version = 0;  // 1, 2, 3, … per script in writing order
    std::string source;
    LibraryDate createdAt;

    bool operator==(const ScriptVersion&) const = default;
};

// Dates are written as seconds since 2001-01-01 00:00:00 UTC, the library's stored form.
void to_json(nlohmann::json& j, const ScriptRecord& record);
void from_json(const nlohmann::json& j, ScriptRecord& record);
void to_json(nlohmann::json& j, const ScriptVersion& version);
void from_json(const nlohmann::json& j, ScriptVersion& version);

}  // namespace kova
