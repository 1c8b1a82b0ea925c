#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace kova {

// Our strings are UTF-8 throughout; this is the one way they become Qt's.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }
inline QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
inline QString toQString(const char* text) { return QString::fromUtf8(text); }

// A name as a menu item shows it: verbatim, an ampersand in it doubled so that Qt does not take
// it for a mnemonic and drop it ("Drum & Bass" stays "Drum & Bass").
inline QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }
inline QString menuText(const std::string& text) { return menuText(toQString(text)); }

}  // namespace kova
