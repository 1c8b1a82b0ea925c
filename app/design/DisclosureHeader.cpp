/*
 * Paints a foldable heading on a checkable button: QAbstractButton handles input and emits
 * toggled, and the checked state picks the chevron's direction. sizeHint and paintEvent share
 * titleFont, chevronBox and a gap of 4, so a change to one needs the other.
 */
#include "design/DisclosureHeader.h"

#include "design/DesignTokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kova {

namespace {
QFont titleFont() { return KOVA::systemFont(12, QFont::Medium); }
constexpr double chevronBox = 14;
}  // namespace

DisclosureHeader::DisclosureHeader(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize DisclosureHeader::sizeHint() const {
    const QFontMetricsF m(titleFont());
    // Rounded up so the title is not cut: a title 60.3 wide needs 14 + 4 + 60.3 + 1 = 79.3, giving
    // 80.
    return QSize(static_cast<int>(std::ceil(chevronBox + 4 + m.horizontalAdvance(text()) + 1)),
                 static_cast<int>(std::ceil(std::max(chevronBox, m.height()) + 4)));
}

void DisclosureHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, (height() - chevronBox) / 2.0, chevronBox, chevronBox);
    const QPointF c = box.center();
    QPainterPath chevron;
    // Both shapes are the same 7 by 3.5 angle about the box's centre, turned a quarter, so the
    // chevron does not shift when toggled.
    if (isChecked()) {
        chevron.moveTo(c.x() - 3.5, c.y() - 1.75);
        chevron.lineTo(c.x(), c.y() + 1.75);
        chevron.lineTo(c.x() + 3.5, c.y() - 1.75);
    } else {
        chevron.moveTo(c.x() - 1.75, c.y() - 3.5);
        chevron.lineTo(c.x() + 1.75, c.y());
        chevron.lineTo(c.x() - 1.75, c.y() + 3.5);
    }
    p.setPen(QPen(KOVA::Palette::textSecondary.current(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(chevron);
    p.setFont(titleFont());
    p.setPen(KOVA::Palette::textPrimary.current());
    p.drawText(QRectF(chevronBox + 4, 0, width() - chevronBox - 4, height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

}  // namespace kova

#include "moc_DisclosureHeader.cpp"
