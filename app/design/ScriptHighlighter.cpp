/*
 * Splits script text into runs of one style each and gives them colours and fonts. styledRuns
 * lexes the text and marks every UTF-16 unit with a class, then joins equal neighbours into runs.
 * attributed adds the formats by looking up each run's style in the table from formats, and fill
 * writes the result into a document. The style number is the link between the two halves, so both
 * must index it alike.
 */
#include "design/ScriptHighlighter.h"

#include "design/DesignTokens.h"
#include "script/syntax/Lexer.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstdint>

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
    // Reached only by a value outside the listed classes, which then shows as main text.
    return KOVA::Palette::textPrimary;
}

namespace {

QTextCharFormat formatOf(const KOVA::Color& color, double size, bool italic) {
    QTextCharFormat format;
    // The colour is resolved here and stored as a fixed value, so formats made before a change of
    // appearance keep the old colours until they are built again.
    format.setForeground(color.current());
    QFont font = KOVA::systemFont(size, QFont::Normal, true);
    font.setItalic(italic);
    format.setFont(font);
    return format;
}

// A piece cut at a unit boundary may start or end inside a surrogate pair; such a broken half
// becomes the replacement character.
QString piece(const QString& text, qsizetype from, qsizetype to) {
    // Each broken half is replaced one for one, so a piece keeps its length of to - from and the
    // runs still add up to the text's length.
    QString out = text.mid(from, to - from);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
                // Steps over the low half of a whole pair, which would otherwise be taken for a
                // stray one on the next turn.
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

std::array<QTextCharFormat, HighlightedRun::plainStyle + 1> ScriptHighlighter::formats(double size,
                                                                                     Comments comments) {
    constexpr std::size_t classes = HighlightedRun::plainStyle;
    std::array<QTextCharFormat, classes + 1> out;
    // The table needs TokenClass to number its classes from 0 to 6, just below plainStyle. A new
    // class means raising plainStyle too, or its style would collide with main text.
    for (std::size_t i = 0; i < classes; ++i) {
        const auto tokenClass = static_cast<TokenClass>(i);
        out[i] = formatOf(colourOf(tokenClass), size, comments == Comments::italic && tokenClass == TokenClass::comment);
    }
    out[HighlightedRun::plainStyle] = formatOf(KOVA::Palette::textPrimary, size, false);
    return out;
}

std::vector<HighlightedRun> ScriptHighlighter::styledRuns(const QString& text) {
    std::vector<HighlightedRun> runs;
    const qsizetype n = text.size();
    // Held in a variable because the lexer is given only a view of these bytes.
    const QByteArray utf8 = text.toUtf8();
    const std::vector<HighlightSpan> spans =
        Lexer::highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    constexpr std::uint8_t plainIndex = HighlightedRun::plainStyle;
    // The class of every unit, spans applied in order so that a later one wins an overlap;
    // identifiers keep whatever colour the unit had.
    std::vector<std::uint8_t> unitClass(static_cast<std::size_t>(n), plainIndex);
    for (const HighlightSpan& span : spans) {
        // An identifier inside an earlier span thus does not wipe out that span's colour, and no
        // run carries the identifier style: a bare identifier is left as plain.
        if (span.tokenClass == TokenClass::identifier) continue;
        // The bounds index unitClass directly, so they must count UTF-16 units, not bytes of the
        // UTF-8 copy. They are clamped to the text's length, and a span left empty is dropped.
        const qsizetype lo = std::min<qsizetype>(static_cast<qsizetype>(span.range.lowerBound), n);
        const qsizetype hi = std::min<qsizetype>(static_cast<qsizetype>(span.range.upperBound), n);
        if (lo >= hi) continue;
        std::fill(unitClass.begin() + lo, unitClass.begin() + hi, static_cast<std::uint8_t>(span.tokenClass));
    }
    qsizetype from = 0;
    // The loop goes one past the last unit so that the final run is closed too. Classes 0 0 7 2
    // give the runs 0 to 2, 2 to 3 and 3 to 4; an empty text gives none.
    for (qsizetype i = 1; i <= n; ++i) {
        if (i < n && unitClass[static_cast<std::size_t>(i)] == unitClass[static_cast<std::size_t>(from)]) continue;
        const std::uint8_t style = unitClass[static_cast<std::size_t>(from)];
        // The format stays empty here; attributed sets it from the style.
        runs.push_back({piece(text, from, i), QTextCharFormat(), style});
        from = i;
    }
    return runs;
}

std::vector<HighlightedRun> ScriptHighlighter::attributed(const QString& text, double size, Comments comments) {
    // One format per token class and one for plain text, made once: a long script has thousands
    // of spans.
    const auto styles = formats(size, comments);
    std::vector<HighlightedRun> runs = styledRuns(text);
    for (HighlightedRun& run : runs) run.format = styles[run.style];
    return runs;
}

void ScriptHighlighter::fill(QTextDocument& document, const QString& text, double size) {
    document.clear();
    QTextCursor cursor(&document);
    // One edit block: the document lays itself out once, not after every run.
    cursor.beginEditBlock();
    // Comments come out in italics, as attributed does by default. Each insertion leaves the
    // cursor behind the new text, so the runs land in order.
    for (const HighlightedRun& run : attributed(text, size)) cursor.insertText(run.text, run.format);
    cursor.endEditBlock();
}

}  // namespace kova
