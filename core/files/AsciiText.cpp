/*
 * Shifts letters between the two ASCII ranges in a copy; bytes outside them, including those of
 * multibyte UTF-8 characters, pass through unchanged.
 */
#include "files/AsciiText.h"

namespace kova::AsciiText {

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string uppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace kova::AsciiText
