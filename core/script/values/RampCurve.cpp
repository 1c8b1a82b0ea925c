/*
 * Converts ramp curves to and from their text names and evaluates them on a 0…1 progress. toString
 * holds the one spelling of each name; the parser searches with it and the JSON functions go
 * through both, so written and read text agree.
 */
#include "script/values/RampCurve.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "script/values/ScriptJSONError.h"

namespace kova {

std::string_view toString(RampCurve curve) {
    switch (curve) {
        case RampCurve::linear: return "linear";
        case RampCurve::easeIn: return "easeIn";
        case RampCurve::easeOut: return "easeOut";
        case RampCurve::smooth: return "smooth";
        case RampCurve::exp: return "exp";
    }
    return "linear";
}

std::optional<RampCurve> rampCurveFromString(std::string_view text) {
    // Compares against toString for each listed curve, so a curve missing from allRampCurves could
    // be written but not read back.
    for (RampCurve curve : allRampCurves) {
        if (toString(curve) == text) return curve;
    }
    return std::nullopt;
}

double shape(RampCurve curve, double t) noexcept {
    // A NaN progress is treated as the start rather than propagated into a parameter.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case RampCurve::linear: return t;
        case RampCurve::easeIn: return t * t;
        case RampCurve::easeOut: return 1.0 - (1.0 - t) * (1.0 - t);
        case RampCurve::smooth: return t * t * (3.0 - 2.0 * t);
        // The divisor equals e^4 - 1, which scales the end to 1: t = 0.5 gives about 6.389 /
        // 53.598 = 0.119. Returning 1.0 directly keeps the end point exact despite rounding.
        case RampCurve::exp: return t >= 1.0 ? 1.0 : (std::exp(4.0 * t) - 1.0) / 53.598150033144236;
    }
    return t;
}

void to_json(nlohmann::json& j, const RampCurve& curve) { j = std::string(toString(curve)); }

void from_json(const nlohmann::json& j, RampCurve& curve) {
    const std::string& text = json_read::requireString(j, "curve");
    const std::optional<RampCurve> parsed = rampCurveFromString(text);
    if (!parsed) {
        throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                              "Cannot initialize RampCurve from invalid String value " + text + ".");
    }
    // Assigned last, so a throw leaves the caller's curve untouched.
    curve = *parsed;
}

}  // namespace kova
