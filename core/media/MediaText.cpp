#include "media/MediaText.h"

#include <cstdlib>

#include <utf8proc.h>

namespace kova::MediaText {

namespace {

enum class Trim { spaces, spacesAndNewlines };

bool isLineBreak(utf8proc_int32_t cp) {
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool isTrimmed(utf8proc_int32_t cp, Trim trim) {
    if (cp == 0x09) return true;
    if (isLineBreak(cp)) return trim == Trim::spacesAndNewlines;
    const utf8proc_category_t category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ZS ||
           (trim == Trim::spacesAndNewlines &&
            (category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP));
}

// Byte length of the code point starting at `i`, and the code point (-1 when invalid).
utf8proc_ssize_t next(std::string_view text, std::size_t i, utf8proc_int32_t& cp) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
    const utf8proc_ssize_t used =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (used <= 0) {
        cp = -1;
        return 1;
    }
    return used;
}

std::string trimmed(std::string_view text, Trim trim) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto used = next(text, begin, cp);
        if (cp < 0 || !isTrimmed(cp, trim)) break;
        begin += static_cast<std::size_t>(used);
    }
    // Walks forward remembering where the last kept character ends, so the end trim never has
    // to decode backwards.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto used = next(text, i, cp);
        i += static_cast<std::size_t>(used);
        if (cp < 0 || !isTrimmed(cp, trim)) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string trimmedSpaces(std::string_view text) { return trimmed(text, Trim::spaces); }

std::string trimmedSpacesAndNewlines(std::string_view text) {
    return trimmed(text, Trim::spacesAndNewlines);
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string canonical(std::string_view text) {
    bool ascii = true;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return std::string(text);
    utf8proc_uint8_t* mapped = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
    if (n < 0) return std::string(text);
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
    std::free(mapped);
    return out;
}

NumericRun leadingNumericRun(std::string_view text) {
    NumericRun run;
    std::size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto used = next(text, i, cp);
        if (cp < 0) break;
        const utf8proc_category_t category = utf8proc_category(cp);
        if (category != UTF8PROC_CATEGORY_ND && category != UTF8PROC_CATEGORY_NL &&
            category != UTF8PROC_CATEGORY_NO)
            break;
        ++run.characters;
        i += static_cast<std::size_t>(used);
    }
    run.text = text.substr(0, i);
    return run;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace kova::MediaText
