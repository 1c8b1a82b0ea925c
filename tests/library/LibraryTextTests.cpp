/*
 * Pins down the text helpers with literal inputs and expected results: folding for comparison,
 * escaping for LIKE patterns, trimming and splitting.
 */
#include <gtest/gtest.h>

#include "library/LibraryText.h"

namespace kova {
namespace {

TEST(LibraryText, foldIgnoresCaseDiacriticsAndWidth) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xC3\x89" "clair", "eclair"},                                  // Éclair
        {"e\xCC\x81" "clair", "eclair"},                                 // e + combining acute
        {"\xEF\xBD\x85\xEF\xBD\x83\xEF\xBD\x8C\xEF\xBD\x81\xEF\xBD\x89\xEF\xBD\x92", "eclair"},  // full width
        {"BEYONC\xC3\x89 \xC3\x85" "SA", "beyonce asa"},
        {"\xEF\xBD\xB6", "\xE3\x82\xAB"},                                // half-width katakana KA
        {"ABC def", "abc def"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(LibraryText::fold(in), out) << in;
    // Invalid UTF-8 still folds, with a replacement character.
    EXPECT_EQ(LibraryText::fold("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
}

TEST(LibraryText, likeEscapingAndTrimming) {
    EXPECT_EQ(LibraryText::likeEscaped("100%_a\\b"), "100\\%\\_a\\\\b");
    // The ideographic space U+3000 is trimmed like ASCII white space; the inner space stays.
    EXPECT_EQ(LibraryText::trimmed(" \t\n x y \xE3\x80\x80"), "x y");
    // Runs of white space and those at the ends yield no empty pieces.
    EXPECT_EQ(LibraryText::splitOnWhiteSpace("  a  b\tc "), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace kova
