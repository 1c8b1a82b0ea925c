/*
 * Draws the card that groups a screen's content and the heading label used with it. Panel stacks
 * its children in one vertical layout and paints the card behind them, handing the painting to
 * paintCardRegion so that a small repaint need not redraw the rounded shape. That shortcut rests
 * on cardInterior, which must never include a pixel touched by the border or a rounded corner.
 */
#include "design/Panel.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/ShapeTokens.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kova {

Panel::Panel(double padding, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    const int m = static_cast<int>(std::lround(padding));
    layout_->setContentsMargins(m, m, m, m);
    layout_->setSpacing(8);
}

void Panel::addWidget(QWidget* widget, int stretch) { layout_->addWidget(widget, stretch); }

QRegion cardInterior(const QRect& rect, double radius) {
    // For radius 14 the corner clearance is 16 and the edge clearance 3. One rectangle gives up 16
    // pixels left and right, the other 16 at top and bottom, so their union is a cross that misses
    // all four corners.
    const int corner = static_cast<int>(std::ceil(radius)) + 2;
    const int edge = 3;
    return QRegion(rect.adjusted(corner, edge, -corner, -edge)) + QRegion(rect.adjusted(edge, corner, -edge, -corner));
}

void Panel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QColor surface = KOVA::Palette::surface.current();
    paintCardRegion(p, rect(), KOVA::Radius::card, surface, event->region(), [&] {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(surface);
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        // The half-pixel inset centres the 1-pixel pen on the outermost pixels, so the outline is
        // neither cut off by the widget's edge nor smeared over two rows.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::card,
                          KOVA::Radius::card);
    });
}

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    makeAccessibleText(*this);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SectionLabel::sizeHint() const {
    const QFontMetricsF m(KOVA::Typeface::label());
    // The width is measured on the upper-case text because that is what paintEvent draws.
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text_.toUpper()))),
                 static_cast<int>(std::ceil(m.height())));
}

void SectionLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(KOVA::Typeface::label());
    p.setPen(KOVA::Palette::textSecondary.current());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_.toUpper());
}

}  // namespace kova

#include "moc_Panel.cpp"
