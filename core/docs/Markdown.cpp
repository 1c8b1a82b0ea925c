/*
 * Turns a parsed Markdown tree back into what callers ask of it: plain text, the node at a source
 * line, and lists of headings, links and code blocks. The three list queries share walk(), which
 * visits a node before the nodes nested in it, and differ in what their visitor gathers. They
 * return copies, while node() returns a pointer into the document's own vector.
 */
#include "docs/Markdown.h"

namespace kova {

std::string MDInline::plain() const {
    switch (kind) {
    case Kind::text:
    case Kind::code:
        return text;
    case Kind::strong:
    case Kind::emphasis:
    case Kind::link:
        return plainText(children);
    case Kind::lineBreak:
        return " ";
    }
    return {};
}

std::string plainText(const std::vector<MDInline>& inlines) {
    std::string out;
    for (const auto& item : inlines) out += item.plain();
    return out;
}

// Defaulted here rather than in the struct because comparing the nodes and items vectors needs
// MDNode and MDListItem complete, and they are declared after MDBlock.
bool MDBlock::operator==(const MDBlock&) const = default;

const MDNode* MarkdownDocument::node(int containingLine) const {
    if (nodes.empty()) return nullptr;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (it->line <= containingLine) return &*it;
    return &nodes.front();
}

namespace {

template <typename Visit>
void walk(const MDNode& node, const Visit& visit) {
    visit(node);
    if (node.block.kind == MDBlock::Kind::quote)
        for (const auto& inner : node.block.nodes) walk(inner, visit);
    if (node.block.kind == MDBlock::Kind::list)
        for (const auto& item : node.block.items)
            for (const auto& inner : item.nodes) walk(inner, visit);
}

template <typename Visit>
void walk(const std::vector<MDNode>& nodes, const Visit& visit) {
    for (const auto& node : nodes) walk(node, visit);
}

// Descends into strong and emphasis but not into a link's label, so a link nested in a label is
// not listed apart; its text still counts in the outer title.
void collectLinks(const std::vector<MDInline>& inlines, std::vector<MarkdownLink>& out) {
    for (const auto& item : inlines) {
        switch (item.kind) {
        case MDInline::Kind::link:
            out.push_back({plainText(item.children), item.text});
            break;
        case MDInline::Kind::strong:
        case MDInline::Kind::emphasis:
            collectLinks(item.children, out);
            break;
        case MDInline::Kind::text:
        case MDInline::Kind::code:
        case MDInline::Kind::lineBreak:
            break;
        }
    }
}

}  // namespace

std::vector<MarkdownHeading> MarkdownDocument::headings() const {
    std::vector<MarkdownHeading> out;
    walk(nodes, [&](const MDNode& node) {
        if (node.block.kind == MDBlock::Kind::heading)
            out.push_back({node.block.level, plainText(node.block.inlines), node.block.anchor, node.id});
    });
    return out;
}

std::vector<MarkdownLink> MarkdownDocument::links() const {
    std::vector<MarkdownLink> out;
    walk(nodes, [&](const MDNode& node) {
        switch (node.block.kind) {
        case MDBlock::Kind::heading:
        case MDBlock::Kind::paragraph:
            collectLinks(node.block.inlines, out);
            break;
        case MDBlock::Kind::table:
            for (const auto& cell : node.block.header) collectLinks(cell, out);
            for (const auto& row : node.block.rows)
                for (const auto& cell : row) collectLinks(cell, out);
            break;
        // Quotes and lists add nothing themselves: walk() visits their inner nodes next, and
        // collecting here too would list links twice.
        case MDBlock::Kind::code:
        case MDBlock::Kind::quote:
        case MDBlock::Kind::list:
        case MDBlock::Kind::rule:
            break;
        }
    });
    return out;
}

std::vector<MarkdownCodeBlock> MarkdownDocument::codeBlocks() const {
    std::vector<MarkdownCodeBlock> out;
    for (const auto& top : nodes) {
        // Walking one top-level node at a time keeps its id at hand for blocks nested in it. For a
        // code block at the top level both ids are the same.
        walk(top, [&](const MDNode& node) {
            if (node.block.kind == MDBlock::Kind::code)
                out.push_back({node.id, top.id, node.block.language, node.block.text});
        });
    }
    return out;
}

}  // namespace kova
