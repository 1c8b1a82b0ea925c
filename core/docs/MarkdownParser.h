#pragma once

#include "docs/Markdown.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

namespace DocsText {
class Characters;
}

// The parser of the program's Markdown dialect. Every text parses; what the dialect does not
// recognise is paragraph text. Positions and counts are in user-perceived characters.
//
// Hostile text stays cheap: the block parser nests at most eleven levels (deeper content is one
// plain paragraph) and the inline parser eight (deeper markup is text), and the inline look-aheads
// (closing delimiters, bracket and parenthesis matches, closing backtick runs, ">") come from
// tables built once per parsed span, so a long run of "[" or "*" costs linear time.
class MarkdownParser {
public:
    static MarkdownDocument parse(std::string_view text);

    // The inline content of one text, as a paragraph's text is parsed.
    static std::vector<MDInline> parseInlines(std::string_view text);

    // Lower-cased; letters, numbers, "_" and "-" kept, spaces to "-", the rest dropped.
    static std::string slug(std::string_view text);
    // The cells of a table row; "\|" is a literal bar and a bar inside a code span does not split.
    static std::vector<std::string> cells(std::string_view text);

    // One source line, as a range of the document's characters (nested parses cut it).
    struct Line {
        std::size_t start = 0;
        std::size_t end = 0;
        int number = 0;
    };

private:
    explicit MarkdownParser(const DocsText::Characters& characters) : chars_(characters) {}

    std::vector<MDNode> blocks(const std::vector<Line>& lines);
    int takeID() { return ++nextID_; }
    std::string uniqueAnchor(const std::string& text);

    const DocsText::Characters& chars_;
    int nextID_ = 0;
    std::map<std::string, int> anchors_;
    int depth_ = 0;
};

}  // namespace kova
