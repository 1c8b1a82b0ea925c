/*
 * Holds the play history's two records, a session and a single play, with their JSON conversions
 * declared below. A play refers to its session by id.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "library/LibraryDate.h"

namespace kova {

// One play-history session; `entryCount` is computed when sessions are listed.
struct HistorySession {
    std::int64_t id = 0;
    std::string name;
    LibraryDate startedAt;
    std::optional<LibraryDate> endedAt;
    std::int64_t entryCount = 0;

    // Compares entryCount too, so the same session listed before and after another play is
    // unequal.
    friend bool operator==(const HistorySession&, const HistorySession&) = default;
};

// One counted play.
struct HistoryEntry {
    std::int64_t id = 0;
    std::int64_t trackID = 0;
    LibraryDate playedAt;
    std::string deck;
    // Empty for a play tied to no session.
    std::optional<std::int64_t> sessionID;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

void to_json(nlohmann::json& j, const HistorySession& v);
void from_json(const nlohmann::json& j, HistorySession& v);
void to_json(nlohmann::json& j, const HistoryEntry& v);
void from_json(const nlohmann::json& j, HistoryEntry& v);

}  // namespace kova
