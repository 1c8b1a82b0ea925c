#pragma once

#include "design/DesignTokens.h"
#include "docs/Markdown.h"

#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

class QTextCursor;

namespace kova {

// One piece of converted inline text with its character format (font, colour, code background,
// link target in anchorHref with a single underline).
struct MarkdownRun {
    QString text;
    QTextCharFormat format;
};

// Converted inline text in one piece, as a text layout takes it: the text, line breaks as line
// separators, and a format range per run.
struct FormattedRuns {
    QString text;
    QList<QTextLayout::FormatRange> formats;
};

// The text of inline runs as `MarkdownStyle::formatted` joins it, and where each piece of it (a
// run of text or code, a line break) ends. It needs no fonts or colours, so a long answer's text
// is joined where it is parsed, on the task pool, and the interface thread only adds formats.
struct JoinedText {
    QString text;
    std::vector<int> ends;
};
JoinedText joinedText(const std::vector<MDInline>& runs);

// How a piece of Markdown is drawn: the chapter it belongs to (relative links resolve against
// it; none for text outside the documentation, whose relative links stay plain text), the text
// scale, the node drawn marked and whether runnable examples offer their actions.
struct MarkdownStyle {
    std::optional<std::string> file;
    double scale = 1.0;
    std::optional<int> markedNode;
    bool scriptActions = false;
    // How many quotes the text stands in.
    int quoteDepth = 0;

    bool operator==(const MarkdownStyle&) const = default;

    // Inline runs as formatted text. `size` is the unscaled base size; code is monospaced half a
    // point smaller and never takes the base weight or colour; strong text is semibold whatever
    // the base weight; link text is accent-coloured and underlined.
    std::vector<MarkdownRun> attributed(const std::vector<MDInline>& runs, double size, QFont::Weight weight,
                                        KOVA::Color color) const;
    // The same in one piece, without a string per run: a paragraph may hold a hundred thousand.
    FormattedRuns formatted(const std::vector<MDInline>& runs, double size, QFont::Weight weight, KOVA::Color color) const;
    // The same over the runs' text joined already (`joinedText(runs)`).
    FormattedRuns formatted(const std::vector<MDInline>& runs, const JoinedText& joined, double size,
                            QFont::Weight weight, KOVA::Color color) const;
    // The same, written at a cursor.
    void insert(QTextCursor& cursor, const std::vector<MDInline>& runs, double size, QFont::Weight weight,
                KOVA::Color color) const;

    // The target of a link run: web and mail addresses as written, in any letter case; with a
    // chapter, a "kovadoc" URL for the resolved chapter and anchor; otherwise none.
    std::optional<QUrl> linkTarget(const std::string& destination) const;

    // A size multiplied by the scale.
    double scaled(double points) const { return points * scale; }
};

// The internal link of a chapter key and anchor (fragment only for a non-empty anchor).
QUrl docsLink(const std::string& file, const std::optional<std::string>& anchor);

}  // namespace kova
