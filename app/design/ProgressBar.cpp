/*
 * Keeps the step of a progress bar apart from Qt's own, and tells assistive technology of it only
 * when the spoken text changes. setValue stores the step, value decides whether it still fits the
 * current range, and text and initStyleOption both build on value, so the words and the drawn bar
 * agree.
 */
#include "design/ProgressBar.h"

#include "design/ControlAccessibility.h"

#include <QAccessible>
#include <QStyleOptionProgressBar>

#include <limits>

namespace kova {

namespace {

// What a screen reader reads as the bar's value: its text, or the value its screen gives it.
QString spokenValue(QWidget& bar) {
    if (!QAccessible::isActive()) return {};
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&bar);
    return element != nullptr ? element->text(QAccessible::Value) : QString();
}

}  // namespace

void ProgressBar::setValue(int value) {
    if (set_ && value == value_) return;
    if ((value > maximum() || value < minimum()) && (maximum() != 0 || minimum() != 0)) return;
    // Taken before value_ changes, since the reading may depend on it. With no assistive
    // technology active, both readings are empty and nothing is told.
    const QString before = spokenValue(*this);
    value_ = value;
    set_ = true;
    Q_EMIT valueChanged(value);
    update();
    if (spokenValue(*this) != before) tellAccessibleValueChanged(*this);
}

int ProgressBar::value() const {
    const bool busy = minimum() == 0 && maximum() == 0;
    if (set_ && (busy || (value_ >= minimum() && value_ <= maximum()))) return value_;
    // "No step" is one below the minimum, so -1 for a range of 0 to 100. At the lowest int that
    // subtraction would overflow, so the minimum itself is returned.
    return minimum() == std::numeric_limits<int>::min() ? minimum() : minimum() - 1;
}

QString ProgressBar::text() const {
    const int shown = value();
    if ((maximum() == 0 && minimum() == 0) || shown < minimum()) return {};
    // Widened to 64 bits because the span of two ints can exceed an int. %m is this span, not the
    // maximum: a range of 10 to 60 at 35 gives %m 50, %v 35 and %p 50.
    const qint64 steps = qint64(maximum()) - minimum();
    QLocale numbers = locale();
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    QString result = format();
    result.replace(QLatin1String("%m"), numbers.toString(steps));
    result.replace(QLatin1String("%v"), numbers.toString(shown));
    const int percent =
        steps == 0 ? 100 : static_cast<int>((qint64(shown) - minimum()) * 100.0 / double(steps));
    result.replace(QLatin1String("%p"), numbers.toString(percent));
    return result;
}

void ProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
    QProgressBar::initStyleOption(option);
    // The base class fills these in from its own step, which setValue here never updates, so both
    // must be replaced after the base call.
    option->progress = value();
    option->text = text();
}

}  // namespace kova

#include "moc_ProgressBar.cpp"
