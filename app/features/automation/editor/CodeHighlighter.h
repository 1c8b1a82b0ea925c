#pragma once

#include <QSyntaxHighlighter>

#include <vector>

#include "script/tools/HighlightSpan.h"

namespace kova {

// Colours a script document from the lexer's spans, which it keeps per block relative to the
// block's start. Formats are layout formats, so colouring never touches the text or its undo
// history. Applying a new lex re-formats only the blocks whose spans changed.
class CodeHighlighter final : public QSyntaxHighlighter {
public:
    struct Span {
        int start = 0;
        int length = 0;
        TokenClass tokenClass = TokenClass::identifier;
        bool operator==(const Span&) const = default;
    };

    // Lines longer than this are shown uncoloured.
    static constexpr int longestColouredLine = 4096;

    explicit CodeHighlighter(QTextDocument* document);

    // Stores the spans of the whole text (in offset order) per block and re-formats the blocks
    // whose spans changed; returns how many were re-formatted.
    int apply(const std::vector<HighlightSpan>& spans);
    // Resolves every colour again, after an appearance change.
    void recolourAll();

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat formats_[7];
    void resolveFormats();
};

}  // namespace kova
