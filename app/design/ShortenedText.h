#pragma once

#include <QString>

#include <string>

namespace kova {

// Text of any length made fit to show: laying out one line of megabytes (a stored name, a
// generated script around it) holds the window, so what is shown is cut and ends in "…"; the
// text itself, stored and used, stays whole.

// The first `limit` characters (UTF-16 units) of `text`, followed by "…" when there were more.
// Only the bytes that can make up those characters are decoded.
QString shortenedText(const std::string& text, qsizetype limit);

// Script text with every line longer than `lineLimit` cut as above, and no more than `byteLimit`
// bytes of it (a last line "…" when there was more).
QString shortenedLines(const std::string& text, qsizetype lineLimit, std::size_t byteLimit);

}  // namespace kova
