#pragma once

#include <cstddef>
#include <string>

namespace kova {

// Number and column formatting of the console's answers, independent of the C library's
// locale (the application sets LC_NUMERIC from the environment, so printf could print a
// decimal comma).
namespace ConsoleText {

// What "%.Nf" prints in the C locale: always a decimal point, trailing zeros kept.
std::string fixed(double x, int decimals);

// The text widened with spaces, or cut, to exactly `width` user-perceived characters.
std::string column(const std::string& text, std::size_t width);

}  // namespace ConsoleText

}  // namespace kova
