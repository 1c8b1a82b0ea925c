#include "library/LibraryJSON.h"

#include <limits>

namespace kova::libraryjson {

using nlohmann::json;

json parse(std::string_view text) {
    if (text.size() > maxTextBytes) throw std::runtime_error("JSON text is too large");
    json::parser_callback_t limitDepth = [](int depth, json::parse_event_t, json&) {
        if (depth > maxDepth) throw std::runtime_error("JSON is nested too deeply");
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), limitDepth);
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
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw std::runtime_error(std::string("\"") + key + "\" must be " + expected);
}
}  // namespace

std::int64_t asInt64(const json& v, const char* key) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(key, "an integer in range");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // 12.0 is the integer 12; 12.5 is not an integer.
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    wrongType(key, "an integer");
}

int asInt(const json& v, const char* key) {
    const std::int64_t i = asInt64(v, key);
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        wrongType(key, "an integer in range");
    return static_cast<int>(i);
}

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

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::vector<std::uint8_t> asBytes(const json& v, const char* key) {
    const std::string text = asString(v, key);
    if (text.size() % 4 != 0) wrongType(key, "base64 text");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int vals[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                vals[k] = 0;
                ++pad;
            } else {
                if (pad > 0) wrongType(key, "base64 text");
                vals[k] = base64Value(c);
                if (vals[k] < 0) wrongType(key, "base64 text");
            }
        }
        const std::uint32_t n = (std::uint32_t(vals[0]) << 18) | (std::uint32_t(vals[1]) << 12) |
                                (std::uint32_t(vals[2]) << 6) | std::uint32_t(vals[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

json finite(double value, const char* key) {
    if (!std::isfinite(value))
        throw std::runtime_error(std::string("\"") + key + "\" is not a finite number");
    return value;
}

json bytes(const std::vector<std::uint8_t>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t left = data.size() - i;
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (left > 1) n |= std::uint32_t(data[i + 1]) << 8;
        if (left > 2) n |= std::uint32_t(data[i + 2]);
        out.push_back(kBase64[(n >> 18) & 63]);
        out.push_back(kBase64[(n >> 12) & 63]);
        out.push_back(left > 1 ? kBase64[(n >> 6) & 63] : '=');
        out.push_back(left > 2 ? kBase64[n & 63] : '=');
    }
    return out;
}

}  // namespace kova::libraryjson
