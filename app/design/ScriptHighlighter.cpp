#include "design/ScriptHighlighter.h"

#include "design/DesignTokens.h"
#include "script/syntax/Lexer.h"

#include <QTextCursor>
#include <QTextDocument>

#include <array>

namespace kova {

KOVA::Color ScriptHighlighter::colourOf(TokenClass tokenClass) {
    switch (tokenClass) {
        case TokenClass::keyword:
            return KOVA::Palette::accent;
        case TokenClass::identifier:
            return KOVA::Palette::textPrimary;
        case TokenClass::number:
            return KOVA::Palette::warning;
        case TokenClass::string:
            return KOVA::Palette::success;
        case TokenClass::comment:
            return KOVA::Palette::textTertiary;
        case TokenClass::symbol:
            return KOVA::Palette::textSecondary;
        case TokenClass::root:
            return KOVA::Palette::accentSecondary;
    }
    return KOVA::Palette::textPrimary;
}

namespace {

QTextCharFormat formatOf(const KOVA::Color& color, double size, bool italic) {
    QTextCharFormat format;
    format.setForeground(color.current());
    QFont font = KOVA::systemFont(size, QFont::Normal, true);
    font.setItalic(italic);
    format.setFont(font);
    return format;
}

// A piece cut at a unit boundary may start or end inside a surrogate pair; such a broken half
// becomes the replacement character.
QString piece(const QString& text, qsizetype from, qsizetype to) {
    QString out = text.mid(from, to - from);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
                ++i;
                continue;
            }
            out[i] = QChar::ReplacementCharacter;
        } else if (c.isLowSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

}  // namespace

std::vector<HighlightedRun> ScriptHighlighter::attributed(const QString& text, double size) {
    std::vector<HighlightedRun> runs;
    const qsizetype n = text.size();
    const QByteArray utf8 = text.toUtf8();
    const std::vector<HighlightSpan> spans =
        Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    const QTextCharFormat plain = formatOf(KOVA::Palette::textPrimary, size, false);
    // One format per token class, made once: a long script has thousands of spans.
    std::array<QTextCharFormat, 7> formats;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const auto tokenClass = static_cast<TokenClass>(i);
        formats[i] = formatOf(colourOf(tokenClass), size, tokenClass == TokenClass::comment);
    }
    qsizetype cursor = 0;
    for (const HighlightSpan& span : spans) {
        const qsizetype lo = std::min<qsizetype>(static_cast<qsizetype>(span.range.lowerBound), n);
        const qsizetype hi = std::min<qsizetype>(static_cast<qsizetype>(span.range.upperBound), n);
        const qsizetype start = std::max(cursor, lo);
        if (start >= hi) continue;
        if (cursor < lo) runs.push_back({piece(text, cursor, lo), plain});
        runs.push_back({piece(text, start, hi), formats[static_cast<std::size_t>(span.tokenClass)]});
        cursor = hi;
    }
    if (cursor < n) runs.push_back({piece(text, cursor, n), plain});
    return runs;
}

void ScriptHighlighter::fill(QTextDocument& document, const QString& text, double size) {
    document.clear();
    QTextCursor cursor(&document);
    // One edit block: the document lays itself out once, not after every run.
    cursor.beginEditBlock();
    for (const HighlightedRun& run : attributed(text, size)) cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
}

}  // namespace kova
