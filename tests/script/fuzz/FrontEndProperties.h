#pragma once

#include "script/syntax/Lexer.h"
#include "script/syntax/Parser.h"
#include "script/syntax/TextPositions.h"

#include <string>
#include <string_view>

namespace kova::test {

// What must hold for any input at all, however malformed: the token list ends in exactly one
// eof token, ranges and positions stay inside the text, highlighting is sorted, and parsing in
// both modes returns. Returns an empty text when all hold, else what failed.
inline std::string checkFrontEndProperties(std::string_view source) {
    const TextPositions positions(source);
    const std::size_t units = positions.utf16Length();

    Lexer lexer(source);
    const auto tokens = lexer.tokenize();
    if (tokens.empty() || !tokens.back().is(TokenKind::Tag::eof)) return "the token list does not end in eof";
    std::size_t lastEnd = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (k + 1 < tokens.size() && t.is(TokenKind::Tag::eof)) return "more than one eof token";
        if (t.utf16Range.lowerBound > t.utf16Range.upperBound || t.utf16Range.upperBound > units) {
            return "a token range lies outside the text";
        }
        if (t.utf16Range.lowerBound < lastEnd) return "token ranges overlap or go backwards";
        lastEnd = t.utf16Range.upperBound;
        if (t.location.line < 1 || t.location.column < 1 || t.length < 0) return "a token position is invalid";
    }
    for (const auto& d : lexer.diagnostics()) {
        if (d.location.line < 1 || d.location.column < 1 || d.length < 1) return "a lexer diagnostic is invalid";
    }

    const auto spans = Lexer::highlight(source);
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (spans[k].range.upperBound > units) return "a highlight span lies outside the text";
        if (k > 0 && spans[k].range.lowerBound < spans[k - 1].range.lowerBound) return "highlight spans are unsorted";
    }

    for (bool console : {false, true}) {
        const auto result = Parser::parse(source, console);
        for (const auto& d : result.diagnostics) {
            if (d.location.line < 1 || d.location.column < 1 || d.length < 1) return "a parser diagnostic is invalid";
        }
        if (!console && !result.file.loose.empty()) return "file mode produced loose statements";
    }
    return {};
}

}  // namespace kova::test
