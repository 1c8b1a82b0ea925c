#pragma once

#include <QFont>
#include <QHash>
#include <QString>

namespace kova {

// The advance of texts in one font, kept per text: values refreshed 30 times a second (levels,
// tempos, pitches) come back to the same few hundred texts, and shaping one anew costs more than
// the rest of a label's refresh. Exact: a kept width is the one the font metrics gave.
class TextWidths {
public:
    explicit TextWidths(const QFont& font) : font_(font) {}

    qreal width(const QString& text);
    // A new font measures every text anew.
    void setFont(const QFont& font);

private:
    // Enough for every value a level or tempo text takes; past it the texts start over.
    static constexpr qsizetype capacity = 512;
    QFont font_;
    QHash<QString, qreal> widths_;
};

}  // namespace kova
