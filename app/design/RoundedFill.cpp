/*
 * Paints one rounded shape behind a widget's children, filled and optionally outlined. The setters
 * store their values and request a repaint, and the colours are resolved at each paint.
 */
#include "design/RoundedFill.h"

#include <QPainter>
#include <QPainterPath>

namespace kova {

RoundedFill::RoundedFill(KOVA::Color fill, double opacity, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), opacity_(opacity), radius_(radius) {}

void RoundedFill::setBorder(std::optional<KOVA::Color> border, double opacity) {
    border_ = border;
    borderOpacity_ = opacity;
    update();
}

void RoundedFill::setFill(KOVA::Color fill, double opacity) {
    fill_ = fill;
    opacity_ = opacity;
    update();
}

void RoundedFill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = fill_.current();
    // The opacity replaces whatever alpha the colour carries; it does not multiply it.
    fill.setAlphaF(float(opacity_));
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, radius_, radius_);
    // At zero opacity the fill is skipped, which leaves an outline alone if a border is set.
    if (opacity_ > 0) p.fillPath(path, fill);
    if (border_) {
        QColor line = border_->current();
        line.setAlphaF(float(borderOpacity_));
        p.setPen(QPen(line, 1));
        // No brush has been set on the painter, so this strokes the outline without filling it
        // again.
        p.drawPath(path);
    }
}

}  // namespace kova

#include "moc_RoundedFill.cpp"
