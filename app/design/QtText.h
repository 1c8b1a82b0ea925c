#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace kova {

// Our strings are UTF-8 throughout; this is the one way they become Qt's.
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }
inline QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
inline QString toQString(const char* text) { return QString::fromUtf8(text); }

}  // namespace kova
