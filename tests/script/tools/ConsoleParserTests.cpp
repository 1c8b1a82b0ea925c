/*
 * Checks how one line typed into the console is sorted into a command, a script, an empty line or
 * an invalid one. Commands yield a name and an optional argument, scripts a compiled program, and
 * invalid lines a list of diagnostics. The same word can go either way, because the characters
 * after it decide: "stop all" is a command, while "stop()" goes to the compiler. The last test
 * pins the command table and feeds each name back through the parser.
 */
#include "script/tools/ConsoleParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kova {
namespace {

using Kind = ConsoleInput::Kind;

// A typed line and what it should parse to. An argument of nullopt means none was given, which is
// distinct from the empty string that an empty pair of quotes produces.
struct CommandCase {
    std::string line;
    std::string name;
    std::optional<std::string> argument;
};

TEST(ConsoleParser, commandLinesGiveTheirNameAndArgument) {
    // The name is lower-cased but the argument keeps its case. Quotes are removed only when one
    // pair encloses the whole argument, so a lone quote and "a" followed by b stay as typed. A
    // number may follow its command without a space: trigger3 gives trigger and 3.
    const CommandCase cases[] = {
        {"HELP deck.A.volume", "help", "deck.A.volume"},
        {"help", "help", std::nullopt},
        {"stop all", "stop", "all"},
        {"stop", "stop", std::nullopt},
        {"  stop \t ", "stop", std::nullopt},
        {"run \"Intro Build\"", "run", "Intro Build"},
        {"run \"\"", "run", ""},
        {"run \"", "run", "\""},
        {"run \"a\" b", "run", "\"a\" b"},
        {"run   Intro Build  ", "run", "Intro Build"},
        {"list everything", "list", "everything"},
        {"decks", "decks", std::nullopt},
        {"trigger 3", "trigger", "3"},
        {"trigger3", "trigger", "3"},
        {"Version", "version", std::nullopt},
        {"\n\tpanic\r\n", "panic", std::nullopt},
        {"fx", "fx", std::nullopt},
        {"pause \"Set\"", "pause", "Set"},
        {"resume", "resume", std::nullopt},
        {"status", "status", std::nullopt},
        {"clear", "clear", std::nullopt},
    };
    for (const auto& c : cases) {
        const ConsoleInput input = ConsoleParser::parse(c.line, Capabilities::full());
        ASSERT_EQ(input.kind, Kind::command) << c.line;
        EXPECT_EQ(input.name, c.name) << c.line;
        EXPECT_EQ(input.argument, c.argument) << c.line;
    }
}

TEST(ConsoleParser, scriptLinesCompileToTheConsoleAutomation) {
    // Command words followed by "=", "." or "(" start a path, a call or an assignment.
    for (const char* line : {"deck.A.play()", "fx.delay.mix = 0.3", "fx.echo.mix = 0.5", "12",
                             "deck.B.volume = -6dB; deck.B.play()", "1 + 2", "let x = 2; print(x)"}) {
        const ConsoleInput input = ConsoleParser::parse(line, Capabilities::full());
        ASSERT_EQ(input.kind, Kind::script) << line;
        ASSERT_NE(input.program, nullptr) << line;
        // Statements separated by semicolons share one automation, so a line with two statements
        // still gives a count of 1.
        ASSERT_EQ(input.program->automations.size(), 1u) << line;
        EXPECT_EQ(input.program->automations.back().name, "console") << line;
    }
}

TEST(ConsoleParser, blankLinesAreEmpty) {
    // The last entry is a no-break space and a line separator, so blank detection has to cover
    // Unicode white space as well as ASCII.
    for (const char* line : {"", "   ", "\t\n\r\n", "\u00a0\u2028"}) {
        EXPECT_EQ(ConsoleParser::parse(line, Capabilities::full()).kind, Kind::empty) << line;
    }
}

TEST(ConsoleParser, linesThatDoNotCompileGiveTheirErrors) {
    const ConsoleInput unknown = ConsoleParser::parse("deck.A.volum = 1", Capabilities::full());
    ASSERT_EQ(unknown.kind, Kind::invalid);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(unknown.diagnostics.empty());
    for (const Diagnostic& d : unknown.diagnostics) EXPECT_EQ(d.severity, DiagnosticSeverity::error);

    // A deck the setup does not have is a capability error, not a command.
    const ConsoleInput missingDeck = ConsoleParser::parse("deck.D.play()", Capabilities(2, {}));
    ASSERT_EQ(missingDeck.kind, Kind::invalid);
    EXPECT_EQ(missingDeck.diagnostics.front().code, "E-CAPABILITY");

    // Command words followed by "(" or "=" are handed to the compiler, which refuses these.
    for (const char* line : {"stop()", "trigger(2)", "status = 1", "run(\"x\")"}) {
        const ConsoleInput input = ConsoleParser::parse(line, Capabilities::full());
        EXPECT_EQ(input.kind, Kind::invalid) << line;
        EXPECT_FALSE(input.diagnostics.empty()) << line;
    }
}

TEST(ConsoleParser, aLineWithNothingToRunIsRefusedWithOneDiagnostic) {
    // A function declaration on its own and a comment on its own both leave no statement to
    // execute. The diagnostic sits at the start of the line with length 1, whatever was typed.
    for (const char* line : {"fn f() -> number { return 1 }", "// just a note"}) {
        const ConsoleInput input = ConsoleParser::parse(line, Capabilities::full());
        ASSERT_EQ(input.kind, Kind::invalid) << line;
        ASSERT_EQ(input.diagnostics.size(), 1u) << line;
        const Diagnostic& d = input.diagnostics.front();
        EXPECT_EQ(d.severity, DiagnosticSeverity::error);
        EXPECT_EQ(d.message, "Nothing to run.");
        EXPECT_EQ(d.location, (SourceLocation{1, 1}));
        EXPECT_EQ(d.length, 1);
        EXPECT_EQ(d.code, "E-SYNTAX");
    }
}

TEST(ConsoleParser, commandTableListsThirteenCommandsInOrder) {
    const auto& commands = ConsoleParser::commands();
    // This must stop the test on a mismatch, because the loop below uses the table's size to index
    // the 13 expected names.
    ASSERT_EQ(commands.size(), 13u);
    const char* names[] = {"help",   "list", "run", "stop",    "pause", "resume", "status",
                           "decks",  "fx",   "trigger", "panic", "clear", "version"};
    for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].name, names[i]);
    EXPECT_EQ(commands[3].usage, "stop [\"Name\" | all]");
    EXPECT_EQ(commands[9].usage, "trigger <n>");
    EXPECT_EQ(commands[10].doc, "Emergency stop: stops every automation and bypasses every effect.");
    // Every listed command is recognised as one.
    for (const auto& command : commands) {
        // Only the bare name is passed, so "trigger" counts as a command even though its usage
        // asks for a number. The parser leaves a missing argument to its caller.
        const ConsoleInput input = ConsoleParser::parse(command.name, Capabilities::full());
        EXPECT_EQ(input.kind, Kind::command) << command.name;
        EXPECT_EQ(input.name, command.name);
    }
}

}  // namespace
}  // namespace kova
