#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
    // Keeps its own copy of the text, so it can never dangle.
    explicit TextPositions(std::string_view utf8);

    const std::string& text() const { return text_; }
    std::size_t characterCount() const { return count_; }

    // Offsets of the start of character k; k == characterCount() gives the totals.
    std::size_t byteOffset(std::size_t k) const { return identity_ ? k : byteOffsets_[k]; }
    std::size_t utf16Offset(std::size_t k) const { return identity_ ? k : utf16Offsets_[k]; }
    std::size_t byteLength() const { return text_.size(); }
    std::size_t utf16Length() const { return identity_ ? count_ : utf16Offsets_.back(); }

    // The bytes of character k.
    std::string_view character(std::size_t k) const {
        return std::string_view(text_).substr(byteOffset(k), byteOffset(k + 1) - byteOffset(k));
    }
    // The first Unicode scalar of character k (U+FFFD for an invalid byte).
    char32_t firstScalar(std::size_t k) const {
        return identity_ ? static_cast<char32_t>(static_cast<unsigned char>(text_[k])) : firstScalars_[k];
    }
    // Whether every character is one ASCII byte (then all three offsets coincide).
    bool isPlainASCII() const { return identity_; }

    // UTF-16 range of the characters [first, last).
    Utf16Range utf16Range(std::size_t first, std::size_t last) const {
        return {utf16Offset(first), utf16Offset(last)};
    }

    // Index of the character that holds the given byte or UTF-16 offset; an offset at or past
    // the end gives characterCount().
    std::size_t characterAtByte(std::size_t byteOffset) const;
    std::size_t characterAtUtf16(std::size_t utf16Offset) const;

private:
    std::string text_;
    std::size_t count_ = 0;
    // Plain ASCII without CR (the common case) needs no tables: character k is byte k.
    bool identity_ = true;
    std::vector<std::uint32_t> byteOffsets_;   // characterCount() + 1 entries unless identity_
    std::vector<std::uint32_t> utf16Offsets_;  // characterCount() + 1 entries unless identity_
    std::vector<char32_t> firstScalars_;       // characterCount() entries unless identity_
};

// Number of user-perceived characters in a UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// Number of UTF-16 code units the text takes (invalid bytes count one unit each).
std::size_t utf16Length(std::string_view utf8);

// UTF-16 offset of a byte offset of the text (clamped to the text's length).
std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset);

}  // namespace kova
