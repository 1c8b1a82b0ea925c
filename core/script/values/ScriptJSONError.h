#pragma once

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kova {

// A stored JSON form of a script-side value (time span, source location, diagnostic, parameter
// address) that cannot be read, or a value that cannot be written (a non-finite number).
// Nothing partial is ever returned alongside it.
class ScriptJSONError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch, dataCorrupted };

    ScriptJSONError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace json_read {

// Strict readers: the key must be present and hold exactly the expected kind of value.
const nlohmann::json& requireObject(const nlohmann::json& j, std::string_view what);
const nlohmann::json& requireKey(const nlohmann::json& object, std::string_view key);
// An integer that fits an int; 2.5 or a string is a type mismatch, never a truncation.
int requireInt(const nlohmann::json& value, std::string_view key);
double requireNumber(const nlohmann::json& value, std::string_view key);
const std::string& requireString(const nlohmann::json& value, std::string_view key);

}  // namespace json_read

// Writing a non-finite number fails instead of writing null.
double requireFiniteForJSON(double x, std::string_view key);

}  // namespace kova
