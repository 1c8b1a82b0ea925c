#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kova {

// A named, unordered set of library tracks built by hand. Names need not be unique; lists
// order crates by sortIndex, then id.
struct Crate {
    std::int64_t id = 0;
    std::string name;
    int sortIndex = 0;
    int trackCount = 0;  // memberships when the crate was read

    bool operator==(const Crate&) const = default;
};

void to_json(nlohmann::json& j, const Crate& crate);
// Throws std::invalid_argument when a key is missing or has the wrong type.
void from_json(const nlohmann::json& j, Crate& crate);

}  // namespace kova
