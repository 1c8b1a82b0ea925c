/*
 * Measures one line at its full size, scales the font by the ratio of room to width and elides the
 * rest.
 */
#include "design/ControlText.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kova {

void drawFittedText(QPainter& painter, const QRectF& rect, const QString& text, QFont font,
                    Qt::Alignment alignment, double minimumScale) {
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    if (width > rect.width() && width > 0) {
        // Text 200 wide in a 160 rect scales by 0.8; at 400 wide the ratio is 0.4, so minimumScale
        // wins.
        const double scale = std::max(minimumScale, rect.width() / width);
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(size * scale))));
    }
    painter.setFont(font);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, shown);
}

}  // namespace kova
