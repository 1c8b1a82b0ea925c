/*
 * Exercises the text rules of a script editor on plain strings: line lookup, bracket pairs,
 * diagnostic ranges, folds, breakpoints, completion, typing aids and action lists. Offsets count
 * UTF-16 units from 0, while lines and columns count from 1. The diagnostic, fold and breakpoint
 * tests first build a LineIndex from the text, and foldablePair also takes the bracket pairs that
 * pairsOf derives from the lexer's highlighting. The editing rules only describe a change, which
 * the tests then apply themselves.
 */
#include <gtest/gtest.h>

#include "features/automation/editor/CodeTextRules.h"
#include "script/syntax/Lexer.h"

namespace kova {
namespace {

using namespace CodeText;

// The lexer's highlighting tells bracketPairs which brackets lie in strings or comments. The bytes
// stay in a named local because the view given to the lexer does not own them.
std::vector<BracketPair> pairsOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return bracketPairs(
        text, Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

Diagnostic at(int line, int column, int length) {
    Diagnostic d(DiagnosticSeverity::error, "E-SYNTAX", "bad", SourceLocation{line, column}, 1);
    d.length = length;
    return d;
}

TEST(CodeTextRulesTests, LineIndex) {
    const LineIndex empty(u"");
    EXPECT_EQ(empty.starts(), std::vector<int>{0});
    EXPECT_EQ(empty.lineAt(0), 1);
    EXPECT_EQ(empty.rangeOfLine(1), (TextRange{0, 0}));
    EXPECT_FALSE(empty.rangeOfLine(2));
    EXPECT_FALSE(empty.rangeOfLine(0));

    const LineIndex finalFeed(u"ab\ncd\n");
    EXPECT_EQ(finalFeed.lineCount(), 3);
    EXPECT_EQ(finalFeed.rangeOfLine(2), (TextRange{3, 2}));
    EXPECT_EQ(finalFeed.rangeOfLine(3), (TextRange{6, 0}));
    EXPECT_EQ(finalFeed.lineAt(2), 1);
    EXPECT_EQ(finalFeed.lineAt(3), 2);
    EXPECT_EQ(finalFeed.lineAt(99), 3);

    // Only a line feed ends a line.
    EXPECT_EQ(LineIndex(u"a\rb").lineCount(), 1);
}

// In the first text the ")" at 2 reaches back to the "(" at 0 and discards the "{" at 1 between
// them, so the "}" at 3 finds nothing open and forms no pair.
TEST(CodeTextRulesTests, BracketPairsCutTheStackAndIgnoreStrings) {
    EXPECT_EQ(pairsOf("({)}"), (std::vector<BracketPair>{{0, 2}}));
    EXPECT_EQ(pairsOf("f(\"(\" ) [x]"), (std::vector<BracketPair>{{1, 6}, {8, 10}}));
    EXPECT_EQ(pairsOf("{ // }\n}"), (std::vector<BracketPair>{{0, 7}}));
    EXPECT_TRUE(pairsOf(")(").empty());
}

TEST(CodeTextRulesTests, DiagnosticRanges) {
    struct Case {
        const char16_t* text;
        Diagnostic diagnostic;
        std::optional<TextRange> expected;
    };
    // Columns count visible characters, ranges count units. The emoji fills units 0 and 1 and the
    // accented e units 2 and 3, so column 2 is {2, 2} and column 3 is the x at 4.
    const QString emoji =
        QStringLiteral("\U0001F600e\u0301x = 1");  // emoji (2 units), e + combining mark (2 units)
    const Case cases[] = {
        {u"\nabc", at(1, 1, 0), std::nullopt},    // empty line, nothing to mark
        {u"abcd", at(1, 5, 0), TextRange{3, 1}},  // past the end: the last character
        {u"abcd", at(1, 2, 2), TextRange{1, 2}},
        {u"ab\ncd", at(9, 1, 1), TextRange{3, 1}},  // beyond the last line: the last line
        {u"ab\ncd", at(0, 1, 1), std::nullopt},
        {u"abcd", at(1, 3, 10), TextRange{2, 2}},   // stops at the line's end
        {u"ab\ncd", at(1, 3, 0), TextRange{1, 1}},  // never the line feed
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(diagnosticRange(text, LineIndex(text), c.diagnostic), c.expected) << text.toStdString();
    }
    EXPECT_EQ(diagnosticRange(emoji, LineIndex(emoji), at(1, 3, 1)), (TextRange{4, 1}));
    EXPECT_EQ(diagnosticRange(emoji, LineIndex(emoji), at(1, 2, 1)), (TextRange{2, 2}));
    EXPECT_EQ(columnAt(emoji, LineIndex(emoji), 4), 3);
    EXPECT_EQ(offsetOf(emoji, LineIndex(emoji), 1, 100), emoji.size());
}

TEST(CodeTextRulesTests, FoldablePairs) {
    const QString text = "a {\nb\n}\n{ }\n{ {\n}\n}";
    const LineIndex lines(text);
    const auto pairs = pairsOf(text);
    EXPECT_EQ(foldablePair(text, lines, pairs, 1), (BracketPair{2, 6}));
    EXPECT_FALSE(foldablePair(text, lines, pairs, 4));         // closed on its own line
    EXPECT_EQ(foldablePair(text, lines, pairs, 5)->open, 14);  // the later of two braces
    // A fold hides what lies between the braces: 2 and 6 give start 3 and length 6 - 2 - 1 = 3.
    // Adjacent braces leave nothing to hide.
    EXPECT_EQ(foldOf({2, 6}), (TextRange{3, 3}));
    EXPECT_FALSE(foldOf({2, 3}));
}

TEST(CodeTextRulesTests, FoldsFollowEdits) {
    // "x {\nb\n}" with the fold inside the braces: location 3, length 3.
    const std::vector<TextRange> folds{{3, 3}};
    struct Case {
        Edit edit;
        std::vector<TextRange> expected;
    };
    // An Edit lists start, removed length, removed text and inserted text. Two units inserted
    // before the fold move it from 3 to 5 and keep its length.
    const Case cases[] = {
        {{0, 0, "", "zz"}, {{5, 3}}},  // before the brace
        {{2, 0, "", "z"}, {{4, 3}}},   // right before the brace
        {{3, 0, "", "z"}, {}},         // at the fold's start
        {{7, 0, "", "z"}, {{3, 3}}},   // after the closing brace
        {{6, 0, "", "z"}, {}},         // at the fold's end (right before the "}")
    };
    for (const Case& c : cases) EXPECT_EQ(foldsAfterEdit(folds, c.edit), c.expected) << c.edit.start;
    // A fold survives only if a current pair yields exactly its range: {2, 6} gives {3, 3}, but
    // {2, 7} would give {3, 4}.
    EXPECT_EQ(survivingFolds(folds, {{2, 6}}), folds);
    EXPECT_TRUE(survivingFolds(folds, {{2, 7}}).empty());
}

TEST(CodeTextRulesTests, BreakpointsFollowEdits) {
    QString text;
    for (int line = 1; line <= 10; ++line) text += QStringLiteral("line%1\n").arg(line);
    const LineIndex lines(text);
    const int line6 = lines.starts()[5];
    const int line7 = lines.starts()[6];
    const int line8 = lines.starts()[7];

    EXPECT_EQ(breakpointsAfterEdit({5, 9}, lines, {line7, 0, "", "a\nb\n"}), (std::set<int>{5, 11}));
    const Edit deleteSixSeven{line6, line8 - line6, text.mid(line6, line8 - line6), ""};
    EXPECT_EQ(breakpointsAfterEdit({5, 7, 9}, lines, deleteSixSeven), (std::set<int>{5, 7}));
    EXPECT_EQ(breakpointsAfterEdit({5, 8, 9}, lines, deleteSixSeven), (std::set<int>{5, 7}));
    // Typing within a line moves nothing.
    EXPECT_EQ(breakpointsAfterEdit({5, 9}, lines, {line6, 0, "", "x"}), (std::set<int>{5, 9}));
}

TEST(CodeTextRulesTests, PathAtTheCaret) {
    struct Case {
        const char* text;
        int offset;
        std::optional<QString> expected;
    };
    // The path extends to both sides of the caret, so offset 6, inside "deck", still gives
    // deck.B.eq. A trailing dot is cut off, and an offset past the end gives nothing.
    const Case cases[] = {
        {"x = deck.A.volume", 17, QString("deck.A.volume")},
        {"x = 3", 5, std::nullopt},
        {"x = .", 5, std::nullopt},
        {"deck.A.", 7, QString("deck.A")},
        {"a + deck.B.eq", 6, QString("deck.B.eq")},
        {"", 0, std::nullopt},
        {"abc", 9, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pathAt(QString(c.text), c.offset), c.expected) << c.text;
}

TEST(CodeTextRulesTests, CompletionPrefixWindowAndAcceptance) {
    const QString text = "x = deck.";
    EXPECT_EQ(prefixStart(text, 9), 4);
    EXPECT_TRUE(prefixOpens(u"deck.", false));
    EXPECT_FALSE(prefixOpens(u"", false));
    EXPECT_TRUE(prefixOpens(u"", true));
    EXPECT_FALSE(prefixOpens(u"3.", true));
    EXPECT_FALSE(prefixOpens(u".", true));

    // The prefix ends at 4 + 5 = 9. The caret may stand up to 64 units beyond that, but not before
    // the start at 4.
    const TextRange prefix{4, 5};
    EXPECT_TRUE(caretKeepsCompletion(prefix, 9 + 64));
    EXPECT_FALSE(caretKeepsCompletion(prefix, 9 + 65));
    EXPECT_TRUE(caretKeepsCompletion(prefix, 4));
    EXPECT_FALSE(caretKeepsCompletion(prefix, 3));

    // Parameter names are not inserted. The number is 1 for the call that takes arguments and 0
    // for the empty call and the plain path.
    EXPECT_EQ(acceptance("fade(deck, to, beats)"), (Acceptance{"fade()", 1}));
    EXPECT_EQ(acceptance("stopAll()"), (Acceptance{"stopAll()", 0}));
    EXPECT_EQ(acceptance("deck.A.volume"), (Acceptance{"deck.A.volume", 0}));

    EXPECT_EQ(declaredNames("let a = 1\nvar b = 2\nfor c in 1...3 {}\nfn d() {}\nlet a = 3"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(CodeTextRulesTests, TypingAids) {
    struct Case {
        const char* text;
        int caret;
        char16_t typed;
        const char* after;
        int caretAfter;
    };
    const Case cases[] = {
        {"x", 0, u'(', "(x", 1},         // before a letter: only the opener
        {"a b", 1, u'(', "a() b", 2},    // before a space: the pair
        {"", 0, u'(', "()", 1},          // at the end
        {"ab", 2, u'"', "ab\"", 3},      // a quote after a word stays single
        {"a 1", 3, u'"', "a 1\"", 4},    // and after a digit
        {"( )", 1, u'"', "(\"\" )", 2},  // after "(" before a space: paired
        {"f()", 2, u')', "f()", 3},      // typing over
        {"      ", 6, u'}', "  }", 3},   // dedent 6 → 2
        {"   ", 3, u'}', "}", 1},        // dedent 3 → 0
        {"  x ", 4, u'}', "  x }", 5},   // after text: as typed
    };
    for (const Case& c : cases) {
        QString text(c.text);
        // The range refers to the old text and the caret to the new one. For "a b" with "(" typed
        // at 1, the text becomes "a() b" and the caret 2, between the parentheses.
        const Replacement r = typeCharacter(text, c.caret, QChar(c.typed));
        text.replace(r.range.location, r.range.length, r.text);
        EXPECT_EQ(text, QString(c.after)) << c.text << " + " << char(c.typed);
        EXPECT_EQ(r.caret, c.caretAfter) << c.text;
    }
}

TEST(CodeTextRulesTests, ReturnTabShiftAndBackspace) {
    auto applied = [](QString text, const Replacement& r) {
        return text.replace(r.range.location, r.range.length, r.text);
    };
    const QString braces = "    if x {}";
    // The caret sits between the braces, so two line breaks go in and the closer gets a line of
    // its own. The new caret is 10 + 1 for the feed + 8 for the indent = 19.
    const Replacement between = newline(braces, 10, 10);
    EXPECT_EQ(applied(braces, between), "    if x {\n        \n    }");
    EXPECT_EQ(between.caret, 19);
    EXPECT_EQ(applied("  a {b", newline(u"  a {b", 5, 5)), "  a {\n      b");
    EXPECT_EQ(applied("   ", newline(u"   ", 3, 3)), "   \n   ");

    // Tab fills up to the next multiple of four, so column 1 needs 3 spaces and column 4 a full 4.
    for (const auto& [column, spaces] : std::vector<std::pair<int, int>>{{0, 4}, {1, 3}, {3, 1}, {4, 4}}) {
        const QString line(8, u'x');
        EXPECT_EQ(tab(line, column, column).text.size(), spaces) << column;
    }

    // A line gives up at most the spaces it has: the first loses 2, the second 4 of its 6. Blank
    // lines gain no indent, and a shift that changes nothing returns no replacement.
    EXPECT_EQ(applied("  a\n      b", *shiftLines(u"  a\n      b", 0, 8, -4)), "a\n  b");
    EXPECT_EQ(applied("a\n\nb\n", *shiftLines(u"a\n\nb\n", 0, 4, 4)), "    a\n\n    b\n");
    EXPECT_FALSE(shiftLines(u"a", 0, 0, -4));

    EXPECT_EQ(deletePair(u"()", 1), (Replacement{{0, 2}, "", 0}));
    EXPECT_EQ(deletePair(u"\"\"", 1), (Replacement{{0, 2}, "", 0}));
    EXPECT_FALSE(deletePair(u"(x", 1));
    EXPECT_FALSE(deletePair(u"()", 0));
}

TEST(CodeTextRulesTests, ActionTexts) {
    using K = Action::Kind;
    struct Case {
        const char* text;
        std::vector<Action> expected;
    };
    // Numbers that do not parse are skipped and later ones move up, so "x:7" puts 7 in the first
    // place, and missing ones become 1. A fold without a valid number is dropped instead of
    // defaulting to 1. Names are case-sensitive, and only the first "=" splits a type action.
    const Case cases[] = {
        {"caret=3:5;type=(x", {{K::caret, 3, 5, {}}, {K::type, 1, 1, "(x"}}},
        {"caret", {{K::caret, 1, 1, {}}}},
        {"caret=", {{K::caret, 1, 1, {}}}},
        {"caret=x:7", {{K::caret, 7, 1, {}}}},
        {"type=a=b", {{K::type, 1, 1, "a=b"}}},
        {";;return;;", {{K::newline, 1, 1, {}}}},
        {"Complete;complete=now", {{K::complete, 1, 1, {}}}},
        {"fold=2;fold=2;fold=x", {{K::fold, 2, 1, {}}, {K::fold, 2, 1, {}}}},
        {"=caret", {{K::caret, 1, 1, {}}}},
        {"caret=+3:+-4;fold=+-2;fold=+5", {{K::caret, 3, 1, {}}, {K::fold, 5, 1, {}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseActions(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kova
