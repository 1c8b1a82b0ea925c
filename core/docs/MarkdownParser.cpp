/*
 * Parses a whole Markdown text into a tree of block nodes. parse() normalises line ends and tabs
 * and cuts the text into Line ranges; blocks() then tests the current line against the block kinds
 * in a fixed order, consumes as many lines as the block takes and goes on after them. Quotes and
 * list items are handled by calling blocks() again on narrowed ranges over the same characters, so
 * line numbers carry through. Text in headings, paragraphs and table cells goes through
 * inlinesOf(). Ids, anchor counts and depth live in the parser object and are shared by all nested
 * calls.
 */
#include "docs/MarkdownParser.h"

#include "docs/DocsText.h"
#include "docs/MarkdownInlineParser.h"

#include <algorithm>
#include <optional>

namespace kova {

using DocsText::Characters;
using DocsText::isHorizontalSpace;
using Line = MarkdownParser::Line;

namespace {

// Past this depth blocks() no longer recurses but turns its lines into one plain paragraph, which
// bounds the stack for deeply nested quotes and lists.
constexpr std::size_t maximumBlockDepth = 11;

// A short row is filled up to the header's width, so a wide header over many short rows makes
// cells without end: 8,000 header cells over 8,000 rows of "|" (32 KB) made 64 million cells,
// 1.5 GB. A row is taken only while the table's cells, filler included, stay within this many
// per character of the lines it holds (each with its line feed). Written tables stay far below
// it (sixteen columns over rows of a single cell still fit); from a row that would pass it on,
// the lines are read as ordinary blocks, so the text is kept.
constexpr std::size_t maximumCellsPerCharacter = 4;

// The inline parser keeps a reference to the characters, so they are a named local that lives
// until parse() returns. The result owns its strings and may outlast them.
std::vector<MDInline> inlinesOf(std::string text) {
    const Characters characters(std::move(text));
    return MarkdownInlineParser(characters).parse();
}

// infoStart and infoEnd bound the trimmed rest of the line. When they are equal there is no info,
// which a closing fence requires.
struct Fence {
    char32_t marker = 0;
    std::size_t count = 0;
    std::size_t infoStart = 0;
    std::size_t infoEnd = 0;
    std::size_t indent = 0;
};

struct HeadingLine {
    int level = 0;
    std::size_t textStart = 0;
    std::size_t textEnd = 0;
};

// contentIndent counts from the start of the line, not from the marker: for "  - a" indent is 2
// and contentIndent is 4.
struct ListMarker {
    std::size_t indent = 0;
    bool ordered = false;
    std::string marker;
    std::size_t contentIndent = 0;
};

// The line classifiers look at one line's characters; tabs are already four spaces.
class Classifier {
public:
    explicit Classifier(const Characters& c) : c_(c) {}

    bool isSpace(std::size_t k) const { return c_.at(k) == U' '; }
    bool isHSpace(std::size_t k) const { return isHorizontalSpace(c_.first(k)); }

    // Counts plain spaces alone, whereas trim() removes whatever isHorizontalSpace() accepts, so
    // the two can differ on other space characters.
    std::size_t indent(const Line& line) const {
        std::size_t k = line.start;
        while (k < line.end && isSpace(k)) ++k;
        return k - line.start;
    }

    // An empty range is blank too; list items rely on this for the empty lines they pass down.
    bool isBlank(const Line& line) const { return indent(line) == line.end - line.start; }

    void trim(std::size_t& from, std::size_t& to) const {
        while (from < to && isHSpace(from)) ++from;
        while (to > from && isHSpace(to - 1)) --to;
    }

    bool contains(const Line& line, char32_t ch) const {
        for (std::size_t k = line.start; k < line.end; ++k)
            if (c_.at(k) == ch) return true;
        return false;
    }

    // A run of at least three backticks or tildes after the leading spaces.
    std::optional<Fence> fence(const Line& line) const {
        const std::size_t lead = indent(line);
        std::size_t k = line.start + lead;
        if (k >= line.end || (c_.at(k) != U'`' && c_.at(k) != U'~')) return std::nullopt;
        const char32_t marker = c_.at(k);
        std::size_t end = k;
        while (end < line.end && c_.at(end) == marker) ++end;
        if (end - k < 3) return std::nullopt;
        Fence f{marker, end - k, end, line.end, lead};
        trim(f.infoStart, f.infoEnd);
        // A backtick in the info rules out a backtick fence, so "```a```" on one line remains
        // inline code in a paragraph. Tilde fences have no such limit.
        if (marker == U'`') {
            for (std::size_t y = f.infoStart; y < f.infoEnd; ++y)
                if (c_.at(y) == U'`') return std::nullopt;
        }
        return f;
    }

    // One to six "#" after the leading spaces, then the end of the line or a space.
    std::optional<HeadingLine> heading(const Line& line) const {
        std::size_t k = line.start + indent(line);
        std::size_t end = k;
        while (end < line.end && c_.at(end) == U'#') ++end;
        const std::size_t hashes = end - k;
        if (hashes < 1 || hashes > 6) return std::nullopt;
        if (end < line.end && c_.at(end) != U' ') return std::nullopt;
        HeadingLine h{static_cast<int>(hashes), end, line.end};
        trim(h.textStart, h.textEnd);
        // The closing sequence: white space, then "#" characters, at the end.
        std::size_t y = h.textEnd;
        while (y > h.textStart && c_.at(y - 1) == U'#') --y;
        // The closing "#" characters go just when white space stands before them: "# A #" gives
        // "A", while "# C#" keeps "C#".
        if (y < h.textEnd) {
            std::size_t w = y;
            while (w > h.textStart && DocsText::isWhiteSpace(c_.first(w - 1))) --w;
            if (w < y) h.textEnd = w;
        }
        return h;
    }

    // Spaces are skipped, so "- - -" is a rule as well as "***". That line also passes
    // listMarker(), which is why callers must test for a rule first.
    bool isRule(const Line& line) const {
        char32_t first = 0;
        std::size_t count = 0;
        for (std::size_t k = line.start; k < line.end; ++k) {
            if (isSpace(k)) continue;
            if (count == 0) {
                first = c_.at(k);
                if (first != U'-' && first != U'*' && first != U'_') return false;
            } else if (c_.at(k) != first) {
                return false;
            }
            ++count;
        }
        return count >= 3;
    }

    bool isQuote(const Line& line) const {
        const std::size_t k = line.start + indent(line);
        return k < line.end && c_.at(k) == U'>';
    }

    std::optional<ListMarker> listMarker(const Line& line) const {
        const std::size_t lead = indent(line);
        std::size_t k = line.start + lead;
        if (k >= line.end) return std::nullopt;
        // Clamped to 1 so that a bare marker still has a content column, and to 4 so that further
        // spaces stay in the content: with six spaces after "-", contentIndent is 5 and two spaces
        // remain.
        const auto spacesAfter = [&](std::size_t from) {
            std::size_t y = from;
            while (y < line.end && isSpace(y)) ++y;
            return std::clamp<std::size_t>(y - from, 1, 4);
        };
        const char32_t c = c_.at(k);
        if (c == U'-' || c == U'*' || c == U'+') {
            // A marker must be followed by a space or the line's end, so "*bold*" and "-5" are not
            // list items.
            if (k + 1 < line.end && !isSpace(k + 1)) return std::nullopt;
            return ListMarker{lead, false, std::string(c_.character(k)), lead + 1 + spacesAfter(k + 1)};
        }
        std::size_t end = k;
        while (end < line.end && c_.at(end) >= U'0' && c_.at(end) <= U'9') ++end;
        const std::size_t digits = end - k;
        if (digits < 1 || digits > 9) return std::nullopt;
        if (end >= line.end || (c_.at(end) != U'.' && c_.at(end) != U')')) return std::nullopt;
        if (end + 1 < line.end && !isSpace(end + 1)) return std::nullopt;
        // Both "3." and "3)" are stored as "3.", so the two forms belong to the same kind of list.
        // For "10. x" contentIndent is 2 + 1 + 1 = 4.
        return ListMarker{lead, true, std::string(c_.slice(k, end)) + ".", lead + digits + 1 + spacesAfter(end + 1)};
    }

    // The cells of a row, as ranges cannot express removed backslashes: as texts.
    std::vector<std::string> cells(std::size_t from, std::size_t to) const {
        trim(from, to);
        std::vector<std::string> out;
        std::string cell;
        bool escaped = false;
        bool inCode = false;
        for (std::size_t k = from; k < to; ++k) {
            const char32_t ch = c_.at(k);
            // The backslash is dropped just before "|". Before other characters it is kept,
            // because the cell's text still goes through the inline parser, which handles those
            // escapes itself.
            if (escaped) {
                escaped = false;
                if (ch != U'|') cell += '\\';
                cell += c_.character(k);
                continue;
            }
            if (ch == U'\\') {
                escaped = true;
            } else if (ch == U'`') {
                cell += '`';
                // Each unescaped backtick toggles the state, whatever the run length, and a "|"
                // met while it is on does not split.
                inCode = !inCode;
            } else if (ch == U'|' && !inCode) {
                out.push_back(std::move(cell));
                cell.clear();
            } else {
                cell += c_.character(k);
            }
        }
        if (escaped) cell += '\\';
        out.push_back(std::move(cell));
        // Trimming comes first so that the empty pieces outside the border pipes can be
        // recognised. "| a | b |" splits into "", "a", "b", "" and ends as "a", "b". At most one
        // piece goes at either end, so inner empty cells survive, and a lone "|" gives no cells at
        // all.
        for (auto& text : out) text = trimmed(text);
        if (!out.empty() && out.front().empty()) out.erase(out.begin());
        if (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }

    std::optional<std::vector<MDAlignment>> tableAlignments(const Line& line) const {
        // A cheap test that spares splitting lines which cannot be a delimiter row.
        if (!contains(line, U'-')) return std::nullopt;
        const auto parts = cells(line.start, line.end);
        if (parts.empty()) return std::nullopt;
        std::vector<MDAlignment> out;
        for (const auto& part : parts) {
            const bool leadingColon = !part.empty() && part.front() == ':';
            const bool trailingColon = !part.empty() && part.back() == ':';
            std::size_t a = 0;
            std::size_t b = part.size();
            while (a < b && part[a] == ':') ++a;
            while (b > a && part[b - 1] == ':') --b;
            // Between the colons there must be at least one dash and nothing else. ":-:" is
            // center, "--:" trailing, and both ":--" and "---" are leading. One bad cell rejects
            // the whole line.
            if (a == b || !std::all_of(part.begin() + static_cast<long>(a), part.begin() + static_cast<long>(b),
                                       [](char ch) { return ch == '-'; }))
                return std::nullopt;
            out.push_back(leadingColon && trailingColon ? MDAlignment::center
                          : trailingColon               ? MDAlignment::trailing
                                                        : MDAlignment::leading);
        }
        return out;
    }

    static std::string trimmed(const std::string& text) {
        const Characters chars(text);
        std::size_t from = 0;
        std::size_t to = chars.size();
        while (from < to && isHorizontalSpace(chars.first(from))) ++from;
        while (to > from && isHorizontalSpace(chars.first(to - 1))) --to;
        return std::string(chars.slice(from, to));
    }

private:
    const Characters& c_;
};

}  // namespace

// Characters that are not letters, numbers, "_", "-" or a space are dropped, and spaces are not
// merged: "Hello, World!" gives "hello-world" and "A & B" gives "a--b".
std::string MarkdownParser::slug(std::string_view text) {
    const Characters chars(DocsText::lowercased(DocsText::validUTF8(text)));
    std::string out;
    out.reserve(chars.text().size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const char32_t first = chars.first(k);
        if (DocsText::isLetter(first) || DocsText::isNumber(first) || chars.at(k) == U'_' || chars.at(k) == U'-') {
            out += chars.character(k);
        } else if (chars.at(k) == U' ') {
            out += '-';
        }
    }
    return out;
}

std::vector<std::string> MarkdownParser::cells(std::string_view text) {
    const Characters chars(DocsText::validUTF8(text));
    return Classifier(chars).cells(0, chars.size());
}

std::vector<MDInline> MarkdownParser::parseInlines(std::string_view text) {
    return inlinesOf(DocsText::validUTF8(text));
}

// Counts by slug, not by heading text, so "Setup" and "Setup!" share a counter: the first gets
// "setup", the next "setup-1", then "setup-2".
std::string MarkdownParser::uniqueAnchor(const std::string& text) {
    const std::string base = slug(text);
    int& seen = anchors_[base];
    const int n = seen++;
    return n == 0 ? base : base + "-" + std::to_string(n);
}

MarkdownDocument MarkdownParser::parse(std::string_view text) {
    std::string normal;
    const std::string valid = DocsText::validUTF8(text);
    normal.reserve(valid.size());
    for (std::size_t b = 0; b < valid.size(); ++b) {
        const char ch = valid[b];
        // "\r\n" and a lone "\r" both become one line feed, so line numbers do not depend on the
        // line-end style.
        if (ch == '\r') {
            normal += '\n';
            if (b + 1 < valid.size() && valid[b + 1] == '\n') ++b;
        } else if (ch == '\t') {
            // A tab counts as four spaces wherever it stands; it is not aligned to a column.
            normal += "    ";
        } else {
            normal += ch;
        }
    }
    const Characters chars(std::move(normal));
    std::vector<Line> lines;
    std::size_t start = 0;
    int number = 1;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        if (chars.at(k) == U'\n') {
            lines.push_back({start, k, number++});
            start = k + 1;
        }
    }
    // The last line has no line feed, so it is added here. Empty text thus gives one blank line,
    // from which blocks() makes no nodes.
    lines.push_back({start, chars.size(), number});
    // A fresh parser per call starts ids and anchor counts anew. It refers to chars, which
    // therefore has to be declared before it.
    MarkdownParser parser(chars);
    return MarkdownDocument{parser.blocks(lines)};
}

std::vector<MDNode> MarkdownParser::blocks(const std::vector<Line>& lines) {
    const Classifier is(chars_);
    const auto textOf = [&](const Line& line) { return std::string(chars_.slice(line.start, line.end)); };
    std::vector<MDNode> out;
    // Returns before depth_ is raised, so there is nothing to undo. The text is kept, with its
    // markup left as written, and lines that are all blank give no node.
    if (static_cast<std::size_t>(depth_) > maximumBlockDepth) {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) joined += ' ';
            joined += textOf(lines[i]);
        }
        joined = Classifier::trimmed(joined);
        if (!lines.empty() && !joined.empty()) {
            MDNode node{takeID(), lines.front().number, lines.back().number, {}};
            node.block.kind = MDBlock::Kind::paragraph;
            node.block.inlines = {MDInline::makeText(std::move(joined))};
            out.push_back(std::move(node));
        }
        return out;
    }
    // Paired with the decrement at the end; a return added between the two would leave later
    // blocks counted as too deep.
    ++depth_;
    const std::size_t count = lines.size();
    // The next non-blank line at or after each line, so runs of blank lines are crossed once.
    std::vector<std::size_t> nonBlank(count + 1, count);
    for (std::size_t i = count; i-- > 0;) nonBlank[i] = is.isBlank(lines[i]) ? nonBlank[i + 1] : i;
    // A table needs two lines: one with a "|" and a delimiter row right below it. The delimiter
    // row itself may do without a "|".
    const auto startsTable = [&](std::size_t i) {
        return i + 1 < count && is.contains(lines[i], U'|') && is.tableAlignments(lines[i + 1]).has_value();
    };
    // Tables are absent here because recognising one takes the following line too; the paragraph
    // loop asks startsTable() separately.
    const auto interrupts = [&](const Line& line) {
        return is.fence(line) || is.heading(line) || is.isRule(line) || is.isQuote(line) || is.listMarker(line);
    };

    std::size_t i = 0;
    while (i < count) {
        const Line& line = lines[i];
        if (is.isBlank(line)) {
            ++i;
            continue;
        }
        // Comes first so that lines inside a fence are taken as they are and not read as headings,
        // lists or rules. A closer needs the same marker, at least the opener's length and no
        // info, so "```" does not close "````". Without a closer the block runs to the end of the
        // given lines.
        if (const auto open = is.fence(line)) {
            std::vector<std::string> content;
            std::size_t j = i + 1;
            bool closed = false;
            for (; j < count; ++j) {
                const auto close = is.fence(lines[j]);
                if (close && close->marker == open->marker && close->count >= open->count &&
                    close->infoStart == close->infoEnd) {
                    closed = true;
                    break;
                }
                Line cut = lines[j];
                // Removes at most as many spaces as the opening fence was indented by, so deeper
                // indentation in the code is preserved.
                for (std::size_t n = 0; n < open->indent && cut.start < cut.end && is.isSpace(cut.start); ++n) ++cut.start;
                content.push_back(textOf(cut));
            }
            MDNode node{takeID(), line.number, closed ? lines[j].number : lines.back().number, {}};
            node.block.kind = MDBlock::Kind::code;
            // The language is the first word of the info: "```CPP demo" gives "cpp".
            std::size_t w = open->infoStart;
            while (w < open->infoEnd && is.isSpace(w)) ++w;
            std::size_t we = w;
            while (we < open->infoEnd && !is.isSpace(we)) ++we;
            node.block.language = DocsText::lowercased(chars_.slice(w, we));
            for (std::size_t n = 0; n < content.size(); ++n) {
                if (n > 0) node.block.text += '\n';
                node.block.text += content[n];
            }
            out.push_back(std::move(node));
            i = closed ? j + 1 : count;
            continue;
        }
        if (const auto h = is.heading(line)) {
            MDNode node{0, line.number, line.number, {}};
            node.block.kind = MDBlock::Kind::heading;
            // Five and six hashes become level 4, the deepest MDBlock holds.
            node.block.level = std::min(h->level, 4);
            node.block.inlines = inlinesOf(std::string(chars_.slice(h->textStart, h->textEnd)));
            // The anchor comes from the visible text, so "# `a` **b**" gets "a-b" without any
            // markup.
            node.block.anchor = uniqueAnchor(plainText(node.block.inlines));
            node.id = takeID();
            out.push_back(std::move(node));
            ++i;
            continue;
        }
        if (is.isRule(line)) {
            MDNode node{takeID(), line.number, line.number, {}};
            node.block.kind = MDBlock::Kind::rule;
            out.push_back(std::move(node));
            ++i;
            continue;
        }
        // Takes consecutive lines that start with ">" themselves; a line without it ends the
        // quote. Indentation, the ">" and one space are cut off, so "> > a" reaches the nested
        // call as "> a" and becomes a quote within a quote.
        if (is.isQuote(line)) {
            std::vector<Line> inner;
            std::size_t j = i;
            for (; j < count && is.isQuote(lines[j]); ++j) {
                Line cut = lines[j];
                cut.start += is.indent(cut) + 1;
                if (cut.start < cut.end && is.isSpace(cut.start)) ++cut.start;
                inner.push_back(cut);
            }
            // The id is taken before the nested nodes take theirs, whereas a list takes its id
            // after its items, so ids need not follow the nesting.
            MDNode node{takeID(), line.number, lines[j - 1].number, {}};
            node.block.kind = MDBlock::Kind::quote;
            node.block.nodes = blocks(inner);
            out.push_back(std::move(node));
            i = j;
            continue;
        }
        if (startsTable(i)) {
            const auto header = is.cells(line.start, line.end);
            // A header of just "|" yields no cells; the line then falls through to the tests below
            // instead of making a table without columns.
            if (!header.empty()) {
                auto alignments = *is.tableAlignments(lines[i + 1]);
                // Fits the delimiter row to the header: surplus alignments are cut and missing
                // ones are leading.
                alignments.resize(header.size(), MDAlignment::leading);
                MDNode node{takeID(), line.number, lines[i + 1].number, {}};
                node.block.kind = MDBlock::Kind::table;
                node.block.alignments = std::move(alignments);
                for (const auto& cell : header) node.block.header.push_back(inlinesOf(cell));
                const auto charactersOf = [](const Line& l) { return l.end - l.start + 1; };
                // Header "|a|b|c|" and its delimiter row "|-|-|-|" count 8 characters each. A
                // following row "|" brings the total to 18, allowing 72 cells, and the table would
                // hold 6, so it is taken.
                std::size_t characters = charactersOf(line) + charactersOf(lines[i + 1]);
                std::size_t heldCells = header.size();
                std::size_t j = i + 2;
                for (; j < count && !is.isBlank(lines[j]) && is.contains(lines[j], U'|'); ++j) {
                    // Measured before the row is split or filled.
                    if (heldCells + header.size() > maximumCellsPerCharacter * (characters + charactersOf(lines[j])))
                        break;
                    characters += charactersOf(lines[j]);
                    heldCells += header.size();
                    auto cells = is.cells(lines[j].start, lines[j].end);
                    if (cells.size() > header.size()) {
                        // Surplus cells are folded into the last column so that no text is lost:
                        // under two headers, "a | b | c" becomes "a" and "b | c".
                        for (std::size_t n = header.size(); n < cells.size(); ++n) cells[header.size() - 1] += " | " + cells[n];
                        cells.resize(header.size());
                    }
                    // Pads short rows with empty cells, keeping every row as wide as the header.
                    cells.resize(header.size());
                    std::vector<MDCell> row;
                    for (const auto& cell : cells) row.push_back(inlinesOf(cell));
                    node.block.rows.push_back(std::move(row));
                    node.lastLine = lines[j].number;
                }
                out.push_back(std::move(node));
                i = j;
                continue;
            }
        }
        // The line is known not to be a rule by now, so the first pass of the loop below accepts
        // it and the list gets at least one item.
        if (const auto first = is.listMarker(line)) {
            const std::size_t baseIndent = first->indent;
            MDBlock list;
            list.kind = MDBlock::Kind::list;
            list.ordered = first->ordered;
            int lastLine = line.number;
            std::size_t k = i;
            while (k < count) {
                const auto m = is.listMarker(lines[k]);
                // A further item must be of the same kind, ordered or not, and start within one
                // column of the first: with a base of 2, indents 1 to 3 fit. The bullet character
                // may change. Adding on the left avoids an unsigned subtraction that would wrap at
                // a base of 0.
                if (!m || m->ordered != first->ordered || m->indent + 1 < baseIndent || m->indent > baseIndent + 1 ||
                    is.isRule(lines[k]))
                    break;
                std::vector<Line> taken;
                Line head = lines[k];
                // A bare "-" has contentIndent 2 but length 1, so the start is held at the line's
                // end and the range is empty.
                head.start = std::min(head.end, head.start + m->contentIndent);
                taken.push_back(head);
                // Two columns past the marker are enough for a line to belong to the item: under
                // "10. x" the content starts at 4, yet an indent of 2 continues it.
                const std::size_t threshold = std::min(m->indent + 2, m->contentIndent);
                std::size_t j = k + 1;
                while (j < count) {
                    const Line& next = lines[j];
                    if (is.isBlank(next)) {
                        // A blank line belongs to the item only if the next line with text is
                        // indented enough. It is passed on as an empty range that keeps its line
                        // number.
                        const std::size_t after = nonBlank[j];
                        if (after == count || is.indent(lines[after]) < threshold) break;
                        taken.push_back({next.start, next.start, next.number});
                        ++j;
                        continue;
                    }
                    const std::size_t lead = is.indent(next);
                    if (lead >= threshold) {
                        Line cut = next;
                        // Removes no more than the content's own indent: under "10. x" a line
                        // indented by 6 keeps 2 spaces, and one indented by 2 loses just those.
                        cut.start += std::min(lead, m->contentIndent);
                        taken.push_back(cut);
                        ++j;
                        continue;
                    }
                    // A less indented line still continues the item's paragraph unless it starts
                    // another block, such as the next item, or follows an empty line, as after a
                    // bare marker.
                    if (interrupts(next) || is.isBlank(taken.back())) break;
                    Line cut = next;
                    is.trim(cut.start, cut.end);
                    taken.push_back(cut);
                    ++j;
                }
                list.items.push_back({m->marker, blocks(taken)});
                lastLine = lines[j - 1].number;
                if (j >= count) {
                    k = count;
                    break;
                }
                k = j;
                // After blank lines the list goes on just for an item of the same kind at exactly
                // this item's indent, stricter than the one-column leeway above. Otherwise k stays
                // at the blank line, which the outer loop skips.
                if (is.isBlank(lines[k])) {
                    const std::size_t after = nonBlank[k];
                    const auto sibling = after < count ? is.listMarker(lines[after]) : std::nullopt;
                    if (!sibling || sibling->ordered != first->ordered || sibling->indent != m->indent) break;
                    k = after;
                }
            }
            MDNode node{takeID(), line.number, lastLine, std::move(list)};
            out.push_back(std::move(node));
            i = k;
            continue;
        }
        // A paragraph: the following lines up to a blank line or the start of another block.
        std::size_t j = i + 1;
        while (j < count && !is.isBlank(lines[j]) && !interrupts(lines[j]) && !startsTable(j)) ++j;
        // j is at least i + 1, so the paragraph takes the current line whatever it holds and the
        // outer loop moves on.
        std::string joined;
        for (std::size_t n = i; n < j; ++n) {
            const Line& raw = lines[n];
            const std::size_t length = raw.end - raw.start;
            // Tested on the untrimmed line, since trimming removes the two trailing spaces that
            // mark a break.
            const bool hardBreak = (length >= 2 && is.isSpace(raw.end - 1) && is.isSpace(raw.end - 2)) ||
                                   (length >= 1 && chars_.at(raw.end - 1) == U'\\');
            Line cut = raw;
            is.trim(cut.start, cut.end);
            if (hardBreak && cut.end > cut.start && chars_.at(cut.end - 1) == U'\\') --cut.end;
            joined += chars_.slice(cut.start, cut.end);
            // U+2028 carries the hard break through the joined string to the inline parser, which
            // makes a lineBreak of it. Other line ends become one space, and nothing is added
            // after the last line.
            if (n + 1 < j) joined += hardBreak ? "\u2028" : " ";
        }
        MDNode node{takeID(), line.number, lines[j - 1].number, {}};
        node.block.kind = MDBlock::Kind::paragraph;
        node.block.inlines = inlinesOf(std::move(joined));
        out.push_back(std::move(node));
        i = j;
    }
    --depth_;
    return out;
}

}  // namespace kova
