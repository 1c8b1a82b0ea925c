/*
 * Turns JSON text into checked C++ values and back, and reports each rejected input as
 * std::runtime_error, whatever failed. Text is measured for size and nesting before the parser
 * sees it. Lookups then hand a member to one of the typed converters, which take the key only to
 * name it in the error. Binary data travels as Base64 strings, built and read by the pair of
 * functions at the end. Nothing here keeps state between calls.
 */
#include "library/LibraryJSON.h"

#include <limits>

namespace kova::libraryjson {

using nlohmann::json;

bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped unread, so an escaped quote does not end
            // the string and brackets after it stay uncounted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            // Stopping at zero keeps stray closers from hiding later depth: "]][[[" still reaches
            // 3.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

json parse(std::string_view text) {
    if (text.size() > maxTextBytes) throw std::runtime_error("JSON text is too large");
    // Must run before the parse, so that deep nesting is refused before any values are built.
    if (nestsDeeperThan(text, maxDepth)) throw std::runtime_error("JSON is nested too deeply");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

const json& require(const json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("expected an object");
    const auto it = object.find(key);
    if (it == object.end()) throw std::runtime_error(std::string("missing key \"") + key + "\"");
    return *it;
}

const json* optional(const json& object, const char* key) {
    if (!object.is_object()) throw std::runtime_error("expected an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

namespace {
// Never returns, which lets callers use the value right after a failed check and end without a
// return statement.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw std::runtime_error(std::string("\"") + key + "\" must be " + expected);
}
}  // namespace

std::int64_t asInt64(const json& v, const char* key) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // This branch comes first because is_number_integer is also true for unsigned values;
        // 9223372036854775808 would otherwise turn negative in the cast.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(key, "an integer in range");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // 12.0 is the integer 12; 12.5 is not an integer.
        const double d = v.get<double>();
        // The bounds lie just inside the 64-bit range (about 9.223e18), since casting a double
        // outside it is undefined.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    wrongType(key, "an integer");
}

// Goes through asInt64, so 12.0 is accepted here too; 3000000000 passes there and fails the
// narrower range where int has 32 bits.
int asInt(const json& v, const char* key) {
    const std::int64_t i = asInt64(v, key);
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        wrongType(key, "an integer in range");
    return static_cast<int>(i);
}

// Integers are accepted as well and converted, so 120 reads as 120.0.
double asDouble(const json& v, const char* key) {
    if (!v.is_number()) wrongType(key, "a number");
    return v.get<double>();
}

bool asBool(const json& v, const char* key) {
    if (!v.is_boolean()) wrongType(key, "true or false");
    return v.get<bool>();
}

std::string asString(const json& v, const char* key) {
    if (!v.is_string()) wrongType(key, "a string");
    return v.get<std::string>();
}

std::vector<std::uint8_t> asBytes(const json& v, const char* key) {
    auto data = fromBase64(asString(v, key));
    if (!data) wrongType(key, "base64 text");
    return std::move(*data);
}

json finite(double value, const char* key) {
    if (!std::isfinite(value))
        throw std::runtime_error(std::string("\"") + key + "\" is not a finite number");
    return value;
}

json bytes(const std::vector<std::uint8_t>& data) { return base64(data); }

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' for those that missing
// bytes leave empty. The single byte 0x4D gives digits 19 and 16, hence "TQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0u) |
                                (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0u);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

// Empty text decodes to an empty vector, not to nothing; whitespace and line breaks are refused.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the last two places of the final group; elsewhere '=' has no
            // digit value and the text is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
            } else {
                if (padding > 0) return std::nullopt;  // data after padding
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t n = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each '=' drops one byte: "TQ==" yields only 0x4D, while a group without padding yields
        // three.
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace kova::libraryjson
