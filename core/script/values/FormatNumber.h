#pragma once

#include <string>

namespace kova {

// The one number formatter of the script side: locale-independent (always a decimal point,
// never grouping), so texts read the same whatever locale the application runs in.
//  - NaN, +inf, -inf print as "nan", "inf", "-inf".
//  - Whole numbers below 1e12 in magnitude print as integers without a point ("-0.0" is "0").
//  - Anything else prints in fixed point with maxDecimals decimals, trailing zeros and then a
//    trailing point removed: 0.5 (3) is "0.5", 2.0004 (3) is "2", -0.0004 (3) is "-0".
std::string formatNumber(double x, int maxDecimals);

}  // namespace kova
