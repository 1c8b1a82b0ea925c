#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::DocsText {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per bad byte).
std::string validUTF8(std::string_view text);

// Character classes of the Markdown dialect, decided by a character's first scalar.
bool isLetter(char32_t cp);          // Alphabetic
bool isNumber(char32_t cp);          // any Unicode numeric type
bool isPunctuation(char32_t cp);     // general category P*
bool isSymbol(char32_t cp);          // general category S*
bool isWhiteSpace(char32_t cp);      // White_Space
bool isHorizontalSpace(char32_t cp); // the tab and the space separators (Zs)

// Full Unicode lower-case mapping, without a locale.
std::string lowercased(std::string_view text);

void appendUTF8(std::string& out, char32_t cp);

// Appends one character folded for search: compatibility forms to their plain letters, case
// folded, diacritics removed (as the library's comparison key does, character by character).
void appendFolded(std::string& out, std::string_view character);
std::string folded(std::string_view text);

// The bytes a percent-encoded URL path stands for; none when a "%" is not followed by two hex
// digits or the result is not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// A text cut into user-perceived characters (extended grapheme clusters). Every count and
// position in the Markdown parser and the documentation store is an index into one of these,
// never a byte offset.
class Characters {
public:
    Characters() = default;
    // The text must be valid UTF-8 (see validUTF8).
    explicit Characters(std::string text);

    std::size_t size() const { return scalars_.size(); }
    bool empty() const { return scalars_.empty(); }
    const std::string& text() const { return text_; }

    // The character's scalar when it is one scalar alone, else its first scalar with the top bit
    // set: comparing with a plain scalar (`at(k) == U'*'`) matches only a lone one.
    char32_t at(std::size_t k) const { return scalars_[k]; }
    // The character's first scalar, for its class.
    char32_t first(std::size_t k) const { return scalars_[k] & ~compositeFlag; }
    std::size_t byteOffset(std::size_t k) const { return offsets_.empty() ? k : offsets_[k]; }

    std::string_view slice(std::size_t from, std::size_t to) const {
        return std::string_view(text_).substr(byteOffset(from), byteOffset(to) - byteOffset(from));
    }
    std::string_view character(std::size_t k) const { return slice(k, k + 1); }

    static constexpr char32_t compositeFlag = 0x80000000u;

private:
    std::string text_;
    std::vector<char32_t> scalars_;
    std::vector<std::uint32_t> offsets_;  // size() + 1 entries; empty for plain ASCII
};

}  // namespace kova::DocsText
