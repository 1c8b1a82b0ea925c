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

    // The accessibility adjustable action: ±0.05, clamped.
    void accessibilityIncrement();
    void accessibilityDecrement();

protected:
    void report(double position);
    void reset();
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    std::optional<double> dragStart_;

private:
    double value_ = 0;
    QString display_;
    QString help_;
    QString label_;
    std::optional<Units> units_;
};

}  // namespace kova
