/*
 * Checks the text form in which a script is kept as a file: a commented header followed by the
 * source. The sample record goes through the writer and back through the parser, while
 * hand-written bytes show what the parser makes of damaged or foreign text. The last tests cover
 * the repair of invalid UTF-8 and the making of a file name from a script's name.
 */
#include "library/ScriptFileFormat.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

ScriptRecord sampleRecord() {
    ScriptRecord r;
    r.id = 4;
    r.name = "Intro";
    r.source = "automation a {\n  wait 1 beat\n}\n";
    r.tags = {"live", "warm-up"};
    r.favorite = true;
    r.origin = ScriptRecord::Origin::ai;
    // 2024-03-05T14:07:09Z plus a fraction that the file's whole seconds drop.
    r.createdAt = LibraryDate{1709647629.75 - LibraryDate::unixSecondsAtReference};
    // One second after the written creation time (14:07:10 against 14:07:09), so swapping the two
    // dates would show.
    r.updatedAt = LibraryDate{1709647630.0 - LibraryDate::unixSecondsAtReference};
    return r;
}

TEST(ScriptFileFormat, writesTheEightHeaderLinesThenTheSourceUnchanged) {
    // The record's id has no line in the file, and nothing is added after the source's own final
    // newline.
    EXPECT_EQ(ScriptFileFormat::contents(sampleRecord()),
              "// KOVA DJ Script v1\n"
              "// name: Intro\n"
              "// tags: live, warm-up\n"
              "// origin: ai\n"
              "// favorite: true\n"
              "// created: 2024-03-05T14:07:09Z\n"
              "// updated: 2024-03-05T14:07:10Z\n"
              "// ---\n"
              "automation a {\n  wait 1 beat\n}\n");
}

TEST(ScriptFileFormat, headerValuesCannotBreakOutOfTheirLine) {
    ScriptRecord r = sampleRecord();
    // CR and LF each become one blank, which is why two blanks are expected between the words.
    r.name = "Two\r\nlines";
    r.tags = {"a,b", "c\nd"};
    r.favorite = false;
    r.origin = ScriptRecord::Origin::user;
    const std::string text = ScriptFileFormat::contents(r);
    EXPECT_NE(text.find("\n// name: Two  lines\n"), std::string::npos) << text;
    // The comma separates tags on this line, so one inside a tag is written as a blank.
    EXPECT_NE(text.find("\n// tags: a b, c d\n"), std::string::npos) << text;

    r.tags = {};
    EXPECT_NE(ScriptFileFormat::contents(r).find("\n// tags: \n"), std::string::npos);

    // A comma in a tag comes back as one tag.
    r.tags = {"a,b"};
    // The second argument is the name to use when the header gives none.
    auto parsed = ScriptFileFormat::parse(ScriptFileFormat::contents(r), "file");
    EXPECT_EQ(parsed.tags, std::vector<std::string>{"a b"});
}

TEST(ScriptFileFormat, roundTripKeepsNameTagsOriginFavouriteAndSource) {
    const ScriptRecord r = sampleRecord();
    auto parsed = ScriptFileFormat::parse(ScriptFileFormat::contents(r), "file");
    EXPECT_EQ(parsed.name, "Intro");
    EXPECT_EQ(parsed.tags, r.tags);
    EXPECT_EQ(parsed.origin, ScriptRecord::Origin::ai);
    EXPECT_TRUE(parsed.favorite);
    EXPECT_EQ(parsed.source, r.source);
}

TEST(ScriptFileFormat, parsingCases) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string name;
        std::vector<std::string> tags;
        ScriptRecord::Origin origin;
        bool favorite;
        std::string source;
    };
    using O = ScriptRecord::Origin;
    // A header counts only if the format line is the very first thing and a separator follows.
    // Otherwise the whole text is source, its CR LF kept, and the name passed in, no tags, the
    // user origin and no favourite stand. With a header, the first separator ends it and later
    // ones belong to the source. Values are matched exactly: "AI" is not "ai", and "yes" is not
    // "true".
    const std::vector<Case> cases = {
        {"CR LF header and source come back with LF",
         "// KOVA DJ Script v1\r\n// name: Drop\r\n// tags: a , ,b\r\n// ---\r\nx\r\ny\r\n", "Drop",
         {"a", "b"}, O::user, false, "x\ny\n"},
        {"no format line: everything is source, defaults stand",
         "// name: Drop\n// ---\nx\r\n", "file", {}, O::user, false, "// name: Drop\n// ---\nx\r\n"},
        {"byte-order mark before the format line",
         "\xEF\xBB\xBF// KOVA DJ Script v1\n// name: Drop\n// ---\nx", "file", {}, O::user, false,
         "\xEF\xBB\xBF// KOVA DJ Script v1\n// name: Drop\n// ---\nx"},
        {"format line without separator keeps the header as source",
         "// KOVA DJ Script v1\n// name: Drop\nx\n", "file", {}, O::user, false,
         "// KOVA DJ Script v1\n// name: Drop\nx\n"},
        {"separator at the very end gives an empty source",
         "// KOVA DJ Script v1\n// name: Drop\n// favorite: true\n// ---", "Drop", {}, O::user, true, ""},
        {"unknown values fall back, dates are ignored",
         "// KOVA DJ Script v1\n// origin: AI\n// favorite: yes\n// created: soon\n// ---\nx", "file", {},
         O::user, false, "x"},
        {"empty name keeps the file's name, later keys override, odd lines ignored",
         "// KOVA DJ Script v1\n// name:\n\n//tags: x\n# origin: ai\n// origin: preset\n// origin: ai\n"
         "// ---\nsrc\n// ---\nmore",
         "file", {}, O::ai, false, "src\n// ---\nmore"},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF" "b\xE2\x82", "file", {}, O::user, false,
         "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = ScriptFileFormat::parse(c.bytes, "file");
        EXPECT_EQ(parsed.name, c.name);
        EXPECT_EQ(parsed.tags, c.tags);
        EXPECT_EQ(parsed.origin, c.origin);
        EXPECT_EQ(parsed.favorite, c.favorite);
        EXPECT_EQ(parsed.source, c.source);
    }
}

TEST(ScriptFileFormat, lossyDecodingReplacesEachMaximalInvalidSubpart) {
    // Unicode's recommended practice: a truncated sequence is one replacement, a stray
    // continuation byte or a surrogate encoding one per byte.
    EXPECT_EQ(ScriptFileFormat::decodeUTF8Lossy("\xF0\x9F\x8E"), "\xEF\xBF\xBD");
    EXPECT_EQ(ScriptFileFormat::decodeUTF8Lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // After ED only 80 to 9F may follow, so ED stands alone, and A0 and 80 are then stray
    // continuation bytes.
    EXPECT_EQ(ScriptFileFormat::decodeUTF8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ScriptFileFormat::decodeUTF8Lossy("caf\xC3\xA9 \xF0\x9F\x8E\xA7"), "caf\xC3\xA9 \xF0\x9F\x8E\xA7");
}

TEST(ScriptFileFormat, fileNameCases) {
    // Separators, colons and control characters become hyphens, while blanks and dots are trimmed
    // from both ends in any mixture, Unicode blanks included. Dots inside a name stay:
    // "../../etc/passwd" loses its leading dots and keeps the inner pair. A name with nothing left
    // becomes "Untitled".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A/B: live", "A-B- live"},
        {"...", "Untitled"},
        {"  .hidden.  ", "hidden"},
        {"back\\slash", "back-slash"},
        {std::string("nul\0here", 8), "nul-here"},
        {"line\nbreak\rand\ttab\x7F", "line-break-and-tab-"},
        {"..", "Untitled"},
        {"../../etc/passwd", "-..-etc-passwd"},
        {"\xC2\xA0 Caf\xC3\xA9 \xE3\x80\x80", "Caf\xC3\xA9"},
        {"", "Untitled"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ScriptFileFormat::fileName(name), expected) << name;
}

TEST(ScriptFileFormat, longNamesAreCutOnACharacterBoundaryLeavingRoomForTheSuffix) {
    // 200 two-byte letters: 400 bytes.
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
    const std::string cut = ScriptFileFormat::fileName(name);
    // Many file systems allow 255 bytes in a name. The longest suffix, with the largest 64-bit
    // number, takes 29, which leaves 226 for the name itself.
    EXPECT_LE(cut.size() + std::string(" (9223372036854775807).kovadj").size(), 255u);
    // Guards against cutting far more than the suffix needs.
    EXPECT_GE(cut.size(), 220u);
    EXPECT_EQ(cut.size() % 2, 0u) << "cut inside a character";
    EXPECT_EQ(ScriptFileFormat::decodeUTF8Lossy(cut), cut);

    // A cut that ends on a blank or a dot is trimmed like the ends of any name.
    std::string spaced(225, 'a');
    // The blank is byte 226, the last that fits, so the cut ends on it and trimming leaves the 225
    // letters.
    spaced += " .bbbbbbbbbb";
    EXPECT_EQ(ScriptFileFormat::fileName(spaced), std::string(225, 'a'));
}

}  // namespace
}  // namespace kova
