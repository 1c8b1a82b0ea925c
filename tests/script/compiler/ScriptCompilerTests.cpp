/*
 * Runs small scripts through ScriptCompiler and compares what comes back: diagnostics with their
 * code, message and position, or, when compilation succeeds, the planned program. Most checks are
 * table-driven: a row holds a source text and its expected outcome, and one loop compiles the row,
 * looks the diagnostic up with find() and prints listing() on failure. Later tests open the plan
 * itself through std::get on statement, expression and anchor variants to check slots, lengths,
 * requirements and shapes. A plan may be read just after succeeded() has been asserted, because a
 * script with an error yields no program. The tests share no mutable state, so they can run in any
 * order.
 */
#include "script/compiler/ScriptCompiler.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/compiler/DiagnosticCodes.h"

namespace kova {
namespace {

// Wraps statements in an automation whose body starts on line 2, column 1.
std::string inAutomation(const std::string& body) { return "automation \"t\" {\n" + body + "\n}\n"; }

// The wrapper puts one line in front of the body, so line n of the body is reported as line n + 1
// of the source. Positions expected after this helper must include that shift.
CompileResult compileBody(const std::string& body, const Capabilities& caps = Capabilities::full()) {
    return ScriptCompiler::compile(inAutomation(body), caps);
}

// Meant to be streamed after an assertion. Each entry starts with its own line break, so the text
// can follow a message directly, and a result without diagnostics adds nothing.
std::string listing(const CompileResult& result) {
    std::string text;
    for (const Diagnostic& d : result.diagnostics) text += "\n  " + d.description();
    return text;
}

// The first diagnostic with the code (and the message, when one is given), or null.
const Diagnostic* find(const CompileResult& result, std::string_view code, std::string_view message = {}) {
    // An exact match on code and message wins, even if another diagnostic with the same code comes
    // earlier. The returned pointer refers into the result's own vector, so the caller must keep
    // the result in a named variable for as long as it uses the pointer.
    for (const Diagnostic& d : result.diagnostics) {
        if (d.code == code && (message.empty() || d.message == message)) return &d;
    }
    // When no message matches, the first diagnostic with the code is returned instead of null. The
    // caller's own message comparison then fails and shows the actual text, rather than just
    // saying that the code is missing.
    for (const Diagnostic& d : result.diagnostics) {
        if (d.code == code) return &d;
    }
    return nullptr;
}

// Keeps the full effect set and lowers the deck count alone, so a capability error raised under
// this setup comes from the deck.
Capabilities twoDecks() { return Capabilities(2, Capabilities::full().effects); }

// One row per code: the smallest script that raises it, with its message and position.
struct DiagnosticCase {
    const char* source;
    const char* code;
    const char* message;   // empty: the text belongs to the front end and is not checked here
    int line;
    int column;
    // The default lets rows leave this out. The E-CAPABILITY row sets it, because deck C has to be
    // absent for that code to appear.
    bool twoDeckSetup = false;
};

// The table is built on the first call and kept until the program ends, so two tests can loop over
// the same rows through a reference without building them again.
const std::vector<DiagnosticCase>& diagnosticCases() {
    static const std::vector<DiagnosticCase> cases = {
        {"", "E-EMPTY", "The script defines no automation. Start with: automation \"Name\" { … }", 1, 1},
        {"automation \"t\" {\nlet s = \"abc\n}", "E-LEX", "", 2, 9},
        {"automation \"t\" {\nlet u = 4foo\n}", "E-UNIT", "", 2, 9},
        {"automation \"t\" {\nwhile true {\n}\n}", "E-UNBOUNDED", "", 2, 12},
        {"let v = deck.A.volume\nautomation \"t\" {\n}", "E-CONST",
         "A top-level 'let' must be a constant expression; read live values inside an automation.", 1, 1},
        {"automation \"t\" {\nlet a = 1\na = 2\n}", "E-CONST",
         "'a' was declared with 'let' and cannot change. Declare it with 'var'.", 3, 1},
        {"let k = 1\nautomation \"t\" {\nk = 2\n}", "E-CONST", "'k' is a top-level constant and cannot change.", 3, 1},
        {"let x = 4\nlet x = 5\nautomation \"t\" {\n}", "E-REDECLARED", "'x' is already defined.", 2, 1},
        {"fn print() {\n}\nautomation \"t\" {\n}", "E-REDECLARED",
         "A function or builtin named 'print' already exists.", 1, 1},
        {"fn wait() {\n}\nautomation \"t\" {\n}", "E-REDECLARED", "A function or builtin named 'wait' already exists.",
         1, 1},
        {"automation \"a\" {\n}\nautomation \"a\" {\n}", "E-REDECLARED",
         "An automation named \"a\" is already defined in this script.", 3, 1},
        {"automation \"t\" {\nlet a = 1\nlet a = 2\n}", "E-REDECLARED", "'a' is already declared in this block.", 3, 1},
        {"fn f(x: number, x: number) {\n}\nautomation \"t\" {\n}", "E-REDECLARED", "Parameter 'x' appears twice.", 1,
         17},
        {"automation \"\" {\n}", "E-SYNTAX", "The automation name cannot be empty.", 1, 1},
        {"automation \"t\" {\nlet m = max\n}", "E-SYNTAX", "'max' is a function: call it with parentheses.", 2, 9},
        {"automation \"t\" {\nx = 5\n}", "E-UNDECLARED",
         "'x' is not declared. Declare it first: let x = …  (or 'var' if it changes).", 2, 1},
        {"automation \"t\" {\nlet y = zz + 1\n}", "E-UNDECLARED", "'zz' is not declared. Did you mean 'fx'?", 2, 9},
        {"fn foo() {\n}\nautomation \"t\" {\nfooo()\n}", "E-UNDECLARED", "Unknown function 'fooo'. Did you mean 'foo'?",
         4, 1},
        {"let t: duration = 4\nautomation \"t\" {\n}", "E-TYPE", "'t' is declared as duration but its value is number.",
         1, 1},
        {"automation \"t\" {\nvar n = 1\nn = 3dB\n}", "E-TYPE", "Cannot assign gain to 'n' of type number.", 3, 5},
        {"automation \"t\" {\nlet z = 1 + 2dB\n}", "E-TYPE",
         "Operator '+' cannot combine number and gain. Add the unit: 3dB.", 2, 11},
        {"automation \"t\" {\ndeck.A.playing = true\n}", "E-READONLY", "'deck.A.playing' is read-only.", 2, 1},
        {"automation \"t\" {\ndeck.A.volume -> -6dB\n}", "E-RAMP",
         "'->' ramps a parameter over time and is only valid inside an 'over' block, e.g. over 8bars { "
         "deck.A.volume -> … }. Use '=' to set a value now.",
         2, 1},
        {"automation \"t\" {\nover 4beats {\ndeck.A.keylock -> true\n}\n}", "E-RAMP",
         "'deck.A.keylock' (bool) cannot be ramped; set it with '='.", 3, 1},
        {"automation \"t\" {\nover 4beats curve wobble {\ndeck.A.volume -> -6dB\n}\n}", "E-CURVE",
         "Unknown curve 'wobble'. Curves: linear, easeIn, easeOut, smooth, exp.", 2, 1},
        {"automation \"t\" {\nover 4beats {\nwait 1beat\n}\n}", "E-OVER",
         "Only ramps ('->'), assignments and actions are allowed inside 'over'. Move this statement outside the "
         "block.",
         3, 1},
        {"fn p() {\n}\nautomation \"t\" {\nover 4beats {\np()\ndeck.A.volume -> -6dB\n}\n}", "E-OVER",
         "Procedures cannot be called inside an 'over' block.", 5, 1},
        {"fn f() -> number {\nwait 1beat\nreturn 1\n}\nautomation \"t\" {\n}", "E-PURE",
         "'wait' is not allowed in a function that returns a value. Use a function without a return type for timed "
         "procedures.",
         2, 1},
        {"automation \"t\" {\nreturn\n}", "E-RETURN",
         "'return' is only valid inside a function. Use 'stop' to end the automation.", 2, 1},
        {"fn f(x: bool) -> number {\nif x {\nreturn 1\n}\n}\nautomation \"t\" {\n}", "E-RETURN",
         "Function 'f' must return a number on every path.", 1, 1},
        {"fn f() {\nf()\n}\nautomation \"t\" {\n}", "E-RECURSION",
         "Function 'f' calls itself, directly or through other functions. Recursion is not allowed: automations "
         "must be bounded.",
         1, 1},
        {"automation \"t\" {\nbreak\n}", "E-LOOP", "'break' is only valid inside a loop.", 2, 1},
        {"automation \"t\" {\non deck.A.stop {\n}\n}", "E-EVENT",
         "Unknown deck event 'stop'. Events: trackEnd, play, pause, loaded, beat", 2, 4},
        {"automation \"t\" {\nat bar 0 {\n}\n}", "E-RANGE",
         "Bars count from 1: 'at bar 1' is the start of the automation.", 2, 8},
        {"automation \"t\" {\ndeck.A.volme = 0.5\n}", "E-PATH",
         "Unknown deck parameter 'volme' in 'deck.A.volme'. Did you mean 'volume'?", 2, 1},
        {"automation \"t\" {\ndeck.a.volume = -6dB\n}", "E-DECK", "Unknown deck 'a'. Decks are A, B, C and D.", 2, 1},
        {"automation \"t\" {\ndeck.C.volume = -6dB\n}", "E-CAPABILITY",
         "Deck C is not available: this setup has 2 decks.", 2, 1, true},
        {"automation \"t\" {\nfx.eko.mix = 0.5\n}", "E-EFFECT",
         "Unknown effect 'eko'. Did you mean 'echo'? Effects: reverb, delay, echo, flanger, phaser, chorus, "
         "distortion, bitcrusher, highpass, lowpass, bandpass, tremolo, autopan, gate, compressor, limiter, "
         "beatrepeat, noise.",
         2, 1},
        {"automation \"t\" {\ndeck.A.play(1)\n}", "E-ARGS", "play() takes 0 arguments, not 1.", 2, 1},
        {"automation \"t\" {\nlet m = min(1, 2dB)\n}", "E-ARGS",
         "min() expects two values of the same numeric type. Signature: min(a, b) -> same type", 2, 9},
        {"automation \"t\" {\nlet q = 1 / 0\n}", "E-MATH",
         "The result of '/' is not a finite number (division by zero?).", 2, 11},
        {"automation \"t\" {\nwhile true limit 10001 {\n}\n}", "E-UNBOUNDED",
         "The 'while' limit must be a constant whole number from 1 to 10000.", 2, 18},
        {"automation \"t\" {\nrepeat 10001 {\n}\n}", "E-LIMIT", "A loop cannot run more than 10000 times.", 2, 8},
        {"fn p() {\nat bar 2 {\n}\n}\nautomation \"t\" {\n}", "W-AT",
         "'at bar' inside a function counts from the start of the automation, not from the call.", 2, 1},
        {"automation \"t\" {\nover 4beats {\n}\n}", "W-OVER",
         "This 'over' block ramps nothing; it only waits. Use 'wait' if that is intended.", 2, 1},
        {"automation \"t\" {\nover 4beats {\ndeck.A.volume -> -6dB\ndeck.A.volume -> -3dB\n}\n}", "W-RAMP",
         "'deck.A.volume' is ramped twice in the same block; the last ramp wins.", 4, 1},
        {"let g = 1\nautomation \"t\" {\nlet g = 2\n}", "W-SHADOW", "'g' hides the top-level constant of the same name.",
         3, 1},
        {"automation \"t\" {\nstop\nprint(1)\n}", "W-UNREACHABLE", "This statement is never reached.", 3, 1},
        {"automation \"t\" {\nmax(1, 2)\n}", "W-UNUSED", "The result of 'max' is not used.", 2, 1},
    };
    return cases;
}

// Takes each row through the same chain: find the diagnostic, then check its text, position,
// presence in the code table and severity, and finally whether a program was produced. A new row
// needs no extra test code.
TEST(ScriptCompilerTests, everyCodeHasItsMessageAndPosition) {
    for (const DiagnosticCase& c : diagnosticCases()) {
        const CompileResult result =
            ScriptCompiler::compile(c.source, c.twoDeckSetup ? twoDecks() : Capabilities::full());
        const Diagnostic* d = find(result, c.code, c.message);
        // This has to be fatal because the pointer is dereferenced right below. It also ends the
        // whole test, so rows after the first missing code are not checked in that run.
        ASSERT_NE(d, nullptr) << c.code << " missing for:\n" << c.source << listing(result);
        // Testing the first character is enough to tell an empty C string. Rows with an empty
        // message still have their position and severity checked.
        if (*c.message) {
            EXPECT_EQ(d->message, c.message) << c.source;
        }
        // The parentheses around the SourceLocation are required: the preprocessor would otherwise
        // split the macro argument at the comma inside the braces.
        EXPECT_EQ(d->location, (SourceLocation{c.line, c.column})) << c.code << " in:\n" << c.source << listing(result);
        EXPECT_TRUE(DiagnosticCodes::isCompileCode(d->code));
        // The expected severity is derived from the first letter of the code: E stands for an
        // error and W for a warning. A code with a different first letter would be expected to be
        // a warning.
        const bool isError = c.code[0] == 'E';
        EXPECT_EQ(d->severity, isError ? DiagnosticSeverity::error : DiagnosticSeverity::warning) << c.code;
        // A program exists exactly when nothing is an error.
        EXPECT_EQ(result.succeeded(), result.errors().empty()) << c.source;
        // The comparison above would also hold if an expected error were present but missing from
        // errors() while a program was returned. This check closes that gap for the E rows.
        if (isError) {
            EXPECT_FALSE(result.succeeded()) << c.source;
        }
    }
}

// Looks at all diagnostics a row produces, including side effects of the main error, while the
// test before it looks at one per row. The row meant for two decks is compiled with full
// capabilities here as well, which is fine because no particular code is expected.
TEST(ScriptCompilerTests, everyProducedCodeIsInTheTable) {
    for (const DiagnosticCase& c : diagnosticCases()) {
        const CompileResult result = ScriptCompiler::compile(c.source, Capabilities::full());
        for (const Diagnostic& d : result.diagnostics) {
            EXPECT_TRUE(DiagnosticCodes::isCompileCode(d.code)) << d.description();
        }
    }
}

TEST(ScriptCompilerTests, entryPointsAndOrdering) {
    // A syntax error without any automation does not add E-EMPTY.
    const CompileResult syntaxOnly = ScriptCompiler::compile("let = 1", Capabilities::full());
    // The broken 'let' leaves the script without an automation, yet reporting that too would
    // distract from the real cause. The script must still fail, which the next line checks.
    EXPECT_EQ(find(syntaxOnly, "E-EMPTY"), nullptr) << listing(syntaxOnly);
    EXPECT_FALSE(syntaxOnly.succeeded());

    // An empty source: exactly E-EMPTY.
    const CompileResult empty = ScriptCompiler::compile("", Capabilities::full());
    // Fatal because the next line indexes the vector; an empty result would otherwise be read out
    // of bounds. The exact size also shows that nothing else is reported alongside.
    ASSERT_EQ(empty.diagnostics.size(), 1u);
    EXPECT_EQ(empty.diagnostics[0].code, "E-EMPTY");

    // The constant is checked before the automation, yet its error sorts after it.
    const CompileResult sorted = ScriptCompiler::compile(
        "automation \"t\" {\nx = 1\n}\nlet k = deck.A.volume\n", Capabilities::full());
    ASSERT_EQ(sorted.diagnostics.size(), 2u) << listing(sorted);
    EXPECT_EQ(sorted.diagnostics[0].location, (SourceLocation{2, 1}));
    EXPECT_EQ(sorted.diagnostics[1].location, (SourceLocation{4, 1}));

    // The console keeps production order: functions are checked before the loose statements.
    const CompileResult console =
        ScriptCompiler::compileConsole("x = 1\nfn f() -> number {\n}", Capabilities::full());
    ASSERT_EQ(console.diagnostics.size(), 2u) << listing(console);
    EXPECT_EQ(console.diagnostics[0].code, "E-RETURN");
    EXPECT_EQ(console.diagnostics[1].code, "E-UNDECLARED");

    // Console input needs no automation around it: the loose statement ends up in a single
    // automation named "console", which can also be looked up by that name.
    const CompileResult play = ScriptCompiler::compileConsole("deck.A.play()", Capabilities::full());
    ASSERT_TRUE(play.succeeded()) << listing(play);
    ASSERT_EQ(play.program->automations.size(), 1u);
    EXPECT_EQ(play.program->automations[0].name, "console");
    EXPECT_EQ(play.program->languageVersion, "1.0");
    EXPECT_NE(play.program->automation("console"), nullptr);

    // Two automations of one name: both compiled, the first found by name, the program dropped.
    const CompileResult twice =
        ScriptCompiler::compile("automation \"a\" {\n}\nautomation \"a\" {\nstop\n}", Capabilities::full());
    EXPECT_FALSE(twice.succeeded());
    const CompileResult distinct = ScriptCompiler::compile(
        "automation \"a\" {\n}\nautomation \"b\" {\nstop\n}", Capabilities::full());
    // Must be fatal, since the lines below dereference the program. The two bodies differ in size,
    // 0 statements against 1, so a lookup that returned the wrong automation would be noticed.
    ASSERT_TRUE(distinct.succeeded());
    EXPECT_TRUE(distinct.program->automation("a")->body.empty());
    EXPECT_EQ(distinct.program->automation("b")->body.size(), 1u);
    // Looking up a name that does not exist gives null, so callers have to test the pointer before
    // using it.
    EXPECT_EQ(distinct.program->automation("c"), nullptr);
}

// Compiles `let x = <expr>` and returns the folded constant, or null when it stayed computed.
std::optional<Value> foldedValue(const std::string& expr) {
    // The expression becomes the value of the single statement in the body, and that is where the
    // folded result is read from.
    const CompileResult result = compileBody("let x = " + expr);
    // A non-fatal check is used because the fatal ASSERT macros need a function returning void.
    // The explicit return below takes over the job of stopping before the missing program is
    // touched.
    EXPECT_TRUE(result.succeeded()) << expr << listing(result);
    // Null also stands for "stayed computed", so a broken script could look like a row that
    // expects null. The failure recorded just above keeps the test from passing in that case.
    if (!result.succeeded()) return std::nullopt;
    const auto& set = std::get<pstmt::SetLocal>(result.program->automations[0].body.at(0).kind);
    // The value is returned as a copy because the pointer leads into the local result, which is
    // destroyed when this function returns.
    if (const Value* value = set.value->constant()) return *value;
    return std::nullopt;
}

// Separates what the compiler may decide early from what must wait for the run time. A null
// expectation means that the expression compiles but is not reduced to a constant.
TEST(ScriptCompilerTests, constantFoldingAt120BPM) {
    struct Case { const char* expr; std::optional<Value> expected; };
    // Rows that mix units fold as if one beat lasted 0.5 s. In min(1beat, 250ms) the 250 ms are
    // half a beat and win, keeping their unit as 0.25 s; against 500 ms both sides are equal and
    // the first argument is kept, giving 1 beat. In lerp(1beat, 1s, 0.5), 1 s is 2 beats, so the
    // result is 1 + (2 - 1) * 0.5 = 1.5 beats in the unit of the first argument. The len() row has
    // one two-byte UTF-8 character: six bytes, but a length of 5.
    const std::vector<Case> cases = {
        {"2 * 3 + 1", Value::number(7)},
        {"-4beats", Value::beats(-4)},
        {"1beat + 500ms", std::nullopt},           // mixed units wait for the run-time tempo
        {"1beat == 0.5s", std::nullopt},
        {"min(1beat, 250ms)", Value::seconds(0.25)},
        {"min(1beat, 500ms)", Value::beats(1)},
        {"lerp(1beat, 1s, 0.5)", Value::beats(1.5)},
        {"toBeats(2s)", std::nullopt},
        {"random()", std::nullopt},
        {"[10, 20, 30][1]", Value::number(20)},
        {"[1, 2]", Value::array({Value::number(1), Value::number(2)})},
        {"\"a\" + \"b\"", Value::string("ab")},
        {"not true", Value::boolean(false)},
        {"round(2.5)", Value::number(3)},
        {"bars(2)", Value::beats(8)},
        {"len(\"caf\xC3\xA9s\")", Value::number(5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldedValue(c.expr), c.expected) << c.expr;
    }
    // Negative zero compares equal to zero, so a table row could not tell the two apart. The sign
    // bit is examined instead, which shows that folding negates the value rather than computing 0
    // - x.
    const std::optional<Value> negativeZero = foldedValue("-0");
    ASSERT_TRUE(negativeZero);
    EXPECT_TRUE(std::signbit(*negativeZero->numberValue()));
    // Rounding -0.5 up gives negative zero under IEEE rules. Folding must keep that sign.
    const std::optional<Value> ceiling = foldedValue("ceil(-0.5)");
    ASSERT_TRUE(ceiling);
    EXPECT_TRUE(std::signbit(*ceiling->numberValue()));
}

TEST(ScriptCompilerTests, foldedStringsStopAt2048Characters) {
    // The quotes belong to the script literal and do not count towards its length. Four parts of
    // 512 characters make exactly 2048, so the limit is reached by joining strings, not by one
    // long literal.
    const std::string part = "\"" + std::string(512, 'a') + "\"";
    const std::string four = part + " + " + part + " + " + part + " + " + part;
    EXPECT_TRUE(compileBody("let s = " + four).succeeded());
    // A fifth operand of one character makes 2049, the smallest result past the bound.
    const CompileResult over = compileBody("let s = " + four + " + \"x\"");
    const Diagnostic* d = find(over, "E-LIMIT");
    ASSERT_NE(d, nullptr) << listing(over);
    EXPECT_EQ(d->message, "String longer than 2048 characters.");
}

// Statement and expression rules: the body, then the code and message expected (empty code:
// compiles cleanly, warnings allowed).
struct RuleCase {
    // The same row type serves several tests. Most wrap this text in an automation through
    // compileBody(), but functionRules expects whole top-level functions here and appends an empty
    // automation itself.
    const char* body;
    const char* code;
    const char* message;
};

// The rows come in groups, and limits are tested in pairs: the largest accepted value next to the
// first refused one. When a limit changes, both rows of its pair have to move. Rows with an empty
// code matter as much as the others, since they guard against checks that are too strict.
TEST(ScriptCompilerTests, statementAndExpressionRules) {
    // Limits on constants apply where the compiler knows the value: hotcue(9) is refused, while
    // the same 9 held in a 'var' compiles, and so does a division by a variable that holds 0. The
    // wait limit is set in beats, so 500000s passes. An inclusive range from 8 to 1 counts 1 - 8 +
    // 1 = -6 times and is refused, whereas 1..<1 counts zero times and is allowed. A filter value
    // of 1.0000000005 passes because the range check tolerates tiny excesses; 1.01 does not.
    const std::vector<RuleCase> cases = {
        {"wait 0beats", "", ""},
        {"wait -1beat", "E-RANGE", "A wait must be zero or more."},
        {"wait 100000beats", "", ""},
        {"wait 100001beats", "E-LIMIT", "A wait cannot exceed 100000 beats."},
        {"wait 500000s", "", ""},
        {"wait 3", "E-TYPE", "'wait' needs a duration such as 4beats, 2bars or 500ms, not number."},
        {"over 0bars {\ndeck.A.volume -> -6dB\n}", "E-RANGE", "An 'over' duration must be greater than zero."},
        {"over 4 {\n}", "E-TYPE", "'over' needs a duration such as 8bars, not number."},
        {"every 1beat for 10000beats {\n}", "", ""},
        {"every 1beat for 10001beats {\n}", "E-LIMIT", "This 'every' loop would run more than 10000 times."},
        {"every 1/64beat for 1beat {\n}", "", ""},
        {"every 1/128beat for 1beat {\n}", "E-LIMIT", "The 'every' period cannot be shorter than 1/64 beat."},
        {"every 0beats for 1beat {\n}", "E-RANGE", "The 'every' period must be greater than zero."},
        {"every 1s for 1000s {\n}", "", ""},
        {"every 1 for 2beats {\n}", "E-TYPE", "'every' needs two durations: every 1beat for 8beats { … }."},
        {"repeat 10000 {\n}", "", ""},
        {"repeat 2.5 {\n}", "E-RANGE", "A loop count must be a whole number."},
        {"repeat 0 {\n}", "", ""},
        {"repeat true {\n}", "E-TYPE", "'repeat' needs a whole number of iterations, not bool."},
        {"for i in 8...1 {\n}", "E-RANGE", "A loop count cannot be negative."},
        {"for i in 1..<1 {\n}", "", ""},
        {"for i in 1...10001 {\n}", "E-LIMIT", "A loop cannot run more than 10000 times."},
        {"for i in 1...2dB {\n}", "E-TYPE", "Range bounds must be numbers."},
        // Past 2^53 adding 1 gives the same number back: such a range would never advance.
        {"for i in 9007199254740992...9007199254740993 {\n}", "E-RANGE", "A range counts by one only between -9007199254740992 and 9007199254740992 (2^53): beyond them adding 1 no longer changes a number."},
        {"for i in 9007199254740991...9007199254740992 {\n}", "E-RANGE", "A range counts by one only between -9007199254740992 and 9007199254740992 (2^53): beyond them adding 1 no longer changes a number."},
        {"for i in 9007199254740990..<9007199254740992 {\n}", "", ""},
        {"for i in -9007199254740994...-9007199254740993 {\n}", "E-RANGE", "A range counts by one only between -9007199254740992 and 9007199254740992 (2^53): beyond them adding 1 no longer changes a number."},
        {"for i in -9007199254740992...-9007199254740991 {\n}", "", ""},
        {"for i in 9007199254740993...1 {\n}", "E-RANGE", "A loop count cannot be negative."},
        {"for x in [1, 2] {\nprint(x)\n}", "", ""},
        {"for x in 3 {\n}", "E-TYPE", "'for … in' needs an array or a range (1...8), not number."},
        {"while true limit 10000 {\n}", "", ""},
        {"var n = 3\nwhile true limit n {\n}", "E-UNBOUNDED",
         "The 'while' limit must be a constant whole number from 1 to 10000."},
        {"while 1 limit 4 {\n}", "E-TYPE", "The 'while' condition must be true or false, not number."},
        {"if 1 {\n}", "E-TYPE", "The condition must be true or false, not number. Compare it, e.g. deck.A.bpm > 120."},
        {"repeat 2 {\non beat {\n}\n}", "E-EVENT", "Event handlers cannot be declared inside a loop."},
        {"on trigger(0) {\n}", "E-RANGE", "Triggers are numbered 1 to 16"},
        {"on trigger(16) once {\n}", "", ""},
        {"on trigger {\n}", "E-EVENT", "'on trigger' needs a trigger number: on trigger(1) { … }."},
        {"on deck.A.trackEnd {\n}", "", ""},
        {"on deck.A.paus {\n}", "E-EVENT",
         "Unknown deck event 'paus'. Did you mean 'pause'? Events: trackEnd, play, pause, loaded, beat"},
        {"on tick {\n}", "E-EVENT",
         "Unknown event 'tick'. Events: beat, bar, trigger(n), deck.X.trackEnd / play / pause / loaded / beat"},
        {"at bar 5 {\n}", "", ""},
        {"at 30s {\n}", "", ""},
        {"at 2dB {\n}", "E-TYPE", "'at' needs a position: at bar 5, at beat 17, at 30s, at nextBar."},
        {"at beat 0 {\n}", "E-RANGE", "Beats count from 1: 'at beat 1' is the start of the automation."},
        {"at bar 2dB {\n}", "E-TYPE", "'at bar' needs a number (bars and beats count from 1)."},
        {"repeat 2 {\nat bar 2 {\nbreak\n}\n}", "E-LOOP", "'break' is only valid inside a loop."},
        {"continue", "E-LOOP", "'continue' is only valid inside a loop."},
        {"repeat 2 {\nif true {\nbreak\n}\n}", "", ""},
        {"var n = 1\nn = 2dB", "E-TYPE", "Cannot assign gain to 'n' of type number."},
        {"let d = 4beats\nlet n: number = d", "E-TYPE", "'n' is declared as number but its value is duration."},
        {"deck.A.volume = 5", "E-RANGE", "A linear level must be between 0 and 4 (use dB for gains: -6dB)."},
        {"deck.A.volume = -6", "E-RANGE", "A linear level must be between 0 and 4 (use dB for gains: -6dB)."},
        {"deck.A.volume = 6dB", "E-RANGE", "6 dB is outside the range of 'deck.A.volume' (-60 … 0 dB)."},
        {"deck.A.filter = 6dB", "E-TYPE",
         "'deck.A.filter' expects number, not gain. This parameter is a plain number (-1 … 1)."},
        {"deck.A.filter = 1.0000000005", "", ""},
        {"deck.A.filter = 1.01", "E-RANGE", "1.01 is outside the range of 'deck.A.filter' (-1 … 1)."},
        {"deck.A.keylock = 1", "E-TYPE", "'deck.A.keylock' expects bool, not number. Write true or false."},
        {"deck.A.filter.highpass = 3", "E-TYPE",
         "'deck.A.filter.highpass' expects frequency, not number. Write a frequency such as 800Hz or 12kHz."},
        {"mixer.curve = \"wobble\"", "E-RANGE",
         "'mixer.curve' accepts \"smooth\" / \"linear\" / \"cut\", not \"wobble\"."},
        {"mixer.curve = \"cut\"", "", ""},
        {"let v = 1beat != 1", "E-TYPE", "Operator '!=' cannot combine duration and number."},
        {"let v = 1beat < 1", "E-TYPE", "Operator '<' cannot combine duration and number. Add the unit: 4beats."},
        {"let v = 100Hz + 1", "E-TYPE", "Operator '+' cannot combine frequency and number. Add the unit: 200Hz."},
        {"let v = \"a\" - \"b\"", "E-TYPE", "Operator '-' cannot combine string and string."},
        {"let v = -true", "E-TYPE", "Operator '-' cannot be applied to bool."},
        {"let v = not 3", "E-TYPE", "Operator 'not' cannot be applied to number."},
        {"let v = !3", "E-TYPE", "Operator 'not' cannot be applied to number."},
        {"let v = +\"s\"", "E-TYPE", "Operator '+' cannot be applied to string."},
        {"let v = [1, 2dB]", "E-TYPE", "All elements of an array must have the same type (number and gain found)."},
        {"let v = [[1]]", "E-TYPE", "Arrays cannot contain arrays."},
        {"let v = [1, [2]]", "E-TYPE", "All elements of an array must have the same type (number and [number] found)."},
        {"let v = []", "E-TYPE", "An empty array has no element type; arrays need at least one element."},
        {"let v = [10, 20, 30][3]", "E-RANGE", "Index 3 is outside the array (0 to 2)."},
        {"let v = [10, 20][0.5]", "E-RANGE", "Index 0.5 is outside the array (0 to 1)."},
        {"let v = [10, 20][-1]", "E-RANGE", "Index -1 is outside the array (0 to 1)."},
        {"let v = 3[0]", "E-TYPE", "Only arrays can be indexed, not number."},
        {"let v = [1][true]", "E-TYPE", "An array index must be a number (the first element is 0)."},
        {"var i = 0\nlet v = [1, 2][i]", "", ""},
        {"var z = 0\nlet v = 1 / z", "", ""},
        {"let v = deck.A.play()", "E-TYPE",
         "'deck.A.play()' is an action and has no value; it cannot be used in an expression."},
        {"let v = print(1)", "E-TYPE", "print() has no value."},
        {"let v = len(5)", "E-ARGS", "len() expects an array or a string. Signature: len(a: array) -> number"},
        {"let v = random(3)", "E-ARGS", "random() expects no argument. Signature: random() -> number"},
        {"let v = toNumber(3)", "E-ARGS",
         "toNumber() expects a gain or a frequency. Signature: toNumber(x: gain | frequency) -> number"},
        {"let v = min(\"a\", \"b\")", "E-ARGS",
         "min() expects two values of the same numeric type. Signature: min(a, b) -> same type"},
        {"let v = foo(1)", "E-UNDECLARED", "Unknown function 'foo'. Did you mean 'floor'?"},
        {"let v = mn(1, 2)", "E-UNDECLARED", "Unknown function 'mn'. Did you mean 'min'?"},
        {"let v = wobble(1)", "E-UNDECLARED", "Unknown function 'wobble'."},
        {"let v = deck", "E-PATH", "Name the deck: deck.A, deck.B, deck.C or deck.D."},
        {"let v = deck.A", "", ""},
        {"print()", "", ""},
        {"deck.A = 1", "E-PATH", "'deck.A' is a deck, not a parameter."},
        {"deck.A.play = 1", "E-PATH", "'play' is an action: call it with parentheses, deck.A.play()."},
        {"mixer.channel.A = 1", "E-PATH", "Write mixer.channel.A.<parameter> (channels are A, B, C, D)."},
        {"mixer.channel.E.volume = -6dB", "E-PATH", "Write mixer.channel.A.<parameter> (channels are A, B, C, D)."},
        {"mixer.channel.A.volme = -6dB", "E-PATH",
         "Unknown mixer channel parameter 'volme' in 'mixer.channel.A.volme'. Did you mean 'volume'?"},
        {"mixer.crossfade = 0.5", "E-PATH",
         "Unknown mixer parameter 'crossfade' in 'mixer.crossfade'. Did you mean 'crossfader'?"},
        {"master.bmp = 120", "E-PATH", "Unknown master clock property 'bmp' in 'master.bmp'. Did you mean 'bpm'?"},
        {"fx.echo = 1", "E-PATH", "Write fx.<effect>.<parameter>, e.g. fx.delay.feedback."},
        {"deck.A.fx.echo = 1", "E-PATH", "Write deck.A.fx.<effect>.<parameter>."},
        {"fx.delay.feedbak = 0.5", "E-PATH",
         "Unknown delay parameter 'feedbak' in 'fx.delay.feedbak'. Did you mean 'feedback'?"},
        {"let n = 1\nn.volume = -6dB", "E-UNDECLARED",
         "'n' is number, not a deck; a path starts with deck.A … deck.D or a deck variable."},
        {"var g = -6dB\ng.play()", "E-UNDECLARED",
         "'g' is gain, not a deck; a path starts with deck.A … deck.D or a deck variable."},
        {"let d = deck.B\nd.volume = -6dB", "", ""},
        {"let d = deck.B\ndeck.d.volume = -6dB", "E-DECK", "Unknown deck 'd'. Decks are A, B, C and D."},
        {"deck.A.play(1)", "E-ARGS", "play() takes 0 arguments, not 1."},
        {"deck.A.sync(true, false)", "E-ARGS", "sync(on: bool?) takes 0 to 1 argument, not 2."},
        {"deck.A.sync()", "", ""},
        {"deck.A.seek(1)", "E-TYPE", "Argument 'position' of seek() expects duration, not number."},
        {"deck.A.hotcue(9)", "E-RANGE", "Hot cues are numbered 1 to 8."},
        {"deck.A.hotcue(0)", "E-RANGE", "Hot cues are numbered 1 to 8."},
        {"deck.A.setHotcue(1.5)", "E-RANGE", "Hot cues are numbered 1 to 8."},
        {"var n = 9\ndeck.A.hotcue(n)", "", ""},
        {"deck.A.loop(1/128beat)", "E-RANGE", "A loop length must be between 1/64 beat and 256 beats."},
        {"deck.A.loop(512beats)", "E-RANGE", "A loop length must be between 1/64 beat and 256 beats."},
        {"deck.A.loop(10s)", "", ""},
        {"deck.A.volume()", "E-PATH", "'volume' is a parameter, not an action: write deck.A.volume = value."},
        {"deck.A.plya()", "E-PATH", "Unknown deck action 'plya'. Did you mean 'play'?"},
        {"mixer.reset()", "E-PATH", "'mixer' has no actions; set its parameters with '='."},
        {"deck.A.eq.low()", "E-PATH", "'deck.A.eq.low' is not an action."},
        {"fx.echo.on()", "E-PATH", "Unknown effect action 'on'."},
        {"fx.enable()", "E-PATH", "Write fx.<effect>.enable(), fx.<effect>.disable() or fx.<effect>.toggle()."},
        {"fx.echo.x.enable()", "E-PATH",
         "Write fx.<effect>.enable(), fx.<effect>.disable() or fx.<effect>.toggle()."},
        {"deck.A.fx.enable()", "E-PATH", "Write deck.X.fx.<effect>.enable()."},
        {"deck.B.fx.echo.enable()", "", ""},
        {"foo.bar()", "E-UNDECLARED", "'foo' is not declared."},
        {"random()", "W-UNUSED", "The result of 'random' is not used."},
    };
    // One loop handles both kinds of row: those that must compile and those that must raise a
    // given code. Compiling goes through compileBody(), so the full set of decks and effects is
    // available and no row fails for lack of a capability.
    for (const RuleCase& c : cases) {
        const CompileResult result = compileBody(c.body);
        // An empty code asks for success alone, so warnings do not fail the row. The 'continue' is
        // needed because find() would search for an empty code and the fatal check below would
        // then end the test.
        if (*c.code == '\0') {
            EXPECT_TRUE(result.succeeded()) << c.body << listing(result);
            continue;
        }
        const Diagnostic* d = find(result, c.code, c.message);
        // Fatal because of the dereference below; the remaining rows are skipped once an expected
        // code is missing.
        ASSERT_NE(d, nullptr) << c.code << " missing for:\n" << c.body << listing(result);
        if (*c.message) {
            EXPECT_EQ(d->message, c.message) << c.body;
        }
    }
}

// Covers the two kinds of function: those with a return type, which may just compute, and
// procedures without one, which may wait and act but give no value back.
TEST(ScriptCompilerTests, functionRules) {
    // A return inside 'repeat' does not satisfy the "every path" rule, even with a constant count
    // of 2, while an if/else that returns in both branches does. The row with print() after
    // 'return 1' shows that the purity check also covers statements that can never run. In the
    // cycle of 'a' and 'b', the message names 'a', the function declared first.
    const std::vector<RuleCase> cases = {
        {"fn f(x: bool) -> number {\nif x {\nreturn 1\n} else {\nreturn 2\n}\n}", "", ""},
        {"fn f() -> number {\nrepeat 2 {\nreturn 1\n}\n}", "E-RETURN", "Function 'f' must return a number on every path."},
        {"fn f() -> number {\nreturn 1\nprint(1)\nprint(2)\n}", "E-PURE", "print() is not allowed in a function that returns a value."},
        {"fn f() -> number {\nstop\n}", "E-PURE", "'stop' is not allowed in a function that returns a value."},
        {"fn f() -> number {\nreturn\n}", "E-RETURN", "This function must return a value."},
        {"fn f() -> number {\nreturn 2dB\n}", "E-TYPE", "The function returns number but this value is gain."},
        {"fn p() {\nreturn 1\n}", "E-RETURN",
         "This function has no return type, so it cannot return a value. Add '-> type' to its header."},
        {"fn p() {\nreturn\n}", "", ""},
        {"fn f() -> number {\nreturn deck.A.bpm\n}", "E-PURE",
         "A function that returns a value cannot read live values such as 'deck.A.bpm'; pass them as arguments."},
        {"fn f() -> number {\ndeck.A.volume = -6dB\nreturn 1\n}", "E-PURE",
         "Changing 'deck.A.volume' is not allowed in a function that returns a value: such functions only compute."},
        {"fn f() -> number {\ndeck.A.play()\nreturn 1\n}", "E-PURE",
         "Calling 'deck.A.play' is not allowed in a function that returns a value: such functions only compute."},
        {"fn f() -> number {\nreturn random()\n}", "E-PURE", "random() is not allowed in a function that returns a value."},
        {"fn p() {\n}\nfn f() -> number {\np()\nreturn 1\n}", "E-PURE",
         "'p' is a procedure and cannot be called from a function that returns a value."},
        {"fn p() {\non beat {\n}\n}", "E-EVENT", "Event handlers can only be declared inside an automation."},
        {"fn f() -> number {\non beat {\n}\nreturn 1\n}", "E-PURE",
         "'on' is not allowed in a function that returns a value. Use a function without a return type for timed "
         "procedures."},
        {"fn p() {\n}\nfn q() {\nlet v = p()\n}", "E-TYPE", "'p' does not return a value (add '-> type' to its declaration)."},
        {"fn fade(x: number) {\n}\nfn q() {\nfade(1, 2)\n}", "E-ARGS", "'fade' takes 1 argument, not 2."},
        {"fn fade(x: number) {\n}\nfn q() {\nfade(2dB)\n}", "E-TYPE",
         "Argument 'x' of 'fade' expects number, not gain."},
        {"fn a() {\nb()\n}\nfn b() {\na()\n}", "E-RECURSION",
         "Function 'a' calls itself, directly or through other functions. Recursion is not allowed: automations must "
         "be bounded."},
        {"fn a() {\nb()\n}\nfn b() {\n}", "", ""},
        {"fn max(a: number, b: number) -> number {\nreturn a\n}", "E-REDECLARED",
         "A function or builtin named 'max' already exists."},
        {"fn p() {\n}\nfn p() {\n}", "E-REDECLARED", "A function or builtin named 'p' already exists."},
        {"fn f() -> number {\nreturn 1\n}\nfn q() {\nover 1beat {\nf()\ndeck.A.volume -> -6dB\n}\n}", "W-UNUSED",
         "The result of 'f' is not used."},
    };
    for (const RuleCase& c : cases) {
        // The empty automation keeps the script from failing with E-EMPTY, so rows expected to
        // compile cleanly can succeed. Since it is appended after the functions, it does not shift
        // their line numbers.
        const CompileResult result = ScriptCompiler::compile(std::string(c.body) + "\nautomation \"t\" {\n}\n",
                                                             Capabilities::full());
        if (*c.code == '\0') {
            EXPECT_TRUE(result.succeeded()) << c.body << listing(result);
            continue;
        }
        // Some rows raise more than one diagnostic, so the search uses the message as well as the
        // code and does not depend on which one comes first.
        const Diagnostic* d = find(result, c.code, c.message);
        ASSERT_NE(d, nullptr) << c.code << " missing for:\n" << c.body << listing(result);
        if (*c.message) {
            EXPECT_EQ(d->message, c.message) << c.body;
        }
    }
}

TEST(ScriptCompilerTests, recursionIsReportedOncePerCycleAndUnreachableOnlyOnce) {
    // The source holds two separate cycles: 'a' and 'b' call each other, and 'c' calls itself.
    // Reporting per function would give three errors; two are expected.
    const CompileResult cycle = ScriptCompiler::compile(
        "fn a() {\nb()\n}\nfn b() {\na()\n}\nfn c() {\nc()\n}\nautomation \"t\" {\n}", Capabilities::full());
    std::vector<std::string> named;
    for (const Diagnostic& d : cycle.diagnostics) {
        // Cuts each message down to its subject: "Function 'a' calls itself, …" becomes "Function
        // 'a'". The comparison below then covers names, order and count without repeating the full
        // text.
        if (d.code == "E-RECURSION") named.push_back(d.message.substr(0, d.message.find(" calls")));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Function 'a'", "Function 'c'"})) << listing(cycle);

    // Two statements follow the return. The warning marks the start of the dead stretch, so the
    // second one must not add another.
    const CompileResult unreachable =
        ScriptCompiler::compile("fn f() -> number {\nreturn 1\nlet a = 1\nlet b = 2\n}\nautomation \"t\" {\n}",
                                Capabilities::full());
    int count = 0;
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
    for (const Diagnostic& d : unreachable.diagnostics) count += d.code == "W-UNREACHABLE";
    EXPECT_EQ(count, 1) << listing(unreachable);
}

// A slot is the numbered storage place of a local, and slotNames lists the names by slot number.
// The test reads slot numbers out of the plan, because two variables of the same name can be told
// apart in no other way there.
TEST(ScriptCompilerTests, slotsScopesAndShadowing) {
    // Redeclaring in one block takes a new slot and later reads use it.
    const CompileResult twice = compileBody("let a = 1\nlet a = 2\nprint(a)");
    EXPECT_NE(find(twice, "E-REDECLARED"), nullptr);
    // Compile it in a function to inspect the plan even though it has an error: use a clean
    // variant where the inner block redeclares instead.
    const CompileResult nested = compileBody("let a = 1\nif true {\nlet a = 2dB\nprint(a)\n}\nprint(a)");
    ASSERT_TRUE(nested.succeeded()) << listing(nested);
    // This and the references below point into the program owned by 'nested', which has to stay
    // alive until the last of them is used.
    const CompiledAutomation& automation = nested.program->automations[0];
    // The same name appears twice because the inner declaration gets slot 1 and leaves slot 0 to
    // the outer one. Sharing a slot would let the inner block overwrite the outer value.
    EXPECT_EQ(automation.slotNames, (std::vector<std::string>{"a", "a"}));
    const auto& branch = std::get<pstmt::IfElse>(automation.body[1].kind);
    // Index 1, because the inner 'let' is statement 0 of the branch.
    const auto& innerPrint = std::get<pstmt::Print>(branch.thenBody[1].kind);
    EXPECT_EQ(std::get<pexpr::Local>(innerPrint.values[0]->node).slot, 1);
    // Statement 2 of the automation is the print after the 'if'. Reading slot 0 here proves that
    // the inner name stopped being visible when its block ended.
    const auto& outerPrint = std::get<pstmt::Print>(automation.body[2].kind);
    EXPECT_EQ(std::get<pexpr::Local>(outerPrint.values[0]->node).slot, 0);

    // A local hides a constant of the same name, with a warning.
    const CompileResult shadow =
        ScriptCompiler::compile("let g = 1\nautomation \"t\" {\nlet g = 2dB\nlet h = g\n}", Capabilities::full());
    ASSERT_TRUE(shadow.succeeded()) << listing(shadow);
    EXPECT_NE(find(shadow, "W-SHADOW"), nullptr);
    // Statement 1 is 'let h = g'. Had the name been bound to the top-level constant, the value
    // would be the folded number 1; a Local node shows that the local 'g' was chosen.
    const auto& read = std::get<pstmt::SetLocal>(shadow.program->automations[0].body[1].kind);
    EXPECT_TRUE(std::holds_alternative<pexpr::Local>(read.value->node));

    // Parameters take the first slots; a duplicate parameter gets its own slot and wins.
    const CompileResult params = ScriptCompiler::compile(
        "fn f(x: number, y: gain) -> gain {\nlet z = y\nreturn z\n}\nautomation \"t\" {\n}", Capabilities::full());
    ASSERT_TRUE(params.succeeded()) << listing(params);
    // Slots follow declaration order: x takes 0, y takes 1 and the body's own z takes 2. Together
    // with paramCount this marks the first two slots as the parameters.
    EXPECT_EQ(params.program->functions[0].slotNames, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(params.program->functions[0].paramCount, 2);

    // A discarded result goes to the one "$discard" slot.
    const CompileResult discard = compileBody("random()\nrandom()");
    ASSERT_TRUE(discard.succeeded());
    EXPECT_EQ(discard.program->automations[0].slotNames, (std::vector<std::string>{"$discard"}));
}

// Builds the long inputs for the limit tests. The count must not be negative, because the cast to
// an unsigned size would turn it into a huge reservation.
std::string repeated(const std::string& line, int count) {
    std::string text;
    text.reserve(line.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

TEST(ScriptCompilerTests, sourceSizeAtAndOnePastTheLimit) {
    // A file of exactly the limit is parsed; one byte more is refused unparsed.
    const std::string head = "automation \"t\" {\n}\n//";
    // The head is 21 bytes long, so 262123 padding characters bring the total to the limit.
    const std::string atLimit = head + std::string(CompileLimits::maxSourceBytes - head.size(), 'x');
    // Pins the constant to 256 * 1024 bytes. Without this line a changed limit would go unnoticed,
    // since the input is built from the constant itself; the "256 KB" in the message must agree
    // with it.
    ASSERT_EQ(atLimit.size(), 262144u);
    EXPECT_TRUE(ScriptCompiler::compile(atLimit, Capabilities::full()).succeeded());
    const CompileResult tooBig = ScriptCompiler::compile(atLimit + "x", Capabilities::full());
    // A single diagnostic is expected, since a source that is turned away before parsing cannot
    // produce any others.
    ASSERT_EQ(tooBig.diagnostics.size(), 1u);
    EXPECT_EQ(tooBig.diagnostics[0].code, "E-LIMIT");
    EXPECT_EQ(tooBig.diagnostics[0].message, "Script larger than 256 KB.");
    EXPECT_EQ(tooBig.diagnostics[0].location, (SourceLocation{1, 1}));
}

TEST(ScriptCompilerTests, statementTotalAtAndOnePastTheLimit) {
    // Exactly 20000 statements must still compile. The argument-free print() keeps each one as
    // small as possible and declares no variable, so the 512-variable limit is not involved.
    EXPECT_TRUE(compileBody(repeated("print()\n", 20000)).succeeded());
    const CompileResult manyStatements = compileBody(repeated("print()\n", 20001));
    const Diagnostic* total = find(manyStatements, "E-LIMIT");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->message, "The script has more than 20000 statements.");
    EXPECT_EQ(total->location, (SourceLocation{1, 1}));
}

// Three independent bounds, each tried with the largest accepted amount and then with one more.
// The expected positions show that the error points to the first item that is too many.
TEST(ScriptCompilerTests, bodyLimitsAtAndOnePastEachBound) {
    // Variables per body.
    std::string variables;
    // Distinct names v0 to v511 are needed, as repeating one name would raise E-REDECLARED
    // instead.
    for (int i = 0; i < 512; ++i) variables += "let v" + std::to_string(i) + " = 1\n";
    EXPECT_TRUE(compileBody(variables).succeeded());
    const CompileResult manyVariables = compileBody(variables + "let last = 1");
    const Diagnostic* variable = find(manyVariables, "E-LIMIT");
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->message, "More than 512 variables in one automation or function.");
    EXPECT_EQ(variable->location, (SourceLocation{514, 1}));

    // Handlers per automation.
    EXPECT_TRUE(compileBody(repeated("on beat {\n}\n", 32)).succeeded());
    const CompileResult manyHandlers = compileBody(repeated("on beat {\n}\n", 33));
    const Diagnostic* handler = find(manyHandlers, "E-LIMIT");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->message, "More than 32 event handlers in one automation.");
    EXPECT_EQ(handler->location, (SourceLocation{66, 1}));

    // Array literals.
    const std::string elements = repeated("1, ", 255) + "1";
    EXPECT_TRUE(compileBody("let a = [" + elements + "]").succeeded());
    const CompileResult longArray = compileBody("let a = [" + elements + ", 1]");
    const Diagnostic* array = find(longArray, "E-LIMIT");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->message, "Arrays hold at most 256 elements.");
}

// The length is the time in beats that an automation takes, as far as it can be known without
// running it. Null means unknown, which is different from a length of 0.
TEST(ScriptCompilerTests, staticLengths) {
    struct Case { std::string source; std::optional<double> length; };
    // Two procedures, one waiting in beats and one in seconds, show that the length follows calls
    // into function bodies and that an unknown length inside a procedure makes the caller's
    // unknown as well.
    const std::string procedure = "fn twice() {\nwait 2beats\n}\n";
    const std::string secondsProcedure = "fn later() {\nwait 1s\n}\n";
    // 'at bar 9' starts at (9 - 1) * 4 = 32 beats, and its 16-beat 'over' ends at 48. An 'at'
    // block runs beside the main body, so the later end counts: 4 + 2 = 6 against 1 gives 6. An
    // 'if' has a length when both branches take equally long, here 2 + 1 = 3. A 'while' has one
    // when its body takes no time. Seconds, 'nextBar', computed loop counts and event handlers
    // make it unknown.
    const std::vector<Case> cases = {
        {inAutomation("wait 4beats\nwait 4beats"), 8},
        {inAutomation("repeat 4 {\nwait 1beat\n}"), 4},
        {inAutomation("repeat 0 {\nwait 1beat\n}"), 0},
        {inAutomation("at bar 9 {\nover 16beats {\ndeck.A.volume -> -6dB\n}\n}"), 48},
        {inAutomation("wait 1s"), std::nullopt},
        {inAutomation("wait nextBar"), std::nullopt},
        {secondsProcedure + inAutomation("later()"), std::nullopt},
        {inAutomation("if true {\nwait 1beat\n} else {\nwait 2beats\n}"), std::nullopt},
        {inAutomation("if true {\nwait 2beats\n} else {\nwait 2beats\n}\nwait 1beat"), 3},
        {inAutomation("for i in 1...4 {\nwait 1beat\n}"), 4},
        {inAutomation("for i in 1..<1 {\nwait 1beat\n}"), 0},
        {inAutomation("while true limit 4 {\ndeck.A.volume = -6dB\n}"), 0},
        {inAutomation("while true limit 4 {\nwait 1beat\n}"), std::nullopt},
        {inAutomation("wait 4beats\non beat {\n}"), std::nullopt},
        {procedure + inAutomation("twice()\ntwice()"), 4},
        {inAutomation("every 1beat for 8beats {\n}"), 8},
        {inAutomation("var n = 2\nrepeat n {\nwait 1beat\n}"), std::nullopt},
        {inAutomation("at 4beats {\nwait 2beats\n}\nwait 1beat"), 6},
        {inAutomation(""), 0},
    };
    for (const Case& c : cases) {
        const CompileResult result = ScriptCompiler::compile(c.source, Capabilities::full());
        // Fatal because the program is dereferenced on the next line. An unknown length is not an
        // error, so rows that expect null must compile as well.
        ASSERT_TRUE(result.succeeded()) << c.source << listing(result);
        EXPECT_EQ(result.program->automations.back().requirements.lengthBeats, c.length) << c.source;
    }

    // Bodies nested more than 32 levels deep (procedure calls included) have no length.
    std::string chain;
    // Builds procedures p0 to p33 in which each calls the next and the last one waits one beat.
    // Starting at a different procedure then picks the nesting depth without changing the chain.
    // Calls run forward to functions declared later, which the compiler accepts.
    for (int i = 0; i < 34; ++i) {
        chain += "fn p" + std::to_string(i) + "() {\n" + (i == 33 ? "wait 1beat\n" : "p" + std::to_string(i + 1) + "()\n") + "}\n";
    }
    const CompileResult deep = ScriptCompiler::compile(chain + inAutomation("p0()"), Capabilities::full());
    ASSERT_TRUE(deep.succeeded()) << listing(deep);
    // From p0 the wait lies 34 procedure bodies deep, past the bound, so the length is given up
    // while compilation still succeeds.
    EXPECT_EQ(deep.program->automations[0].requirements.lengthBeats, std::nullopt);
    const CompileResult shallow = ScriptCompiler::compile(chain + inAutomation("p3()"), Capabilities::full());
    ASSERT_TRUE(shallow.succeeded());
    // From p3 there are 31 procedure bodies, p3 to p33, which together with the automation's own
    // body make 32. The single beat of p33 is therefore still found.
    EXPECT_EQ(shallow.program->automations[0].requirements.lengthBeats, 1.0);
}

// Checks the summary of what an automation touches: its decks, its effects, whether it reacts to
// events and whether it uses times in seconds.
TEST(ScriptCompilerTests, requirementSets) {
    struct Case {
        std::string source;
        // Decks are numbered from 0, so A is 0 and D is 3. A mixer channel counts as the deck of
        // the same letter: mixer.channel.C adds 2.
        std::set<int> decks;
        // The key tells where the effect sits: "fx.reverb" for the shared one, "deck.B.fx.echo"
        // for one on a named deck, and "deck.*.fx.echo" when the deck is reached through a local
        // variable.
        std::set<std::string> effects;
        bool usesEvents;
        bool usesAbsoluteTime;
    };
    // Mentioning a deck is enough to require it: 'let v = deck.C' gives {2} although nothing on
    // that deck is read or changed. This is also how 'let d = deck.B' still yields {1} while its
    // effect key has the star. Both 'wait 2s' and 'at 30s' count as absolute time, whereas waits
    // in beats do not.
    const std::vector<Case> cases = {
        {inAutomation("deck.B.volume = -6dB\nmixer.channel.C.filter = 0.5"), {1, 2}, {}, false, false},
        {inAutomation("let d = deck.B\nd.volume = -6dB\nd.fx.echo.mix = 0.5"), {1}, {"deck.*.fx.echo"}, false, false},
        {"let d = deck.D\n" + inAutomation("d.volume = -6dB"), {3}, {}, false, false},
        {inAutomation("deck.B.fx.echo.mix = 0.5\nfx.reverb.enable()"), {1}, {"deck.B.fx.echo", "fx.reverb"}, false,
         false},
        {inAutomation("on deck.A.play {\n}\nwait 2s"), {0}, {}, true, true},
        {inAutomation("at 30s {\n}"), {}, {}, false, true},
        {inAutomation("let v = deck.C"), {2}, {}, false, false},
        // Statements inside functions never count for the automation that calls them.
        {"fn p() {\ndeck.D.play()\nwait 1s\n}\n" + inAutomation("p()"), {}, {}, false, false},
    };
    for (const Case& c : cases) {
        const CompileResult result = ScriptCompiler::compile(c.source, Capabilities::full());
        ASSERT_TRUE(result.succeeded()) << c.source << listing(result);
        const AutomationRequirements& r = result.program->automations.back().requirements;
        EXPECT_EQ(r.decks, c.decks) << c.source;
        EXPECT_EQ(r.effects, c.effects) << c.source;
        EXPECT_EQ(r.usesEvents, c.usesEvents) << c.source;
        EXPECT_EQ(r.usesAbsoluteTime, c.usesAbsoluteTime) << c.source;
    }
    AutomationRequirements letters;
    // Filled by hand and in reverse, without compiling anything. The set keeps its numbers sorted,
    // so the letters come out as A, C whatever the insertion order.
    letters.decks = {2, 0};
    EXPECT_EQ(letters.deckLetters(), (std::vector<std::string>{"A", "C"}));
}

TEST(ScriptCompilerTests, capabilitiesLimitDecksAndEffects) {
    // Echo is the one effect and A and B are the only decks, so each refused row asks for exactly
    // one thing that this setup lacks.
    const Capabilities small(2, {EffectKind::echo});
    // The row with 'nonsense' is wrong in two ways. The missing effect has to be reported and the
    // unknown parameter left out, since parameters of an unavailable effect are of no interest.
    // The last row shows that a deck effect works when both its deck and its effect are present.
    const std::vector<RuleCase> cases = {
        {"deck.C.volume = -6dB", "E-CAPABILITY", "Deck C is not available: this setup has 2 decks."},
        {"mixer.channel.C.volume = -6dB", "E-CAPABILITY", "Channel C is not available: this setup has 2 decks."},
        {"fx.reverb.mix = 0.5", "E-CAPABILITY", "The effect 'reverb' is not available in this setup."},
        {"fx.reverb.nonsense = 0.5", "E-CAPABILITY", "The effect 'reverb' is not available in this setup."},
        {"deck.B.fx.echo.mix = 0.5", "", ""},
    };
    for (const RuleCase& c : cases) {
        const CompileResult result = compileBody(c.body, small);
        if (*c.code == '\0') {
            EXPECT_TRUE(result.succeeded()) << c.body << listing(result);
            continue;
        }
        // Searches by code alone; the exact text is compared two lines below in any case.
        const Diagnostic* d = find(result, c.code);
        ASSERT_NE(d, nullptr) << c.body << listing(result);
        EXPECT_EQ(d->message, c.message) << c.body;
        // Exactly one diagnostic may appear, so a capability error must not be followed by a
        // second complaint about the same path.
        EXPECT_EQ(result.diagnostics.size(), 1u) << c.body << listing(result);
    }
}

// Looks at the plan of one script with several kinds of statement. The numbers below are positions
// in its body: 0 is the mixer assignment, 1 and 2 the fixed 'at' blocks, 3 the 'over', 4 'var b'
// and 5 the 'at' block with the computed bar. Adding a statement to the source shifts them.
TEST(ScriptCompilerTests, plannedShapes) {
    const CompileResult result = compileBody(
        "mixer.channel.A.volume = 0.5\nat bar 5 {\n}\nat beat 17 {\n}\nover 8beats curve smooth {\ndeck.A.volume -> "
        "-6dB\n}\nvar b = 3\nat bar b {\n}");
    ASSERT_TRUE(result.succeeded()) << listing(result);
    const PBody& body = result.program->automations[0].body;

    // The script writes to mixer.channel.A.volume, but the plan holds the volume of deck 0. Both
    // spellings lead to the same parameter, so later stages have one form to handle.
    const auto& write = std::get<pstmt::Write>(body[0].kind);
    EXPECT_EQ(write.path->area, SchemaArea::deck);
    EXPECT_EQ(write.path->key, "volume");
    EXPECT_EQ(*write.path->deck->constant(), Value::deck(0));
    // A linear level is turned into decibels during compilation: 20 * log10(0.5) is about -6.0206.
    // The result is not a round number, hence the tolerance.
    EXPECT_NEAR(*write.value->constant()->gainValue(), -6.0206, 1e-4);   // 0.5 as a linear level

    // Bar 5 and beat 17 name the same moment. With four beats to a bar and counting from 1, (5 -
    // 1) * 4 = 16 and 17 - 1 = 16, so both anchors hold an offset of 16 beats.
    for (std::size_t i : {1u, 2u}) {
        const auto& spawn = std::get<pstmt::Spawn>(body[i].kind);
        EXPECT_EQ(constantNumber(std::get<panchor::OffsetBeats>(spawn.anchor).beats), 16.0);
    }
    const auto& over = std::get<pstmt::Over>(body[3].kind);
    EXPECT_EQ(over.curve, RampCurve::smooth);
    ASSERT_EQ(over.ramps.size(), 1u);
    EXPECT_EQ(over.ramps[0].location, (SourceLocation{8, 1}));

    // A computed bar becomes (b - 1) * 4, left to the run time.
    const auto& computed = std::get<pstmt::Spawn>(body[5].kind);
    // The outermost node is the multiplication and the subtraction is its left operand, so the
    // tree is read from the outside in. The operators are kept as nodes because 'b' is a 'var' and
    // has no constant value here.
    const auto& times = std::get<pexpr::Binary>(std::get<panchor::OffsetBeats>(computed.anchor).beats->node);
    EXPECT_EQ(times.op, "*");
    EXPECT_EQ(std::get<pexpr::Binary>(times.left->node).op, "-");
}

TEST(ScriptCompilerTests, overBlocksWarnAndStillPlan) {
    // The ramp inside is valid, so the unknown curve is the sole problem in this script.
    const CompileResult badCurve = compileBody("over 4beats curve wobble {\ndeck.A.volume -> -6dB\n}");
    EXPECT_NE(find(badCurve, "E-CURVE"), nullptr);

    // Only a wait: E-OVER for the wait, then W-OVER for the block.
    const CompileResult onlyWait = compileBody("over 4beats {\nwait 1beat\n}");
    // A lower bound is enough here: the two entries checked below must come first, while further
    // diagnostics would not matter.
    ASSERT_GE(onlyWait.diagnostics.size(), 2u);
    EXPECT_EQ(onlyWait.diagnostics[0].code, "W-OVER");   // sorted: the block's line comes first
    EXPECT_EQ(onlyWait.diagnostics[1].code, "E-OVER");

    // A computed deck cannot be compared, so ramping it twice gives no warning.
    const CompileResult computed = compileBody(
        "var d = deck.A\nover 4beats {\nd.volume -> -6dB\nd.volume -> -3dB\ndeck.B.volume = -1dB\n}");
    ASSERT_TRUE(computed.succeeded()) << listing(computed);
    EXPECT_EQ(find(computed, "W-RAMP"), nullptr);
    // Index 1, because 'var d' is statement 0.
    const auto& over = std::get<pstmt::Over>(computed.program->automations[0].body[1].kind);
    // Both ramps stay in the plan, although they name the same target. The assignment is kept
    // apart in 'statements', so the total of three lines is split two to one.
    EXPECT_EQ(over.ramps.size(), 2u);
    EXPECT_EQ(over.statements.size(), 1u);
}

}  // namespace
}  // namespace kova
