#include "design/FormatTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kova {

namespace {

// The largest count that survives the conversion to a 64-bit integer exactly enough for a time
// text; anything above it (far beyond any set) is clamped instead of overflowing the cast.
constexpr double maxCount = 9.0e18;

std::int64_t clampedCount(double value) {
    return value >= maxCount ? static_cast<std::int64_t>(maxCount) : static_cast<std::int64_t>(value);
}

}  // namespace

std::string formatTime(double seconds, bool tenths) {
    if (!std::isfinite(seconds)) return "\u2013:\u2013\u2013";
    const double value = seconds < 0 ? 0.0 : seconds;
    char text[64];
    if (!tenths) {
        const std::int64_t whole = clampedCount(value);
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
        return text;
    }
    // Whole tenths first, then minutes, seconds and the tenth: the minute carries.
    const std::int64_t count = clampedCount(std::round(value * 10.0));
    const std::int64_t minutes = count / 600;
    const std::int64_t rest = count % 600;
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(minutes),
                  static_cast<long long>(rest / 10), static_cast<long long>(rest % 10));
    return text;
}

}  // namespace kova
