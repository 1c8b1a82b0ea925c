/*
 * Checks the ramp curves, which map progress from 0 to 1 onto a shaped value in the same range,
 * along with their exact names in text and JSON.
 */
#include "script/values/RampCurve.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script/values/ScriptJSONError.h"

namespace kova {
namespace {

TEST(RampCurveTests, everyCurveClampsAndMapsEndpoints) {
    for (RampCurve curve : allRampCurves) {
        EXPECT_EQ(shape(curve, -0.5), 0.0) << toString(curve);
        EXPECT_EQ(shape(curve, 0.0), 0.0) << toString(curve);
        EXPECT_EQ(shape(curve, 1.0), 1.0) << toString(curve);
        EXPECT_EQ(shape(curve, 1.5), 1.0) << toString(curve);
        // NaN compares false with everything, so a clamp made of plain comparisons could let it
        // through; it has to count as the start of the ramp.
        EXPECT_EQ(shape(curve, std::nan("")), 0.0) << toString(curve);
    }
}

TEST(RampCurveTests, midpointsFollowTheirFormulas) {
    EXPECT_DOUBLE_EQ(shape(RampCurve::linear, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(shape(RampCurve::easeIn, 0.5), 0.25);
    EXPECT_DOUBLE_EQ(shape(RampCurve::easeOut, 0.5), 0.75);
    EXPECT_DOUBLE_EQ(shape(RampCurve::smooth, 0.5), 0.5);
    // With t = 0.5 this is (e^(4t) - 1) / (e^4 - 1), about 0.119, so the curve stays low for the
    // first half.
    EXPECT_DOUBLE_EQ(shape(RampCurve::exp, 0.5), (std::exp(2.0) - 1.0) / (std::exp(4.0) - 1.0));
}

TEST(RampCurveTests, rawValuesMatchExactly) {
    for (RampCurve curve : allRampCurves) {
        EXPECT_EQ(rampCurveFromString(toString(curve)), curve);
    }
    EXPECT_EQ(rampCurveFromString("Linear"), std::nullopt);
    EXPECT_EQ(rampCurveFromString(""), std::nullopt);
}

TEST(RampCurveTests, jsonFormIsTheRawValue) {
    EXPECT_EQ(nlohmann::json(RampCurve::easeOut).dump(), "\"easeOut\"");
    EXPECT_EQ(nlohmann::json::parse("\"exp\"").get<RampCurve>(), RampCurve::exp);
    EXPECT_THROW(nlohmann::json::parse("\"Exp\"").get<RampCurve>(), ScriptJSONError);
    // A value of the wrong type must raise the same error as an unknown name.
    EXPECT_THROW(nlohmann::json::parse("3").get<RampCurve>(), ScriptJSONError);
}

}  // namespace
}  // namespace kova
