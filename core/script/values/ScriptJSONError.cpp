/*
 * Checks JSON values before they are converted, and throws ScriptJSONError with a kind that tells
 * a missing key, a wrong type and an unusable value apart. The object, key and string checks
 * return references into the JSON passed in, so that JSON must outlive the result; the numeric
 * ones return copies. The write-side check hands a finite number back unchanged, so it can wrap a
 * value in place.
 */
#include "script/values/ScriptJSONError.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <limits>

namespace kova {
namespace json_read {

using Kind = ScriptJSONError::Kind;

const nlohmann::json& requireObject(const nlohmann::json& j, std::string_view what) {
    if (!j.is_object()) {
        throw ScriptJSONError(Kind::typeMismatch,
                                  "Expected an object for " + std::string(what) + ".");
    }
    return j;
}

const nlohmann::json& requireKey(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    // A key that holds null still counts as found; the null then fails in the typed readers.
    if (it == object.end()) {
        throw ScriptJSONError(Kind::keyNotFound,
                                  "No value associated with key \"" + std::string(key) + "\".");
    }
    return *it;
}

int requireInt(const nlohmann::json& value, std::string_view key) {
    if (value.is_number_integer()) {
        // Unsigned values are read as 64-bit unsigned, because one above the signed 64-bit maximum
        // would turn negative if read as signed. 3000000000 parsed from text comes here, exceeds
        // 2147483647 and ends as dataCorrupted.
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                return static_cast<int>(u);
            }
        } else {
            auto i = value.get<std::int64_t>();
            if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) {
                return static_cast<int>(i);
            }
        }
        throw ScriptJSONError(Kind::dataCorrupted,
                                  "Number for key \"" + std::string(key) + "\" is out of range.");
    }
    throw ScriptJSONError(Kind::typeMismatch,
                              "Expected an integer for key \"" + std::string(key) + "\".");
}

double requireNumber(const nlohmann::json& value, std::string_view key) {
    // Integers pass too, so 2 is read as 2.0.
    if (!value.is_number()) {
        throw ScriptJSONError(Kind::typeMismatch,
                                  "Expected a number for key \"" + std::string(key) + "\".");
    }
    return value.get<double>();
}

const std::string& requireString(const nlohmann::json& value, std::string_view key) {
    if (!value.is_string()) {
        throw ScriptJSONError(Kind::typeMismatch,
                                  "Expected a string for key \"" + std::string(key) + "\".");
    }
    return value.get_ref<const std::string&>();
}

}  // namespace json_read

double requireFiniteForJSON(double x, std::string_view key) {
    if (!std::isfinite(x)) {
        throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                                  "Cannot write the non-finite number of \"" + std::string(key) +
                                      "\" as JSON.");
    }
    return x;
}

}  // namespace kova
