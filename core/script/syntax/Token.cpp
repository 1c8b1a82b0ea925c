/*
 * Compares token kinds by content and copies token lists deeply. Tokens only point at their texts
 * and values, so both operations have to follow those pointers.
 */
#include "script/syntax/Token.h"

namespace kova {

bool TokenKind::operator==(const TokenKind& other) const {
    // The payload is a union, so the tags must agree before either side's member is read.
    if (tag != other.tag) return false;
    switch (tag) {
        case Tag::identifier:
        case Tag::string:
        case Tag::symbol: return text() == other.text();
        case Tag::number: return number_ == other.number_;
        case Tag::literal: return value() == other.value();
        case Tag::newline:
        case Tag::eof: return true;
    }
    return true;
}

// The tokens are first copied still pointing into the other list, which is where the loop reads
// each payload before storing it again.
TokenList::TokenList(const TokenList& other) : tokens_(other.tokens_), storage_(std::make_unique<Storage>()) {
    // The copy's tokens must point into the copy's own storage, not into the original's.
    for (Token& token : tokens_) {
        switch (token.kind.tag) {
            case TokenKind::Tag::identifier: token.kind = TokenKind::identifier(keep(token.kind.text())); break;
            case TokenKind::Tag::string: token.kind = TokenKind::string(keep(token.kind.text())); break;
            case TokenKind::Tag::literal: token.kind = TokenKind::literal(keep(token.kind.value())); break;
            case TokenKind::Tag::symbol:  // static texts
            case TokenKind::Tag::number:
            case TokenKind::Tag::newline:
            case TokenKind::Tag::eof: break;
        }
    }
}

TokenList& TokenList::operator=(const TokenList& other) {
    // The temporary is complete before the move assignment replaces anything here.
    if (this != &other) *this = TokenList(other);
    return *this;
}

}  // namespace kova
