/*
 * Words the refusals about names, searches for a free name by asking the caller's test about
 * numbered candidates, and prepares a name for quoting by sorting its code points by their
 * utf8proc direction class.
 */
#include "files/NameRule.h"

#include "files/AsciiText.h"

#include <cctype>

#include <utf8proc.h>

namespace kova::NameRule {

std::string nulRefusalAfterColon() {
    // Only the first letter is lowered, so that "NUL" further on keeps its capitals.
    std::string words(nulRefusal);
    return AsciiText::lowercased(words.substr(0, 1)) + words.substr(1);
}

std::optional<std::string> firstFree(std::string_view base, const std::function<bool(const std::string&)>& isTaken) {
    std::string candidate(base);
    // The number built in one pass is asked about in the next: n = 2 tests the bare base, n =
    // 10001 tests "<base> 10000", and the "<base> 10001" built last is never asked about.
    for (int n = 2; n <= maxCandidates + 1; ++n) {
        if (!isTaken(candidate)) return candidate;
        candidate = std::string(base) + " " + std::to_string(n);
    }
    return std::nullopt;
}

std::string noFreeName(std::string_view base) {
    return "every name from \"" + std::string(base) + "\" to \"" + std::string(base) + " " +
           std::to_string(maxCandidates) + "\" is taken";
}

std::string quoted(std::string_view name) {
    std::string shown;
    // Six spare bytes hold the two isolate marks, three bytes each in UTF-8.
    shown.reserve(name.size() + 6);
    bool isolate = false;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    auto left = static_cast<utf8proc_ssize_t>(name.size());
    while (left > 0) {
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &code);
        if (n <= 0) {  // a byte that is no UTF-8 stays as it is: it has no direction
            shown += static_cast<char>(*p);
            ++p;
            --left;
            continue;
        }
        switch (utf8proc_get_property(code)->bidi_class) {
            case UTF8PROC_BIDI_CLASS_LRE: case UTF8PROC_BIDI_CLASS_RLE: case UTF8PROC_BIDI_CLASS_LRO:
            case UTF8PROC_BIDI_CLASS_RLO: case UTF8PROC_BIDI_CLASS_PDF: case UTF8PROC_BIDI_CLASS_LRI:
            case UTF8PROC_BIDI_CLASS_RLI: case UTF8PROC_BIDI_CLASS_FSI: case UTF8PROC_BIDI_CLASS_PDI:
                // A control kept inside, such as a stray PDI, could close the isolate added at the
                // end too early.
                isolate = true;
                break;  // dropped
            case UTF8PROC_BIDI_CLASS_R: case UTF8PROC_BIDI_CLASS_AL: case UTF8PROC_BIDI_CLASS_AN:
                isolate = true;
                [[fallthrough]];
            default:
                shown.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    return isolate ? "\u2068" + shown + "\u2069" : shown;
}

}  // namespace kova::NameRule
