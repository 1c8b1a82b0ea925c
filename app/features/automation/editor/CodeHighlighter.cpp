#include "features/automation/editor/CodeHighlighter.h"

#include "design/ScriptHighlighter.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kova {

namespace {

// Spans of one block, carried by the block so they follow it through edits.
struct BlockSpans final : QTextBlockUserData {
    std::vector<CodeHighlighter::Span> spans;
};

}  // namespace

CodeHighlighter::CodeHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    resolveFormats();
}

void CodeHighlighter::resolveFormats() {
    for (int k = 0; k < 7; ++k) {
        const auto tokenClass = static_cast<TokenClass>(k);
        formats_[k] = QTextCharFormat();
        if (tokenClass != TokenClass::identifier)
            formats_[k].setForeground(ScriptHighlighter::colourOf(tokenClass).current());
    }
}

void CodeHighlighter::recolourAll() {
    resolveFormats();
    rehighlight();
}

int CodeHighlighter::apply(const std::vector<HighlightSpan>& spans) {
    QTextDocument* doc = document();
    if (!doc) return 0;
    int changed = 0;
    std::size_t next = 0;
    // One layout update for all re-formatted blocks, not one per block.
    QTextCursor batch(doc);
    batch.beginEditBlock();
    std::vector<Span> blockSpans;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        const int start = block.position();
        const int end = start + block.length() - 1;  // without the paragraph separator
        blockSpans.clear();
        // Spans that ended before this block are done; one crossing blocks is cut per block.
        while (next < spans.size() && static_cast<int>(spans[next].range.upperBound) <= start) ++next;
        for (std::size_t k = next; k < spans.size(); ++k) {
            const int lo = static_cast<int>(spans[k].range.lowerBound);
            const int hi = static_cast<int>(spans[k].range.upperBound);
            if (lo >= end) break;
            const int from = std::max(lo, start);
            const int to = std::min(hi, end);
            if (to > from && spans[k].tokenClass != TokenClass::identifier)
                blockSpans.push_back({from - start, to - from, spans[k].tokenClass});
        }
        auto* data = static_cast<BlockSpans*>(block.userData());
        if (data && data->spans == blockSpans) continue;
        if (!data) {
            if (blockSpans.empty()) continue;
            data = new BlockSpans;
            block.setUserData(data);
        }
        data->spans = blockSpans;
        rehighlightBlock(block);
        ++changed;
    }
    batch.endEditBlock();
    return changed;
}

void CodeHighlighter::highlightBlock(const QString& text) {
    const auto* data = static_cast<const BlockSpans*>(currentBlockUserData());
    // A very long line (minified or generated text) stays uncoloured: Qt's line layout costs its
    // format runs times its lines, so colouring it would hold the window.
    if (!data || text.size() > longestColouredLine) return;
    const int n = static_cast<int>(text.size());
    for (const Span& span : data->spans) {
        if (span.start >= n) break;
        setFormat(span.start, std::min(span.length, n - span.start),
                  formats_[static_cast<int>(span.tokenClass)]);
    }
}

}  // namespace kova
