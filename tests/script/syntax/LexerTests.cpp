/*
 * Runs the lexer on short sources and compares everything it hands out: tokens, diagnostics,
 * positions, comment ranges and highlight spans. Tokens and diagnostic codes are first turned into
 * compact strings, so that a table row can state a whole result. tokenize() has to run before
 * diagnostics() and comments() are read, while unitValue() and highlight() need no lexer object.
 * Bad input is expected to give diagnostics together with a usable token list that still ends in
 * eof.
 */
#include "script/syntax/Lexer.h"
#include "script/values/FormatNumber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace {

// A compact text of a token list: "id:x nl num:1 sym:/ lit:4beats str:a eof".
std::string render(const TokenList& tokens) {
    // The separator goes in front of each token but the first, so the text has no trailing space
    // and can be compared as a whole.
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind.tag) {
            case TokenKind::Tag::identifier: out += "id:" + t.kind.text(); break;
            case TokenKind::Tag::number: out += "num:" + formatNumber(t.kind.number(), 6); break;
            case TokenKind::Tag::literal: out += "lit:" + t.kind.value().description(); break;
            case TokenKind::Tag::string: out += "str:" + t.kind.text(); break;
            case TokenKind::Tag::symbol: out += "sym:" + t.kind.text(); break;
            case TokenKind::Tag::newline: out += "nl"; break;
            case TokenKind::Tag::eof: out += "eof"; break;
        }
    }
    return out;
}

// Codes in the order they were reported, separated by spaces; an empty result means there were no
// diagnostics.
std::string codes(const std::vector<Diagnostic>& diagnostics) {
    std::string out;
    for (const auto& d : diagnostics) out += (out.empty() ? "" : " ") + d.code;
    return out;
}

TEST(Lexer, TokenKindsForTheEdgeCases) {
    // The source with the expected results of render() and codes(). An empty last field demands
    // that nothing is reported.
    struct Case { const char* source; const char* tokens; const char* diagnostics; };
    // A number and a following unit become one literal across spaces, tabs or a one-line comment,
    // but not across a line break, even one inside a block comment. In "2 s" the gap keeps s an
    // identifier. A fraction merges only with whole numbers, a divisor other than 0 and at most
    // one space before the unit: "3/4 bars" is 0.75 * 4 = 3 beats, while two spaces leave 1, / and
    // 4 beats. The % is a unit when no operand follows, as in "50%)", and an operator in "10%3".
    const Case cases[] = {
        {"", "eof", ""},
        {"x;y", "id:x nl id:y eof", ""},
        {";", "nl eof", ""},
        {"4beats", "lit:4beats eof", ""},
        {"4 beats", "lit:4beats eof", ""},
        {"4\tbeats", "lit:4beats eof", ""},
        {"4\nbeats", "num:4 nl id:beats eof", ""},
        {"4 /* c */ beats", "lit:4beats eof", ""},
        {"4 /* c\n */ beats", "num:4 id:beats eof", ""},
        {"2 bars", "lit:8beats eof", ""},
        {"2 s", "num:2 id:s eof", ""},
        {"1/4 beat", "lit:0.25beats eof", ""},
        {"1/4beat", "lit:0.25beats eof", ""},
        {"3/4 bars", "lit:3beats eof", ""},
        {"1/4  beat", "num:1 sym:/ lit:4beats eof", ""},
        {"1/4\tbeat", "num:1 sym:/ lit:4beats eof", ""},
        {"1/0 beat", "num:1 sym:/ lit:0beats eof", ""},
        {"1.5/4 beat", "num:1.5 sym:/ lit:4beats eof", ""},
        {"2.5kHz", "lit:2.5kHz eof", ""},
        {"-6dB", "sym:- lit:6dB eof", ""},
        {"120bpm", "lit:120 eof", ""},
        {"3st", "lit:3 eof", ""},
        {"250ms", "lit:250ms eof", ""},
        {"2min", "lit:120s eof", ""},
        {"3sec", "lit:3s eof", ""},
        {"800Hz", "lit:800Hz eof", ""},
        {"50%", "lit:0.5 eof", ""},
        {"50% ", "lit:0.5 eof", ""},
        {"50%)", "lit:0.5 sym:) eof", ""},
        {"10%3", "num:10 sym:% num:3 eof", ""},
        {"10%(x)", "num:10 sym:% sym:( id:x sym:) eof", ""},
        {"10%x", "num:10 sym:% id:x eof", ""},
        {"1_000", "num:1000 eof", ""},
        {"1__0", "num:1 eof", "E-UNIT"},
        {"1_", "num:1 eof", "E-UNIT"},
        {"4x", "num:4 eof", "E-UNIT"},
        {"1e3", "num:1 eof", "E-UNIT"},
        {"4DB", "num:4 eof", "E-UNIT"},
        {".5", "num:0.5 eof", ""},
        {"5.", "num:5 sym:. eof", ""},
        {"deck.1", "id:deck num:0.1 eof", ""},
        {"deck.A.volume", "id:deck sym:. id:A sym:. id:volume eof", ""},
        {"a..<b", "id:a sym:..< id:b eof", ""},
        {"a...b", "id:a sym:... id:b eof", ""},
        {"a..b", "id:a sym:. sym:. id:b eof", ""},
        {"a->b == c != d <= e >= f && g || !h", "id:a sym:-> id:b sym:== id:c sym:!= id:d sym:<= id:e sym:>= id:f sym:&& id:g sym:|| sym:! id:h eof", ""},
        {"{}()[],:=<>+*", "sym:{ sym:} sym:( sym:) sym:[ sym:] sym:, sym:: sym:= sym:< sym:> sym:+ sym:* eof", ""},
        {"caf\xC3\xA9_2", "id:caf\xC3\xA9_2 eof", ""},
        {"_x1", "id:_x1 eof", ""},
        {"#", "eof", "E-LEX"},
        {"\xE2\x80\xA6", "eof", "E-LEX"},
        {"a // note\nb", "id:a nl id:b eof", ""},
        {"/* open", "eof", "E-LEX"},
        {"\"a\\nb\"", "str:a\nb eof", ""},
        {"\"a\\tb\\\"c\\\\\"", "str:a\tb\"c\\ eof", ""},
        {"\"open\nx", "str:open nl id:x eof", "E-LEX"},
        {"\"a\\\nb\"", "str:a\nb eof", ""},
        {"\"end\\", "str:end eof", "E-LEX"},
        // Line breaks of other systems are line breaks too.
        {"x\r\ny", "id:x nl id:y eof", ""},
        {"x\ry", "id:x nl id:y eof", ""},
        {"4\r\nbeats", "num:4 nl id:beats eof", ""},
        {"\"open\r\nx", "str:open nl id:x eof", "E-LEX"},
        {"\"a\\\r\nb\"", "str:a\nb eof", ""},
        {"x\xE2\x80\xA8y", "id:x id:y eof", ""},
    };
    // After a malformed number such as "1__0" or "4x" the rest of the word is consumed with it,
    // which is why those rows expect a single number and one code, with no stray identifier behind
    // it.
    for (const auto& c : cases) {
        Lexer lexer(c.source);
        auto tokens = lexer.tokenize();
        EXPECT_EQ(render(tokens), c.tokens) << c.source;
        EXPECT_EQ(codes(lexer.diagnostics()), c.diagnostics) << c.source;
    }
}

TEST(Lexer, UnitValues) {
    // Values are converted to the base unit of their kind: kHz to Hz, bars to beats at four each,
    // ms and min to seconds, and a percentage to a fraction.
    EXPECT_EQ(Lexer::unitValue(2, "kHz"), Value::frequency(2000));
    EXPECT_EQ(Lexer::unitValue(2, "bar"), Value::beats(8));
    EXPECT_EQ(Lexer::unitValue(250, "ms"), Value::seconds(0.25));
    EXPECT_EQ(Lexer::unitValue(2, "min"), Value::seconds(120));
    EXPECT_EQ(Lexer::unitValue(50, "%"), Value::number(0.5));
    EXPECT_EQ(Lexer::unitValue(3, "st"), Value::number(3));
    // Unit names are case-sensitive, and an unknown or empty name gives no value instead of a
    // plain number.
    EXPECT_FALSE(Lexer::unitValue(3, "hz"));
    EXPECT_FALSE(Lexer::unitValue(3, ""));
}

TEST(Lexer, PositionsCountCharactersAndRangesCountUtf16) {
    // Line and column start at 1, and length counts characters. lo and hi count UTF-16 units from
    // the start of the source, with hi just past the token.
    struct Expect { int line, column, length; std::size_t lo, hi; };
    // A failed ASSERT returns from the enclosing function, so the lambda must return void, and a
    // wrong token count ends just this one source before `expected` is indexed out of range.
    auto check = [](const char* source, const std::vector<Expect>& expected) {
        Lexer lexer(source);
        auto tokens = lexer.tokenize();
        ASSERT_EQ(tokens.size(), expected.size()) << source;
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            const auto& t = tokens[k];
            const auto& e = expected[k];
            EXPECT_EQ(t.location, (SourceLocation{e.line, e.column})) << source << " #" << k;
            EXPECT_EQ(t.length, e.length) << source << " #" << k;
            EXPECT_EQ(t.utf16Range, (Utf16Range{e.lo, e.hi})) << source << " #" << k;
        }
    };
    // The eof token has no length and sits where the source ends, here at its very start.
    check("", {{1, 1, 0, 0, 0}});
    // An emoji is one character but two UTF-16 units; its string still spans 3 columns.
    check("\"\xF0\x9F\x8E\xB5\" x", {{1, 1, 3, 0, 4}, {1, 5, 1, 5, 6}, {1, 6, 0, 6, 6}});
    // "e" with a combining acute accent is one character of two units.
    check("e\xCC\x81 = 1", {{1, 1, 1, 0, 2}, {1, 3, 1, 3, 4}, {1, 5, 1, 5, 6}, {1, 6, 0, 6, 6}});
    // A family emoji joined by ZWJ is one (rejected) character: the next column is 3.
    {
        // The rejected character gives no token, so tokens[0] is already the y. The joined emoji
        // takes 2 + 1 + 2 = 5 units and the space one more, which puts y at units 6 to 7 although
        // it is just the third column.
        Lexer lexer("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 y");
        auto tokens = lexer.tokenize();
        ASSERT_EQ(lexer.diagnostics().size(), 1u);
        EXPECT_EQ(lexer.diagnostics()[0].message, "Unexpected character '\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9'.");
        EXPECT_EQ(tokens[0].location, (SourceLocation{1, 3}));
        EXPECT_EQ(tokens[0].utf16Range, (Utf16Range{6, 7}));
    }
    // CR LF is one character: one newline token of two units, and lines advance.
    check("a\r\nbc\rd", {{1, 1, 1, 0, 1}, {1, 2, 1, 1, 3}, {2, 1, 2, 3, 5}, {2, 3, 1, 5, 6},
                         {3, 1, 1, 6, 7}, {3, 2, 0, 7, 7}});
    // A merged unit word spans the number, the gap and the word.
    check("x = 4  beats", {{1, 1, 1, 0, 1}, {1, 3, 1, 2, 3}, {1, 5, 8, 4, 12}, {1, 13, 0, 12, 12}});
    // Tokens after a multi-line block comment keep their line.
    check("/*\n\n*/ z", {{3, 4, 1, 7, 8}, {3, 5, 0, 8, 8}});
}

TEST(Lexer, DiagnosticsCarryTheirTextsAndSpans) {
    struct Case { const char* source; const char* message; int line, column, length; const char* code; };
    // One character over the limit of 512. The expected length is 515 because the span includes
    // both quotes. The string is a named variable because its table row keeps a bare pointer into
    // it.
    const std::string longText = "\"" + std::string(513, 'a') + "\"";
    const Case cases[] = {
        {"x #", "Unexpected character '#'.", 1, 3, 1, "E-LEX"},
        {"  \"abc", "Unterminated string.", 1, 3, 4, "E-LEX"},
        {"a /* b", "Unterminated block comment.", 1, 3, 2, "E-LEX"},
        {"y = 4xy", "Unknown unit 'xy'. Units: Hz, kHz, dB, beat(s), bar(s), s, ms, min, bpm, st, %.", 1, 5, 3, "E-UNIT"},
        {longText.c_str(), "String longer than 512 characters.", 1, 1, 515, "E-LIMIT"},
    };
    for (const auto& c : cases) {
        Lexer lexer(c.source);
        (void)lexer.tokenize();
        // One mistake has to give one diagnostic; this also guards the [0] below.
        ASSERT_EQ(lexer.diagnostics().size(), 1u) << c.source;
        const auto& d = lexer.diagnostics()[0];
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.location, (SourceLocation{c.line, c.column})) << c.source;
        EXPECT_EQ(d.length, c.length) << c.source;
        EXPECT_EQ(d.code, c.code) << c.source;
    }
    // Exactly 512 decoded characters pass, escapes counting once.
    Lexer exact("\"" + std::string(510, 'a') + "\\n\\t\"");
    auto tokens = exact.tokenize();
    EXPECT_TRUE(exact.diagnostics().empty());
    // 510 letters and two escapes make 512, although the source holds 514 characters between the
    // quotes.
    EXPECT_EQ(tokens[0].kind.text().size(), 512u);
}

TEST(Lexer, CommentsAreRecordedAsRanges) {
    Lexer lexer("a // one\n/* two */ b");
    (void)lexer.tokenize();
    ASSERT_EQ(lexer.comments().size(), 2u);
    // The first range ends at 8, before the line break, so a line comment does not include its
    // newline. A block comment includes both of its delimiters.
    EXPECT_EQ(lexer.comments()[0], (Utf16Range{2, 8}));
    EXPECT_EQ(lexer.comments()[1], (Utf16Range{9, 18}));
}

TEST(Lexer, InvalidUtf8IsReportedNotFatal) {
    // Neither byte can begin a UTF-8 sequence. Each is reported by itself and skipped, and the 1
    // behind them is still read.
    Lexer lexer("x = \xFF\xFE 1");
    auto tokens = lexer.tokenize();
    EXPECT_EQ(render(tokens), "id:x sym:= num:1 eof");
    EXPECT_EQ(codes(lexer.diagnostics()), "E-LEX E-LEX");
}

TEST(Highlight, ClassifiesTokensAndComments) {
    // Spans are half-open ranges with a class, listed in source order.
    struct Case { const char* text; std::vector<HighlightSpan> spans; };
    using C = TokenClass;
    // A number and its unit share one span, even when the unit is unknown, as in "4xy". An
    // unterminated string is coloured up to the line break. Newlines and rejected characters such
    // as # get no span, so the spans may leave gaps. Comments are merged in by position, and names
    // such as deck and fx are told apart from other identifiers.
    const Case cases[] = {
        {"", {}},
        {"true and nextBeat", {{{0, 4}, C::keyword}, {{5, 8}, C::keyword}, {{9, 17}, C::keyword}}},
        {"print A deck", {{{0, 5}, C::identifier}, {{6, 7}, C::identifier}, {{8, 12}, C::root}}},
        {"x = 4 beats // go", {{{0, 1}, C::identifier}, {{2, 3}, C::symbol}, {{4, 11}, C::number}, {{12, 17}, C::comment}}},
        {"\"open\nx", {{{0, 5}, C::string}, {{6, 7}, C::identifier}}},
        {"4xy", {{{0, 3}, C::number}}},
        {"a # b", {{{0, 1}, C::identifier}, {{4, 5}, C::identifier}}},
        {"/* c */ fx", {{{0, 7}, C::comment}, {{8, 10}, C::root}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Lexer::highlight(c.text), c.spans) << c.text;
}

}  // namespace
}  // namespace kova
