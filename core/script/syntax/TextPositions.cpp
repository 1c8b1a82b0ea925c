/*
 * Splits UTF-8 text into user-perceived characters and converts between character indices, byte
 * offsets and UTF-16 offsets. One walk, forEachCharacter, decodes scalar by scalar, asks
 * isBoundary where a character ends and reports each start to a visitor; the constructor stores
 * those starts in tables, while graphemeCount only counts them. Lookups binary-search the tables,
 * or return the offset itself for ASCII text without CR. The UTF-16 functions for plain strings
 * need no character boundaries, so they just add up units per scalar.
 */
#include "script/syntax/TextPositions.h"

#include <utf8proc.h>

#include <algorithm>

namespace kova {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes one scalar at byte offset b; invalid input yields U+FFFD for one byte.
inline char32_t decode(std::string_view text, std::size_t b, std::size_t& length) {
    auto byte = static_cast<unsigned char>(text[b]);
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + b),
                              static_cast<utf8proc_ssize_t>(text.size() - b), &cp);
    // A length of one keeps every caller moving forward, so the loops that add it to their offset
    // end on malformed input too.
    if (n <= 0) {
        length = 1;
        return replacementCharacter;
    }
    length = static_cast<std::size_t>(n);
    return static_cast<char32_t>(cp);
}

// Scalars from U+10000 up take a surrogate pair: U+1F600 counts 2, U+00E9 counts 1.
inline std::uint32_t utf16Units(char32_t cp) { return cp >= 0x10000 ? 2u : 1u; }

// Whether a character boundary lies between two scalars. Two ASCII scalars always break
// except inside CR LF, so the common case skips the Unicode tables; the state then restarts
// because no ASCII scalar continues an emoji or regional-indicator sequence.
inline bool isBoundary(char32_t a, char32_t b, utf8proc_int32_t& state) {
    if (a < 0x80 && b < 0x80) {
        state = 0;
        return !(a == '\r' && b == '\n');
    }
    return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(a),
                                            static_cast<utf8proc_int32_t>(b), &state);
}

// Calls visit(startByte, startUtf16, firstScalar) per character; returns the UTF-16 length.
template <typename Visit>
std::uint32_t forEachCharacter(std::string_view text, Visit&& visit) {
    std::size_t b = 0;
    std::uint32_t u16 = 0;
    utf8proc_int32_t state = 0;
    if (text.empty()) return 0;
    std::size_t len = 0;
    char32_t cp = decode(text, 0, len);
    while (b < text.size()) {
        const std::size_t startByte = b;
        const std::uint32_t startUnits = u16;
        const char32_t first = cp;
        // On entry cp and len describe the scalar at b, not yet counted. For "e", U+0301, "x" the
        // visits are (0, 0) and (3, 2), and the result is 3 units.
        for (;;) {
            u16 += utf16Units(cp);
            b += len;
            if (b >= text.size()) break;
            std::size_t nextLen = 0;
            char32_t next = decode(text, b, nextLen);
            bool boundary = isBoundary(cp, next, state);
            // Must happen before the break: after a boundary, next is already the first scalar of
            // the following character.
            cp = next;
            len = nextLen;
            if (boundary) break;
        }
        visit(startByte, startUnits, first);
    }
    return u16;
}

}  // namespace

TextPositions::TextPositions(std::string_view utf8) : text_(utf8) {
    // CR is excluded because CR LF is one character of two bytes, which would shift every later
    // index away from its byte.
    identity_ = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    if (identity_) {
        count_ = utf8.size();
        return;
    }
    // Characters never outnumber bytes, so these sizes suffice; the extra entry holds the closing
    // totals.
    byteOffsets_.reserve(utf8.size() + 1);
    utf16Offsets_.reserve(utf8.size() + 1);
    firstScalars_.reserve(utf8.size());
    const std::uint32_t totalUnits = forEachCharacter(utf8, [&](std::size_t byte, std::uint32_t units, char32_t first) {
        byteOffsets_.push_back(static_cast<std::uint32_t>(byte));
        utf16Offsets_.push_back(units);
        firstScalars_.push_back(first);
    });
    count_ = firstScalars_.size();
    byteOffsets_.push_back(static_cast<std::uint32_t>(utf8.size()));
    utf16Offsets_.push_back(totalUnits);
}

std::size_t TextPositions::characterAtByte(std::size_t byteOffset) const {
    if (byteOffset >= byteLength()) return characterCount();
    if (identity_) return byteOffset;
    // The closing total is left out of the search. With starts 0 and 3, byte 2 finds entry 1 and
    // gives character 0; the first start is 0, so the subtraction cannot underflow.
    auto it = std::upper_bound(byteOffsets_.begin(), byteOffsets_.end() - 1, byteOffset);
    return static_cast<std::size_t>(it - byteOffsets_.begin()) - 1;
}

std::size_t TextPositions::characterAtUtf16(std::size_t utf16Offset) const {
    if (utf16Offset >= utf16Length()) return characterCount();
    if (identity_) return utf16Offset;
    auto it = std::upper_bound(utf16Offsets_.begin(), utf16Offsets_.end() - 1, utf16Offset);
    return static_cast<std::size_t>(it - utf16Offsets_.begin()) - 1;
}

std::size_t graphemeCount(std::string_view utf8) {
    std::size_t count = 0;
    forEachCharacter(utf8, [&](std::size_t, std::uint32_t, char32_t) { ++count; });
    return count;
}

std::size_t utf16Length(std::string_view utf8) { return utf16OffsetOfByte(utf8, utf8.size()); }

std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset) {
    byteOffset = std::min(byteOffset, utf8.size());
    std::size_t units = 0;
    std::size_t b = 0;
    // An offset inside a multi-byte scalar counts that scalar whole: offset 1 in a two-byte U+00E9
    // gives 1.
    while (b < byteOffset) {
        std::size_t len = 0;
        units += utf16Units(decode(utf8, b, len));
        b += len;
    }
    return units;
}

}  // namespace kova
