#pragma once

#include <QLineEdit>
#include <QLocale>

#include <optional>

namespace kova {

// An editable number in the user's locale (QLocale() at the time of each format and parse, so
// QLocale::setDefault is followed): shown with between a minimum and a maximum number of
// fraction digits and group separators, digits of equal width, text trailing-aligned.
//
// Editing is committed on Return or when focus leaves. Text that parses to a finite number is
// emitted through `committed` (all its digits kept; the owner stores it, clamped if it must, and
// hands the stored value back through setValue). Text that does not parse changes nothing and
// the shown value comes back. Qt's locale parser accepts "inf" and "nan": by default those
// count as text that does not parse; a field whose owner maps them itself (a clamp with IEEE
// maxNum/minNum) opts in with setAcceptsNonFinite.
class NumberField : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberField(QWidget* parent = nullptr);

    // 0 ≤ minimum ≤ maximum; the shown text is rounded to `maximum` fraction digits and trailing
    // zeros are dropped down to `minimum`.
    void setFractionDigits(int minimum, int maximum);
    int minimumFractionDigits() const { return minimumFractionDigits_; }
    int maximumFractionDigits() const { return maximumFractionDigits_; }

    // Group separators are shown unless turned off (a field whose numbers read as values, not
    // amounts, such as 20000 Hz).
    void setShowsGroupSeparators(bool shows);
    bool showsGroupSeparators() const { return showsGroupSeparators_; }

    void setAcceptsNonFinite(bool accepts) { acceptsNonFinite_ = accepts; }
    bool acceptsNonFinite() const { return acceptsNonFinite_; }

    // Shows a value without emitting `committed`; while the user is editing (focus in the field
    // and text changed) the text is left alone and the value is shown when the edit ends.
    void setValue(double value);
    double value() const { return value_; }

    // The text a value is shown as, in the current default locale.
    QString format(double value) const;
    // The number a text stands for, or nothing when it does not parse (or is not finite and the
    // field does not accept that).
    std::optional<double> parse(const QString& text) const;

    // Commits the current text as Return or losing focus would.
    void commit();

Q_SIGNALS:
    void committed(double value);

private:
    void showValue();

    double value_ = 0;
    int minimumFractionDigits_ = 0;
    int maximumFractionDigits_ = 0;
    bool acceptsNonFinite_ = false;
    bool showsGroupSeparators_ = true;
};

}  // namespace kova
