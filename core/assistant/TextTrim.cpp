/*
 * Trims both ends in one forward pass by noting where the first kept character starts and where
 * the last one ends.
 */
#include "assistant/TextTrim.h"

#include <utf8proc.h>

namespace kova {

namespace {

// Unicode White_Space: tab to carriage return, NEL, and the space and line/paragraph
// separator categories.
bool isWhiteSpace(utf8proc_int32_t cp) {
    // These are control characters by category, so the separator test below would miss them.
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) {
        return true;
    }
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view key) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(key.data());
    std::size_t first = key.size();
    std::size_t end = 0;
    std::size_t at = 0;
    while (at < key.size()) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(key.size() - at), &cp);
        bool space = false;
        if (n <= 0) {
            // An invalid byte counts as one kept character, and decoding resumes at the next byte.
            n = 1;
        } else {
            space = isWhiteSpace(cp);
        }
        if (!space) {
            if (first == key.size()) {
                first = at;
            }
            end = at + static_cast<std::size_t>(n);
        }
        at += static_cast<std::size_t>(n);
    }
    // For "  a b\n" first is 2 and end is 5, giving "a b". Blank or empty input leaves end at 0
    // and gives an empty string.
    return first >= end ? std::string() : std::string(key.substr(first, end - first));
}

}  // namespace kova
