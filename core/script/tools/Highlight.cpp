/*
 * Turns script text into coloured spans for a text view. The lexer supplies tokens and,
 * separately, comment ranges; each token's kind picks its colour class, and words are further
 * split into roots, keywords and plain identifiers. Both sets are then merged into one list
 * ordered by start offset.
 */
#include "script/syntax/Lexer.h"
#include "script/values/ScriptSchema.h"

#include <algorithm>

namespace kova {

std::vector<HighlightSpan> Lexer::highlight(std::string_view text) {
    Lexer lexer(text);
    const TokenList tokens = lexer.tokenize();
    std::vector<HighlightSpan> spans;
    // An upper bound: a token adds at most one span.
    spans.reserve(tokens.size() + lexer.comments().size());
    for (const Utf16Range& range : lexer.comments()) spans.push_back({range, TokenClass::comment});
    for (const Token& token : tokens) {
        switch (token.kind.tag) {
            case TokenKind::Tag::identifier: {
                const std::string& word = token.kind.text();
                // Roots first: "deck", "mixer", "fx" and "master" are reserved words too.
                TokenClass cls = TokenClass::identifier;
                if (word == "deck" || word == "mixer" || word == "fx" || word == "master") {
                    cls = TokenClass::root;
                } else if (ScriptSchema::isKeyword(word)) {
                    cls = TokenClass::keyword;
                }
                spans.push_back({token.utf16Range, cls});
                break;
            }
            case TokenKind::Tag::number:
            case TokenKind::Tag::literal: spans.push_back({token.utf16Range, TokenClass::number}); break;
            case TokenKind::Tag::string: spans.push_back({token.utf16Range, TokenClass::string}); break;
            case TokenKind::Tag::symbol: spans.push_back({token.utf16Range, TokenClass::symbol}); break;
            // Line ends and the end of the text have nothing to colour.
            case TokenKind::Tag::newline:
            case TokenKind::Tag::eof: break;
        }
    }
    std::stable_sort(spans.begin(), spans.end(), [](const HighlightSpan& a, const HighlightSpan& b) {
        return a.range.lowerBound < b.range.lowerBound;
    });
    return spans;
}

}  // namespace kova
