#include "script/tools/ScriptFormatter.h"
#include "script/tools/ScriptPresets.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

struct FormatCase {
    const char* what;
    std::string input;
    std::string expected;
};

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
    EXPECT_EQ(ScriptFormatter::format("a {\r\nb\r\n}\r\n"), expected);
    EXPECT_EQ(ScriptFormatter::format("a {\rb\r}"), expected);
}

TEST(ScriptFormatter, formattingTwiceChangesNothing) {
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

}  // namespace
}  // namespace kova
