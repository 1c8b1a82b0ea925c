#pragma once

#include <QWidget>

class QToolButton;

namespace kova {

// Up and down arrows that step a whole number within a range; the owner keeps the value and
// sets it back, so a stored value outside the range stays until the arrows are used.
class SettingsStepper : public QWidget {
    Q_OBJECT
public:
    SettingsStepper(const QString& identifier, const QString& accessibleName, QWidget* parent = nullptr);
    void setRange(int minimum, int maximum);
    void setStep(int step);
    void setValue(int value);
    int value() const { return value_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    // The value one step up or down, clamped to the range.
    int stepped(int direction) const;
    void stepBy(int direction);

Q_SIGNALS:
    void valueChosen(int value);

private:
    // A value within the range, chosen as the arrows choose one.
    void choose(int value);
    void updateButtons();
    void updateAccessibleNumber();

    QToolButton* up_;
    QToolButton* down_;
    int minimum_ = 0;
    int maximum_ = 100;
    int step_ = 1;
    int value_ = 0;
};

}  // namespace kova
