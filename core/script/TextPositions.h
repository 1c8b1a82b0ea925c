#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kova {

// Half-open range of UTF-16 code-unit offsets; editors (QString, text views) speak UTF-16.
struct Utf16Range {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;

    std::size_t length() const { return upperBound - lowerBound; }
    bool operator==(const Utf16Range&) const = default;
};

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, with the byte
// and UTF-16 offset at which each one starts. The script core works on UTF-8 while columns
// count characters and editors count UTF-16 units; lexer, compiler and editor all convert
// through this one table so their positions agree.
//
// Invalid UTF-8 is not an error: each byte that does not start a valid sequence is read as
// one U+FFFD replacement character of one UTF-16 unit. Texts are limited to 4 GiB.
class TextPositions {
public:
    TextPositions() = default;
    explicit TextPositions(std::string_view utf8);

    std::size_t characterCount() const { return firstScalars_.size(); }

    // Offsets of the start of character k; k == characterCount() gives the totals.
    std::size_t byteOffset(std::size_t k) const { return byteOffsets_[k]; }
    std::size_t utf16Offset(std::size_t k) const { return utf16Offsets_[k]; }
    std::size_t byteLength() const { return byteOffsets_.back(); }
    std::size_t utf16Length() const { return utf16Offsets_.back(); }

    // The first Unicode scalar of character k (U+FFFD for an invalid byte).
    char32_t firstScalar(std::size_t k) const { return firstScalars_[k]; }

    // UTF-16 range of the characters [first, last).
    Utf16Range utf16Range(std::size_t first, std::size_t last) const {
        return {utf16Offsets_[first], utf16Offsets_[last]};
    }

    // Index of the character that holds the given byte or UTF-16 offset; an offset at or past
    // the end gives characterCount().
    std::size_t characterAtByte(std::size_t byteOffset) const;
    std::size_t characterAtUtf16(std::size_t utf16Offset) const;

private:
    std::vector<std::uint32_t> byteOffsets_{0};   // characterCount() + 1 entries
    std::vector<std::uint32_t> utf16Offsets_{0};  // characterCount() + 1 entries
    std::vector<char32_t> firstScalars_;
};

// Number of user-perceived characters in a UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// Number of UTF-16 code units the text takes (invalid bytes count one unit each).
std::size_t utf16Length(std::string_view utf8);

// UTF-16 offset of a byte offset of the text (clamped to the text's length).
std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset);

}  // namespace kova
