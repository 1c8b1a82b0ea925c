#include "design/ShortenedText.h"

#include <algorithm>
#include <string_view>

namespace kova {

namespace {

QString shortened(std::string_view text, qsizetype limit) {
    // A UTF-16 unit takes at most 3 bytes (4 bytes make 2 units), so `limit` units never need more
    // than 3 × limit bytes; a sequence cut in two decodes past the limit and is dropped below.
    const std::size_t bytes = std::min(text.size(), static_cast<std::size_t>(limit) * 3 + 3);
    QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(bytes));
    if (out.size() > limit) {
        out.truncate(limit);
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
        return out + QStringLiteral("\u2026");
    }
    return bytes < text.size() ? out + QStringLiteral("\u2026") : out;
}

}  // namespace

QString shortenedText(const std::string& text, qsizetype limit) { return shortened(text, limit); }

QString shortenedLines(const std::string& text, qsizetype lineLimit, std::size_t byteLimit) {
    const std::string_view whole(text.data(), std::min(text.size(), byteLimit));
    QString out;
    std::size_t start = 0;
    while (start <= whole.size()) {
        const std::size_t end = std::min(whole.find('\n', start), whole.size());
        out += shortened(whole.substr(start, end - start), lineLimit);
        if (end < whole.size()) out += QLatin1Char('\n');
        start = end + 1;
    }
    if (text.size() > whole.size()) out += QStringLiteral("\n\u2026");
    return out;
}

}  // namespace kova
