/*
 * Converts the assistant's settings, model entries and messages to and from JSON, through the
 * to_json and from_json overloads that nlohmann finds by argument-dependent lookup. Reading is
 * strict: the small helpers check presence, type and range, and throw AnthropicDecodingError with
 * the key's name. Each reader fills a local object and moves it out at the end, so a failed read
 * leaves the caller's object as it was. Keys that are not asked for are ignored.
 */
#include "assistant/AnthropicTypes.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace kova {

namespace {

// Returns a reference into j, so the result must not outlive the document it came from.
const nlohmann::json& member(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) {
        throw AnthropicDecodingError("expected a JSON object");
    }
    auto it = j.find(key);
    if (it == j.end()) {
        throw AnthropicDecodingError(std::string("missing key \"") + key + "\"");
    }
    return *it;
}

std::string readString(const nlohmann::json& v, const char* key) {
    if (!v.is_string()) {
        throw AnthropicDecodingError(std::string("\"") + key + "\" must be a string");
    }
    return v.get<std::string>();
}

int readInt(const nlohmann::json& v, const char* key) {
    // The unsigned test comes first because nlohmann also reports unsigned numbers as integers.
    // Reading a huge unsigned value as signed could wrap it into the accepted range.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            return static_cast<int>(v.get<std::uint64_t>());
        }
    } else if (v.is_number_integer()) {
        const auto x = v.get<std::int64_t>();
        if (x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max()) {
            return static_cast<int>(x);
        }
    } else {
        // Floating-point numbers end here even when they are whole, so 3.0 is rejected while 3 is
        // accepted.
        throw AnthropicDecodingError(std::string("\"") + key + "\" must be an integer");
    }
    // Reached by integers that do not fit an int, such as 2147483648, which fails the comparison
    // with 2147483647 above.
    throw AnthropicDecodingError(std::string("\"") + key + "\" is out of range");
}

bool readBool(const nlohmann::json& v, const char* key) {
    if (!v.is_boolean()) {
        throw AnthropicDecodingError(std::string("\"") + key + "\" must be true or false");
    }
    return v.get<bool>();
}

// Only a missing key means no value. A key that is present with null or a wrong type still throws
// from readInt.
std::optional<int> optionalInt(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) {
        return std::nullopt;
    }
    return readInt(*it, key);
}

}  // namespace

void to_json(nlohmann::json& j, const AnthropicSettings& s) {
    j = nlohmann::json::object();
    j["model"] = s.model;
    // An unset effort is left out rather than written as null, because the reader accepts a
    // missing key but rejects null as not being a string.
    if (s.effort) {
        j["effort"] = *s.effort;
    }
    j["maxOutputTokens"] = s.maxOutputTokens;
    j["maxRequestsPerHour"] = s.maxRequestsPerHour;
    j["confirmBeforeSending"] = s.confirmBeforeSending;
    j["refusalFallback"] = s.refusalFallback;
}

void from_json(const nlohmann::json& j, AnthropicSettings& out) {
    AnthropicSettings s;
    s.model = readString(member(j, "model"), "model");
    // The call to member() above has already established that j is an object, so a plain find is
    // enough here.
    if (auto it = j.find("effort"); it != j.end()) {
        s.effort = readString(*it, "effort");
    }
    s.maxOutputTokens = readInt(member(j, "maxOutputTokens"), "maxOutputTokens");
    s.maxRequestsPerHour = readInt(member(j, "maxRequestsPerHour"), "maxRequestsPerHour");
    s.confirmBeforeSending = readBool(member(j, "confirmBeforeSending"), "confirmBeforeSending");
    s.refusalFallback = readBool(member(j, "refusalFallback"), "refusalFallback");
    out = std::move(s);
}

void to_json(nlohmann::json& j, const AnthropicModel& m) {
    j = nlohmann::json::object();
    j["id"] = m.id;
    j["displayName"] = m.displayName;
    // Limits that are unknown are omitted, which optionalInt reads back as no value.
    if (m.maxInputTokens) {
        j["maxInputTokens"] = *m.maxInputTokens;
    }
    if (m.maxOutputTokens) {
        j["maxOutputTokens"] = *m.maxOutputTokens;
    }
}

void from_json(const nlohmann::json& j, AnthropicModel& out) {
    AnthropicModel m;
    m.id = readString(member(j, "id"), "id");
    m.displayName = readString(member(j, "displayName"), "displayName");
    m.maxInputTokens = optionalInt(j, "maxInputTokens");
    m.maxOutputTokens = optionalInt(j, "maxOutputTokens");
    out = std::move(m);
}

void to_json(nlohmann::json& j, const AnthropicMessage& m) {
    // Each inner pair starts with a string, so nlohmann builds an object from this list and not an
    // array of arrays.
    j = nlohmann::json{{"role", m.role}, {"content", m.content}};
}

void from_json(const nlohmann::json& j, AnthropicMessage& out) {
    AnthropicMessage m;
    m.role = readString(member(j, "role"), "role");
    m.content = readString(member(j, "content"), "content");
    out = std::move(m);
}

}  // namespace kova
