/*
 * Turns Auto DJ settings into JSON and back, and styles into stored names and screen labels. Both
 * JSON types of the library go through one write and one read template, so they share one format.
 * A style is stored by its toString name and read back by searching those same names. Reading is
 * strict: each of the six members must be present with the right type, otherwise an nlohmann
 * exception is thrown; other members are ignored.
 */
#include "session/AutoDJRecords.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace kova {

std::string_view toString(AutoDJStyle style) noexcept {
    switch (style) {
        case AutoDJStyle::blend: return "blend";
        case AutoDJStyle::bassSwap: return "bassSwap";
        case AutoDJStyle::echoOut: return "echoOut";
        case AutoDJStyle::filterSweep: return "filterSweep";
        case AutoDJStyle::cut: return "cut";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "blend";
}

// Inverts toString by comparing whole names, case included: "bassSwap" is found, "bassswap" gives
// nothing.
std::optional<AutoDJStyle> autoDJStyleFromString(std::string_view text) noexcept {
    for (AutoDJStyle style : allAutoDJStyles)
        if (toString(style) == text) return style;
    return std::nullopt;
}

std::string_view displayName(AutoDJStyle style) noexcept {
    switch (style) {
        case AutoDJStyle::blend: return "Smooth blend";
        case AutoDJStyle::bassSwap: return "Bass swap";
        case AutoDJStyle::echoOut: return "Echo out";
        case AutoDJStyle::filterSweep: return "Filter sweep";
        case AutoDJStyle::cut: return "Cut on the bar";
    }
    return "Smooth blend";
}

namespace {

template <class Json>
void write(Json& j, const AutoDJSettings& s) {
    // JSON has no NaN or infinity: the library would print null, which read rejects. Checked
    // before j is touched.
    if (!std::isfinite(s.maxTempoChange))
        throw nlohmann::json::type_error::create(302, "\"maxTempoChange\" must be a finite number", nullptr);
    j = Json::object();
    j["style"] = std::string(toString(s.style));
    j["bars"] = s.bars;
    j["smartOrder"] = s.smartOrder;
    j["sync"] = s.sync;
    j["autoGain"] = s.autoGain;
    j["maxTempoChange"] = s.maxTempoChange;
}

template <class Json>
const Json& requiredMember(const Json& j, const char* key) {
    // find on a non-object returns end(), so without this check an array would be reported as a
    // missing key.
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "Auto DJ settings must be an object", &j);
    auto it = j.find(key);
    if (it == j.end())
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found", &j);
    return *it;
}

template <class Json>
bool flag(const Json& j, const char* key) {
    const Json& v = requiredMember(j, key);
    if (!v.is_boolean())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a boolean", &v);
    return v.template get<bool>();
}

template <class Json>
void read(const Json& j, AutoDJSettings& out) {
    // Filled apart and copied last, so a throw leaves `out` as it was.
    AutoDJSettings s;
    const Json& style = requiredMember(j, "style");
    if (!style.is_string())
        throw nlohmann::json::type_error::create(302, "\"style\" must be a string", &style);
    const auto parsed = autoDJStyleFromString(style.template get_ref<const std::string&>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "\"style\" names no Auto DJ style", &style);
    s.style = *parsed;
    const Json& bars = requiredMember(j, "bars");
    if (!bars.is_number_integer())
        throw nlohmann::json::type_error::create(302, "\"bars\" must be an integer", &bars);
    // 9223372036854775808 would turn negative in the signed read below. The unsigned test comes
    // first because -1 read as unsigned would look too large. Zero and negative counts pass.
    if (bars.is_number_unsigned() && bars.template get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw nlohmann::json::out_of_range::create(406, "\"bars\" is out of range", &bars);
    s.bars = bars.template get<std::int64_t>();
    s.smartOrder = flag(j, "smartOrder");
    s.sync = flag(j, "sync");
    s.autoGain = flag(j, "autoGain");
    const Json& tempo = requiredMember(j, "maxTempoChange");
    // Integers count too: 6 is read as 6.0.
    if (!tempo.is_number())
        throw nlohmann::json::type_error::create(302, "\"maxTempoChange\" must be a number", &tempo);
    s.maxTempoChange = tempo.template get<double>();
    out = s;
}

}  // namespace

// The library finds these overloads by argument type, so they must stay in the namespace of
// AutoDJSettings.
void to_json(nlohmann::json& j, const AutoDJSettings& settings) { write(j, settings); }
void to_json(nlohmann::ordered_json& j, const AutoDJSettings& settings) { write(j, settings); }
void from_json(const nlohmann::json& j, AutoDJSettings& settings) { read(j, settings); }
void from_json(const nlohmann::ordered_json& j, AutoDJSettings& settings) { read(j, settings); }

}  // namespace kova
