#pragma once

#include <QString>

#include <string>

namespace kova::ScreenText {

// printf's "%.Nf" without the C library's locale: the application's locale may print a decimal
// comma, the screens never do.
std::string fixed(double value, int decimals);
QString qfixed(double value, int decimals);

}  // namespace kova::ScreenText
