#include "script/compiler/NameSuggestions.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(NameSuggestionsTests, editDistanceCountsCaseInsensitiveGraphemeEdits) {
    struct Case { const char* a; const char* b; int distance; };
    const Case cases[] = {
        {"Volume", "volume", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"flaw", "lawn", 2},
        {"kitten", "sitting", 3},
        // An accented letter written as e + combining acute is one character, not two.
        {"cafe\xCC\x81", "cafe", 1},
        {"CAF\xC3\x89", "caf\xC3\xA9", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
}

TEST(NameSuggestionsTests, proposesOnlyNamesWithinTheLengthBound) {
    struct Case { const char* name; std::vector<std::string> candidates; const char* expected; };
    const Case cases[] = {
        {"volme", {"volume"}, " Did you mean 'volume'?"},
        {"abc", {"xyz"}, ""},
        {"crossfade", {"crossfader"}, " Did you mean 'crossfader'?"},
        {"filterfreq", {"filter"}, ""},
        {"rain", {"gain", "main"}, " Did you mean 'gain'?"},   // the earliest of equals wins
        {"rain", {"main", "gain"}, " Did you mean 'main'?"},
        {"x", {}, ""},
        {"x", {"deck", "mixer", "fx", "master"}, " Did you mean 'fx'?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(suggestion(c.name, c.candidates), c.expected) << c.name;
    }
}

TEST(NameSuggestionsTests, malformedUtf8NeverCrashes) {
    EXPECT_EQ(editDistance("\xFF\xFE", "ab"), 2);
    EXPECT_EQ(suggestion("\xC3", {"a"}), " Did you mean 'a'?");
}

}  // namespace
}  // namespace kova
