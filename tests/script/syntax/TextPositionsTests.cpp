/*
 * Checks how a UTF-8 string is measured in bytes, UTF-16 code units and user-visible characters
 * (grapheme clusters). A table compares the counts from a TextPositions object with those from the
 * free functions. A mixed string then tests the conversions between the units, including offsets
 * inside a character or past the end.
 */
#include "script/syntax/TextPositions.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(TextPositions, CountsCharactersAndUtf16Units) {
    struct Case { const char* name; std::string text; std::size_t characters, units; };
    // A scalar beyond the BMP takes two UTF-16 units and any other takes one, so the ZWJ family is
    // 2 + 1 + 2 = 5. Each undecodable byte counts as one character and one unit.
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"ascii", "abc", 3, 3},
        {"CR LF is one character", "a\r\nb", 3, 4},
        {"lone CR", "a\rb", 3, 3},
        {"combining mark", "e\xCC\x81", 1, 2},
        {"emoji beyond the BMP", "\xF0\x9F\x8E\xB5", 1, 2},
        {"ZWJ family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 1, 5},
        {"two flags", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2, 8},
        {"emoji with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1, 4},
        {"invalid bytes", "a\xFF\xFE" "b", 4, 4},
        {"cut sequence", "\xF0\x9F", 2, 2},
    };
    for (const auto& c : cases) {
        TextPositions p(c.text);
        EXPECT_EQ(p.characterCount(), c.characters) << c.name;
        EXPECT_EQ(p.utf16Length(), c.units) << c.name;
        EXPECT_EQ(p.byteLength(), c.text.size()) << c.name;
        EXPECT_EQ(graphemeCount(c.text), c.characters) << c.name;
        EXPECT_EQ(utf16Length(c.text), c.units) << c.name;
    }
}

TEST(TextPositions, MapsOffsetsBothWays) {
    // "a", "é" (e + combining acute), the emoji, CR LF, "z".
    const std::string text = "a" "e\xCC\x81" "\xF0\x9F\x8E\xB5" "\r\n" "z";
    TextPositions p(text);
    ASSERT_EQ(p.characterCount(), 5u);
    // Entry 5 is the end of the text. The accented e takes three bytes but two units, so character
    // 2 starts at byte 4 and unit 3.
    const std::size_t bytes[] = {0, 1, 4, 8, 10, 11};
    const std::size_t units[] = {0, 1, 3, 5, 7, 8};
    for (std::size_t k = 0; k <= 5; ++k) {
        EXPECT_EQ(p.byteOffset(k), bytes[k]) << k;
        EXPECT_EQ(p.utf16Offset(k), units[k]) << k;
    }
    EXPECT_EQ(p.character(1), "e\xCC\x81");
    EXPECT_EQ(p.firstScalar(2), U'\U0001F3B5');
    // The range holds start and end, not a length: characters 1 and 2 cover units 1 up to 5.
    EXPECT_EQ(p.utf16Range(1, 3), (Utf16Range{1, 5}));
    EXPECT_EQ(p.characterAtByte(2), 1u);   // inside the combining sequence
    EXPECT_EQ(p.characterAtByte(9), 3u);   // the LF of CR LF
    EXPECT_EQ(p.characterAtByte(99), 5u);
    EXPECT_EQ(p.characterAtUtf16(4), 2u);  // the emoji's low surrogate
    EXPECT_EQ(p.characterAtUtf16(8), 5u);
    EXPECT_EQ(utf16OffsetOfByte(text, 8), 5u);
    EXPECT_EQ(utf16OffsetOfByte(text, 1000), 8u);

    TextPositions ascii("plain");
    EXPECT_TRUE(ascii.isPlainASCII());
    EXPECT_EQ(ascii.utf16Range(1, 4), (Utf16Range{1, 4}));
    EXPECT_EQ(ascii.characterAtUtf16(3), 3u);
    EXPECT_EQ(ascii.firstScalar(0), U'p');
    EXPECT_FALSE(p.isPlainASCII());
}

}  // namespace
}  // namespace kova
