/*
 * Maps mouse drags and arrow keys to a position from 0 to 1 and paints a track with a thumb there.
 * A press records pressAt_ and calls drag at once; drag settles dragStart_ on its first call, then
 * counts each value from those two rather than from the last move, until release clears both.
 * Painting and pointing share travel as their scale, so thumbRect and pressPosition must stay
 * inverses of each other. New values leave through report and stepBy.
 */
#include "design/Fader.h"

#include "design/ShapeTokens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kova {

Fader::Fader(QWidget* parent) : ContinuousControl(parent) {}

void Fader::setTint(KOVA::Color tint) {
    tint_ = tint;
    update();
}
void Fader::setHorizontal(bool horizontal) {
    horizontal_ = horizontal;
    updateGeometry();
    update();
}
void Fader::setCentreDetent(bool centreDetent) {
    centreDetent_ = centreDetent;
    update();
}

QSize Fader::sizeHint() const { return horizontal_ ? QSize(160, 30) : QSize(34, 160); }
QSize Fader::minimumSizeHint() const { return horizontal_ ? QSize(40, 16) : QSize(16, 40); }

double Fader::travel() const {
    const double length = horizontal_ ? width() : height();
    // At least 1, because pressPosition and drag divide by it even when the widget is no longer
    // than its thumb.
    return std::max(length - thumbLength(), 1.0);
}

QRectF Fader::thumbRect() const {
    const double v = ControlFeel::clamp01(value());
    const double offset = v * travel();
    if (horizontal_) {
        const double across = std::min<double>(height(), 30);
        return QRectF(offset, (height() - across) / 2.0, horizontalThumbLength, across);
    }
    const double across = std::min<double>(width(), 34);
    // y grows downwards, so the offset is taken from the bottom: 0 rests at the lower end, and 1
    // brings the top to 0.
    return QRectF((width() - across) / 2.0, height() - verticalThumbLength - offset, across, verticalThumbLength);
}

double Fader::pressPosition(const QPointF& point) const {
    // Half a thumb is taken off so that a press on the thumb's centre gives the current value.
    // Presses near the ends fall outside 0 to 1, which drag clamps.
    const double half = thumbLength() / 2.0;
    return horizontal_ ? (point.x() - half) / travel() : 1.0 - (point.y() - half) / travel();
}

void Fader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::well.current());
    const QRectF track = horizontal_ ? QRectF(0, (height() - 6) / 2.0, width(), 6)
                                     : QRectF((width() - 6) / 2.0, 0, 6, height());
    p.drawRoundedRect(track, KOVA::Radius::track, KOVA::Radius::track);

    if (centreDetent_) {
        p.setBrush(KOVA::Palette::textTertiary.current());
        const QPointF c(width() / 2.0, height() / 2.0);
        p.drawRect(horizontal_ ? QRectF(c.x() - 0.5, c.y() - 7, 1, 14) : QRectF(c.x() - 7, c.y() - 0.5, 14, 1));
    }

    const QRectF thumb = thumbRect();
    p.setBrush(KOVA::Palette::surfaceRaised.current());
    p.setPen(QPen(hasFocus() ? tint_.current() : KOVA::Palette::hairline.current(), 1));
    // Moved in by half the pen's width so that the outline stays inside the thumb's rectangle.
    p.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), KOVA::Radius::small, KOVA::Radius::small);
    p.setPen(Qt::NoPen);
    p.setBrush(tint_.current());
    const QPointF c = thumb.center();
    p.drawRect(horizontal_ ? QRectF(c.x() - 1, thumb.top() + 4, 2, thumb.height() - 8)
                           : QRectF(thumb.left() + 4, c.y() - 1, thumb.width() - 8, 2));
}

void Fader::drag(const QPointF& at, Qt::KeyboardModifiers modifiers) {
    const double l = travel();
    if (!dragStart_) {
        // The first change: grab the thumb where it is when the press is on it, else jump.
        const double p = pressPosition(*pressAt_);
        // Grabs within one thumb length of the centre. With a travel of 120 and a thumb of 20 the
        // limit is 0.167: at value 0.5, a press 10 away keeps 0.5, and one 30 above starts from
        // 0.75.
        dragStart_ = std::abs(p - value()) < thumbLength() / l ? value() : ControlFeel::clamp01(p);
    }
    const QPointF translation = at - *pressAt_;
    const double t = horizontal_ ? translation.x() : -translation.y();
    // The factor covers the whole distance since the press, not just the part moved with Shift
    // held.
    const double factor = modifiers.testFlag(Qt::ShiftModifier) ? ControlFeel::fineFactor : 1.0;
    report(*dragStart_ + factor * t / l);
}

void Fader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressAt_ = event->position();
    // Cleared so that this press chooses afresh between grabbing and jumping.
    dragStart_.reset();
    drag(event->position(), event->modifiers());  // a press starts the drag (no minimum distance)
    event->accept();
}

void Fader::mouseMoveEvent(QMouseEvent* event) {
    // Moves count only after a left press has set pressAt_.
    if (pressAt_) drag(event->position(), event->modifiers());
}

void Fader::mouseReleaseEvent(QMouseEvent*) {
    pressAt_.reset();
    dragStart_.reset();
}

void Fader::keyPressEvent(QKeyEvent* event) {
    const int increase = horizontal_ ? Qt::Key_Right : Qt::Key_Up;
    const int decrease = horizontal_ ? Qt::Key_Left : Qt::Key_Down;
    if (event->key() == increase) {
        stepBy(ControlFeel::arrowStep);
    } else if (event->key() == decrease) {
        stepBy(-ControlFeel::arrowStep);
    } else {
        ContinuousControl::keyPressEvent(event);
        // Leaves before accept, so the base class decides whether other keys, including the arrows
        // across the fader, are taken.
        return;
    }
    event->accept();
}

}  // namespace kova

#include "moc_Fader.cpp"
