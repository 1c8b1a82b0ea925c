#include "script/values/FormatNumber.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kova {

std::string formatNumber(double x, int maxDecimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == std::trunc(x) && std::fabs(x) < 1e12) {
        return std::to_string(static_cast<std::int64_t>(x));
    }
    const int decimals = maxDecimals < 0 ? 0 : (maxDecimals > 400 ? 400 : maxDecimals);
    // The integral part of a double has at most 309 digits; add sign, point and decimals.
    std::string text(320 + static_cast<std::size_t>(decimals), '\0');
    auto result = std::to_chars(text.data(), text.data() + text.size(), x,
                                std::chars_format::fixed, decimals);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    // Only a fractional part may lose zeros: with no decimals "20" must stay "20".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace kova
