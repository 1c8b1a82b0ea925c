#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

// The parsed form of the program's Markdown dialect, shared by the documentation browser and
// the assistant screen. Plain values compared field by field; a parsed document never changes.

struct MDInline {
    enum class Kind { text, code, strong, emphasis, link, lineBreak };

    Kind kind = Kind::text;
    std::string text;               // text, code: the payload; link: the destination as written
    std::vector<MDInline> children; // strong, emphasis: the content; link: the label

    static MDInline makeText(std::string t) { return {Kind::text, std::move(t), {}}; }
    static MDInline makeCode(std::string t) { return {Kind::code, std::move(t), {}}; }
    static MDInline makeStrong(std::vector<MDInline> c) { return {Kind::strong, {}, std::move(c)}; }
    static MDInline makeEmphasis(std::vector<MDInline> c) { return {Kind::emphasis, {}, std::move(c)}; }
    static MDInline makeLink(std::vector<MDInline> label, std::string destination) {
        return {Kind::link, std::move(destination), std::move(label)};
    }
    static MDInline makeLineBreak() { return {Kind::lineBreak, {}, {}}; }

    // The visible text: payloads, children concatenated, a space for a line break; a link's
    // destination is not part of it.
    std::string plain() const;

    bool operator==(const MDInline&) const = default;
};

std::string plainText(const std::vector<MDInline>& inlines);

enum class MDAlignment { leading, center, trailing };

struct MDNode;
struct MDListItem;

using MDCell = std::vector<MDInline>;

struct MDBlock {
    enum class Kind { heading, paragraph, code, quote, list, table, rule };

    Kind kind = Kind::paragraph;
    int level = 0;                       // heading: 1 to 4
    std::vector<MDInline> inlines;       // heading text, paragraph
    std::string anchor;                  // heading
    std::string language;                // code: lower case, may be empty
    std::string text;                    // code: lines joined with a line feed
    std::vector<MDNode> nodes;           // quote
    bool ordered = false;                // list
    std::vector<MDListItem> items;       // list
    std::vector<MDCell> header;          // table
    std::vector<MDAlignment> alignments; // table: as many as header cells
    std::vector<std::vector<MDCell>> rows; // table: each as many cells as the header

    bool operator==(const MDBlock&) const;
};

struct MDNode {
    int id = 0;       // unique within one parse, from 1
    int line = 0;     // first source line, from 1
    int lastLine = 0; // last source line
    MDBlock block;

    bool operator==(const MDNode&) const = default;
};

struct MDListItem {
    std::string marker;        // "-", "*", "+" as written, or the digits followed by "."
    std::vector<MDNode> nodes;

    bool operator==(const MDListItem&) const = default;
};

struct MarkdownHeading {
    int level = 0;
    std::string title;
    std::string anchor;
    int id = 0;
    bool operator==(const MarkdownHeading&) const = default;
};

struct MarkdownLink {
    std::string title;
    std::string destination;
    bool operator==(const MarkdownLink&) const = default;
};

struct MarkdownCodeBlock {
    int id = 0;
    int topLevelID = 0;
    std::string language;
    std::string text;
    bool operator==(const MarkdownCodeBlock&) const = default;
};

struct MarkdownDocument {
    std::vector<MDNode> nodes;

    // The last top-level node that starts at or before `line` (the first node when all start
    // after it); none only for a document without nodes.
    const MDNode* node(int containingLine) const;
    // Depth first in source order, entering quotes and list items.
    std::vector<MarkdownHeading> headings() const;
    std::vector<MarkdownLink> links() const;
    std::vector<MarkdownCodeBlock> codeBlocks() const;

    bool operator==(const MarkdownDocument&) const = default;
};

}  // namespace kova
