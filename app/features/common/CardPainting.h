#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QRegion;

namespace kova {

// A rounded card with a one-point border drawn inside its edge. The border is the outer shape
// filled in its colour with the inner shape filled over it: two fills cost far less than the
// raster engine's stroke of a large antialiased outline, which the screens repaint at 30 Hz.
void paintCard(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border, double radius);
// The same card for one paint event's region: inside the card a flat fill (paintCardRegion).
void paintCard(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, double radius,
               const QRegion& region);

}  // namespace kova
