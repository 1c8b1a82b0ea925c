#pragma once

#include <QLocale>
#include <QString>

namespace kova::test {

// A decimal number as a user of the application's locale types it and its screens show it:
// `text` as C writes it, its point turned into the locale's decimal separator ("12.5" is "12,5"
// in a German or Turkish locale). The screens read and write numbers through QLocale.
inline QString localDecimal(const QString& text) {
    QString local = text;
    local.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return local;
}

}  // namespace kova::test
