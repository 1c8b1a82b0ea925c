#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/LibraryDate.h"

// Strict reading and safe writing of the JSON the library stores: required keys with their
// exact types (a 2.5 where an integer belongs is an error, never truncated), nesting depth and
// size capped, and no non-finite number ever written as null.
namespace kova::libraryjson {

inline constexpr std::size_t maxTextBytes = 16u * 1024u * 1024u;
inline constexpr int maxDepth = 64;

// Parses `text` or throws std::runtime_error (too large, too deep, malformed).
nlohmann::json parse(std::string_view text);

// Whether arrays and objects in `text` are nested more than `limit` deep, found in one linear
// pass before parsing (brackets inside strings do not count; malformed text is left to the
// parser). The parser's own per-event callback rescans each finished object and turns a flat
// list of many empty objects quadratic.
bool nestsDeeperThan(std::string_view text, int limit);

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of failing.
std::string dump(const nlohmann::json& j);

const nlohmann::json& require(const nlohmann::json& object, const char* key);
// An optional key: absent or null reads as nothing.
const nlohmann::json* optional(const nlohmann::json& object, const char* key);

std::int64_t asInt64(const nlohmann::json& value, const char* key);
int asInt(const nlohmann::json& value, const char* key);
double asDouble(const nlohmann::json& value, const char* key);
bool asBool(const nlohmann::json& value, const char* key);
std::string asString(const nlohmann::json& value, const char* key);
std::vector<std::uint8_t> asBytes(const nlohmann::json& value, const char* key);

// A finite number, or throws: non-finite values have no JSON form.
nlohmann::json finite(double value, const char* key);
nlohmann::json bytes(const std::vector<std::uint8_t>& data);

// Base64, standard alphabet with padding (the form of `bytes` and `asBytes`).
std::string base64(const std::vector<std::uint8_t>& bytes);
// Nothing for text that is not Base64.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

template <class T>
T get(const nlohmann::json& object, const char* key);
template <>
inline std::int64_t get(const nlohmann::json& o, const char* k) { return asInt64(require(o, k), k); }
template <>
inline int get(const nlohmann::json& o, const char* k) { return asInt(require(o, k), k); }
template <>
inline double get(const nlohmann::json& o, const char* k) { return asDouble(require(o, k), k); }
template <>
inline bool get(const nlohmann::json& o, const char* k) { return asBool(require(o, k), k); }
template <>
inline std::string get(const nlohmann::json& o, const char* k) { return asString(require(o, k), k); }
template <>
inline LibraryDate get(const nlohmann::json& o, const char* k) {
    return LibraryDate{asDouble(require(o, k), k)};
}

template <class T>
std::optional<T> getOptional(const nlohmann::json& object, const char* key) {
    if (optional(object, key) == nullptr) return std::nullopt;
    return get<T>(object, key);
}

}  // namespace kova::libraryjson
