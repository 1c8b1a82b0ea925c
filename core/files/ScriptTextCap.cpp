/*
 * Measures a script's text, checks it against the limits and turns it into the form the editor
 * holds. storeBreach tests the cap and NUL, and breach adds the line scan to it, so a text that
 * passes breach also passes storeBreach. editorBytes and editorText must treat line endings alike;
 * they differ on a leading byte-order mark, which is counted but not kept.
 */
#include "files/ScriptTextCap.h"

#include <utf8proc.h>

namespace kova::ScriptTextCap {

namespace {

// The length is tested before the later bytes are read, so a sequence cut short at the end is no
// separator.
bool isSeparator(std::string_view text, std::size_t i) {
    // U+2028 LINE SEPARATOR or U+2029 PARAGRAPH SEPARATOR, as UTF-8.
    return text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
           (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
}

bool isMark(utf8proc_int32_t cp) {
    const utf8proc_category_t category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

}  // namespace

std::size_t editorBytes(std::string_view text) {
    std::size_t bytes = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            --bytes;  // CR LF: one LF
        } else if (isSeparator(text, i)) {
            bytes -= 2;  // U+2028 or U+2029: one LF
            i += 2;
        }
    }
    return bytes;
}

bool hasOverlongLine(std::string_view text) {
    std::size_t units = 0;
    std::size_t marks = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // An invalid byte is stepped over singly, so the scan always moves on and ends.
        if (n <= 0) {
            n = 1;
            cp = 0xFFFD;
        }
        p += n;
        left -= n;
        if (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029) {
            units = 0;
            marks = 0;
            continue;
        }
        // A mark adds to both counts, and any other character starts the marks afresh.
        marks = isMark(cp) ? marks + 1 : 0;
        // 1000 characters above U+FFFF make 2000 units and pass; one more character on that line
        // is refused.
        units += cp > 0xFFFF ? 2 : 1;
        if (units > maxLineUnits || marks > maxCombiningMarks) return true;
    }
    return false;
}

std::optional<std::string_view> storeBreach(std::string_view text) {
    if (!fits(text)) return refusal;
    if (hasNul(text)) return nulRefusal;
    return std::nullopt;
}

std::optional<std::string_view> breach(std::string_view text) {
    if (const auto why = storeBreach(text)) return why;
    if (hasOverlongLine(text)) return lineRefusal;
    return std::nullopt;
}

std::string editorText(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a pair, so CR LF CR gives two line ends, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (isSeparator(text, i)) {
            out += '\n';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace kova::ScriptTextCap
