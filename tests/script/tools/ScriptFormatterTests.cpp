/*
 * Checks the script formatter in its two forms: the plain one returns the formatted text, and the
 * bounded one returns either that text or a refusal. A table of cases fixes the layout rules, such
 * as four spaces per open brace and one final line feed, and later tests require that a second
 * pass changes nothing. The limit tests take the plain form as the reference for accepted text and
 * expect empty text beside a refusal.
 */
#include "script/tools/ScriptFormatter.h"
#include "script/tools/ScriptPresets.h"

#include <gtest/gtest.h>

#include <string>

#include "support/MemoryBudget.h"

namespace kova {
namespace {

struct FormatCase {
    const char* what;
    std::string input;
    std::string expected;
};

// A line is indented by the depth left after its leading closes; its other braces take effect from
// the next line on. In '} else {' at depth 3, the close drops the line to depth 2, or 8 spaces,
// and the open brings z back to depth 3, or 12 spaces. A close after code does not outdent its own
// line, so 'b }' keeps 4 spaces and c returns to the margin.
TEST(ScriptFormatter, reindentsLinesByBraceDepth) {
    const FormatCase cases[] = {
        {"body at the margin is indented, the closing brace returns",
         "automation \"A\" {\nwait 1beat\nif x {\ny = 1\n}\n}\n",
         "automation \"A\" {\n    wait 1beat\n    if x {\n        y = 1\n    }\n}\n"},
        {"a leading close on '} else {' outdents that line only",
         "a {\nb {\nif x {\ny\n} else {\nz\n}\n}\n}",
         "a {\n    b {\n        if x {\n            y\n        } else {\n            z\n        }\n    }\n}\n"},
        {"'{ }' on one line changes neither its indentation nor the depth",
         "a {\nover 1beat { }\nb\n}", "a {\n    over 1beat { }\n    b\n}\n"},
        {"braces in strings and comments do not count",
         "a {\nprint(\"{ {\")\n// {\n/* } */\nb\n}", "a {\n    print(\"{ {\")\n    // {\n    /* } */\n    b\n}\n"},
        {"two closes on one line are both leading", "a {\nb {\nc\n} }\nd", "a {\n    b {\n        c\n} }\nd\n"},
        {"code before a close makes it non-leading", "a {\nb }\nc", "a {\n    b }\nc\n"},
        {"extra closing braces never make the depth negative", "}\n}\na {\nb\n}", "}\n}\na {\n    b\n}\n"},
        {"blank runs shrink to one, leading and trailing ones vanish", "\n\n  \nx\n\n\n\ny\n\n\n", "x\n\ny\n"},
        {"tabs and trailing spaces go", "a {\n\t\tb   \t\n}", "a {\n    b\n}\n"},
        {"other space separators are trimmed too", "a {\n\u00a0\u3000b\u2003\n}", "a {\n    b\n}\n"},
        {"lines inside a block comment are indented at the current depth",
         "a {\n/*\n   note\n*/\nb\n}", "a {\n    /*\n    note\n    */\n    b\n}\n"},
        {"an empty source", "", "\n"},
        {"an all-blank source", " \t\n\n   \n", "\n"},
        {"text that does not parse is still indented", "automation {\n)( = ;\n}", "automation {\n    )( = ;\n}\n"},
        {"bytes that are not UTF-8 pass through unchanged", "a {\n\xff b \xfe\n}", "a {\n    \xff b \xfe\n}\n"},
        {"an unterminated string hides no later brace", "a {\nprint(\"x\nb\n}", "a {\n    print(\"x\n    b\n}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScriptFormatter::format(c.input), c.expected) << c.what;
    }
}

TEST(ScriptFormatter, carriageReturnLineEndsFormatLikeLineFeeds) {
    const std::string expected = "a {\n    b\n}\n";
    // The pair must count as one line end: taken as two, it would leave a blank line after each
    // line, and blank runs shrink to one, not to none.
    EXPECT_EQ(ScriptFormatter::format("a {\r\nb\r\n}\r\n"), expected);
    EXPECT_EQ(ScriptFormatter::format("a {\rb\r}"), expected);
}

TEST(ScriptFormatter, formattingTwiceChangesNothing) {
    // Four opening braces count here against five closing ones, as the brace in the string is
    // ignored, so both passes also meet a surplus close at depth 0.
    const std::string messy = "\n\nautomation \"X\" quantize bar {\n\t  let a = [1, 2]\n\n\n  for v in a {\n"
                              "if v > 1 {   \nprint(v)\n  }\nelse {\n  print(\"{\")\n}\n     }\n}\n}\n\n";
    const std::string once = ScriptFormatter::format(messy);
    EXPECT_EQ(ScriptFormatter::format(once), once);
}

TEST(ScriptFormatter, presetsAreAlreadyFormatted) {
    for (const ScriptPreset& preset : PresetLibrary::all()) {
        const std::string once = ScriptFormatter::format(preset.source);
        // The presets carry no final line feed; the formatter always adds exactly one.
        EXPECT_EQ(once, preset.source + "\n") << preset.name;
        EXPECT_EQ(ScriptFormatter::format(once), once) << preset.name;
    }
}

using Refusal = ScriptFormatter::Outcome::Refusal;

}  // namespace

namespace ScriptFormatter {
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace that
// encloses Outcome; the unnamed namespace is closed and reopened around it for that. A value other
// than none and tooLarge prints as lineTooLong, so a new refusal needs its own branch.
void PrintTo(Outcome::Refusal refusal, std::ostream* out) {
    *out << (refusal == Outcome::Refusal::none       ? "none"
             : refusal == Outcome::Refusal::tooLarge ? "tooLarge"
                                                     : "lineTooLong");
}
}  // namespace ScriptFormatter

namespace {

// No line closes a brace, so line i, counted from 0, gets 4·i spaces when formatted, and the
// output grows with the square of the line count.
std::string nested(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "{\n";
    return text;
}

TEST(ScriptFormatter, theBoundedFormBuildsOnlyWhatKeepsTheLimits) {
    // "a {\nb\n}" formats to "a {\n    b\n}\n": 12 bytes, its longest line 5 units.
    const std::string block = "a {\nb\n}";
    // Two bytes of "é" and four of "😀" are one and two units: a line of them passes the line
    // limit by its units, not its bytes.
    const std::string wide = "a {\n\u00e9\u00e9\U0001F600\n}";  // "    éé😀": 12 bytes, 8 units
    // U+2028 ends a line for the editor, so the indentation counts only before it.
    const std::string separated = "a {\nbb\u2028cc\n}";  // "    bb" | "cc"
    struct Case {
        const char* what;
        std::string input;
        // Given as {bytes, units}: the first caps the whole output, the second its longest line.
        ScriptFormatter::Limits limits;
        Refusal refusal;
    };
    const Case cases[] = {
        {"no limits", block, {}, Refusal::none},
        {"exactly the byte limit", block, {12, 100}, Refusal::none},
        {"one byte over", block, {11, 100}, Refusal::tooLarge},
        {"exactly the line limit", block, {100, 5}, Refusal::none},
        {"a line one unit over", block, {100, 4}, Refusal::lineTooLong},
        {"the size is told before a line", block, {11, 4}, Refusal::tooLarge},
        {"units, not bytes, at the limit", wide, {100, 8}, Refusal::none},
        {"units, not bytes, over it", wide, {100, 7}, Refusal::lineTooLong},
        {"a separator ends the indented line", separated, {100, 6}, Refusal::none},
        {"the indented part still counts", separated, {100, 5}, Refusal::lineTooLong},
        {"a run of blank lines counts one line feed", "a\n\n\nb", {5, 100}, Refusal::none},  // "a\n\nb\n"
        {"one byte under it", "a\n\n\nb", {4, 100}, Refusal::tooLarge},
    };
    for (const Case& c : cases) {
        const ScriptFormatter::Outcome outcome = ScriptFormatter::format(c.input, c.limits);
        EXPECT_EQ(outcome.refusal, c.refusal) << c.what;
        // An accepted text must equal the plain form's byte for byte, so a limit can refuse the
        // output but not shorten it.
        EXPECT_EQ(outcome.text, c.refusal == Refusal::none ? ScriptFormatter::format(c.input) : "") << c.what;
    }
}

// 40,000 lines of "{" (80 KB) would format to 3.2 GB: the refusal must come from the census,
// before any of it is built. Run with 64 MB to spare, so building the text would end the child,
// not the test machine.
TEST(ScriptFormatter, aTextThatWouldFormatPastTheCapIsRefusedWithoutBuildingIt) {
    const std::string text = nested(40'000);
    const int code = test::runWithinMemoryBudget(64u << 20, [&] {
        // Both limits are broken, as the last line alone would hold 159,997 units, yet tooLarge is
        // expected because the size is told first.
        const ScriptFormatter::Outcome outcome = ScriptFormatter::format(text, {262'144, 2'000});
        return outcome.refusal == Refusal::tooLarge && outcome.text.empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "1: not refused; " << test::outOfMemory << ": ran out of memory";
}

TEST(ScriptFormatter, theDeepestTextWithinTheCapFormatsWhole) {
    // 362 lines of "{" give 4·(0 + 1 + … + 361) + 2·362 = 262,088 bytes: within 256 KB, where
    // 363 lines give 263,538.
    const std::string text = nested(362);
    // The line limit stays out of the way: the deepest line has 4·361 + 1 = 1,445 units, well
    // under 2,000.
    const ScriptFormatter::Outcome within = ScriptFormatter::format(text, {262'144, 2'000});
    ASSERT_EQ(within.refusal, Refusal::none);
    EXPECT_EQ(within.text.size(), 262'088u);
    EXPECT_EQ(within.text, ScriptFormatter::format(text));
    EXPECT_EQ(ScriptFormatter::format(nested(363), {262'144, 2'000}).refusal, Refusal::tooLarge);
}

}  // namespace
}  // namespace kova
