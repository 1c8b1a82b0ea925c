/*
 * Checks a musical key as the rest of the program sees it: names, Camelot code, harmonic
 * compatibility, transposition and JSON form. One table of all 24 keys serves both as the expected
 * output and as the lookup from a Camelot code back to a key. Tonics given in code are folded into
 * 0 to 11, while tonics read from JSON must already lie there.
 */
#include "analysis/AnalysisCheck.h"
#include "analysis/KeyEstimate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kova {
namespace {

// tonic counts semitones up from C, so 9 is A; with minor mode that row reads A minor, Am, 8A.
struct KeyRow {
    int tonic;
    KeyMode mode;
    const char* name;
    const char* shortName;
    const char* camelot;
};

// Every key of the Camelot wheel, with the display names the library and screens show.
const KeyRow kWheel[] = {
    {0, KeyMode::major, "C major", "C", "8B"},          {1, KeyMode::major, "D♭ major", "D♭", "3B"},
    {2, KeyMode::major, "D major", "D", "10B"},         {3, KeyMode::major, "E♭ major", "E♭", "5B"},
    {4, KeyMode::major, "E major", "E", "12B"},         {5, KeyMode::major, "F major", "F", "7B"},
    {6, KeyMode::major, "F♯ major", "F♯", "2B"},        {7, KeyMode::major, "G major", "G", "9B"},
    {8, KeyMode::major, "A♭ major", "A♭", "4B"},        {9, KeyMode::major, "A major", "A", "11B"},
    {10, KeyMode::major, "B♭ major", "B♭", "6B"},       {11, KeyMode::major, "B major", "B", "1B"},
    {0, KeyMode::minor, "C minor", "Cm", "5A"},         {1, KeyMode::minor, "C♯ minor", "C♯m", "12A"},
    {2, KeyMode::minor, "D minor", "Dm", "7A"},         {3, KeyMode::minor, "E♭ minor", "E♭m", "2A"},
    {4, KeyMode::minor, "E minor", "Em", "9A"},         {5, KeyMode::minor, "F minor", "Fm", "4A"},
    {6, KeyMode::minor, "F♯ minor", "F♯m", "11A"},      {7, KeyMode::minor, "G minor", "Gm", "6A"},
    {8, KeyMode::minor, "G♯ minor", "G♯m", "1A"},       {9, KeyMode::minor, "A minor", "Am", "8A"},
    {10, KeyMode::minor, "B♭ minor", "B♭m", "3A"},      {11, KeyMode::minor, "B minor", "Bm", "10A"},
};

TEST(KeyEstimate, everyKeyHasItsNamesAndCamelotCode) {
    for (const KeyRow& row : kWheel) {
        const KeyEstimate k(row.tonic, row.mode, 0.5);
        EXPECT_EQ(k.name(), row.name);
        EXPECT_EQ(k.shortName(), row.shortName);
        EXPECT_EQ(k.camelot(), row.camelot);
    }
}

// The remainder of -1 by 12 is -1 in C++, so a negative tonic needs an extra step to reach 11; 13
// simply wraps to 1.
TEST(KeyEstimate, tonicIsNormalisedIntoOneOctave) {
    const KeyEstimate k(-1, KeyMode::major, 0.5);
    EXPECT_EQ(k.tonic, 11);
    EXPECT_EQ(k.name(), "B major");
    EXPECT_EQ(k.camelot(), "1B");
    EXPECT_EQ(KeyEstimate(13, KeyMode::minor, 0).tonic, 1);
}

TEST(KeyEstimate, compatibilityFollowsTheWheel) {
    // Finds the key by its code so the pairs below can be written as wheel positions. A code
    // missing from the table is recorded as a failure and a default key returned, because a fatal
    // assertion cannot be used in a function that returns a value.
    const auto key = [](const char* camelot) {
        for (const KeyRow& row : kWheel)
            if (std::string(row.camelot) == camelot) return KeyEstimate(row.tonic, row.mode, 1);
        ADD_FAILURE() << camelot;
        return KeyEstimate();
    };
    // Compatible means the same code, the other letter at the same number, or one step round the
    // wheel with the same letter, where 12 and 1 are neighbours. Changing number and letter
    // together (8A, 9B) or moving two steps (8B, 10B) is not.
    struct Pair {
        const char* a;
        const char* b;
        bool compatible;
    } pairs[] = {{"8B", "8A", true}, {"8A", "9A", true}, {"12B", "1B", true}, {"1A", "12A", true},
                 {"8A", "9B", false}, {"8B", "10B", false}, {"8B", "8B", true}};
    for (const Pair& p : pairs) {
        EXPECT_EQ(key(p.a).isCompatible(key(p.b)), p.compatible) << p.a << " " << p.b;
        // The relation has to hold in both directions, so each pair is also asked the other way
        // round.
        EXPECT_EQ(key(p.b).isCompatible(key(p.a)), p.compatible) << p.b << " " << p.a;
    }
}

TEST(KeyEstimate, transposingKeepsModeAndConfidence) {
    // Three semitones down from C is -3, which wraps to 9, A major. The comparison covers mode and
    // confidence too.
    const KeyEstimate a = KeyEstimate(0, KeyMode::major, 0.7).transposed(-3);
    EXPECT_EQ(a, KeyEstimate(9, KeyMode::major, 0.7));
    EXPECT_EQ(a.camelot(), "11B");
}

TEST(KeyEstimate, aTonicSetOutsideTheOctaveStillNamesAKey) {
    // Writing the field directly bypasses the folding in the constructor, so the names must fold
    // on reading: 14 becomes 2, which is D.
    KeyEstimate k;
    k.tonic = 14;
    EXPECT_EQ(k.shortName(), "D");
    EXPECT_EQ(k.camelot(), "10B");
}

// Reading is stricter than constructing: a stored tonic of 14 is refused, not folded to 2. Mode
// and confidence have no default, so leaving either out is an error.
TEST(KeyEstimate, jsonRoundTripsAndRejectsWhatNoKeyCanBe) {
    const KeyEstimate k(6, KeyMode::minor, 0.25);
    const nlohmann::ordered_json j = k;
    EXPECT_EQ(j.dump(), R"({"tonic":6,"mode":"minor","confidence":0.25})");
    EXPECT_EQ(j.get<KeyEstimate>(), k);

    const char* bad[] = {
        R"({"tonic":14,"mode":"major","confidence":0.2})",  // no such pitch class
        R"({"tonic":-1,"mode":"major","confidence":0.2})",
        R"({"tonic":2,"mode":"Major","confidence":0.2})",   // raw values are case-sensitive
        R"({"tonic":2.5,"mode":"major","confidence":0.2})",
        R"({"tonic":2,"confidence":0.2})",
        R"({"tonic":2,"mode":"major"})",
    };
    for (const char* text : bad) EXPECT_THROW(nlohmann::json::parse(text).get<KeyEstimate>(), AnalysisFormatError) << text;
}

}  // namespace
}  // namespace kova
