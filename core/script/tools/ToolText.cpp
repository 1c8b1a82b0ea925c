/*
 * Walks UTF-8 text one code point at a time with utf8proc for trimming, letter runs and
 * lower-casing, and byte by byte for line handling. The first group goes through decodeAt, which
 * reports a malformed byte as an invalid scalar one byte long, so each loop either stops there or
 * steps over it. Functions returning a string_view point into the caller's text, which must
 * outlive the result.
 */
#include "script/tools/ToolText.h"

#include <utf8proc.h>

namespace kova::ToolText {
namespace {

struct Scalar {
    char32_t value = 0;
    std::size_t bytes = 1;
    bool valid = false;
};

Scalar decodeAt(std::string_view text, std::size_t offset) {
    utf8proc_int32_t cp = -1;
    const auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                       static_cast<utf8proc_ssize_t>(text.size() - offset), &cp);
    // The default Scalar has bytes = 1 and valid = false, so a caller that skips bad input still
    // moves forward.
    if (used <= 0 || cp < 0) return {};
    return {static_cast<char32_t>(cp), static_cast<std::size_t>(used), true};
}

// The scalar that ends just before `end`, found by stepping back over continuation bytes.
Scalar decodeBefore(std::string_view text, std::size_t end) {
    // Needs end > 0, which the loop condition in trim guarantees.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    Scalar s = decodeAt(text, start);
    // The scalar must end exactly at `end`. For "a" followed by a stray 0x80, stepping back lands
    // on "a", which is one byte long and ends too early, so the stray byte counts as invalid.
    if (!s.valid || start + s.bytes != end) return {};
    return s;
}

bool isHorizontalSpace(char32_t c) {
    // Tab is a control character and not in category Zs, so it is tested by itself.
    return c == '\t' || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

bool isSpaceOrNewline(char32_t c) {
    return isHorizontalSpace(c) || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

bool isLetter(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO: return true;
        default: return false;
    }
}

bool isMark(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME: return true;
        default: return false;
    }
}

template <typename Predicate>
std::string_view trim(std::string_view text, Predicate drop) {
    std::size_t first = 0;
    while (first < text.size()) {
        const Scalar s = decodeAt(text, first);
        if (!s.valid || !drop(s.value)) break;
        first += s.bytes;
    }
    std::size_t last = text.size();
    // Stopping at `first` keeps the passes from crossing; text that is all space gives an empty
    // view.
    while (last > first) {
        const Scalar s = decodeBefore(text, last);
        if (!s.valid || !drop(s.value)) break;
        last -= s.bytes;
    }
    return text.substr(first, last - first);
}

}  // namespace

std::string_view trimHorizontal(std::string_view text) { return trim(text, isHorizontalSpace); }

std::string_view trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isSpaceOrNewline); }

std::size_t leadingLetterBytes(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const Scalar s = decodeAt(text, end);
        // A combining mark belongs to the letter before it (one user-perceived character).
        if (!s.valid || !(isLetter(s.value) || (end > 0 && isMark(s.value)))) break;
        end += s.bytes;
    }
    return end;
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Scalar s = decodeAt(text, i);
        if (!s.valid) {
            out += text[i];
            ++i;
            continue;
        }
        // Lower case may need a different number of bytes: the Kelvin sign U+212A takes three, its
        // lower case "k" one. Offsets into the result therefore do not fit the source.
        utf8proc_uint8_t buffer[4];
        const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(s.value));
        const auto n = utf8proc_encode_char(lower, buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        i += s.bytes;
    }
    return out;
}

std::string normalizedLineEndings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a pair, so "a\r\n\rb" becomes "a\n\nb" with two breaks, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        // After a final LF, start equals the size, which substr still accepts; "a\n" gives "a" and
        // an empty line.
        start = end + 1;
    }
}

}  // namespace kova::ToolText
