#include "script/tools/ScriptFormatter.h"

#include "script/syntax/Lexer.h"
#include "script/tools/ToolText.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace kova::ScriptFormatter {
namespace {

struct LineBraces {
    int opens = 0;
    int closes = 0;
    int leadingCloses = 0;  // "}" before any other token of the line
    bool hasCode = false;   // a token other than "}" was seen
};

// Per line number (index = line − 1), what the lexer saw on it.
std::vector<LineBraces> braceCensus(std::string_view source, std::size_t lineCount) {
    std::vector<LineBraces> lines(lineCount);
    Lexer lexer(source);
    for (const Token& token : lexer.tokenize()) {
        if (token.is(TokenKind::Tag::newline) || token.is(TokenKind::Tag::eof)) continue;
        const int line = token.location.line;
        if (line < 1 || static_cast<std::size_t>(line) > lines.size()) continue;
        LineBraces& entry = lines[static_cast<std::size_t>(line - 1)];
        if (token.isSymbol("}")) {
            ++entry.closes;
            if (!entry.hasCode) ++entry.leadingCloses;
            continue;
        }
        if (token.isSymbol("{")) ++entry.opens;
        entry.hasCode = true;
    }
    return lines;
}

// Walks the output lines in order: `line(indent, text)` for a written line (indent in spaces),
// `blank()` for the one empty line a run of blank lines leaves. Either returns false to stop.
template <typename Line, typename Blank>
void walk(const std::vector<std::string_view>& lines, const std::vector<LineBraces>& census, Line line,
          Blank blank) {
    long long depth = 0;
    bool pendingBlank = false;
    bool written = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view trimmed = ToolText::trimHorizontal(lines[n]);
        if (trimmed.empty()) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && written && !blank()) return;
        pendingBlank = false;
        written = true;
        const LineBraces& braces = census[n];
        const long long level = std::max(depth - braces.leadingCloses, 0LL);
        if (!line(static_cast<std::size_t>(level) * 4, trimmed)) return;
        depth = std::max(depth + braces.opens - braces.closes, 0LL);
    }
}

// The longest line of `indent` spaces followed by `text`, in UTF-16 units, with U+2028 and
// U+2029 ending a line and an invalid byte counting one unit, as the editor counts.
std::size_t longestLineUnits(std::size_t indent, std::string_view text) {
    std::size_t longest = 0;
    std::size_t units = indent;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            n = 1;
            cp = 0xFFFD;
        }
        p += n;
        left -= n;
        if (cp == 0x2028 || cp == 0x2029) {
            longest = std::max(longest, units);
            units = 0;
            continue;
        }
        units += cp > 0xFFFF ? 2 : 1;
    }
    return std::max(longest, units);
}

}  // namespace

Outcome format(std::string_view source, const Limits& limits) {
    // The lexer also breaks lines at CR LF and a lone CR; splitting the same text at LF alone
    // would then pair braces with the wrong lines.
    const std::string text = ToolText::normalizedLineEndings(source);
    const std::vector<std::string_view> lines = ToolText::splitLines(text);
    const std::vector<LineBraces> census = braceCensus(text, lines.size());

    // The result's size from the census alone: each output line and its line feed.
    std::size_t bytes = 0;
    Outcome outcome;
    walk(
        lines, census,
        [&](std::size_t indent, std::string_view line) {
            bytes += indent + line.size() + 1;
            if (bytes > limits.maxBytes) {
                outcome.refusal = Outcome::Refusal::tooLarge;
                return false;
            }
            // A line is at least as many units as bytes only when it is ASCII: count it when its
            // bytes alone could pass.
            if (indent + line.size() > limits.maxLineUnits && longestLineUnits(indent, line) > limits.maxLineUnits)
                outcome.refusal = Outcome::Refusal::lineTooLong;
            return true;
        },
        [&] {
            bytes += 1;
            if (bytes <= limits.maxBytes) return true;
            outcome.refusal = Outcome::Refusal::tooLarge;
            return false;
        });
    if (outcome.refusal != Outcome::Refusal::none) return outcome;

    // An empty result is the one line feed.
    outcome.text.reserve(std::max<std::size_t>(bytes, 1));
    walk(
        lines, census,
        [&](std::size_t indent, std::string_view line) {
            outcome.text.append(indent, ' ');
            outcome.text += line;
            outcome.text += '\n';
            return true;
        },
        [&] {
            outcome.text += '\n';
            return true;
        });
    if (outcome.text.empty()) outcome.text = "\n";
    return outcome;
}

std::string format(std::string_view source) { return format(source, Limits{}).text; }

}  // namespace kova::ScriptFormatter
