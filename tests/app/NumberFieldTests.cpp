/*
 * Drives a NumberField with no window around it and checks how it formats, parses and reports
 * numbers. The table tests run one pass per row: set the default locale, build a fresh field, give
 * it a value or typed text, then compare the text shown. A commit comes from the Return key or
 * from commit(), and a QSignalSpy on committed records what would reach the field's owner. The
 * last test connects such an owner, which answers a commit by setting a different value.
 */
#include "design/NumberField.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace kova {
namespace {

// Sets the default locale for one test and puts the previous one back.
struct LocaleScope {
    // A default-constructed QLocale is the current default, and members are initialised before the
    // constructor body runs, so this holds the old locale by the time setDefault replaces it.
    QLocale previous;
    explicit LocaleScope(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleScope() { QLocale::setDefault(previous); }
};

TEST(NumberField, showsValuesInTheLocaleWithinItsFractionDigits) {
    struct Case {
        const char* locale;
        int minDigits, maxDigits;
        double value;
        const char* shown;
    };
    // The digits are a minimum and a maximum: 8 with at least one digit reads "8.0", 127.456 with
    // at most two reads "127.46". A value that rounds to zero loses its sign, so -0.001 reads "0".
    const Case cases[] = {
        {"en_US", 0, 2, 128, "128"},          {"en_US", 0, 2, 127.5, "127.5"},
        {"en_US", 0, 2, 127.456, "127.46"},   {"en_US", 1, 2, 8, "8.0"},
        {"en_US", 0, 0, 256.4, "256"},        {"en_US", 0, 0, 100000, "100,000"},
        {"en_US", 0, 2, -0.001, "0"},         {"de_DE", 0, 2, 127.5, "127,5"},
        {"de_DE", 0, 0, 100000, "100.000"},   {"de_DE", 0, 2, 1234.25, "1.234,25"},
    };
    for (const Case& c : cases) {
        // Declared before the field, so the field is built and destroyed while the row's locale is
        // in force.
        LocaleScope scope(c.locale);
        NumberField field;
        field.setFractionDigits(c.minDigits, c.maxDigits);
        field.setValue(c.value);
        EXPECT_EQ(field.text().toStdString(), c.shown) << c.locale << " " << c.value;
    }
}

TEST(NumberField, commitsOnlyFiniteNumbersThatParseAndRestoresTheShownValueOtherwise) {
    struct Case {
        const char* locale;
        const char* typed;
        bool commits;
        double value;
        const char* shownAfter;
    };
    // In the rows that do not commit, the value column is unused and the text falls back to the 64
    // set beforehand.
    const Case cases[] = {
        {"en_US", "127.5", true, 127.5, "127.5"},
        {"en_US", "  -3.256 ", true, -3.256, "-3.26"},  // all digits committed, two shown
        {"en_US", "1,000", true, 1000, "1,000"},
        {"en_US", "12abc", false, 0, "64"},
        {"en_US", "", false, 0, "64"},
        {"en_US", "inf", false, 0, "64"},
        {"en_US", "nan", false, 0, "64"},
        {"en_US", "-inf", false, 0, "64"},
        {"de_DE", "127,5", true, 127.5, "127,5"},
        {"de_DE", "inf", false, 0, "64"},
    };
    for (const Case& c : cases) {
        LocaleScope scope(c.locale);
        NumberField field;
        field.setFractionDigits(0, 2);
        field.setValue(64);
        // Attached after setValue, so the count covers the typed text alone.
        QSignalSpy spy(&field, &NumberField::committed);
        field.setText(QString::fromUtf8(c.typed));
        QTest::keyClick(&field, Qt::Key_Return);
        // An assertion that ends the test, because spy.at(0) below needs a recorded signal.
        ASSERT_EQ(spy.count(), c.commits ? 1 : 0) << c.typed;
        if (c.commits) {
            EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), c.value) << c.typed;
        }
        EXPECT_EQ(field.text().toStdString(), c.shownAfter) << c.typed;
        // The value keeps more than the text shows: -3.256 stays whole while the field reads
        // "-3.26".
        EXPECT_DOUBLE_EQ(field.value(), c.commits ? c.value : 64.0) << c.typed;
    }
}

TEST(NumberField, aFieldThatAcceptsNonFiniteHandsThemToItsOwner) {
    LocaleScope scope("en_US");
    NumberField field;
    field.setAcceptsNonFinite(true);
    QSignalSpy spy(&field, &NumberField::committed);
    field.setText("nan");
    field.commit();
    field.setText("-inf");
    field.commit();
    ASSERT_EQ(spy.count(), 2);
    // NaN compares unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(spy.at(0).at(0).toDouble()));
    EXPECT_EQ(spy.at(1).at(0).toDouble(), -INFINITY);
}

TEST(NumberField, settingAValueNeverCommitsAndTheFieldShowsWhatItsOwnerStored) {
    LocaleScope scope("en_US");
    NumberField field;
    field.setFractionDigits(0, 2);
    QSignalSpy spy(&field, &NumberField::committed);
    field.setValue(20);
    EXPECT_EQ(field.text(), "20");
    EXPECT_EQ(spy.count(), 0);

    // The owner stores a clamped value in answer to a commit and hands it back.
    QObject::connect(&field, &NumberField::committed, &field, [&field](double v) { field.setValue(std::clamp(v, 20.0, 400.0)); });
    field.setText("1000");
    field.commit();
    // The handler runs inside commit(): 1000 is clamped to 400 and handed to setValue, so the text
    // is already replaced when commit() returns.
    EXPECT_EQ(field.text(), "400");
    EXPECT_EQ(field.value(), 400);
}

}  // namespace
}  // namespace kova
