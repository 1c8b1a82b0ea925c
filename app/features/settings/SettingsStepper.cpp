/*
 * A pair of arrow buttons over one whole number. Arrow clicks and numbers set by assistive
 * technology all end in choose, which clamps, stores and emits valueChosen. The owner's setters
 * emit nothing, so an owner can write a value back from its valueChosen handler without starting a
 * loop.
 */
#include "features/settings/SettingsStepper.h"

#include "design/ControlAccessibility.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kova {

SettingsStepper::SettingsStepper(const QString& identifier, const QString& accessibleName, QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    setObjectName(identifier);
    setAccessibleName(accessibleName);
    up_->setObjectName(identifier + QStringLiteral("-up"));
    down_->setObjectName(identifier + QStringLiteral("-down"));
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    up_->setAccessibleName(accessibleName + QStringLiteral(", increase"));
    down_->setAccessibleName(accessibleName + QStringLiteral(", decrease"));
    for (QToolButton* b : {up_, down_}) {
        b->setFixedSize(18, 12);
        // Holding an arrow down repeats its click, and each repeat is a full step with its own
        // valueChosen.
        b->setAutoRepeat(true);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(up_);
    column->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    updateAccessibleNumber();
}

void SettingsStepper::setStep(int step) {
    step_ = step;
    updateAccessibleNumber();
}

void SettingsStepper::choose(int value) {
    const int next = std::clamp(value, minimum_, maximum_);
    // Nothing is emitted when the clamped number equals the current one, for example a step up at
    // the maximum.
    if (next == value_) return;
    value_ = next;
    updateButtons();
    Q_EMIT valueChosen(next);
}

// Assistive technology reads the number with its range and step, and a number it sets is chosen
// as the arrows choose one.
void SettingsStepper::updateAccessibleNumber() {
    // The range and step are handed over as plain numbers, so setRange and setStep must call this
    // again; the value is read through a callback and stays current without it.
    setAccessibleNumber(*this, {double(minimum_), double(maximum_), [this] { return double(value_); },
                                [this](double v) { choose(static_cast<int>(std::lround(v))); }, double(step_)});
}

void SettingsStepper::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    // Keeps the maximum from falling below the minimum, which std::clamp requires.
    maximum_ = std::max(minimum, maximum);
    updateButtons();
    updateAccessibleNumber();
}

void SettingsStepper::setValue(int value) {
    // Stored without clamping: 50 in a range of 256 to 1000 stays 50 until a step of 100 up makes
    // 150, which clamps to 256.
    value_ = value;
    updateButtons();
}

int SettingsStepper::stepped(int direction) const {
    // Computed in long long so that a step near the limits of int cannot overflow before the
    // clamp.
    const long long next = static_cast<long long>(value_) + static_cast<long long>(direction) * step_;
    return static_cast<int>(std::clamp<long long>(next, minimum_, maximum_));
}

void SettingsStepper::stepBy(int direction) { choose(stepped(direction)); }

void SettingsStepper::updateButtons() {
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
}

}  // namespace kova

#include "moc_SettingsStepper.cpp"
