#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "library/LibraryDate.h"

namespace kova {

// A named JSON text of one kind, stored as given; the library only checks that it is JSON.
struct LibraryDocument {
    std::int64_t id = 0;
    std::string kind;
    std::string name;
    std::string json;
    LibraryDate updatedAt;

    friend bool operator==(const LibraryDocument&, const LibraryDocument&) = default;
};

void to_json(nlohmann::json& j, const LibraryDocument& v);
void from_json(const nlohmann::json& j, LibraryDocument& v);

namespace DocumentKind {
inline constexpr const char* effectChainPreset = "effect-chain";
inline constexpr const char* midiMapping = "midi-mapping";
inline constexpr const char* visualGraph = "visual-graph";
inline constexpr const char* sessionRecovery = "session-recovery";
}  // namespace DocumentKind

}  // namespace kova
