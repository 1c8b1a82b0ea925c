#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// A 128-bit identifier in its standard 36-character text form (8-4-4-4-12 hexadecimal digits).
// Written in upper case; read in either case.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) identifier.
    static UUID random();
    static std::optional<UUID> fromString(std::string_view text);
    std::string toString() const;

    auto operator<=>(const UUID&) const = default;
};

}  // namespace kova

template <>
struct std::hash<kova::UUID> {
    std::size_t operator()(const kova::UUID& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
