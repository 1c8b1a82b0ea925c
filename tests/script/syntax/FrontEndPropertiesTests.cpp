/*
 * Checks the front end on each file of the seed corpus and on 300 random mutations of each.
 * checkFrontEndProperties does the checking and returns an empty string when everything holds,
 * otherwise a description of the failure.
 */
#include "FrontEndProperties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace kova {
namespace {

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    // Opened in binary mode so that line ends and invalid bytes reach the check unchanged.
    for (const auto& entry : std::filesystem::directory_iterator(KOVA_SCRIPT_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    return out;
}

TEST(FrontEndProperties, HoldForTheSeedsAndTheirMutations) {
    const auto corpus = seeds();
    // Without seeds the loops below would check nothing and the test would still pass.
    ASSERT_FALSE(corpus.empty());
    // Fragments that tend to break lexers and parsers: open constructs, line ends of every
    // kind, multi-byte characters, cut UTF-8 sequences.
    const std::string pieces[] = {"{", "}", "(", "[", "\"", "/*", "//", "\r\n", "\r", "\n", ";", "\\",
                                  "1/4 beat", "50%", ".5", "..<", "else if", "\xF0\x9F\x8E\xB5", "e\xCC\x81",
                                  "\xF0\x9F", "\xFF", "deck.", "->", "not", "while x limit"};
    std::mt19937 random(20261212);  // fixed: every run checks the same inputs
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (const auto& seed : corpus) {
        EXPECT_EQ(test::checkFrontEndProperties(seed), "");
        for (int round = 0; round < 300; ++round) {
            std::string input = seed;
            const int edits = 1 + static_cast<int>(pick(4));
            // Erasing can empty the input; the edits stop then, because the modulo in the
            // overwrite would divide by zero.
            for (int e = 0; e < edits && !input.empty(); ++e) {
                // May be the position just past the end: insert then appends and erase removes
                // nothing. The overwrite needs a real byte, so it wraps the position.
                const std::size_t at = pick(input.size() + 1);
                switch (pick(3)) {
                    case 0: input.insert(at, pieces[pick(std::size(pieces))]); break;
                    case 1: input.erase(at, 1 + pick(8)); break;
                    default: input[at % input.size()] = static_cast<char>(random()); break;
                }
            }
            const std::string failure = test::checkFrontEndProperties(input);
            ASSERT_EQ(failure, "") << "input: " << input;
        }
    }
}

}  // namespace
}  // namespace kova
