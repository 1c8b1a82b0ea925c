#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QWheelEvent;

namespace kova {

// The feel every continuous control shares: one drag distance, one fine-adjust factor, one
// wheel step, one keyboard step, one accessibility step.
namespace ControlFeel {
inline constexpr double knobDragPoints = 160.0;
inline constexpr double fineFactor = 0.25;
inline constexpr double wheelDivisor = 300.0;
inline constexpr double lineWheelMultiplier = 8.0;
inline constexpr double arrowStep = 0.02;
inline constexpr double accessibilityStep = 0.05;

double clamp01(double value);
// The scaled vertical delta of a wheel event, or none when the event is at least as horizontal
// as it is vertical (a tie and no movement at all included): such an event belongs to the
// enclosing view. Precise (pixel) deltas count 1:1; line-based wheels give 8 per 120ths-of-a-turn
// step.
std::optional<double> wheelDelta(const QWheelEvent& event);
}  // namespace ControlFeel

// The base of Knob and Fader: a control that holds no value of its own. It shows the 0…1
// position its owner gives it and reports each new position (clamped to 0…1) through onChange;
// onReset returns the parameter to its default.
class ContinuousControl : public QWidget {
    Q_OBJECT
public:
    explicit ContinuousControl(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    QString display() const { return display_; }
    void setDisplay(const QString& display);
    // A fixed tooltip (a parameter's doc) that the value text never replaces; without one the
    // tooltip shows the value text.
    void setHelp(const QString& help);
    QString label() const { return label_; }
    void setLabel(const QString& label);

    std::function<void(double)> onChange;
    std::function<void()> onReset;
    // The position the owner shows once it has stored `position`. A mapping that holds a run of
    // positions on one value (every fader position below about 3 % is -inf dB; a beat length
    // snaps to the nearest musical one) answers that value's position, so that a step of the
    // keys goes on to the next position that shows a change. Without it a position shows as
    // itself.
    std::function<double(double)> shownPosition;

    // The value in the parameter's own unit (decibels, hertz, beats) that assistive technology's
    // value interface reads and sets. A control without it reads as its value text only.
    struct Units {
        double minimum = 0;
        double maximum = 0;
        std::function<double()> current;
        std::function<void(double)> set;
        // The smallest change worth making, in the unit; 0 where the unit is not linear in the
        // travel and no single step holds across it.
        double step = 0;
    };
    void setUnits(Units units) { units_ = std::move(units); }
    const std::optional<Units>& units() const { return units_; }

    // The accessibility adjustable action: ±0.05, clamped, stepped as the keys step.
    void accessibilityIncrement();
    void accessibilityDecrement();

    // One step of the keys or of assistive technology: `step` (signed) on from the position
    // shown, and as many steps again as it takes for the owner to show a change that way, or
    // to the end of the travel. A step at the end already reports nothing.
    void stepBy(double step);

protected:
    void report(double position);
    void reset();
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    std::optional<double> dragStart_;

private:
    double shown(double position) const;

    double value_ = 0;
    QString display_;
    QString help_;
    QString label_;
    std::optional<Units> units_;
    // A step reported that the owner has not shown yet (a deck's tempo shows on the next tick of
    // the engine's mirror): the next step goes on from it, not from the older position still
    // shown, so no key pressed between two ticks is lost.
    struct Stepped {
        double shownThen;
        double reported;
    };
    std::optional<Stepped> stepped_;
};

}  // namespace kova
