/*
 * Tests whole sources: top-level declarations, recovery after errors, the order of diagnostics,
 * nesting limits and very large inputs. Sources are mostly parsed in file mode, where automations,
 * functions and constants land in separate lists, and the tests check what each list still holds
 * after an error. Limit tests build their sources with small generators and try the deepest
 * accepted depth next to the first refused one.
 */
#include "ParserTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

using test::render;

TEST(Parser, EmptySourcesGiveAnEmptyFile) {
    // Newlines, comments and semicolons separate statements without producing any, so the result
    // must equal a default-constructed file.
    for (const char* source : {"", "\n\n", "// c\n/* d */\n;;"}) {
        auto r = Parser::parse(source);
        EXPECT_EQ(r.file, ScriptFile{}) << source;
        EXPECT_TRUE(r.diagnostics.empty()) << source;
    }
}

TEST(Parser, TopLevelKeepsDeclarationsInSourceOrder) {
    // The second automation has its opening brace on the line after the header, which is accepted.
    auto r = Parser::parse(
        "automation \"One\" { }\n"
        "let speed = 2\n"
        "fn helper(d: deck) { }\n"
        "automation \"Two\" quantize bar\n{\n  x = 1\n}\n");
    EXPECT_EQ(render(r.diagnostics), "");
    ASSERT_EQ(r.file.automations.size(), 2u);
    EXPECT_EQ(r.file.automations[0].name, "One");
    // Leaving out the quantize clause gives the same value as writing none.
    EXPECT_EQ(r.file.automations[0].quantize, StartQuantize::none);
    EXPECT_EQ(r.file.automations[1].name, "Two");
    EXPECT_EQ(r.file.automations[1].quantize, StartQuantize::bar);
    EXPECT_EQ(r.file.automations[1].location, (SourceLocation{4, 1}));
    EXPECT_EQ(r.file.automations[1].body.size(), 1u);
    ASSERT_EQ(r.file.constants.size(), 1u);
    EXPECT_EQ(r.file.constants[0].as<StmtKind::Declare>()->name, "speed");
    ASSERT_EQ(r.file.functions.size(), 1u);
    EXPECT_EQ(r.file.functions[0].params.at(0).type, ScriptType::deck());
    EXPECT_TRUE(r.file.loose.empty());
}

TEST(Parser, DeclarationsAndTheirMessages) {
    struct Case {
        const char* source;
        // Numbers of declarations that survive recovery, in this order; a declaration can be kept
        // even though it was reported.
        std::size_t automations, functions, constants;
        const char* diagnostics;
    };
    // What follows the error decides what is kept. "fn f() -> { }" lacks a type, but the body is
    // next, so the function stays; "fn f() -> foo { }" stops at foo and the function is lost.
    // After a failed declaration parsing goes on with the next one, so the let after "automation
    // Fade { x = 1 }" is still counted.
    const Case cases[] = {
        {"automation \"A\" quantize beat { }", 1, 0, 0, ""},
        {"automation \"A\" quantize minute { }", 0, 0, 0,
         "1:25 E-SYNTAX Expected 'bar', 'beat' or 'none' after 'quantize'."},
        {"automation Fade { x = 1 }\nlet y = 2", 0, 0, 1,
         "1:12 E-SYNTAX Expected the automation name in quotes, e.g. automation \"Fade\" { \u2026 }."},
        {"automation \"A\"\nx = 1", 0, 0, 0,
         "1:15 E-SYNTAX Expected '{' after the automation name, found end of line. | "
         "2:1 E-SYNTAX Expected 'automation', 'fn' or 'let' at the top level, found 'x'."},
        {"automation \"A\" {\n  x = 1\n", 1, 0, 0, "3:1 E-SYNTAX Expected '}' to close the block, found end of script."},
        {"fn f() -> { }", 0, 1, 0,
         "1:11 E-SYNTAX Expected a type: number, duration, gain, frequency, bool, string or deck."},
        {"fn f() -> foo { }", 0, 0, 0,
         "1:11 E-SYNTAX Expected a type: number, duration, gain, frequency, bool, string or deck."},
        {"fn f(a: number, b: deck,) -> gain { }", 0, 1, 0, ""},
        {"fn f(\n  a: number,\n  b: deck\n) { }", 0, 1, 0, ""},
        {"fn f(a) { }", 0, 1, 0,
         "1:7 E-SYNTAX Expected ':' after the parameter name (every parameter needs a type, e.g. d: deck), found ')'."},
        {"fn f(let: number) { }", 0, 1, 0, "1:6 E-SYNTAX 'let' is a reserved word and cannot name a parameter."},
        {"fn f(a: [[gain]]) { }", 0, 1, 0, ""},
        {"fn f(1) { }", 0, 0, 0,
         "1:6 E-SYNTAX Expected a parameter name."},  // the ')' message at the same place is dropped
        {"fn (a: number) { }", 0, 0, 0, "1:4 E-SYNTAX Expected a function name after 'fn'."},
        {"fn f { }", 0, 0, 0, "1:6 E-SYNTAX Expected '(' after the function name, found '{'."},
        {"fn f(a: [gain) { }", 0, 1, 0, "1:14 E-SYNTAX Expected ']' to close the array type, found ')'."},
        {"x = 1", 0, 0, 0, "1:1 E-SYNTAX Expected 'automation', 'fn' or 'let' at the top level, found 'x'."},
        {"var x = 1", 0, 0, 0, "1:1 E-SYNTAX Expected 'automation', 'fn' or 'let' at the top level, found 'var'."},
        {"let x = 1", 0, 0, 1, ""},
        {"automation \"A\" { } }\nlet x = 1", 1, 0, 1, "1:20 E-SYNTAX Unexpected '}'."},
        {"}\nlet x = 1", 0, 0, 1, "1:1 E-SYNTAX Expected 'automation', 'fn' or 'let' at the top level, found '}'."},
        {"automation \"A\" { stop } let x = 1", 1, 0, 1, ""},
    };
    for (const auto& c : cases) {
        auto r = Parser::parse(c.source);
        EXPECT_EQ(render(r.diagnostics), c.diagnostics) << c.source;
        EXPECT_EQ(r.file.automations.size(), c.automations) << c.source;
        EXPECT_EQ(r.file.functions.size(), c.functions) << c.source;
        EXPECT_EQ(r.file.constants.size(), c.constants) << c.source;
    }

    // The counts in the table do not show what a kept function contains, so the next checks look
    // inside. The trailing comma must not add a third parameter.
    auto fn = Parser::parse("fn f(a: number, b: deck,) -> gain { }").file.functions.at(0);
    EXPECT_EQ(fn.params.size(), 2u);
    EXPECT_EQ(fn.returnType, ScriptType::gain());
    EXPECT_EQ(fn.params[1].location, (SourceLocation{1, 17}));
    // The function is kept without a return type, as if no arrow had been written.
    EXPECT_FALSE(Parser::parse("fn f() -> { }").file.functions.at(0).returnType);
    // A parameter without a type is dropped, while one with a reserved name, checked next, is
    // reported and kept.
    EXPECT_TRUE(Parser::parse("fn f(a) { }").file.functions.at(0).params.empty());
    EXPECT_EQ(Parser::parse("fn f(let: number) { }").file.functions.at(0).params.size(), 1u);
    EXPECT_EQ(Parser::parse("fn f(a: [[gain]]) { }").file.functions.at(0).params.at(0).type,
              ScriptType::array(ScriptType::array(ScriptType::gain())));
}

TEST(Parser, RecoveryGivesOneDiagnosticPerProblemAndGoesOn) {
    auto r = Parser::parse(
        "automation \"A\" {\n"
        "  x = = 1\n"                      // bad value, rest of the line skipped
        "  deck.A.volume -3dB\n"           // missing operator
        "  if x { y = 1 } z = 2\n"          // statement after a block on the same line is fine
        "  wait 1beat 2\n"                  // junk after a simple statement
        "  repeat 2 { q = ( }\n"            // error inside a nested block
        "  ok = 1\n"
        "}\n"
        "automation \"B\" { stop }\n");
    EXPECT_EQ(render(r.diagnostics),
              "2:7 E-SYNTAX Expected a value, found '='. | "
              "3:17 E-SYNTAX Expected '=', '->' or '(' after 'deck.A.volume', found '-'. | "
              "5:14 E-SYNTAX Expected end of line, found '2'. | "
              "6:20 E-SYNTAX Expected a value, found '}'.");
    ASSERT_EQ(r.file.automations.size(), 2u);
    const auto& body = r.file.automations[0].body;
    ASSERT_EQ(body.size(), 5u);
    EXPECT_EQ(body[0].kind.kind(), StmtKind::Kind::ifElse);
    EXPECT_EQ(body[1].kind.kind(), StmtKind::Kind::assign);
    EXPECT_EQ(body[2].kind.kind(), StmtKind::Kind::wait);
    EXPECT_EQ(body[3].kind.kind(), StmtKind::Kind::repeatLoop);
    // Recovery inside the block stops before its closing brace. Skipping the whole line would
    // swallow that brace, and the repeat would then run on into the statements after it.
    EXPECT_TRUE(body[3].as<StmtKind::RepeatLoop>()->body.empty());
    EXPECT_EQ(body[4].as<StmtKind::Assign>()->target.text(), "ok");
}

TEST(Parser, LexerDiagnosticsComeFirst) {
    auto r = Parser::parse("x\nlet s = \"open");
    ASSERT_EQ(r.diagnostics.size(), 2u);
    EXPECT_EQ(r.diagnostics[0].code, "E-LEX");
    EXPECT_EQ(r.diagnostics[0].location.line, 2);
    EXPECT_EQ(r.diagnostics[1].code, "E-SYNTAX");
    EXPECT_EQ(r.diagnostics[1].location.line, 1);
    // The unclosed string still serves as a value, so the declaration is kept.
    EXPECT_EQ(r.file.constants.size(), 1u);
}

// The automation's own body is the first level, so depth - 1 if blocks are added and depth braces
// close them all.
std::string nestedBlocks(int depth) {
    std::string s = "automation \"A\" {\n";
    for (int i = 1; i < depth; ++i) s += "if x {\n";
    s += "y = 1\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s;
}

TEST(Parser, BlocksNestAtMostTwentyDeep) {
    auto ok = Parser::parse(nestedBlocks(20));
    EXPECT_EQ(render(ok.diagnostics), "");
    auto deep = Parser::parse(nestedBlocks(21));
    ASSERT_FALSE(deep.diagnostics.empty());
    // Just the first diagnostic is checked, so messages that follow from the refused block do not
    // matter here.
    EXPECT_EQ(deep.diagnostics[0].code, "E-LIMIT");
    EXPECT_EQ(deep.diagnostics[0].message, "Blocks are nested more than 20 levels deep.");
    EXPECT_EQ(deep.diagnostics[0].location, (SourceLocation{21, 7}));  // the token after the "{"
}

TEST(Parser, ElseIfChainsCountAgainstTheNestingLimit) {
    // An else-if is nested in the else body of the if before it, so it costs a level although the
    // source looks flat. The automation body and the first if use two levels, so 18 else-ifs reach
    // 20 and the nineteenth goes over.
    auto chain = [](int elseIfs) {
        std::string s = "automation \"A\" {\nif a { }";
        for (int i = 0; i < elseIfs; ++i) s += " else if a { }";
        return s + "\n}\n";
    };
    auto ok = Parser::parse(chain(18));
    EXPECT_EQ(render(ok.diagnostics), "");
    ASSERT_EQ(ok.file.automations.size(), 1u);
    // However long the chain is, it forms a single statement of the body.
    EXPECT_EQ(ok.file.automations[0].body.size(), 1u);

    auto deep = Parser::parse(chain(19));
    // Reported once, at the `if` of the nineteenth else-if; the rest of its line is skipped.
    const int column = 8 + 14 * 18 + 7;
    EXPECT_EQ(render(deep.diagnostics),
              "2:" + std::to_string(column) + " E-LIMIT Blocks are nested more than 20 levels deep.");
    ASSERT_EQ(deep.file.automations.size(), 1u);
    // The whole chain is dropped with the refused link, but the automation around it stays.
    EXPECT_TRUE(deep.file.automations[0].body.empty());
}

TEST(Parser, ArrayTypesNestAtMostTwentyDeep) {
    // Here the brackets alone are counted: 20 pass and 21 fail, whereas in expressions the
    // innermost value uses up a level too.
    auto type = [](int n) { return "fn f(a: " + std::string(n, '[') + "gain" + std::string(n, ']') + ") { }"; };
    EXPECT_EQ(render(Parser::parse(type(20)).diagnostics), "");
    auto deep = Parser::parse(type(21));
    // The brackets start at column 9, so the 21st is at column 29 and the message points at the
    // token after it, column 30.
    EXPECT_EQ(render(deep.diagnostics), "1:30 E-LIMIT Type nested more than 20 levels deep.");
    // Either outcome is accepted: the function is dropped, or it is kept without the parameter.
    EXPECT_TRUE(deep.file.functions.empty() || deep.file.functions[0].params.empty());
}

// Hostile sources: nothing may recurse once per token (deep release is covered by the
// syntax tree tests, bigger inputs by the fuzzer and the benchmark).
TEST(Parser, HostileSourcesNeitherOverflowNorHang) {
    const std::size_t n = 16 * 1024;
    std::string chain = "automation \"A\" {\nx = 1";
    // Operators in a row do not count as nesting, so 16384 additions must parse without a limit
    // message although the tree gets one level deeper with each.
    for (std::size_t i = 0; i < n; ++i) chain += "+1";
    chain += "\n}\n";
    auto r = Parser::parse(chain);
    EXPECT_TRUE(r.diagnostics.empty());
    ASSERT_EQ(r.file.automations.size(), 1u);

    std::string subscripts = "automation \"A\" {\nx = a";
    // Subscripts in a row are treated the same way; just what stands inside the brackets counts as
    // nested.
    for (std::size_t i = 0; i < n; ++i) subscripts += "[0]";
    subscripts += "\n}\n";
    EXPECT_TRUE(Parser::parse(subscripts).diagnostics.empty());

    // Long runs of openers that are not closed. The main point is that parsing returns; the exact
    // messages are left open.
    const std::string opens[] = {std::string(n, '['), std::string(n, '('), std::string(n, '-'),
                                 std::string(n, '{'), "let x: " + std::string(n, '['),
                                 "automation \"A\" {\n" + std::string(n, '{')};
    for (const auto& source : opens) {
        // Both modes are tried because console lines and files enter the parser through different
        // rules.
        auto hostile = Parser::parse("x = " + source, true);
        EXPECT_FALSE(hostile.diagnostics.empty());
        auto file = Parser::parse(source);
        EXPECT_FALSE(file.diagnostics.empty());
    }

    std::string elseIfs = "automation \"A\" {\nif a { }";
    // 1024 else-ifs are far beyond the 18 that fit, so the limit has to stop the descent early.
    for (std::size_t i = 0; i < n / 16; ++i) elseIfs += " else if a { }";
    elseIfs += "\n}\n";
    EXPECT_EQ(Parser::parse(elseIfs).diagnostics.at(0).code, "E-LIMIT");

    // A copy shares the chain; releasing both must not recurse either.
    ScriptFile copy = r.file;
    // Drops the first owner while the copy is alive; the copy is released at the end of the test,
    // so both releases are exercised.
    r = ParseResult{};
    EXPECT_EQ(copy.automations.size(), 1u);
}

}  // namespace
}  // namespace kova
