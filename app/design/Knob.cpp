/*
 * Paints a rotary dial with its texts and turns drags, the wheel and keys into value changes. The
 * number itself is kept by ContinuousControl: painting reads it through value(), while input
 * handlers pass changes on through report, stepBy, reset or the base handlers. A drag lives in two
 * optionals, pressAt_ and dragStart_, which press, move and release fill and clear in that order.
 * Dial geometry comes from dialRect, which painting and hit testing share, so the two agree.
 */
#include "design/Knob.h"

#include "design/ControlText.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

namespace kova {

namespace {

QFont valueFont() { return KOVA::systemFont(10); }

// Qt angles run counter-clockwise from three o'clock in 1/16 degree; the track starts at the
// lower left (225 degrees) and runs clockwise.
void drawArcFraction(QPainter& p, const QRectF& rect, double from, double to) {
    // A negative span runs clockwise in Qt. The full track, 0 to 0.75, gives start 3600 and span
    // -4320, which is 270 degrees.
    const int start = static_cast<int>(std::lround((225.0 - from * 360.0) * 16.0));
    const int span = static_cast<int>(std::lround(-(to - from) * 360.0 * 16.0));
    p.drawArc(rect, start, span == 0 ? -1 : span);
}

}  // namespace

// Painting has no hover state, so entering or leaving needs no repaint.
Knob::Knob(QWidget* parent) : ContinuousControl(parent) { setAttribute(Qt::WA_Hover, false); }

void Knob::setTint(KOVA::Color tint) {
    tint_ = tint;
    update();
}
void Knob::setBipolar(bool bipolar) {
    bipolar_ = bipolar;
    update();
}
void Knob::setDialSize(double size) {
    // At the floor of 8 the arc's rectangle, inset by 1.5 on each side, is still 5 wide.
    size_ = std::max(8.0, size);
    updateGeometry();
    update();
}
void Knob::setShowsValue(bool showsValue) {
    showsValue_ = showsValue;
    updateGeometry();
    update();
}

// Fractions of the whole circle, so a full value ends at 0.75. Bipolar arcs grow from the middle,
// 0.375: a value of 0.25 gives 0.1875 to 0.375, and 0.75 gives 0.375 to 0.5625.
std::pair<double, double> Knob::valueArc(double value, bool bipolar) {
    const double v = ControlFeel::clamp01(value);
    double s = 0;
    double e = 0.75 * v;
    if (bipolar) {
        s = v < 0.5 ? 0.75 * v : 0.375;
        e = 0.75 * std::max(v, 0.5);
    }
    e = std::max(e, s + 0.001);  // a sliver is always drawn
    return {s, e};
}

QSize Knob::sizeHint() const {
    const double labelHeight = QFontMetricsF(KOVA::Typeface::label()).height();
    double height = size_ + spacing() + labelHeight;
    if (showsValue_) height += spacing() + QFontMetricsF(valueFont()).height();
    const double labelWidth = QFontMetricsF(KOVA::Typeface::label()).horizontalAdvance(label());
    // The label can widen the hint only from size_ + 8 to size_ + 24: at size 44, between 52 and
    // 68.
    const double width = std::max(size_ + 8, std::min(labelWidth, size_ + 24));
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QRectF Knob::dialRect() const { return QRectF((width() - size_) / 2.0, 0, size_, size_); }

// Tests the circle, edge included, so a press in a corner of the dial's square is refused.
bool Knob::onDial(const QPointF& point) const {
    const QPointF d = point - dialRect().center();
    return std::hypot(d.x(), d.y()) <= size_ / 2.0;
}

void Knob::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dial = dialRect();
    const double v = ControlFeel::clamp01(value());

    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::surfaceRaised.current());
    p.drawEllipse(dial);

    // The arcs' stroke is centred on the circle's outline, inset so its round caps stay inside.
    const QRectF arcRect = dial.adjusted(1.5, 1.5, -1.5, -1.5);
    QPen track(KOVA::Palette::hairline.current(), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(track);
    p.setBrush(Qt::NoBrush);
    drawArcFraction(p, arcRect, 0, 0.75);
    const auto [s, e] = valueArc(v, bipolar_);
    QPen arc(tint_.current(), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    drawArcFraction(p, arcRect, s, e);

    // The pointer: straight up at 0.5, lower left at 0, lower right at 1.
    p.save();
    p.translate(dial.center());
    // Positive angles turn clockwise here: 0 gives -135 degrees, 1 gives +135. The restore below
    // must come before the focus ring and texts, or they would be turned too.
    p.rotate(v * 270.0 - 135.0);
    const double length = 0.28 * size_;
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::textPrimary.current());
    p.drawRoundedRect(QRectF(-1.25, -0.2 * size_ - length / 2, 2.5, length), 1.25, 1.25);
    p.restore();

    if (hasFocus()) {
        p.setPen(QPen(tint_.current(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(dial.adjusted(-2.25, -2.25, 2.25, 2.25));
    }

    const double labelHeight = QFontMetricsF(KOVA::Typeface::label()).height();
    QRectF labelRect(0, dial.bottom() + spacing(), width(), labelHeight);
    p.setPen(KOVA::Palette::textSecondary.current());
    drawFittedText(p, labelRect, label(), KOVA::Typeface::label());
    if (showsValue_) {
        QRectF valueRect(0, labelRect.bottom() + spacing(), width(), QFontMetricsF(valueFont()).height());
        p.setPen(KOVA::Palette::textTertiary.current());
        drawFittedText(p, valueRect, display(), valueFont());
    }
}

void Knob::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !onDial(event->position())) {
        event->ignore();
        return;
    }
    // Only arms a drag; the value stays as it is until the pointer has moved far enough.
    pressAt_ = event->position();
    event->accept();
}

void Knob::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    const QPointF translation = event->position() - *pressAt_;
    // A drag begins after 1 point of movement.
    if (!dragStart_ && std::hypot(translation.x(), translation.y()) < 1.0) return;
    // Each move is reckoned from this starting value, not from the last one reported, so rounding
    // cannot build up.
    if (!dragStart_) dragStart_ = value();
    // Shift is read at every move and scales the whole translation since the drag began.
    const double factor = event->modifiers().testFlag(Qt::ShiftModifier) ? ControlFeel::fineFactor : 1.0;
    // Qt's y grows downwards, hence the minus: with 160 points for the full range, 40 points up
    // from 0.5 reports 0.75. Sideways movement counts only towards starting the drag.
    report(*dragStart_ + factor * (-translation.y() / ControlFeel::knobDragPoints));
}

void Knob::mouseReleaseEvent(QMouseEvent*) {
    pressAt_.reset();
    // A start value left here would let the next drag skip the threshold and jump from an old
    // value.
    dragStart_.reset();
}

void Knob::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!onDial(event->position())) {
        event->ignore();
        return;
    }
    ContinuousControl::mouseDoubleClickEvent(event);
}

void Knob::wheelEvent(QWheelEvent* event) {
    // The wheel acts over the dial's square; elsewhere it belongs to the enclosing view.
    if (!dialRect().contains(event->position())) {
        event->ignore();
        return;
    }
    ContinuousControl::wheelEvent(event);
}

void Knob::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right: stepBy(ControlFeel::arrowStep); break;
    case Qt::Key_Down:
    case Qt::Key_Left: stepBy(-ControlFeel::arrowStep); break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete: reset(); break;
    // Returns before the accept below, leaving the base class to decide whether the key was used.
    default: ContinuousControl::keyPressEvent(event); return;
    }
    event->accept();
}

}  // namespace kova

#include "moc_Knob.cpp"
