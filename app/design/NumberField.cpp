/*
 * Keeps a number beside the text that shows it, and converts between the two by the locale. Owners
 * set the number through setValue; the user's edits come back through commit, which parses the
 * text, shows the result and emits it. Qt's modified flag marks an edit in progress, and showValue
 * clears it.
 */
#include "design/NumberField.h"

#include "design/DesignTokens.h"

#include <algorithm>
#include <cmath>

namespace kova {

NumberField::NumberField(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // DejaVu digits are of equal width already; the small control size is 11 points.
    setFont(KOVA::systemFont(11));
    connect(this, &QLineEdit::editingFinished, this, &NumberField::commit);
    showValue();
}

void NumberField::setFractionDigits(int minimum, int maximum) {
    minimumFractionDigits_ = std::max(0, minimum);
    // A maximum below the minimum is raised to it: (3, 1) becomes (3, 3).
    maximumFractionDigits_ = std::max(minimumFractionDigits_, maximum);
    showValue();
}

void NumberField::setShowsGroupSeparators(bool shows) {
    showsGroupSeparators_ = shows;
    showValue();
}

void NumberField::setValue(double value) {
    value_ = value;
    // The new value is already stored, so if the edit turns out not to parse, commit shows this
    // one.
    if (hasFocus() && isModified()) return;
    showValue();
}

QString NumberField::format(double value) const {
    QLocale locale;
    if (!showsGroupSeparators_) locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    if (!std::isfinite(value)) return locale.toString(value);
    QString text = locale.toString(value, 'f', maximumFractionDigits_);
    if (maximumFractionDigits_ > minimumFractionDigits_) {
        const QString decimal = locale.decimalPoint();
        const qsizetype point = text.lastIndexOf(decimal);
        if (point >= 0) {
            const QString zero = locale.zeroDigit();
            qsizetype keep = text.size();
            // With digits from 1 to 3, "2.500" is cut to "2.5" and "2.000" to "2.0".
            const qsizetype least = point + decimal.size() + minimumFractionDigits_;
            while (keep > least && text.mid(keep - zero.size(), zero.size()) == zero) keep -= zero.size();
            // With a minimum of 0, "2.000" loses all its decimals, and the point goes too.
            if (keep == point + decimal.size()) keep = point;
            text.truncate(keep);
        }
    }
    // "-0" reads as a fault in a field; a value that rounds to zero shows as zero.
    if (locale.toDouble(text) == 0 && text.startsWith(locale.negativeSign()))
        text.remove(0, locale.negativeSign().size());
    return text;
}

std::optional<double> NumberField::parse(const QString& text) const {
    bool ok = false;
    const double parsed = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    if (!std::isfinite(parsed) && !acceptsNonFinite_) return std::nullopt;
    return parsed;
}

void NumberField::commit() {
    const std::optional<double> parsed = parse(text());
    if (parsed) value_ = *parsed;
    showValue();
    // Emitted last: the modified flag is clear by now, so an owner that calls setValue with a
    // clamped number gets it shown even while the field has focus.
    if (parsed) Q_EMIT committed(*parsed);
}

void NumberField::showValue() {
    const QString shown = format(value_);
    if (text() != shown) setText(shown);
    // Needed even when the text was already right: setText was skipped then, and a flag left set
    // would make setValue hold back later values.
    setModified(false);
}

}  // namespace kova

#include "moc_NumberField.cpp"
