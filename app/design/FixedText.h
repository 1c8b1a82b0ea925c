#pragma once

#include <QString>

#include <string>

namespace kova {

// The one fixed-decimal text of every screen: exactly what printf's "%.*f" (and "%*.*f" with a
// width) prints, in the C locale whatever the application's locale (never a decimal comma).
// Rounding is correct to the nearest, ties to even on the exact binary value, so 2.125 gives
// "2.12" and 2.375 gives "2.38"; −0 keeps its sign ("-0.00"), NaN is "nan" ("-nan" with the
// sign bit set), infinities are "inf" and "-inf". A width pads on the left with blanks.
std::string fixedText(double value, int decimals, int width = 0);
QString fixedQText(double value, int decimals, int width = 0);

}  // namespace kova
