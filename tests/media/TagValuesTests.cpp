/*
 * Builds tag items by hand, passes them to TagValues::read in a chosen order and checks which
 * fields end up filled. Other tests call the static helpers genreName, yearOf, string and number
 * directly. Each item carries its value in a loader callback and is recognised by an identifier or
 * by a free-form key. List order matters: an earlier usable item wins and a blank or failed one
 * leaves its field to a later item, except that a first tempo item of zero shuts out the rest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/TagValues.h"

namespace kova {
namespace {

namespace I = TagIdentifier;
using Bytes = std::vector<std::uint8_t>;

// Sets only loadString, so reading such an item as a number has to go through its text. The lambda
// holds its own copy of the value and can run after the argument is gone.
TagItem text(std::string_view identifier, std::string value) {
    TagItem item;
    item.identifier = std::string(identifier);
    item.loadString = [value]() -> std::optional<std::string> { return value; };
    return item;
}

// Leaves the identifier at its default, so the item can only be recognised by its key.
TagItem freeForm(std::string name, std::string value) {
    TagItem item;
    item.key = std::move(name);
    item.loadString = [value]() -> std::optional<std::string> { return value; };
    return item;
}

// Supplies one value in three forms: 42 becomes 42.0, 42 and "42". The text form is what a string
// field receives.
TagItem number(std::string_view identifier, std::int64_t value) {
    TagItem item;
    item.identifier = std::string(identifier);
    item.loadNumber = [value]() -> std::optional<TagNumber> {
        return TagNumber{static_cast<double>(value), value, std::to_string(value)};
    };
    return item;
}

// Passing nullopt makes the loader report a picture that could not be loaded.
TagItem picture(std::string_view identifier, std::optional<Bytes> bytes) {
    TagItem item;
    item.identifier = std::string(identifier);
    item.loadData = [bytes]() { return bytes; };
    return item;
}

TEST(TagValues, emptyListLeavesEveryFieldAtItsInitialValue) {
    TagValues tags;
    tags.read({});
    EXPECT_EQ(tags, TagValues{});
}

TEST(TagValues, genreNamesFollowTheId3Rules) {
    struct Case {
        std::string text;
        bool numericOnly;
        std::string expected;
    };
    // Text after a parenthesised number wins once trimmed, and only blanks there fall back to the
    // number, so "(17)  " is Rock. Numbers without a name, such as 80 and 200, come back
    // unchanged, but with numericOnly they give an empty string, as does plain text.
    const Case cases[] = {
        {"17", false, "Rock"},
        {"(17)", false, "Rock"},
        {"(17)Eurodisco", false, "Eurodisco"},
        {"(17) \tEurodisco\t ", false, "Eurodisco"},
        {"(17)  ", false, "Rock"},
        {"Deep House", false, "Deep House"},
        {"+3", false, "Dance"},
        {"80", false, "80"},
        {"(200)", false, "(200)"},
        {"(80)", false, "(80)"},
        {"()", false, "()"},
        {"17", true, "Rock"},
        {"-1", true, ""},
        {"80", true, ""},
        {"Rock", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TagValues::genreName(c.text, c.numericOnly), c.expected) << c.text;
}

TEST(TagValues, mp4NumericGenreIsTheId3NumberPlusOne) {
    struct Case {
        std::int64_t gnre;
        std::string expected;
    };
    // 18 - 1 = 17 is Rock and 1 - 1 = 0 is Blues. 0 and 81 turn into -1 and 80, which have no
    // name, so the field stays open and the text item after it supplies "Later".
    for (const Case& c : {Case{18, "Rock"}, Case{1, "Blues"}, Case{0, ""}, Case{81, ""}, Case{255, ""}}) {
        TagValues tags;
        tags.read({number(I::itunesPredefinedGenre, c.gnre), text(I::itunesUserGenre, "Later")});
        EXPECT_EQ(tags.genre, c.expected.empty() ? "Later" : c.expected) << c.gnre;
    }
}

TEST(TagValues, yearIsTheLeadingFourDigits) {
    struct Case {
        std::string text;
        std::int64_t year;
    };
    // 0 means that no year was found. Extra characters after the fourth digit are ignored, so
    // "20190" gives 2019, but fewer than four digits or a leading zero give 0.
    const Case cases[] = {
        {"2019", 2019},       {"2019-05-01", 2019}, {"20190", 2019}, {"19", 0},
        {"0999", 0},          {"May 2019", 0},      {"", 0},         {"1000", 1000},
        {"\xD9\xA2\xD9\xA0\xD9\xA1\xD9\xA9", 0},  // Arabic-Indic digits: numeric, not ASCII
        {"12\xC2\xBD" "4", 0},                    // a vulgar fraction is numeric too
    };
    for (const Case& c : cases) EXPECT_EQ(TagValues::yearOf(c.text), c.year) << c.text;
}

TEST(TagValues, tempoTextsParseLocaleIndependently) {
    struct Case {
        std::string text;
        std::optional<double> bpm;
    };
    // The whole text must be a number once spaces and tabs are trimmed; a leading newline is not
    // trimmed. A comma counts as the decimal point. The upper bound is exclusive: 999.9 passes and
    // 1000 does not.
    const Case cases[] = {
        {"128", 128.0},        {"  127,5\t", 127.5}, {"+126.25", 126.25}, {"128 BPM", std::nullopt},
        {"", std::nullopt},    {"0", std::nullopt},  {"1000", std::nullopt}, {"999.9", 999.9},
        {"-120", std::nullopt}, {"--120", std::nullopt}, {"1.2.3", std::nullopt},
        {"\n128", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
        // A grid's tempo range: 1 BPM is its floor, and a tempo that small stays out.
        {"1", 1.0}, {"0.99", std::nullopt}, {"1e-310", std::nullopt}, {"1e308", std::nullopt},
    };
    for (const Case& c : cases) {
        TagValues tags;
        tags.read({text(I::id3BeatsPerMinute, c.text)});
        EXPECT_EQ(tags.bpm, c.bpm) << c.text;
    }
}

// Unlike a blank title or key, a tempo of 0 is not skipped: neither the 128 nor the 120 behind it
// may fill the field.
TEST(TagValues, aFirstTempoOfZeroBlocksLaterTempoItems) {
    TagValues tags;
    tags.read({text(I::id3BeatsPerMinute, "0"), number(I::itunesBeatsPerMin, 128), freeForm("BPM", "120")});
    EXPECT_FALSE(tags.bpm);
}

TEST(TagValues, whiteSpaceTitleLetsTheNextTitleItemFillIt) {
    TagValues tags;
    tags.read({text(I::commonTitle, " \n\t"), text(I::id3Title, "  Real Title \n"),
               text(I::itunesSongName, "Later")});
    EXPECT_EQ(tags.title, "Real Title");
}

TEST(TagValues, firstFilledItemOfEachFieldWins) {
    TagValues tags;
    tags.read({text(I::commonArtist, "First"), text(I::id3LeadPerformer, "Second"),
               text(I::id3RecordingTime, "2001"), text(I::id3OriginalReleaseYear, "1999"),
               text(I::id3Comments, "note"), text(I::id3ContentType, "(17)"),
               text(I::commonType, "House")});
    EXPECT_EQ(tags.artist, "First");
    EXPECT_EQ(tags.year, 2001);
    EXPECT_EQ(tags.comment, "note");
    EXPECT_EQ(tags.genre, "Rock");
}

// Names match without regard to case and after a prefix ending in a colon. The match covers the
// whole name, so "keywords" and "monkey" do not count as a key.
TEST(TagValues, freeFormNamesAnnounceKeyAndTempoOnlyWhileUnfilled) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> items;
        std::optional<std::string> key;
        std::optional<double> bpm;
    };
    const Case cases[] = {
        {{{"com.apple.iTunes:INITIALKEY", "8A"}}, "8A", std::nullopt},
        {{{"Initial Key", "Am"}, {"key", "Bm"}}, "Am", std::nullopt},
        {{{"KEY", "  "}, {"initialkey", "Cm"}}, "Cm", std::nullopt},
        {{{"keywords", "Am"}, {"monkey", "Bm"}}, std::nullopt, std::nullopt},
        {{{"TEMPO", "124"}, {"bpm", "125"}}, std::nullopt, 124.0},
        {{{"com.apple.iTunes:BPM", "126,5"}}, std::nullopt, 126.5},
        {{{"beats", "126"}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<TagItem> items;
        for (const auto& [name, value] : c.items) items.push_back(freeForm(name, value));
        TagValues tags;
        tags.read(items);
        EXPECT_EQ(tags.key, c.key) << c.items.front().first;
        EXPECT_EQ(tags.bpm, c.bpm) << c.items.front().first;
    }
}

TEST(TagValues, anUnknownIdentifierIsReadAsAFreeFormName) {
    TagValues tags;
    // This item has both an unknown identifier and a key, and the key decides. The second item has
    // no key, so its identifier is read as the name instead.
    TagItem named = text("itsk/----", "4A");
    named.key = "initialkey";
    tags.read({named, text("com.example:BPM", "122")});
    EXPECT_EQ(tags.key, "4A");
    EXPECT_EQ(tags.bpm, 122.0);
}

TEST(TagValues, initialKeyTagOfWhiteSpaceStaysAbsent) {
    TagValues tags;
    tags.read({text(I::id3InitialKey, " \t "), freeForm("initialkey", "5A")});
    EXPECT_EQ(tags.key, "5A");
}

TEST(TagValues, failedPictureLetsTheNextPictureFillArtwork) {
    TagValues tags;
    tags.read({picture(I::commonArtwork, std::nullopt), picture(I::id3AttachedPicture, Bytes{1, 2, 3}),
               picture(I::itunesCoverArt, Bytes{9})});
    EXPECT_EQ(tags.artwork, (Bytes{1, 2, 3}));
}

// An item without any loader must give an empty string and no number rather than fail.
TEST(TagValues, textAndNumberFallBackOnEachOther) {
    TagItem onlyNumber = number(I::id3Title, 42);
    EXPECT_EQ(TagValues::string(onlyNumber), "42");
    TagItem onlyText = text(I::id3BeatsPerMinute, " 99,5 ");
    EXPECT_EQ(TagValues::number(onlyText), 99.5);
    TagItem nothing;
    EXPECT_EQ(TagValues::string(nothing), "");
    EXPECT_FALSE(TagValues::number(nothing));
}

}  // namespace
}  // namespace kova
