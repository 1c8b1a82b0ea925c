#pragma once

#include <QString>
#include <QTextCharFormat>

#include <array>
#include <cstdint>
#include <vector>

#include "design/DesignTokens.h"
#include "script/tools/HighlightSpan.h"

class QTextDocument;

namespace kova {

// One coloured piece of highlighted script text.
struct HighlightedRun {
    QString text;
    QTextCharFormat format;  // exactly a foreground colour and a font
    // The token class the format stands for (TokenClass as a number), or `plainStyle` for main
    // text: two runs of one call's size and appearance have equal formats exactly when their
    // styles are equal, and styles compare far faster.
    std::uint8_t style = plainStyle;
    static constexpr std::uint8_t plainStyle = 7;
};

// Colours script text for display. Every UTF-16 unit of the text appears exactly once across
// the runs; gaps between the lexer's spans are main text. Where two spans overlap, the later one
// colours the overlap.
namespace ScriptHighlighter {
// Comments in italics (code blocks of the documentation and the assistant) or only coloured
// (the read-only source views of the builder and the version history).
enum class Comments { italic, plain };
// The colour of a token class; identifiers show in the main text colour.
KOVA::Color colourOf(TokenClass tokenClass);
std::vector<HighlightedRun> attributed(const QString& text, double size, Comments comments = Comments::italic);
// The runs of `attributed` with their styles but no formats: touches no font or colour, so a
// long text can be lexed off the interface thread.
std::vector<HighlightedRun> styledRuns(const QString& text);
// The format of each style (indexed by `HighlightedRun::style`).
std::array<QTextCharFormat, HighlightedRun::plainStyle + 1> formats(double size, Comments comments);
// Fills a document with the highlighted text (for read-only code blocks).
void fill(QTextDocument& document, const QString& text, double size);
}  // namespace ScriptHighlighter

}  // namespace kova
