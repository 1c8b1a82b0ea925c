/*
 * Checks how statements are parsed inside an automation body and on a console line. Body tests
 * wrap their source with inAutomation, take the statements out with automationBody, and compare
 * kinds, payloads and rendered diagnostics. Console tests call Parser::parse with its second
 * argument set to true and look at the loose statements instead. The tables also record which
 * statements survive an error, so they describe recovery as well as grammar.
 */
#include "ParserTestSupport.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using test::automationBody;
using test::render;

ParseResult inAutomation(const std::string& body) { return Parser::parse("automation \"T\" {\n" + body + "\n}\n"); }

TEST(ParserStatements, FormsAndTheirMessages) {
    // kinds lists the statements kept in the body, in order, even when diagnostics is not empty.
    struct Case { const char* body; std::vector<StmtKind::Kind> kinds; const char* diagnostics; };
    using K = StmtKind::Kind;
    // A broken statement is dropped or kept depending on what could still be read. "let = 1" has
    // no name and leaves nothing, while "var beat = 1" is reported for its reserved name and still
    // gives a declaration. Junk after a complete statement costs just the rest of the line, so "x
    // = 1 y = 2" keeps the first assignment. An unknown curve name such as wobble passes here
    // without a message.
    const Case cases[] = {
        {"while x < 3 { }", {}, "2:13 E-UNBOUNDED A 'while' loop needs an iteration bound: while condition limit 64 { \u2026 }."},
        {"while x < 3 limit 64 { }", {K::whileLoop}, ""},
        {"every 1beat { }", {}, "2:13 E-SYNTAX Expected 'for' and a total length, e.g. every 1beat for 8beats { \u2026 }."},
        {"every 1beat for 8beats { }", {K::every}, ""},
        {"x = 1 y = 2", {K::assign}, "2:7 E-SYNTAX Expected end of line, found 'y'."},
        {"x = 1; y = 2", {K::assign, K::assign}, ""},
        {"at bar 1 { x = 1 }", {K::at}, ""},
        {"if a { }\n\nelse { }", {K::ifElse}, ""},
        {"else { }", {}, "2:1 E-SYNTAX 'else' without a matching 'if'."},
        {"let x: foo = 1", {}, "2:8 E-SYNTAX Expected a type: number, duration, gain, frequency, bool, string or deck."},
        {"let x: gain = -6dB", {K::declare}, ""},
        {"let = 1", {}, "2:5 E-SYNTAX Expected a name after 'let'."},
        {"var beat = 1", {K::declare}, "2:5 E-SYNTAX 'beat' is a reserved word and cannot name a variable."},
        {"let x", {}, "2:6 E-SYNTAX Expected '=' after the name (a declaration needs an initial value), found end of line."},
        {"for i in 1...4 { }", {K::forRange}, ""},
        {"for i in 0..<4 { }", {K::forRange}, ""},
        {"for x in [1, 2] { }", {K::forIn}, ""},
        {"for 1 in x { }", {}, "2:5 E-SYNTAX Expected a loop variable name after 'for'."},
        {"for i of x { }", {}, "2:7 E-SYNTAX Expected 'in' after the loop variable."},
        {"for bar in x { }", {K::forIn}, "2:5 E-SYNTAX 'bar' is a reserved word and cannot name a variable."},
        {"over 4beats curve { }", {K::over}, "2:19 E-SYNTAX Expected a curve name: linear, easeIn, easeOut, smooth, exp."},
        {"over 4beats curve wobble { }", {K::over}, ""},
        {"over 4beats\n{ }", {K::over}, ""},
        {"repeat 4 { stop }", {K::repeatLoop}, ""},
        {"repeat 4", {}, "2:9 E-SYNTAX Expected '{' after the repeat count, found end of line."},
        {"if x\n", {}, "2:5 E-SYNTAX Expected '{' after the condition, found end of line."},
        {"wait 1beat", {K::wait}, ""},
        {"wait until bar 9", {K::wait}, ""},
        {"wait nextBar", {K::wait}, ""},
        {"wait", {}, "2:5 E-SYNTAX Expected a value, found end of line."},
        {"on trigger(3) once { }", {K::on}, ""},
        {"on deck.A.trackEnd { }", {K::on}, ""},
        {"on trigger(3 { }", {K::on}, "2:14 E-SYNTAX Expected ')' after the event argument, found '{'."},
        {"return", {K::returnValue}, ""},
        {"return 1 + 2", {K::returnValue}, ""},
        {"break\ncontinue\nstop", {K::breakLoop, K::continueLoop, K::stop}, ""},
        {"stop now", {K::stop}, "2:6 E-SYNTAX Expected end of line, found 'now'."},
        {"automation \"X\" { }", {}, "2:1 E-SYNTAX 'automation' can only appear at the top level of a script."},
        {"fn f() { }", {}, "2:1 E-SYNTAX 'fn' can only appear at the top level of a script."},
        {"deck.A.volume -3dB", {}, "2:15 E-SYNTAX Expected '=', '->' or '(' after 'deck.A.volume', found '-'."},
        {"deck.A.volume -> -3dB", {K::ramp}, ""},
        {"deck.A.play()", {K::call}, ""},
        {"print(1, \"a\")", {K::call}, ""},
        {"1 + 2", {}, "2:1 E-SYNTAX Expected a statement, found '1'."},
        {"max(1, 2)", {K::call}, ""},
    };
    for (const auto& c : cases) {
        auto r = inAutomation(c.body);
        EXPECT_EQ(render(r.diagnostics), c.diagnostics) << c.body;
        std::vector<StmtKind::Kind> kinds;
        // If the automation itself was lost, automationBody returns an empty list, so the
        // comparison below fails for cases that expect statements.
        for (const auto& s : automationBody(r)) kinds.push_back(s.kind.kind());
        EXPECT_EQ(kinds, c.kinds) << c.body;
    }
}

TEST(ParserStatements, PayloadsAreRecordedAsWritten) {
    // One statement per line, so statement i of the body is on source line i + 2.
    auto body = automationBody(inAutomation(
        "if a { } else if b { } else { }\n"
        "wait until bar 9\n"
        "wait nextBar\n"
        "wait until nextBar\n"
        "on trigger(3) once { }\n"
        "for i in 1...4 { }\n"
        "for i in 0..<4 { }\n"
        "over 4beats curve easeIn { x -> 1 }\n"
        "if c { return } \n"
        "let x: [gain] = [-6dB]\n"));
    ASSERT_EQ(body.size(), 10u);

    const auto* chain = body[0].as<StmtKind::IfElse>();
    // An else-if has no form of its own: it is stored as an else body holding a single nested if.
    // The tests run left to right, so the pointer and the optional are checked before they are
    // used.
    ASSERT_TRUE(chain && chain->elseBody && chain->elseBody->size() == 1u);
    const auto* nested = chain->elseBody->front().as<StmtKind::IfElse>();
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->elseBody.has_value());
    EXPECT_EQ(render(nested->condition), "b");

    // get_if gives null when the variant holds another alternative, so the assertions after it
    // check the form before the payload is read.
    const auto* untilBar = std::get_if<WaitSpec::Until>(&body[1].as<StmtKind::Wait>()->spec.value);
    ASSERT_TRUE(untilBar);
    const auto* bar = std::get_if<Anchor::Bar>(&untilBar->anchor.value);
    ASSERT_TRUE(bar);
    EXPECT_EQ(render(bar->bar), "9");
    // "wait nextBar" is a wait form of its own, while "wait until nextBar" is an Until whose
    // anchor is the next bar; the two must not be merged.
    EXPECT_TRUE(std::holds_alternative<WaitSpec::NextBar>(body[2].as<StmtKind::Wait>()->spec.value));
    const auto* untilNext = std::get_if<WaitSpec::Until>(&body[3].as<StmtKind::Wait>()->spec.value);
    ASSERT_TRUE(untilNext);
    EXPECT_TRUE(std::holds_alternative<Anchor::NextBar>(untilNext->anchor.value));

    const auto* on = body[4].as<StmtKind::On>();
    ASSERT_TRUE(on);
    EXPECT_EQ(on->event.path.text(), "trigger");
    ASSERT_TRUE(on->event.argument);
    EXPECT_EQ(render(*on->event.argument), "3");
    EXPECT_TRUE(on->once);

    // The three-dot range includes its upper end and ..< leaves it out; this flag is what tells
    // the two apart in the tree.
    EXPECT_TRUE(body[5].as<StmtKind::ForRange>()->inclusive);
    EXPECT_FALSE(body[6].as<StmtKind::ForRange>()->inclusive);
    const auto* over = body[7].as<StmtKind::Over>();
    EXPECT_EQ(over->curve, "easeIn");
    EXPECT_EQ(over->body.at(0).kind.kind(), StmtKind::Kind::ramp);
    const auto* ret = body[8].as<StmtKind::IfElse>()->thenBody.at(0).as<StmtKind::ReturnValue>();
    ASSERT_TRUE(ret);
    // The brace right after return ends the statement, so it has no value and no expression is
    // demanded.
    EXPECT_FALSE(ret->value);
    const auto* declare = body[9].as<StmtKind::Declare>();
    // The brackets in the annotation wrap the element type, so [gain] becomes an array of gain.
    EXPECT_EQ(declare->type, ScriptType::array(ScriptType::gain()));
    EXPECT_FALSE(declare->isMutable);
    EXPECT_EQ(body[9].location, (SourceLocation{11, 1}));
}

TEST(ParserStatements, ConsoleRules) {
    // text is the rendered expression for "print", the callee for "call", the target for "assign"
    // and the name for "declare".
    struct Case { const char* line; const char* kind; const char* text; const char* diagnostics; };
    // kind: "print" for a printed expression, otherwise the statement form.
    const Case cases[] = {
        {"1 + 2", "print", "(+ 1 2)", ""},
        {"deck.A.volume", "print", "deck.A.volume", ""},
        {"max(2, 3)", "print", "max(2, 3)", ""},
        {"deck.A.play() + 1", "print", "(+ deck.A.play() 1)", ""},
        {"true", "print", "true", ""},
        {"x < 2", "print", "(< x 2)", ""},
        {"deck.A.play()", "call", "deck.A.play", ""},
        {"print(x)", "call", "print", ""},
        {"deck.A.volume = -3dB", "assign", "deck.A.volume", ""},
        {"mixer.crossfader -> 1", "ramp", "mixer.crossfader", ""},
        {"let x = 2", "declare", "x", ""},
        {"var y = 2", "declare", "y", ""},
        {"wait 1beat", "wait", "", ""},
        // Anything after a call makes the line one printed expression; the rest is refused.
        {"deck.A.play() )", "print", "deck.A.play()", "1:15 E-SYNTAX Expected end of line, found ')'."},
        {"}", "none", "", "1:1 E-SYNTAX Expected a value, found '}'."},
    };
    for (const auto& c : cases) {
        // Adds the console line to failure messages that carry no text of their own, such as those
        // for the callee checks.
        SCOPED_TRACE(c.line);
        auto r = Parser::parse(c.line, true);
        EXPECT_EQ(render(r.diagnostics), c.diagnostics) << c.line;
        // On the console even a let becomes a loose statement, whereas at the top level of a
        // script it goes to the constants.
        EXPECT_TRUE(r.file.automations.empty() && r.file.constants.empty());
        if (std::string(c.kind) == "none") {
            EXPECT_TRUE(r.file.loose.empty()) << c.line;
            // With no statement there is nothing to index, so the checks below are skipped.
            continue;
        }
        ASSERT_EQ(r.file.loose.size(), 1u) << c.line;
        const Stmt& s = r.file.loose[0];
        const std::string kind = c.kind;
        if (kind == "print") {
            const auto* call = s.as<StmtKind::Call>();
            ASSERT_TRUE(call) << c.line;
            // A bare expression is wrapped in a call to print that the source does not contain.
            // Its callee is placed at 1:1, the start of the line, and the expression is its one
            // argument.
            EXPECT_EQ(call->callee.text(), "print");
            EXPECT_EQ(call->callee.location, (SourceLocation{1, 1}));
            ASSERT_EQ(call->arguments.size(), 1u);
            EXPECT_EQ(render(call->arguments[0]), c.text) << c.line;
        } else if (kind == "call") {
            ASSERT_TRUE(s.as<StmtKind::Call>()) << c.line;
            EXPECT_EQ(s.as<StmtKind::Call>()->callee.text(), c.text);
        } else if (kind == "assign") {
            ASSERT_TRUE(s.as<StmtKind::Assign>()) << c.line;
            EXPECT_EQ(s.as<StmtKind::Assign>()->target.text(), c.text);
        } else if (kind == "ramp") {
            ASSERT_TRUE(s.as<StmtKind::Ramp>()) << c.line;
        } else if (kind == "declare") {
            ASSERT_TRUE(s.as<StmtKind::Declare>()) << c.line;
            EXPECT_EQ(s.as<StmtKind::Declare>()->name, c.text);
        } else if (kind == "wait") {
            ASSERT_TRUE(s.as<StmtKind::Wait>()) << c.line;
        }
    }
    // Blocks never follow the console rules: a bare expression inside one is refused.
    auto block = Parser::parse("repeat 2 { 1 + 2 }", true);
    EXPECT_EQ(render(block.diagnostics), "1:12 E-SYNTAX Expected a statement, found '1'.");
}

}  // namespace
}  // namespace kova
