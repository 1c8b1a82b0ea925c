/*
 * Formats numbers through std::to_chars, which ignores the locale, and fits text to a width
 * counted in characters, not bytes.
 */
#include "session/ConsoleText.h"

#include <charconv>

#include "script/syntax/TextPositions.h"

namespace kova::ConsoleText {

std::string fixed(double x, int decimals) {
    // Large enough for any double in fixed notation with a few decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals);
    // Reached when the digits overflow the buffer, as with 400 decimals.
    if (result.ec != std::errc()) return "nan";
    return std::string(buffer, result.ptr);
}

std::string column(const std::string& text, std::size_t width) {
    const TextPositions positions(text);
    const std::size_t count = positions.characterCount();
    // Must come first: with count above width, the unsigned subtraction below would wrap around.
    if (count > width) return text.substr(0, positions.byteOffset(width));
    return text + std::string(width - count, ' ');
}

}  // namespace kova::ConsoleText
