#include "features/settings/SettingsStepper.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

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
        b->setAutoRepeat(true);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(up_);
    column->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void SettingsStepper::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    updateButtons();
}

void SettingsStepper::setValue(int value) {
    value_ = value;
    updateButtons();
}

int SettingsStepper::stepped(int direction) const {
    const long long next = static_cast<long long>(value_) + static_cast<long long>(direction) * step_;
    return static_cast<int>(std::clamp<long long>(next, minimum_, maximum_));
}

void SettingsStepper::stepBy(int direction) {
    const int next = stepped(direction);
    if (next == value_) return;
    value_ = next;
    updateButtons();
    Q_EMIT valueChosen(next);
}

void SettingsStepper::updateButtons() {
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
}

}  // namespace kova

#include "moc_SettingsStepper.cpp"
