/*
 * Checks MarkdownParser by comparing what it returns for short texts with expected blocks, inline
 * spans, ids and line ranges. Block tests parse a whole document and walk its nodes; inline tests
 * compare complete span vectors with ==, the expected side being put together by small builder
 * functions. When such a comparison fails, gtest prints the spans through PrintTo. The last test
 * has no fixed expectations: it feeds random strings to both the parser and the forward-scanning
 * reference and requires equal results.
 */
#include "MarkdownReference.h"
#include "docs/MarkdownParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

using namespace kova;

namespace {

using K = MDBlock::Kind;

// Expected spans are built by hand, without the parser, so T("*not*") stands for literal stars
// that must survive as text.
MDInline T(std::string s) { return MDInline::makeText(std::move(s)); }
MDInline C(std::string s) { return MDInline::makeCode(std::move(s)); }
MDInline S(std::vector<MDInline> c) { return MDInline::makeStrong(std::move(c)); }
MDInline E(std::vector<MDInline> c) { return MDInline::makeEmphasis(std::move(c)); }
MDInline L(std::vector<MDInline> c, std::string d) { return MDInline::makeLink(std::move(c), std::move(d)); }
MDInline BR() { return MDInline::makeLineBreak(); }

std::vector<MDInline> inl(const std::string& text) { return MarkdownParser::parseInlines(text); }

// A node count other than one is recorded as a failure, but the test goes on. The result refers
// into d, so a document passed as a temporary lasts only until the end of the full expression;
// reading .kind in the same statement is fine, keeping the reference is not.
const MDBlock& only(const MarkdownDocument& d) {
    EXPECT_EQ(d.nodes.size(), 1u);
    // Static, so that the reference returned for a document without nodes stays valid after the
    // call.
    static const MDBlock empty;
    return d.nodes.empty() ? empty : d.nodes.front().block;
}

}  // namespace

namespace kova {
// It has to be in the namespace of MDInline, because gtest finds PrintTo by argument-dependent
// lookup. Children are printed recursively inside the parentheses. A link's destination is not
// printed, so two links that differ only there look the same in a failure message.
void PrintTo(const MDInline& i, std::ostream* os) {
    // Indexed by the numeric value of the kind, so the order must follow the enumerators, and a
    // new kind needs an entry here.
    static const char* names[] = {"text", "code", "strong", "emphasis", "link", "lineBreak"};
    *os << names[static_cast<int>(i.kind)] << "(" << i.text;
    for (const auto& c : i.children) {
        *os << " ";
        PrintTo(c, os);
    }
    *os << ")";
}
}  // namespace kova

TEST(MarkdownParser, blankTextsGiveNoNodes) {
    EXPECT_TRUE(MarkdownParser::parse("").nodes.empty());
    EXPECT_TRUE(MarkdownParser::parse("\n   \n\t\n").nodes.empty());
}

TEST(MarkdownParser, headingLines) {
    struct Case {
        const char* text;
        K kind;
        int level;
        const char* plain;
        const char* anchor;
    };
    // A heading needs a space after its hashes unless nothing follows them, and seven hashes are
    // too many. Levels 5 and 6 are cut to 4. Closing hashes go only when a space sets them off, so
    // "C#" keeps its own. In the last case "&" drops out of the anchor while the spaces on both
    // sides each become a hyphen, hence "deck-a--b".
    const Case cases[] = {
        {"#Title", K::paragraph, 0, "#Title", ""},
        {"#", K::heading, 1, "", ""},
        {"####### Seven", K::paragraph, 0, "####### Seven", ""},
        {"##### Five", K::heading, 4, "Five", "five"},
        {"###### Six", K::heading, 4, "Six", "six"},
        {"## Closing ##", K::heading, 2, "Closing", "closing"},
        {"## C#", K::heading, 2, "C#", "c"},
        {"  ### Deck *A* & `B`", K::heading, 3, "Deck A & B", "deck-a--b"},
    };
    for (const auto& c : cases) {
        const auto doc = MarkdownParser::parse(c.text);
        const auto& b = only(doc);
        EXPECT_EQ(b.kind, c.kind) << c.text;
        EXPECT_EQ(plainText(b.inlines), c.plain) << c.text;
        // Level and anchor are compared for headings only; the values in the paragraph rows are
        // fillers.
        if (c.kind == K::heading) {
            EXPECT_EQ(b.level, c.level) << c.text;
            EXPECT_EQ(b.anchor, c.anchor) << c.text;
        }
    }
}

TEST(MarkdownParser, anchorsNumberRepeatedSlugs) {
    // The third heading loses its "!" in the slug and so collides with the first two: the number
    // counts equal slugs, not equal titles. The last heading has no text, and its anchor stays
    // empty.
    const auto doc = MarkdownParser::parse("# Beat Grid\n# Beat Grid\n# Beat Grid!\n# Ünïcode Über 2\n#");
    const auto headings = doc.headings();
    ASSERT_EQ(headings.size(), 5u);
    EXPECT_EQ(headings[0].anchor, "beat-grid");
    EXPECT_EQ(headings[1].anchor, "beat-grid-1");
    EXPECT_EQ(headings[2].anchor, "beat-grid-2");
    EXPECT_EQ(headings[3].anchor, "ünïcode-über-2");
    EXPECT_EQ(headings[4].anchor, "");
    EXPECT_EQ(MarkdownParser::slug("İ Σ"), "i̇-σ");  // full lower-case mapping
}

TEST(MarkdownParser, rulesAndNotRules) {
    EXPECT_EQ(only(MarkdownParser::parse("- - -")).kind, K::rule);
    EXPECT_EQ(only(MarkdownParser::parse("***")).kind, K::rule);
    EXPECT_EQ(only(MarkdownParser::parse("___")).kind, K::rule);
    // Two dashes are too few for a rule, and the three marks must be the same character.
    EXPECT_EQ(only(MarkdownParser::parse("--")).kind, K::paragraph);
    EXPECT_EQ(only(MarkdownParser::parse("-*-")).kind, K::paragraph);
}

TEST(MarkdownParser, fencedCode) {
    // A fence of four backticks is not closed by the shorter runs inside it, which stay in the
    // text. Only the first word after the fence becomes the language, in lower case.
    auto doc = MarkdownParser::parse("````KovaDJ Extra Words\n```\n```info\n  two\n````\nafter");
    ASSERT_EQ(doc.nodes.size(), 2u);
    EXPECT_EQ(doc.nodes[0].block.kind, K::code);
    EXPECT_EQ(doc.nodes[0].block.language, "kovadj");
    EXPECT_EQ(doc.nodes[0].block.text, "```\n```info\n  two");
    EXPECT_EQ(doc.nodes[0].line, 1);
    EXPECT_EQ(doc.nodes[0].lastLine, 5);

    // The opening fence is indented by two, so up to two spaces come off each content line: four
    // become two, and the single one before "one" disappears.
    doc = MarkdownParser::parse("  ~~~\n    indented\n one\nnone");
    EXPECT_EQ(only(doc).text, "  indented\none\nnone");
    EXPECT_EQ(doc.nodes[0].lastLine, 4);  // unclosed: to the last line
    // A backtick after the opening run means the line is no fence.
    EXPECT_EQ(only(MarkdownParser::parse("``` a`b")).kind, K::paragraph);
}

TEST(MarkdownParser, listMarkers) {
    // The number is kept as written, 3 and then 10, with no renumbering, while ")" is turned into
    // ".".
    auto doc = MarkdownParser::parse("3) three\n10) ten");
    ASSERT_EQ(only(doc).kind, K::list);
    EXPECT_TRUE(doc.nodes[0].block.ordered);
    ASSERT_EQ(doc.nodes[0].block.items.size(), 2u);
    EXPECT_EQ(doc.nodes[0].block.items[0].marker, "3.");
    EXPECT_EQ(doc.nodes[0].block.items[1].marker, "10.");
    // Ten digits are too many for a list number, and "1.x" lacks the space after the dot.
    EXPECT_EQ(only(MarkdownParser::parse("1234567890. ten digits")).kind, K::paragraph);
    EXPECT_EQ(only(MarkdownParser::parse("1.x")).kind, K::paragraph);

    // Seven spaces after the bullet: content indent 5, the first line keeps three spaces.
    doc = MarkdownParser::parse("-       code-ish");
    const auto& item = only(doc).items.at(0);
    EXPECT_EQ(item.marker, "-");
    ASSERT_EQ(item.nodes.size(), 1u);
    // The three spaces left on the first line do not reach the paragraph's inlines.
    EXPECT_EQ(plainText(item.nodes[0].block.inlines), "code-ish");
}

TEST(MarkdownParser, listSiblingIndents) {
    struct Case {
        const char* text;
        std::vector<std::size_t> itemsPerList;  // top-level lists
        std::size_t nestedInFirst;              // list nodes inside the first item
    };
    // The first item is indented by 2. On the very next line, a bullet at 1 or 3 is a sibling, one
    // at 4 nests and one at 0 starts a new list. After a blank line only the same indent, 2,
    // continues the list.
    const Case cases[] = {
        {"  - a\n - b", {2}, 0},
        {"  - a\n   - b", {2}, 0},
        {"  - a\n    - b", {1}, 1},
        {"  - a\n- b", {1, 1}, 0},
        {"  - a\n\n  - b", {2}, 0},
        {"  - a\n\n - b", {1, 1}, 0},
        {"  - a\n\n   - b", {1, 1}, 0},  // below the item's threshold, and not the same indent
    };
    for (const auto& c : cases) {
        const auto doc = MarkdownParser::parse(c.text);
        std::vector<std::size_t> counts;
        for (const auto& n : doc.nodes)
            if (n.block.kind == K::list) counts.push_back(n.block.items.size());
        EXPECT_EQ(counts, c.itemsPerList) << c.text;
        // Looks only at direct children of the first item; deeper lists would not be counted.
        std::size_t nested = 0;
        if (!doc.nodes.empty() && doc.nodes[0].block.kind == K::list)
            for (const auto& n : doc.nodes[0].block.items[0].nodes) nested += n.block.kind == K::list;
        EXPECT_EQ(nested, c.nestedInFirst) << c.text;
    }
}

TEST(MarkdownParser, blankLinesInsideItems) {
    // Threshold min(0 + 2, 2) = 2: an indented paragraph after a blank line stays in the item.
    auto doc = MarkdownParser::parse("- one\n\n  two\n\nthree");
    ASSERT_EQ(doc.nodes.size(), 2u);
    ASSERT_EQ(doc.nodes[0].block.items.size(), 1u);
    EXPECT_EQ(doc.nodes[0].block.items[0].nodes.size(), 2u);
    // The range ends at "two"; the blank line after it is not part of the list.
    EXPECT_EQ(doc.nodes[0].lastLine, 3);
    doc = MarkdownParser::parse("- one\n\n two");
    ASSERT_EQ(doc.nodes.size(), 2u);
    EXPECT_EQ(doc.nodes[0].lastLine, 1);
    // Lazy continuation joins the item's paragraph.
    doc = MarkdownParser::parse("- one\nlazy");
    EXPECT_EQ(plainText(only(doc).items[0].nodes[0].block.inlines), "one lazy");
}

TEST(MarkdownParser, paragraphsAndHardBreaks) {
    // Two trailing spaces or a trailing backslash make a hard break, while a plain line end
    // becomes one space. The backslash after "four" has no following line to break to and is
    // dropped.
    const auto doc = MarkdownParser::parse("one  \ntwo\\\nthree\nfour\\");
    EXPECT_EQ(only(doc).inlines, (std::vector<MDInline>{T("one"), BR(), T("two"), BR(), T("three four")}));
    EXPECT_EQ(doc.nodes[0].lastLine, 4);
    // Lines that start another block end the paragraph.
    const auto split = MarkdownParser::parse("text\n# head\ntext\n> quote\ntext\n- item\ntext\n```\n");
    std::vector<K> kinds;
    for (const auto& n : split.nodes) kinds.push_back(n.block.kind);
    // Text after "> quote" starts a new paragraph, since a quote takes no lazy continuation as a
    // list item does.
    EXPECT_EQ(kinds, (std::vector<K>{K::paragraph, K::heading, K::paragraph, K::quote, K::paragraph, K::list,
                                     K::code}));  // the text after "- item" continues the item
}

TEST(MarkdownParser, identifiersAndLines) {
    // A quote takes its id before its content, a list after its items.
    const auto doc = MarkdownParser::parse("> # in quote\n> text\n\n- a\n- b\n\npara");
    ASSERT_EQ(doc.nodes.size(), 3u);
    const auto& quote = doc.nodes[0];
    EXPECT_EQ(quote.id, 1);
    EXPECT_EQ(quote.block.nodes[0].id, 2);
    EXPECT_EQ(quote.block.nodes[1].id, 3);
    const auto& list = doc.nodes[1];
    EXPECT_EQ(list.block.items[0].nodes[0].id, 4);
    EXPECT_EQ(list.block.items[1].nodes[0].id, 5);
    EXPECT_EQ(list.id, 6);
    EXPECT_EQ(doc.nodes[2].id, 7);
    EXPECT_EQ(list.line, 4);
    EXPECT_EQ(list.lastLine, 5);
    EXPECT_EQ(quote.block.nodes[1].line, 2);

    // The argument is a line number, not an id. Numbers before the first block give the first one,
    // numbers past the end give the last, and a document without nodes gives null.
    EXPECT_EQ(doc.node(0)->id, 1);
    EXPECT_EQ(doc.node(3)->id, 1);  // a gap belongs to the block above
    EXPECT_EQ(doc.node(4)->id, 6);
    EXPECT_EQ(doc.node(99)->id, 7);
    EXPECT_EQ(MarkdownDocument{}.node(1), nullptr);
}

TEST(MarkdownParser, nestingDepthLimit) {
    std::string deep;
    for (int i = 0; i < 13; ++i) deep += ">";
    deep += " *x*";
    // Twelve quotes are opened and the thirteenth ">" is left over. At that depth the content is
    // not parsed for inline markup either, so the stars around x stay literal.
    const auto doc = MarkdownParser::parse(deep);
    const MDNode* n = &doc.nodes.at(0);
    int quotes = 0;
    while (n->block.kind == K::quote) {
        ++quotes;
        n = &n->block.nodes.at(0);
    }
    EXPECT_EQ(quotes, 12);
    EXPECT_EQ(n->block.inlines, (std::vector<MDInline>{T("> *x*")}));  // the twelfth quote's content

    // Inline markup nested more than eight levels deep is text.
    std::string nested = "x";
    // Each round wraps the text in one more link, nine in all. Eight are parsed, and the innermost
    // "[x](u)" remains as written.
    for (int i = 0; i < 9; ++i) nested = "[" + nested + "](u)";
    auto inlines = inl(nested);
    int links = 0;
    while (inlines.size() == 1 && inlines[0].kind == MDInline::Kind::link) {
        ++links;
        inlines = inlines[0].children;
    }
    EXPECT_EQ(links, 8);
    EXPECT_EQ(inlines, (std::vector<MDInline>{T("[x](u)")}));
}

TEST(MarkdownParser, inlineEdgeCases) {
    struct Case {
        const char* text;
        std::vector<MDInline> expected;
    };
    // Worked example: "***both***" opens with two of its three stars, so the third falls into the
    // content. The first closing pair ends the strong span, leaving one star that can open
    // nothing. In "[deck](<a b>)" the destination is cut at its first space before angle brackets
    // are looked at, hence "<a".
    const Case cases[] = {
        {"snake_case_name", {T("snake_case_name")}},
        {"_word_", {E({T("word")})}},
        {"**", {T("**")}},
        {"**bold**", {S({T("bold")})}},
        {"***both***", {S({T("*both")}), T("*")}},
        {"*a *b* c*", {E({T("a *b")}), T(" c*")}},
        {"`` a`b ``", {C("a`b")}},
        {"` `", {C(" ")}},
        {"`  `", {C("  ")}},
        {"``x`", {T("``x`")}},
        {"\\*not\\*", {T("*not*")}},
        {"a\\b", {T("a\\b")}},
        {"[deck](<a b>)", {L({T("deck")}, "<a")}},
        {"[deck](deck.md \"Title\")", {L({T("deck")}, "deck.md")}},
        {"[x]( <y> )", {L({T("x")}, "y")}},
        {"![alt *x*](img.png)", {E({T("alt "), E({T("x")})})}},
        {"<https://kova.dj/a>", {L({T("https://kova.dj/a")}, "https://kova.dj/a")}},
        {"<HTTPS://x>", {T("<HTTPS://x>")}},
        {"<https://a b>", {T("<https://a b>")}},
        {"<ftp://x>", {T("<ftp://x>")}},
        {"[a [b] c](d(e)f)", {L({T("a [b] c")}, "d(e)f")}},
        {"[a `]` b](c)", {L({T("a "), C("]"), T(" b")}, "c")}},
        {"*a `*` b*", {E({T("a "), C("*"), T(" b")})}},
        {"**a ***", {S({T("a *")})}},  // the closer's own star never joins the content
    };
    for (const auto& c : cases) EXPECT_EQ(inl(c.text), c.expected) << c.text;
}

TEST(MarkdownParser, tables) {
    // A "|" that is escaped or inside a code span does not split a cell. The row with one cell is
    // filled up with empty ones; in the row with five, the cells past the second are joined into
    // the last column as "3 | 4 | 5".
    auto doc = MarkdownParser::parse(
        "| Name | Beat \\| Bar | `a|b` |\n|:--|:-:|--:|\n| one |\n| 1 | 2 | 3 | 4 | 5 |\nafter");
    ASSERT_EQ(doc.nodes.size(), 2u);
    const auto& t = doc.nodes[0].block;
    ASSERT_EQ(t.kind, K::table);
    EXPECT_EQ(t.header, (std::vector<MDCell>{{T("Name")}, {T("Beat | Bar")}, {C("a|b")}}));
    EXPECT_EQ(t.alignments, (std::vector<MDAlignment>{MDAlignment::leading, MDAlignment::center, MDAlignment::trailing}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<MDCell>{{T("one")}, {}, {}}));
    EXPECT_EQ(t.rows[1], (std::vector<MDCell>{{T("1")}, {T("2")}, {T("3 | 4 | 5")}}));
    EXPECT_EQ(doc.nodes[0].lastLine, 4);
    // Alignments are filled and cut to the header; a delimiter with a space inside is not one.
    doc = MarkdownParser::parse("a | b | c\n--|--");
    EXPECT_EQ(only(doc).alignments.size(), 3u);
    EXPECT_EQ(only(doc).rows.size(), 0u);
    EXPECT_EQ(doc.nodes[0].lastLine, 2);
    EXPECT_EQ(only(MarkdownParser::parse("a | b\n-- - | --")).kind, K::paragraph);
    // A backslash with nothing after it to escape is kept as the cell's text.
    EXPECT_EQ(MarkdownParser::cells("\\"), (std::vector<std::string>{"\\"}));
}

TEST(MarkdownParser, walks) {
    const auto doc = MarkdownParser::parse(
        "# One [a](x.md)\n> ## Two\n> ```kovadj\n> play()\n> ```\n- item [b](y.md#z) *[c](w)*\n\n| [d](t) |\n|-|\n| [e](u) |\n");
    EXPECT_EQ(doc.headings().size(), 2u);
    EXPECT_EQ(doc.headings()[1].title, "Two");
    // Links come in document order from the heading, the list item and both parts of the table.
    // "w" is found although it sits inside emphasis.
    const auto links = doc.links();
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[0], (MarkdownLink{"a", "x.md"}));
    EXPECT_EQ(links[1].destination, "y.md#z");
    EXPECT_EQ(links[2].destination, "w");
    EXPECT_EQ(links[4].destination, "u");
    const auto code = doc.codeBlocks();
    ASSERT_EQ(code.size(), 1u);
    // The code block is nested in the quote, so this is the id of the quote, the second top-level
    // node, and not of the code block itself.
    EXPECT_EQ(code[0].topLevelID, 2);
    EXPECT_EQ(code[0].language, "kovadj");
    EXPECT_EQ(code[0].text, "play()");
}

TEST(MarkdownParser, charactersAreGraphemeClusters) {
    // A decomposed é and a family emoji are one character each: the "_" after them follows a
    // letter (é) or not (the emoji), and a backslash escapes a whole cluster.
    EXPECT_EQ(inl("cafe\u0301_x_"), (std::vector<MDInline>{T("cafe\u0301_x_")}));
    EXPECT_EQ(inl("\U0001F468\u200D\U0001F469\u200D\U0001F467_x_"),
              (std::vector<MDInline>{T("\U0001F468\u200D\U0001F469\u200D\U0001F467"), E({T("x")})}));
    // A "*" carrying a combining mark is not a delimiter.
    EXPECT_EQ(inl("*\u0301a*"), (std::vector<MDInline>{T("*\u0301a*")}));
    // Five characters of heading text: the bullet content indent counts clusters too.
    const auto doc = MarkdownParser::parse("- e\u0301\u0301\n  e\u0301");
    EXPECT_EQ(plainText(only(doc).items[0].nodes[0].block.inlines), "e\u0301\u0301 e\u0301");
    // CR LF and lone CR are line ends; invalid UTF-8 becomes U+FFFD.
    const auto crlf = MarkdownParser::parse("# A\r\nb\rc\xff");
    ASSERT_EQ(crlf.nodes.size(), 2u);
    EXPECT_EQ(crlf.nodes[1].line, 2);
    EXPECT_EQ(plainText(crlf.nodes[1].block.inlines), "b c\uFFFD");
}

TEST(MarkdownParser, hostileTextStaysText) {
    // A scan to the end from every bracket would take about 20000 × 20000 / 2 = 200 million steps.
    // Only the result is checked here; lost linear behaviour would show as a slow run.
    EXPECT_EQ(inl(std::string(20000, '[')), (std::vector<MDInline>{T(std::string(20000, '['))}));
    EXPECT_EQ(inl(std::string(20000, '*')), (std::vector<MDInline>{T(std::string(20000, '*'))}));
    std::string quotes(1000, '>');
    const auto doc = MarkdownParser::parse(quotes + " deep");
    const MDNode* n = &doc.nodes.at(0);
    while (n->block.kind == K::quote) n = &n->block.nodes.at(0);
    EXPECT_EQ(n->block.inlines, (std::vector<MDInline>{T(std::string(1000 - 12, '>') + " deep")}));
}

// Short rows are filled to the header's width: a wide header over many rows of "|" would make
// header × rows cells from a text of header + rows characters. The table takes rows only while its
// cells stay within four per character of its lines; the rest is read as text and kept.
TEST(MarkdownParser, aWideTableOverShortRowsStaysProportionalToItsText) {
    std::string text = "|";
    for (int i = 0; i < 2000; ++i) text += "a|";
    text += "\n|-|\n";
    for (int i = 0; i < 2000; ++i) text += "|\n";
    text += "end";
    const MarkdownDocument doc = MarkdownParser::parse(text);
    ASSERT_GE(doc.nodes.size(), 2u);
    const MDBlock& table = doc.nodes.front().block;
    ASSERT_EQ(table.kind, K::table);
    EXPECT_EQ(table.header.size(), 2000u);
    // The text has 8009 characters, so at most 32036 cells are allowed. With 2000 columns that is
    // 16 lines of cells, the header and up to 15 rows, instead of the four million cells that
    // filling every row would need.
    EXPECT_LE(table.header.size() * (table.rows.size() + 1), 4 * text.size());
    for (const auto& row : table.rows) EXPECT_EQ(row.size(), table.header.size());
    EXPECT_EQ(doc.nodes.back().lastLine, 2003) << "the rows not taken are still text, to the last line";

    // Sixteen columns over rows of one cell each are a table to the end.
    std::string sparse = "|a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|\n|-|\n";
    // With line ends counted, the text has 34 + 4 + 200 × 4 = 838 characters, which allows 3352
    // cells; 16 × 201 = 3216 are needed. Without the line ends the limit would be too low for all
    // 200 rows.
    for (int i = 0; i < 200; ++i) sparse += "|x|\n";
    EXPECT_EQ(only(MarkdownParser::parse(sparse)).rows.size(), 200u);
}

TEST(MarkdownParser, agreesWithTheRulesAsWritten) {
    // Random short texts over the characters the inline rules care about.
    const std::vector<std::string> alphabet = {"*", "_", "[", "]", "(", ")", "`", "\\", "<", ">", "!", " ",
                                               "a", "1", "https://", "\u2028", "e\u0301", "\u00A0"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(48);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Between 0 and 23 entries, so the empty text is covered too.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        ASSERT_EQ(MarkdownParser::parseInlines(text), reference::parseInlines(text)) << text;
    }
}
