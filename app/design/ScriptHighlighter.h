#pragma once

#include <QString>
#include <QTextCharFormat>

#include <vector>

#include "design/DesignTokens.h"
#include "script/tools/HighlightSpan.h"

class QTextDocument;

namespace kova {

// One coloured piece of highlighted script text.
struct HighlightedRun {
    QString text;
    QTextCharFormat format;  // exactly a foreground colour and a font
};

// Colours script text for display. Every UTF-16 unit of the text appears exactly once across
// the runs; gaps between the lexer's spans are main text.
namespace ScriptHighlighter {
// The colour of a token class; identifiers show in the main text colour.
KOVA::Color colourOf(TokenClass tokenClass);
std::vector<HighlightedRun> attributed(const QString& text, double size);
// Fills a document with the highlighted text (for read-only code blocks).
void fill(QTextDocument& document, const QString& text, double size);
}  // namespace ScriptHighlighter

}  // namespace kova
