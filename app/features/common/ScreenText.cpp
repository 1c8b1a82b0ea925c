/*
 * Formats numbers with std::to_chars, which ignores the locale, so the decimal separator is a
 * point everywhere.
 */
#include "features/common/ScreenText.h"

#include <charconv>
#include <cmath>

namespace kova::ScreenText {

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The largest double has 309 digits before the point, which leaves about 200 characters for
    // decimals; a request that does not fit ends in the dash below.
    char text[512];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "–";
    return std::string(text, result.ptr);
}

QString qfixed(double value, int decimals) { return QString::fromStdString(fixed(value, decimals)); }

}  // namespace kova::ScreenText
