/*
 * Looks a text's width up and measures it only on a miss. A full table is emptied whole before the
 * new entry goes in, which keeps the bound without tracking age.
 */
#include "features/common/TextWidths.h"

#include <QFontMetricsF>

namespace kova {

qreal TextWidths::width(const QString& text) {
    if (const auto found = widths_.constFind(text); found != widths_.cend()) return *found;
    if (widths_.size() >= capacity) widths_.clear();
    const qreal measured = QFontMetricsF(font_).horizontalAdvance(text);
    widths_.insert(text, measured);
    return measured;
}

void TextWidths::setFont(const QFont& font) {
    font_ = font;
    widths_.clear();
}

}  // namespace kova
