/*
 * Draws a rounded card with one of two fill orders, chosen by whether its colours are opaque, and
 * restores the painter's state afterwards. The region overload passes its whole-card drawing to
 * paintCardRegion as a callback.
 */
#include "features/common/CardPainting.h"

#include <QPainter>
#include <QPainterPath>

#include "design/Panel.h"

namespace kova {

void paintCard(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Both colours must be opaque: the border shape covers the whole card here, and a translucent
    // fill laid over it would let the border colour show inside.
    if (border.alpha() == 255 && fill.alpha() == 255) {
        painter.setBrush(border);
        painter.drawRoundedRect(rect, radius, radius);
        painter.setBrush(fill);
        // With the rectangle one point in and the radius one less, both corner arcs keep the same
        // centre: radius 10 outside and 9 inside both turn about (10, 10), so the border is
        // equally wide around the curve.
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    } else {
        // A translucent border must not show the fill through it: fill the inside, then the ring.
        painter.setBrush(fill);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        QPainterPath ring;
        ring.addRoundedRect(rect, radius, radius);
        QPainterPath inner;
        inner.addRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        painter.setBrush(border);
        painter.drawPath(ring.subtracted(inner));
    }
    painter.restore();
}

void paintCard(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, double radius,
               const QRegion& region) {
    paintCardRegion(painter, rect, radius, fill, region,
                    [&] { paintCard(painter, QRectF(rect), fill, border, radius); });
}

}  // namespace kova
