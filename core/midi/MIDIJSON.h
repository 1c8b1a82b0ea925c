#pragma once

#include "midi/MIDIDecodingError.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

// Strict readers shared by the MIDI stored forms: a field takes only the JSON type it is
// written as, and an integer only when it fits the field (nlohmann's get<std::uint8_t> would
// truncate 2.5 and wrap 300 silently).
namespace kova::midijson {

inline const nlohmann::json& object(const nlohmann::json& j, const char* what) {
    if (!j.is_object()) throw MIDIDecodingError(std::string("Expected an object for ") + what + ".");
    return j;
}

inline const nlohmann::json& required(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) throw MIDIDecodingError(std::string("Missing key \"") + key + "\".");
    return *it;
}

// A present, non-null value of `key`, or nullptr.
inline const nlohmann::json* optional(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

template <class T>
T integer(const nlohmann::json& v, const char* key) {
    static_assert(std::is_integral_v<T>);
    if (!v.is_number_integer())
        throw MIDIDecodingError(std::string("\"") + key + "\" must be an integer.");
    bool fits = false;
    if (v.is_number_unsigned()) {
        fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else {
        const auto x = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>)
            fits = x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max();
        else
            fits = x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<T>::max();
    }
    if (!fits) throw MIDIDecodingError(std::string("\"") + key + "\" does not fit its field.");
    return static_cast<T>(v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>())
                                                 : static_cast<T>(v.get<std::int64_t>()));
}

template <class T>
T requiredInteger(const nlohmann::json& j, const char* key) {
    return integer<T>(required(j, key), key);
}

inline double number(const nlohmann::json& v, const char* key) {
    if (!v.is_number()) throw MIDIDecodingError(std::string("\"") + key + "\" must be a number.");
    return v.get<double>();
}

inline bool boolean(const nlohmann::json& v, const char* key) {
    if (!v.is_boolean()) throw MIDIDecodingError(std::string("\"") + key + "\" must be true or false.");
    return v.get<bool>();
}

inline std::string string(const nlohmann::json& v, const char* key) {
    if (!v.is_string()) throw MIDIDecodingError(std::string("\"") + key + "\" must be a string.");
    return v.get<std::string>();
}

// JSON has no NaN or infinity; nlohmann would write null and lose the value.
inline double finite(double v, const char* key) {
    if (!std::isfinite(v))
        throw MIDIDecodingError(std::string("Cannot write the non-finite value of \"") + key + "\".");
    return v;
}

}  // namespace kova::midijson
