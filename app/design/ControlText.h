#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace kova {

// Draws one line of text centred in rect, shrinking the font down to minimumScale of its size
// when needed to fit, and eliding what still does not fit.
void drawFittedText(QPainter& painter, const QRectF& rect, const QString& text, QFont font,
                    Qt::Alignment alignment = Qt::AlignCenter, double minimumScale = 0.7);

}  // namespace kova
