#include "design/FixedText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kova {

std::string fixedText(double value, int decimals, int width) {
    decimals = std::clamp(decimals, 0, 17);
    std::string text;
    if (std::isnan(value)) {
        text = std::signbit(value) ? "-nan" : "nan";
    } else if (std::isinf(value)) {
        text = value > 0 ? "inf" : "-inf";
    } else {
        // to_chars in fixed form rounds as printf does and never looks at the locale; 1e308 with
        // 17 decimals fits.
        char buffer[340];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
        text.assign(buffer, result.ptr);
    }
    if (width > static_cast<int>(text.size())) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    return text;
}

QString fixedQText(double value, int decimals, int width) {
    return QString::fromStdString(fixedText(value, decimals, width));
}

}  // namespace kova
