/*
 * Turns numbers into the short texts the library shows, with an en dash where a value is missing
 * or cannot be printed.
 */
#include "features/library/LibraryText.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kova::LibraryText {

std::string fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "–";
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "–";
    const char* begin = text;
    // printf prints a rounded negative zero as "-0.0"; the tables want "0.0".
    if (*begin == '-' && std::string_view(begin + 1, static_cast<std::size_t>(result.ptr - begin - 1)).find_first_not_of("0.") == std::string_view::npos)
        ++begin;
    return std::string(begin, static_cast<std::size_t>(result.ptr - begin));
}

std::string signedFixed1(double value) {
    const std::string out = fixed(value, 1);
    // The sign is judged after rounding: -0.04 has become "0.0" by now and gives "+0.0", while
    // -0.06 gives "-0.1". The dash passes through without a plus.
    if (out == "–" || out.front() == '-') return out;
    return "+" + out;
}

std::string tracks(std::int64_t count) {
    return count == 1 ? std::string("1 track") : std::to_string(count) + " tracks";
}

std::string tempo(double bpm, bool present) {
    return present && bpm > 0 ? fixed(bpm, 1) : std::string("–");
}

}  // namespace kova::LibraryText
