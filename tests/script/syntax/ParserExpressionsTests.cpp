/*
 * Feeds short expressions to the parser in console mode and compares the resulting trees,
 * locations and diagnostics with expected values. Sources go through parseValue, which makes them
 * the right side of an assignment, or straight to Parser::parse where nodes or several statements
 * are inspected. Trees are compared as the prefix text built by render, so an expected string
 * shows the grouping directly.
 */
#include "ParserTestSupport.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using test::render;

// Parses "x = <expression>" in the console and returns the assigned expression's text.
std::string parseValue(const std::string& expression, std::string* diagnostics = nullptr) {
    // The prefix is four characters long, so a token at column n of the expression is reported at
    // column n + 4: for the source "*" the message says 1:5.
    auto r = Parser::parse("x = " + expression, true);
    if (diagnostics) *diagnostics = render(r.diagnostics);
    if (r.file.loose.size() != 1) return "<none>";
    const auto* assign = r.file.loose[0].as<StmtKind::Assign>();
    return assign ? render(assign->value) : "<not an assignment>";
}

// The nesting of the text shows the binding order. Comparison binds tighter than equality, so a ==
// b < c gives (== a (< b c)), and a prefix operator binds tighter than both, so not a == b negates
// a alone. Literals appear as parsed values, which is why 50% is expected as 0.5.
TEST(ParserExpressions, PrecedenceAndAssociativity) {
    struct Case { const char* source; const char* tree; };
    const Case cases[] = {
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"a or b and c", "(|| a (&& b c))"},
        {"a or not b", "(|| a (! b))"},
        {"a || b && c", "(|| a (&& b c))"},
        {"a == b < c", "(== a (< b c))"},
        {"a < b < c", "(< (< a b) c)"},
        {"a != b >= c", "(!= a (>= b c))"},
        {"a <= b + c % d", "(<= a (+ b (% c d)))"},
        {"10 / 2 / 5", "(/ (/ 10 2) 5)"},
        {"not x", "(! x)"},
        {"!x", "(! x)"},
        {"-3dB", "(- 3dB)"},
        {"- -x", "(- (- x))"},
        {"+x", "(+ x)"},
        {"-a * b", "(* (- a) b)"},
        {"not a == b", "(== (! a) b)"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {"(((x)))", "x"},
        {"deck.A.volume", "deck.A.volume"},
        {"deck.A.play()", "deck.A.play()"},
        {"max(1, 2,)", "max(1, 2)"},
        {"max(\n1,\n2\n)", "max(1, 2)"},
        {"[1, 2,]", "[1, 2]"},
        {"[\n1,\n2,\n]", "[1, 2]"},
        {"[]", "[]"},
        {"a[1][2]", "(index (index a 1) 2)"},
        {"m[i + 1]", "(index m (+ i 1))"},
        {"true and false", "(&& true false)"},
        {"\"hi\" + 50%", "(+ \"hi\" 0.5)"},
        {"4 beats * 2", "(* 4beats 2)"},
    };
    for (const auto& c : cases) {
        std::string diagnostics;
        // This call also fills diagnostics, so it has to come before the check of that string.
        EXPECT_EQ(parseValue(c.source, &diagnostics), c.tree) << c.source;
        EXPECT_EQ(diagnostics, "") << c.source;
    }
}

// Both spellings are two characters long, so z starts at column 10 in both sources and the files
// can be equal in their locations too.
TEST(ParserExpressions, KeywordOperatorsGiveTheSymbolTrees) {
    auto a = Parser::parse("x = y or z", true).file;
    auto b = Parser::parse("x = y || z", true).file;
    EXPECT_EQ(a, b);
}

TEST(ParserExpressions, NodesCarryTheirLocations) {
    auto r = Parser::parse("x = (1 + 2) * 3", true);
    const auto& value = r.file.loose.at(0).as<StmtKind::Assign>()->value;
    // A binary node is located at its operator, not at its first operand: the star is at column
    // 13, the plus inside the parentheses at column 8.
    EXPECT_EQ(value.location(), (SourceLocation{1, 13}));
    EXPECT_EQ(value.as<Expr::Binary>()->left->location(), (SourceLocation{1, 8}));
    // The value is copied because the parse result is a temporary that dies at the end of the
    // statement; a reference into it would dangle.
    auto path = Parser::parse("x = deck.A.volume", true).file.loose.at(0).as<StmtKind::Assign>()->value;
    EXPECT_EQ(path.as<Expr::Path>()->path.length, 13);
    EXPECT_EQ(path.location(), (SourceLocation{1, 5}));
    auto array = Parser::parse("x = [1][0]", true).file.loose.at(0).as<StmtKind::Assign>()->value;
    // An index node is located at its opening bracket, here column 8, while the array it is
    // applied to keeps column 5.
    EXPECT_EQ(array.location(), (SourceLocation{1, 8}));
    EXPECT_EQ(array.as<Expr::Index>()->base->location(), (SourceLocation{1, 5}));
}

TEST(ParserExpressions, ErrorsAreReportedAtTheOffendingToken) {
    struct Case { const char* source; const char* diagnostics; };
    // Messages are expected in the order they were reported, not by position, so 1:8 can precede
    // 1:6.
    const Case cases[] = {
        {"a[1\n", "1:8 E-SYNTAX Expected ']' to close the index, found end of line."},
        {"1 +\n", "1:8 E-SYNTAX Expected a value, found end of line."},
        {"(1", "1:7 E-SYNTAX Expected ')' to close the parenthesis, found end of script."},
        {"[1 2]", "1:8 E-SYNTAX Expected ']' to close the array, found '2'."},
        {"f(1 2)", "1:9 E-SYNTAX Expected ')' to close the argument list, found '2'."},
        {"*", "1:5 E-SYNTAX Expected a value, found '*'."},
        {"\"s\" +", "1:10 E-SYNTAX Expected a value, found end of script."},
        // The path is still returned, so the statement then stops at the stray ".".
        {"a. 1", "1:8 E-SYNTAX A path segment cannot start with a digit. | 1:6 E-SYNTAX Expected end of line, found '.'."},
        {"x..5", "1:7 E-SYNTAX A path segment cannot start with a digit. | 1:6 E-SYNTAX Expected end of line, found '.'."},
        {"f()(1)", "1:8 E-SYNTAX Expected end of line, found '('."},
        {"3 4dB", "1:7 E-SYNTAX Expected end of line, found '4dB'."},
        {"1 2.5", "1:7 E-SYNTAX Expected end of line, found '2.5'."},
    };
    for (const auto& c : cases) {
        std::string diagnostics;
        (void)parseValue(c.source, &diagnostics);
        EXPECT_EQ(diagnostics, c.diagnostics) << c.source;
    }
    // deck.1.volume reads as the path deck followed by the number 0.1.
    std::string diagnostics;
    (void)parseValue("deck.1.volume", &diagnostics);
    // The path ends at column 8, so the number starts with the dot in column 9, and the message
    // shows its value, 0.1, instead of the source text.
    EXPECT_EQ(diagnostics, "1:9 E-SYNTAX Expected end of line, found '0.1'.");
}

TEST(ParserExpressions, NestingIsBoundedAtTwentyLevels) {
    // Repeats open and close n times around inner; an empty close serves prefix operators.
    auto wrap = [](int n, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    const std::string limit = "E-LIMIT Expression nested more than 20 levels deep.";
    struct Case { std::string expression; bool accepted; };
    // The innermost value counts as a level: 19 wrappers plus x make 20 and pass, 20 wrappers make
    // 21 and fail. A subscript costs a level as well, so a[ with 19 minus signs and the 1 comes to
    // 21.
    const Case cases[] = {
        {wrap(19, "(", "x", ")"), true},
        {wrap(20, "(", "x", ")"), false},
        {wrap(19, "-", "x", ""), true},
        {wrap(20, "-", "x", ""), false},
        {wrap(19, "[", "1", "]"), true},
        {wrap(20, "[", "1", "]"), false},
        {wrap(19, "f(", "1", ")"), true},
        {wrap(20, "f(", "1", ")"), false},
        {"a" + wrap(19, "[", "0", "]"), true},
        {"a[" + wrap(19, "-", "1", "") + "]", false},
    };
    for (const auto& c : cases) {
        std::string diagnostics;
        std::string tree = parseValue(c.expression, &diagnostics);
        if (c.accepted) {
            EXPECT_EQ(diagnostics, "") << c.expression;
        } else {
            // A search is used because the full text also holds the position and possibly further
            // messages.
            EXPECT_NE(diagnostics.find(limit), std::string::npos) << c.expression << ": " << diagnostics;
            EXPECT_EQ(tree, "<none>") << c.expression;
        }
    }
}

// Lists are gathered on shared stacks: one that fails half-way, nested or not, must leave
// nothing behind for the lists and blocks that follow it.
TEST(ParserExpressions, ListsAfterAFailedListHoldOnlyTheirOwnEntries) {
    // The first line fails inside a nested list with entries already gathered, and the fourth
    // fails inside a call's arguments at the brace. Both statements are dropped, which leaves the
    // if block and print(9).
    auto r = Parser::parse("print([1, [2, +], 3], f(4, )\nif true {\nprint([5, 6], g(7, [8, ]))\nprint(f(1,\n}\nprint(9)\n",
                           true);
    ASSERT_EQ(r.file.loose.size(), 2u) << render(r.diagnostics);
    const auto* block = r.file.loose[0].as<StmtKind::IfElse>();
    ASSERT_NE(block, nullptr);
    // The one statement left is the valid print; the brace that stopped the failed one still
    // closes the block.
    ASSERT_EQ(block->thenBody.size(), 1u);
    const auto* call = block->thenBody[0].as<StmtKind::Call>();
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->arguments.size(), 2u);
    // A leftover from the failed lists would show up here as an additional entry, such as the 1 or
    // 2 gathered on the first line.
    EXPECT_EQ(render(call->arguments[0]), "[5, 6]");
    EXPECT_EQ(render(call->arguments[1]), "g(7, [8])");
    const auto* last = r.file.loose[1].as<StmtKind::Call>();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->arguments.size(), 1u);
    EXPECT_EQ(render(last->arguments[0]), "9");
}

}  // namespace
}  // namespace kova
