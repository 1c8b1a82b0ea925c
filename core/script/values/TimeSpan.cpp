/*
 * Converts a span between beats and seconds at a given tempo, and writes and reads its JSON form.
 * The JSON key carries the kind, so a span comes back in the unit it was stored in and no tempo is
 * involved.
 */
#include "script/values/TimeSpan.h"

#include "script/values/ScriptJSONError.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace kova {

// Two seconds at 120 BPM are 2 * 120 / 60 = 4 beats; at 0 BPM any finite number of seconds is 0
// beats.
double TimeSpan::beatsAtBPM(double bpm) const {
    return kind == Kind::beats ? value : value * bpm / 60.0;
}

double TimeSpan::secondsAtBPM(double bpm) const {
    if (kind == Kind::seconds) return value;
    // The floor keeps the divisor from reaching zero: 4 beats last 2 s at 120 BPM and 240 s at 0
    // BPM. A NaN tempo fails the comparison and also counts as 1.
    return value * 60.0 / (bpm > 1.0 ? bpm : 1.0);
}

void to_json(nlohmann::json& j, const TimeSpan& span) {
    const char* key = span.kind == TimeSpan::Kind::beats ? "beats" : "seconds";
    // Checked before j is touched: json's converting constructor cannot release what it holds
    // when this throws.
    const double x = requireFiniteForJSON(span.value, key);
    j = nlohmann::json::object();
    // Whole numbers are written without a fraction, as {"beats":{"_0":4}}.
    if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) {
        // Below 2^53 the cast is exact and within int64_t.
        j[key] = nlohmann::json{{"_0", static_cast<std::int64_t>(x)}};
    } else {
        j[key] = nlohmann::json{{"_0", x}};
    }
}

void from_json(const nlohmann::json& j, TimeSpan& span) {
    using namespace json_read;
    requireObject(j, "a time span");
    const bool hasBeats = j.contains("beats");
    const bool hasSeconds = j.contains("seconds");
    // Equal flags mean that both keys or neither are there; other keys are ignored.
    if (hasBeats == hasSeconds) {
        throw ScriptJSONError(ScriptJSONError::Kind::typeMismatch,
                              "Invalid number of keys found, expected one.");
    }
    const char* key = hasBeats ? "beats" : "seconds";
    const auto& inner = requireObject(j.at(key), key);
    double value = requireNumber(requireKey(inner, "_0"), "_0");
    // Assigned last, so a throw above leaves span as it was.
    span = hasBeats ? TimeSpan::beats(value) : TimeSpan::seconds(value);
}

}  // namespace kova
