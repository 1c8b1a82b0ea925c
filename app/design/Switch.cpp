/*
 * Paints an on/off switch over QAbstractButton, which supplies the clicks, the keyboard handling
 * and the checked state. The painting reads that state afresh each time and keeps none of its own.
 */
#include "design/Switch.h"

#include "design/DesignTokens.h"

#include <QPainter>

namespace kova {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const { return QSize(32, 18); }

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(KOVA::Palette::accent.current());
    } else {
        p.setPen(QPen(KOVA::Palette::hairline.current(), 1));
        p.setBrush(KOVA::Palette::well.current());
    }
    p.drawRoundedRect(track, radius, radius);
    // The knob leaves a gap of 2 inside the track. At 32 by 18 the track is 31 by 17 and the knob
    // 13 wide, with its left edge at 2.5 when off and 16.5 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? KOVA::Palette::onTint.current() : KOVA::Palette::textSecondary.current());
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KOVA::Palette::accentSecondary.current(), 1));
        p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
    }
}

}  // namespace kova

#include "moc_Switch.cpp"
