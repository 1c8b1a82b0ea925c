/*
 * Turns wheel, double-click and step input into position reports for an owner that holds the real
 * value. Input goes out through report() or reset(), and what is shown changes only when the owner
 * calls setValue() and setDisplay(). Steps also remember a reported position that the owner has
 * not shown yet, so quick repeats add up.
 */
#include "design/ContinuousControl.h"

#include "design/ControlAccessibility.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kova {

double ControlFeel::clamp01(double value) {
    // std::clamp would hand NaN straight back, since each comparison with it is false.
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

std::optional<double> ControlFeel::wheelDelta(const QWheelEvent& event) {
    const QPoint pixels = event.pixelDelta();
    const bool precise = !pixels.isNull();
    const double dx = precise ? pixels.x() : event.angleDelta().x() / 120.0;
    const double dy = precise ? pixels.y() : event.angleDelta().y() / 120.0;
    if (std::abs(dx) >= std::abs(dy)) return std::nullopt;
    return precise ? dy : dy * lineWheelMultiplier;
}

ContinuousControl::ContinuousControl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    installControlAccessibility();
}

void ContinuousControl::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    // Only a changed value drops the pending step; an owner repeating the old position leaves it
    // in place.
    stepped_.reset();
    update();
}

void ContinuousControl::setDisplay(const QString& display) {
    if (display == display_) return;
    display_ = display;
    if (help_.isEmpty()) setToolTip(display);
    update();
    // The shown text is the value a screen reader reads: each new one is told once, however the
    // position changed (a key, a drag, the bus, a script).
    tellAccessibleValueChanged(*this);
}

void ContinuousControl::setHelp(const QString& help) {
    help_ = help;
    setToolTip(help.isEmpty() ? display_ : help);
}

void ContinuousControl::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void ContinuousControl::report(double position) {
    // A drag, the wheel or a reset starts afresh from what the owner shows.
    stepped_.reset();
    if (onChange) onChange(ControlFeel::clamp01(position));
}

void ContinuousControl::reset() {
    stepped_.reset();
    if (onReset) onReset();
}

void ContinuousControl::accessibilityIncrement() { stepBy(ControlFeel::accessibilityStep); }
void ContinuousControl::accessibilityDecrement() { stepBy(-ControlFeel::accessibilityStep); }

double ContinuousControl::shown(double position) const {
    if (!shownPosition) return position;
    const double at = shownPosition(position);
    return std::isnan(at) ? position : at;
}

void ContinuousControl::stepBy(double step) {
    // Written as a negated comparison so that NaN is refused along with zero, before the division
    // below.
    if (!(std::abs(step) > 0) || !std::isfinite(step)) return;
    const double start =
        ControlFeel::clamp01(stepped_ && stepped_->shownThen == value_ ? stepped_->reported : value_);
    const double startShown = shown(start);
    double target = start;
    // Bounded by the travel: a step of 0.02 looks at most 50 positions.
    const int most = static_cast<int>(std::ceil(1.0 / std::abs(step))) + 1;
    for (int i = 0; i < most; ++i) {
        const double next = ControlFeel::clamp01(target + step);
        if (next == target) break;
        target = next;
        const double at = shown(target);
        // Suppose positions below 0.03 all show as 0. From 0 with a step of 0.02, 0.02 still shows
        // 0, so the loop goes on and stops at 0.04.
        if (step > 0 ? at > startShown : at < startShown) break;
    }
    if (target == start) return;
    const double before = value_;
    report(target);
    // Recorded after report(), which clears it. If the owner has not updated the value by now, the
    // step is pending: at 0.50, two presses of 0.02 report 0.52 and then 0.54.
    if (value_ == before) stepped_ = Stepped{before, target};
}

void ContinuousControl::wheelEvent(QWheelEvent* event) {
    const std::optional<double> delta = ControlFeel::wheelDelta(*event);
    if (!delta) {
        event->ignore();  // horizontal scrolling reaches the enclosing view
        return;
    }
    // One notch of a line-based wheel gives 8 / 300, about 0.027 of the travel; 30 pixels of
    // precise scrolling give 0.1. It counts from the shown value, not from a pending step.
    report(value_ + *delta / ControlFeel::wheelDivisor);
    event->accept();
}

void ContinuousControl::mouseDoubleClickEvent(QMouseEvent* event) {
    reset();
    event->accept();
}

void ContinuousControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void ContinuousControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace kova

#include "moc_ContinuousControl.cpp"
