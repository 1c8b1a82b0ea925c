/*
 * Checks the search that turns a mistyped name into a "Did you mean" text, first with fixed cases
 * and then against a plain model. plainDistance and plainSuggestion restate the rule in its
 * simplest form, and random words compare them with editDistance and suggestion, so a change to
 * the rule has to be made on both sides. The last test uses NearestName directly, where offering
 * names draws on a work budget that the caller owns.
 */
#include "script/compiler/NameSuggestions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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

// Names under 6 characters accept a distance below 3, longer ones a distance up to a third of
// their length. So "abc" to "xyz" fails with 3, and "filterfreq" to "filter" fails with 4 against
// 10 / 3 = 3.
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
    // Two stray bytes count as two characters, so replacing both costs 2.
    EXPECT_EQ(editDistance("\xFF\xFE", "ab"), 2);
    EXPECT_EQ(suggestion("\xC3", {"a"}), " Did you mean 'a'?");
}

// The textbook rule, full table and no shortcuts, over lower-case ASCII: the search that skips
// candidates by length, by characters and by a banded table must pick exactly what it picks.
int plainDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row 0 and
    // column 0 hold the cost of inserting or deleting all of them.
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), d[i - 1][j] + 1, d[i][j - 1] + 1});
        }
    }
    return d[a.size()][b.size()];
}

std::string plainSuggestion(const std::string& name, const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {};
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        // Strictly less, so the earliest of equally near candidates stays.
        if (plainDistance(name, candidates[i]) < plainDistance(name, candidates[best])) best = i;
    }
    const int n = static_cast<int>(name.size());
    const int d = plainDistance(name, candidates[best]);
    return (n < 6 ? d < 3 : d <= n / 3) ? " Did you mean '" + candidates[best] + "'?" : "";
}

TEST(NameSuggestionsTests, theShortcutSearchAgreesWithTheFullTable) {
    std::mt19937 rng(5);
    auto word = [&](std::size_t maxLength) {
        std::string w(1 + rng() % maxLength, 'a');
        for (char& c : w) c = static_cast<char>('a' + rng() % 4);   // few letters: many near misses
        return w;
    };
    for (int round = 0; round < 400; ++round) {
        // Words of up to 6 letters mostly meet the fixed bound, words of up to 24 mostly the bound
        // of a third.
        const std::size_t maxLength = round % 2 == 0 ? 6 : 24;
        const std::string name = word(maxLength);
        std::vector<std::string> candidates;
        for (std::size_t k = rng() % 12; k > 0; --k) candidates.push_back(word(maxLength));
        ASSERT_EQ(suggestion(name, candidates), plainSuggestion(name, candidates)) << name;
        for (const std::string& c : candidates) ASSERT_EQ(editDistance(name, c), plainDistance(name, c));
    }
}

TEST(NameSuggestionsTests, aSpentBudgetProposesNothing) {
    long long budget = 1000000;
    NearestName near("volme", &budget);
    near.offer(std::vector<std::string>{"mix", "volume"});
    EXPECT_EQ(near.text(), " Did you mean 'volume'?");
    EXPECT_LT(budget, 1000000);

    // Three units run out before the search is done, and then even a name within the bound is not
    // proposed.
    long long spent = 3;
    NearestName starved("volme", &spent);
    starved.offer(std::vector<std::string>{"mix", "volume"});
    EXPECT_EQ(starved.text(), "");
}

}  // namespace
}  // namespace kova
