#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kova {

// How a ramp inside an 'over' block moves from its start to its target value.
enum class RampCurve { linear, easeIn, easeOut, smooth, exp };

inline constexpr std::array<RampCurve, 5> allRampCurves{RampCurve::linear, RampCurve::easeIn,
                                                        RampCurve::easeOut, RampCurve::smooth,
                                                        RampCurve::exp};

std::string_view toString(RampCurve curve);
// Exact, case-sensitive match of the raw value ("linear" … "exp").
std::optional<RampCurve> rampCurveFromString(std::string_view text);

// Progress 0…1 shaped by the curve; t is clamped to 0…1 first and every curve maps 0 to 0 and
// 1 to 1. Safe on the automation thread: no allocation.
double shape(RampCurve curve, double t) noexcept;

// JSON: the raw value. Reading any other text throws ScriptJSONError.
void to_json(nlohmann::json& j, const RampCurve& curve);
void from_json(const nlohmann::json& j, RampCurve& curve);

}  // namespace kova
