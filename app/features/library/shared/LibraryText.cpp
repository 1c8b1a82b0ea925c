/*
 * Formats numbers for display, with a dash where there is no usable value; signedFixed1 and tempo
 * build on fixed.
 */
#include "features/library/shared/LibraryText.h"

#include <cmath>

#include "design/ScreenText.h"

namespace kova::LibraryText {

std::string fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "–";
    std::string out = ScreenText::fixed(value, decimals);
    // printf prints a rounded negative zero as "-0.0"; the tables want "0.0".
    if (out.front() == '-' && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
    return out;
}

// fixed has already taken the sign off a rounded zero, so -0.04 gives "+0.0".
std::string signedFixed1(double value) {
    const std::string out = fixed(value, 1);
    if (out == "–" || out.front() == '-') return out;
    return "+" + out;
}

std::string tracks(std::int64_t count) {
    return count == 1 ? std::string("1 track") : std::to_string(count) + " tracks";
}

std::string tempo(double bpm, bool present) {
    // NaN fails the comparison and infinity is caught in fixed, so both give the dash.
    return present && bpm > 0 ? fixed(bpm, 1) : std::string("–");
}

}  // namespace kova::LibraryText
