#include "script/tools/ReferenceGenerator.h"

#include "dsp/EffectCatalog.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/values/ScriptSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kova {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::size_t start = 2;  // after "| "
    while (start < row.size()) {
        std::size_t end = row.find(" | ", start);
        if (end == std::string::npos) end = row.size() - 2;  // before " |"
        out.push_back(row.substr(start, end - start));
        start = end + 3;
    }
    return out;
}

// The data rows of every table whose header starts with the given cell.
std::vector<std::vector<std::string>> tableRows(const std::string& text, const std::string& firstHeader) {
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind("| ", 0) != 0) {
            inside = false;
            continue;
        }
        auto c = cells(line);
        if (c.front() == firstHeader) {
            inside = true;
            continue;
        }
        if (inside && c.front() != "---") rows.push_back(std::move(c));
    }
    return rows;
}

std::string unquoted(const std::string& cell) { return cell.substr(1, cell.size() - 2); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string concretePath(std::string path) {
    path = replaced(path, "deck.X.", "deck.A.");
    path = replaced(path, "mixer.channel.X.", "mixer.channel.B.");
    return replaced(path, "fx.<effect>.", "fx.echo.");
}

std::string sampleArgument(const std::string& type) {
    if (type == "duration") return "1beat";
    if (type == "bool") return "true";
    if (type == "string") return "\"x\"";
    return "1";
}

// "deck.A.seek(position: duration)" becomes "deck.A.seek(1beat)".
std::string sampleCall(const std::string& signature) {
    const std::size_t open = signature.find('(');
    std::string call = signature.substr(0, open + 1);
    std::string params = signature.substr(open + 1, signature.size() - open - 2);
    bool first = true;
    std::size_t start = 0;
    while (!params.empty() && start <= params.size()) {
        std::size_t end = params.find(", ", start);
        const std::string param = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string type = param.substr(param.find(": ") + 2);
        if (type.back() == '?') type.pop_back();
        call += (first ? "" : ", ") + sampleArgument(type);
        first = false;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return call + ")";
}

void expectCompiles(const std::string& statement) {
    const std::string source = "automation \"t\" quantize none {\n    " + statement + "\n}";
    const CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
    std::string problems;
    for (const auto& d : result.errors()) problems += d.description() + "\n";
    EXPECT_TRUE(result.succeeded()) << statement << "\n" << problems;
}

TEST(ReferenceGenerator, everyListedPathCompiles) {
    const std::string reference = ReferenceGenerator::completeReference();
    const auto params = tableRows(reference, "Path");
    ASSERT_FALSE(params.empty());
    for (const auto& row : params) {
        const std::string path = concretePath(unquoted(row[0]));
        expectCompiles("let v = " + path);
        if (row[4] != "read") expectCompiles(path + " = " + unquoted(row[3]));
    }
    const auto actions = tableRows(reference, "Action");
    ASSERT_EQ(actions.size(), ScriptSchema::deckActions().size() + ScriptSchema::fxActions().size());
    for (const auto& row : actions) expectCompiles(sampleCall(concretePath(unquoted(row[0]))));
    const auto aliases = tableRows(reference, "Alias");
    for (const auto& row : aliases) {
        expectCompiles("let v = " + concretePath(unquoted(row[0])));
        expectCompiles("let v = " + concretePath(unquoted(row[1])));
    }
    const auto events = tableRows(reference, "Event");
    ASSERT_EQ(events.size(), 8u);
    for (const auto& row : events) {
        expectCompiles(replaced(replaced(concretePath(unquoted(row[0])), "\u2026", ""), "trigger(n)", "trigger(1)"));
    }
    const auto builtins = tableRows(reference, "Function");
    ASSERT_EQ(builtins.size(), ScriptSchema::builtins().size());
}

TEST(ReferenceGenerator, everyParameterIsListedExactlyOnceWithItsPrefix) {
    const auto rows = tableRows(ReferenceGenerator::completeReference(), "Path");
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(unquoted(row[0]));
    std::vector<std::string> expected;
    for (const auto& p : ScriptSchema::deckParams()) expected.push_back("deck.X." + p.key);
    for (const auto& p : ScriptSchema::mixerParams()) expected.push_back("mixer." + p.key);
    for (const auto& p : ScriptSchema::masterParams()) expected.push_back("master." + p.key);
    for (EffectKind kind : allEffectKinds) {
        for (const auto& p : ScriptSchema::fxParams(kind)) expected.push_back("fx." + std::string(toString(kind)) + "." + p.key);
    }
    EXPECT_EQ(paths, expected);
}

TEST(ReferenceGenerator, tableCellsFollowAccessAndRange) {
    const std::string deck = ReferenceGenerator::deckAPI();
    auto rowOf = [&](const std::string& text, const std::string& path) {
        for (const auto& row : tableRows(text, "Path")) {
            if (row[0] == "`" + path + "`") return row;
        }
        return std::vector<std::string>{};
    };
    const std::string dash = "\u2014";
    // Read-only: no range, default or write access, whatever its range text.
    for (const char* path : {"deck.X.trackBpm", "deck.X.title", "deck.X.playing"}) {
        const auto row = rowOf(deck, path);
        ASSERT_EQ(row.size(), 6u) << path;
        EXPECT_EQ(row[2], dash) << path;
        EXPECT_EQ(row[3], dash) << path;
        EXPECT_EQ(row[4], "read") << path;
    }
    // Writable with min equal to max still shows its range text.
    EXPECT_EQ(rowOf(deck, "deck.X.keylock"),
              (std::vector<std::string>{"`deck.X.keylock`", "bool", "true / false", "`false`", "read, write",
                                        ScriptSchema::deckParam("keylock")->doc}));
    const auto volume = rowOf(deck, "deck.X.volume");
    ASSERT_EQ(volume.size(), 6u);
    EXPECT_EQ(volume[2], "-60 \u2026 0 dB");
    EXPECT_EQ(volume[4], "read, write, ramp");
    EXPECT_EQ(rowOf(ReferenceGenerator::mixerAPI(), "mixer.curve")[2], "\"smooth\" / \"linear\" / \"cut\"");

    const auto actions = tableRows(deck, "Action");
    EXPECT_EQ(actions.front(), (std::vector<std::string>{"`deck.X.play()`", dash, ScriptSchema::deckAction("play")->doc}));
    const auto sync = std::find_if(actions.begin(), actions.end(), [](const auto& r) { return r[0] == "`deck.X.sync(on: bool?)`"; });
    ASSERT_NE(sync, actions.end());
    EXPECT_EQ((*sync)[1], "`on`: bool (optional). Defaults to true.");
}

TEST(ReferenceGenerator, aliasTableIsSortedByAliasName) {
    const auto rows = tableRows(ReferenceGenerator::mixerAPI(), "Alias");
    ASSERT_EQ(rows.size(), ScriptSchema::mixerChannelAliases().size());
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row[0]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(rows.front(), (std::vector<std::string>{"`mixer.channel.X.cue`", "`deck.X.cue`"}));
}

TEST(ReferenceGenerator, tablesHaveHeaderSeparatorAndNoTrailingBreak) {
    const std::string builtins = ReferenceGenerator::builtins();
    const auto lines = splitLines(builtins);
    ASSERT_EQ(lines.size(), 2 + ScriptSchema::builtins().size());
    EXPECT_EQ(lines[0], "| Function | Description |");
    EXPECT_EQ(lines[1], "| --- | --- |");
    EXPECT_EQ(lines[2], "| `min(a, b) -> same type` | Smaller of two values of the same type. |");

    const auto limits = splitLines(ReferenceGenerator::limits());
    ASSERT_EQ(limits.size(), 15u);
    EXPECT_EQ(limits[2], "| Script size | 256 KB |");
    EXPECT_EQ(limits[6], "| Shortest `every` period | 1/64 beat |");
    EXPECT_EQ(limits[9], "| Operations over the life of an automation | 5000000 |");
    EXPECT_EQ(limits[14], "| Function call depth | 16 |");
}

TEST(ReferenceGenerator, chaptersCarryTheNoticeAndTheirSections) {
    const auto chapters = ReferenceGenerator::generatedChapters();
    ASSERT_EQ(chapters.size(), 4u);
    const std::string notice = std::string("> This chapter is generated from the language schema (`") +
                               ReferenceGenerator::regenerationCommand + "`). Do not edit it by hand.\n\n";
    EXPECT_EQ(chapters[0].file, "deck-api.md");
    EXPECT_EQ(chapters[0].content, "# Deck commands\n\n" + notice + ReferenceGenerator::deckAPI() + "\n");
    EXPECT_EQ(chapters[1].file, "mixer-api.md");
    EXPECT_EQ(chapters[2].file, "effects-api.md");
    EXPECT_EQ(chapters[3].file, "api-reference.md");
    EXPECT_EQ(chapters[3].content, notice + ReferenceGenerator::completeReference());

    const std::string reference = ReferenceGenerator::completeReference();
    EXPECT_EQ(reference.rfind("# Complete API reference\n\nGenerated from the language schema of KOVA Script 1.0.", 0), 0u);
    std::size_t at = 0;
    for (const char* heading : {"\n# Decks\n", "\n# Mixer and master clock\n", "\n# Effects\n", "\n# Builtin functions\n",
                                "\n# Limits\n"}) {
        const std::size_t next = reference.find(heading, at);
        ASSERT_NE(next, std::string::npos) << heading;
        at = next;
    }
    const std::string effects = ReferenceGenerator::effectsAPI();
    EXPECT_NE(effects.find("\n## Echo \u2014 `fx.echo`\n\n" + EffectCatalog::descriptor(EffectKind::echo).summary + "\n\n| Path |"),
              std::string::npos);
}

TEST(ReferenceGenerator, languageBriefKeepsSectionsAndCompactLists) {
    const std::string brief = ReferenceGenerator::languageBrief();
    EXPECT_EQ(brief.rfind("KOVA Script 1.0", 0), 0u);
    std::size_t at = 0;
    for (const char* heading : {"\nSTRUCTURE\n", "\nTYPES AND LITERALS\n", "\nSTATEMENTS\n",
                                "\nDECK PATHS (X = A, B, C, D)\n", "\nMIXER AND CLOCK\n", "\nEFFECTS (", "\nBUILTINS\n",
                                "\nLIMITS\n"}) {
        const std::size_t next = brief.find(heading, at);
        ASSERT_NE(next, std::string::npos) << heading;
        at = next;
    }
    EXPECT_NE(brief.find("at most 256)."), std::string::npos);
    EXPECT_NE(brief.find("\ndeck.X.volume: gain [-60 \u2026 0 dB]\n"), std::string::npos);
    EXPECT_NE(brief.find("\ndeck.X.trackBpm: number (read-only) [0 \u2026 0 BPM]\n"), std::string::npos);
    EXPECT_NE(brief.find("\ndeck.X.key: string (read-only) [text]\n"), std::string::npos);
    EXPECT_NE(brief.find("\nActions: deck.X.play(), deck.X.pause(), "), std::string::npos);
    EXPECT_NE(brief.find("\nEvents: deck.X.trackEnd, deck.X.play, deck.X.pause, deck.X.loaded, deck.X.beat, beat, bar, "
                         "trigger(1\u202616)\n\nMIXER AND CLOCK\nmixer.crossfader: number [0 \u2026 1]\n"),
              std::string::npos);
    EXPECT_NE(brief.find("\nmaster.bpm: number [20 \u2026 400 BPM]"), std::string::npos);
    EXPECT_NE(brief.find("\nfx.delay: time duration [0.062 \u2026 4 beats]; feedback number [0 \u2026 0.95]; pingpong bool "
                         "[true / false]; mix number [0 \u2026 1]\n"),
              std::string::npos);
    EXPECT_EQ(brief.find("enabled bool"), std::string::npos);
    EXPECT_NE(brief.find("\n\nBUILTINS\nmin(a, b) -> same type; max(a, b) -> same type; "), std::string::npos);
    EXPECT_TRUE(brief.ends_with("\n\nLIMITS\nLoops need a bound (max 10000 iterations). No recursion. No file, network, "
                                "shell or system access exists in the language."));
    // One line per effect, in catalog order.
    at = 0;
    for (EffectKind kind : allEffectKinds) {
        const std::size_t next = brief.find("\nfx." + std::string(toString(kind)) + ": ", at);
        ASSERT_NE(next, std::string::npos) << toString(kind);
        at = next;
    }
}

}  // namespace
}  // namespace kova
