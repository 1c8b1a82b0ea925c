#pragma once

#include "docs/DocsText.h"
#include "docs/Markdown.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kova {

// The inline grammar over one text's characters. A nested parse (emphasis content, a link label)
// runs over the same characters from a later start to an earlier limit, one level deeper.
//
// Every look-ahead the rules describe as a forward scan is answered from a table: run lengths and
// the next ">" and space once for the text, and per parsed span (start, limit) the first closer of
// each delimiter and the matching "]" and ")" from every position. The spans of one depth never
// overlap, so the tables of a whole parse cost linear time per depth.
class MarkdownInlineParser {
public:
    explicit MarkdownInlineParser(const DocsText::Characters& characters);

    std::vector<MDInline> parse();

private:
    static constexpr std::int32_t none = -1;

    struct Span {
        std::size_t start = 0;
        std::size_t limit = 0;
        std::array<std::vector<std::int32_t>, 4> closers;  // "*", "**", "_", "__"
        std::vector<std::int32_t> labelEnds;               // first unmatched "]" from a position
        std::vector<std::int32_t> parenEnds;               // first unmatched ")" from a position
    };

    std::vector<MDInline> parse(std::size_t start, std::size_t limit, int depth);

    std::int32_t closingBackticks(std::size_t run, std::size_t from, std::size_t limit) const;
    // Where a scan that meets a backtick run at x goes on: past its code span, or past the run.
    std::size_t pastCodeSpan(std::size_t x, std::size_t limit) const;
    std::int32_t find(Span& span, char32_t delimiter, std::size_t count, std::size_t from);
    struct LinkMatch {
        std::size_t labelEnd = 0;
        std::string destination;
        std::size_t end = 0;
    };
    bool link(Span& span, std::size_t bracket, LinkMatch& match);
    bool startsWith(std::size_t from, std::size_t to, std::string_view ascii) const;
    bool isCloser(char32_t delimiter, std::size_t count, std::size_t x) const;

    const DocsText::Characters& chars_;
    std::size_t size_ = 0;
    std::vector<std::uint32_t> runs_;  // run of the same character from a position ("`", "*", "_")
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> backtickRuns_;  // length → starts
    std::vector<std::uint32_t> nextGreater_;  // first ">" at or after a position (size_ when none)
    std::vector<std::uint32_t> nextSpace_;    // first " " at or after a position
};

}  // namespace kova
