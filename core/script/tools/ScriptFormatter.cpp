#include "script/tools/ScriptFormatter.h"

#include "script/syntax/Lexer.h"
#include "script/tools/ToolText.h"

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

}  // namespace

std::string format(std::string_view source) {
    // The lexer also breaks lines at CR LF and a lone CR; splitting the same text at LF alone
    // would then pair braces with the wrong lines.
    const std::string text = ToolText::normalizedLineEndings(source);
    const std::vector<std::string_view> lines = ToolText::splitLines(text);
    const std::vector<LineBraces> census = braceCensus(text, lines.size());

    std::vector<std::string> out;
    out.reserve(lines.size());
    int depth = 0;
    bool pendingBlank = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view trimmed = ToolText::trimHorizontal(lines[n]);
        if (trimmed.empty()) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.empty()) out.emplace_back();
        pendingBlank = false;
        const LineBraces& braces = census[n];
        const int level = std::max(depth - braces.leadingCloses, 0);
        std::string line(static_cast<std::size_t>(level) * 4, ' ');
        line += trimmed;
        out.push_back(std::move(line));
        depth = std::max(depth + braces.opens - braces.closes, 0);
    }

    std::string result;
    result.reserve(text.size() + 64);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) result += '\n';
        result += out[i];
    }
    result += '\n';
    return result;
}

}  // namespace kova::ScriptFormatter
