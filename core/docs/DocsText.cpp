/*
 * Turns raw bytes into text that can be compared, searched and indexed by user-perceived
 * character. Text goes through the UTF-8 repair first, because cutting and folding read it scalar
 * by scalar. Several functions have a short path for plain ASCII. Other text relies on utf8proc
 * for decoding, folding and character breaks, and on ICU for character classes and lower-casing.
 * Nothing is remembered between calls.
 */
#include "docs/DocsText.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <algorithm>

namespace kova::DocsText {

namespace {

// Decodes one scalar at byte b of valid UTF-8.
inline char32_t decode(std::string_view text, std::size_t b, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[b]);
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + b),
                                    static_cast<utf8proc_ssize_t>(text.size() - b), &cp);
    // A bad byte is reported as U+FFFD with length 1. A real U+FFFD takes three bytes, so
    // `validUTF8` can tell the two apart by the length.
    if (n <= 0) {
        length = 1;
        return 0xFFFD;
    }
    length = static_cast<std::size_t>(n);
    return static_cast<char32_t>(cp);
}

}  // namespace

// Checks the text first and returns a plain copy when it is valid. Otherwise a second pass
// rebuilds it: "a", the byte FF and "b" become five bytes, with EF BF BD in the middle.
std::string validUTF8(std::string_view text) {
    const bool valid = [&] {
        std::size_t b = 0;
        while (b < text.size()) {
            if (static_cast<unsigned char>(text[b]) < 0x80) {
                ++b;
                continue;
            }
            utf8proc_int32_t cp = 0;
            const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + b),
                                            static_cast<utf8proc_ssize_t>(text.size() - b), &cp);
            if (n <= 0) return false;
            b += static_cast<std::size_t>(n);
        }
        return true;
    }();
    if (valid) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t b = 0;
    while (b < text.size()) {
        std::size_t len = 0;
        const char32_t cp = decode(text, b, len);
        if (cp == 0xFFFD && len == 1) {
            appendUTF8(out, 0xFFFD);
        } else {
            out.append(text.substr(b, len));
        }
        b += len;
    }
    return out;
}

bool isLetter(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool isNumber(char32_t cp) {
    // Accepts more than decimal digits: "½" and "²" have a numeric type too.
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isPunctuation(char32_t cp) {
    // Gives ASCII the same answer as the general category, without the lookup. "$", "+", "<", "=",
    // ">", "^", "`", "|" and "~" are left out because Unicode classes them as symbols.
    if (cp < 0x80) return (cp >= '!' && cp <= '/' && cp != '$' && cp != '+') || cp == ':' || cp == ';' ||
                          cp == '?' || cp == '@' || cp == '[' || cp == '\\' || cp == ']' || cp == '_' ||
                          cp == '{' || cp == '}';
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_P_MASK) != 0;
}

bool isSymbol(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_S_MASK) != 0; }

bool isWhiteSpace(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool isHorizontalSpace(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || cp == '\t';
    // The no-break space U+00A0 is a space separator, so trimming removes it as well. Line breaks
    // don't count.
    return u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

// Converts to UTF-16 for ICU and back. If any of the steps fails, the text is returned as it came,
// so callers needn't handle an error.
std::string lowercased(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // No UTF-8 sequence needs more UTF-16 units than it has bytes, so the byte count is enough,
    // plus one for the terminator.
    std::u16string wide(text.size() + 1, u'\0');
    int32_t wideLength = 0;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wideLength, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    // Lower-casing can lengthen text: "İ" becomes "i" and a combining dot, two units from one.
    std::u16string lower(static_cast<std::size_t>(wideLength) * 3 + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t lowerLength = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                             wideLength, "", &status);
    if (U_FAILURE(status)) return std::string(text);
    // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    std::string out(static_cast<std::size_t>(lowerLength) * 3 + 1, '\0');
    int32_t outLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, lower.data(), lowerLength, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

void appendUTF8(std::string& out, char32_t cp) {
    // Four bytes is the longest UTF-8 sequence. utf8proc returns 0 for a value outside the Unicode
    // range, and then nothing is appended.
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// One character may hold several scalars, and each is folded in turn. The output can be longer or
// shorter than the input, so callers who need positions have to measure how much was added.
void appendFolded(std::string& out, std::string_view character) {
    std::size_t b = 0;
    while (b < character.size()) {
        const auto byte = static_cast<unsigned char>(character[b]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
            ++b;
            continue;
        }
        std::size_t len = 0;
        const char32_t cp = decode(character, b, len);
        b += len;
        utf8proc_int32_t mapped[32];
        utf8proc_int32_t boundclass = UTF8PROC_BOUNDCLASS_START;
        // "é" decomposes to "e" and an accent, which is stripped; the ligature "ﬁ" becomes "fi". A
        // combining mark on its own yields nothing.
        const auto options = static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD |
                                                            UTF8PROC_STRIPMARK);
        const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), mapped, 32, options, &boundclass);
        // On an error, or a result larger than the buffer, the scalar is kept unfolded, so it can
        // still be found by itself.
        if (n < 0 || n > 32) {
            appendUTF8(out, cp);
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < n; ++i)
            appendUTF8(out, static_cast<char32_t>(utf8proc_tolower(mapped[i])));
    }
}

// Folds character by character just as the search lines and the query are folded, so the results
// can be compared with theirs.
std::string folded(std::string_view text) {
    const std::string valid = validUTF8(text);
    std::string out;
    out.reserve(valid.size());
    const Characters chars(valid);
    for (std::size_t k = 0; k < chars.size(); ++k) appendFolded(out, chars.character(k));
    return out;
}

// "a%20b" gives "a b". A "+" is kept, since it stands for a space only in form data, not in a
// path.
std::optional<std::string> percentDecoded(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two more characters after it, so "a%2" has no result.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The repair leaves valid text unchanged, so a difference means invalid UTF-8. "%C3%A9" passes
    // as "é", while "%C3" alone fails.
    if (validUTF8(out) != out) return std::nullopt;
    return out;
}

// For "e" with a combining acute accent followed by "x", the offsets are 0, 3 and 4, and the
// scalars are "e" with the flag set and a plain "x".
Characters::Characters(std::string text) : text_(std::move(text)) {
    const std::string_view view(text_);
    // A carriage return rules out the short path because "\r\n" is one character. In other ASCII
    // text each byte is a character, so `offsets_` stays empty and an index is its own byte
    // offset.
    const bool ascii = std::all_of(view.begin(), view.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    scalars_.reserve(view.size());
    if (ascii) {
        for (const char c : view) scalars_.push_back(static_cast<unsigned char>(c));
        return;
    }
    offsets_.reserve(view.size() + 1);
    std::size_t b = 0;
    std::size_t len = 0;
    // Carried from pair to pair because some breaks depend on earlier scalars, such as the
    // regional indicators that pair up into flags.
    utf8proc_int32_t state = 0;
    // `cp` and `len` hold the scalar at `b`, decoded one step ahead, so each character starts with
    // the scalar at which the last one ended.
    char32_t cp = view.empty() ? 0 : decode(view, 0, len);
    while (b < view.size()) {
        offsets_.push_back(static_cast<std::uint32_t>(b));
        const char32_t first = cp;
        bool composite = false;
        for (;;) {
            b += len;
            if (b >= view.size()) break;
            std::size_t nextLen = 0;
            const char32_t next = decode(view, b, nextLen);
            bool boundary = false;
            // Between two ASCII scalars there is a break except inside "\r\n", so the library
            // isn't asked and its state starts afresh.
            if (cp < 0x80 && next < 0x80) {
                state = 0;
                boundary = !(cp == '\r' && next == '\n');
            } else {
                boundary = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(cp),
                                                            static_cast<utf8proc_int32_t>(next), &state);
            }
            cp = next;
            len = nextLen;
            if (boundary) break;
            composite = true;
        }
        scalars_.push_back(composite ? (first | compositeFlag) : first);
    }
    // The end offset lets `slice` and `character` reach the last character.
    offsets_.push_back(static_cast<std::uint32_t>(view.size()));
}

}  // namespace kova::DocsText
