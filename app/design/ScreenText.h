#pragma once

#include <QString>

#include <string>

namespace kova::ScreenText {

// printf's "%.Nf" without the C library's locale: the application's locale may print a decimal
// comma, the screens never do.
std::string fixed(double value, int decimals);
QString qfixed(double value, int decimals);
// The same for a reading that can only be at or below zero (a gain reduction): no reduction at
// all reads "0.0" even when the engine hands over a negative zero; -0.03 still reads "-0.0".
std::string reading(double value, int decimals);
QString qreading(double value, int decimals);

}  // namespace kova::ScreenText
