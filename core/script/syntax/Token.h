#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/syntax/LargeBuffers.h"
#include "script/syntax/TextPositions.h"
#include "script/values/Value.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kova {

// The kind of a token with its payload. Keywords are identifiers; the parser compares texts.
//
// A token is a small plain record: texts and unit values are held by the TokenList the token
// came from (symbols by a table of their own), so a list of a hundred thousand tokens is one
// compact block that costs nothing to release.
struct TokenKind {
    enum class Tag {
        identifier,  // text: a name or a keyword
        number,      // number: without unit, or with an unknown unit word
        literal,     // value: a number with a unit, a beat ratio or a percentage
        string,      // text: the decoded string
        symbol,      // text: one of the symbols
        newline,     // a line break or a semicolon
        eof          // the end of the source, always the last token
    };

    Tag tag = Tag::eof;

    // `text` and `value` must outlive the token: the list's storage or a static table.
    static TokenKind identifier(const std::string& text) { return withText(Tag::identifier, text); }
    static TokenKind number(double value) {
        TokenKind kind;
        kind.tag = Tag::number;
        kind.number_ = value;
        return kind;
    }
    static TokenKind literal(const Value& value) {
        TokenKind kind;
        kind.tag = Tag::literal;
        kind.value_ = &value;
        return kind;
    }
    static TokenKind string(const std::string& text) { return withText(Tag::string, text); }
    static TokenKind symbol(const std::string& text) { return withText(Tag::symbol, text); }
    static TokenKind newline() { return withTag(Tag::newline); }
    static TokenKind eof() { return withTag(Tag::eof); }

    // The text of an identifier, string or symbol; empty otherwise.
    const std::string& text() const {
        static const std::string empty;
        return hasText() ? *text_ : empty;
    }
    // The value of a number token (0 otherwise).
    double number() const { return tag == Tag::number ? number_ : 0.0; }
    // The value of a literal token (void otherwise).
    const Value& value() const {
        static const Value none;
        return tag == Tag::literal ? *value_ : none;
    }

    // By tag and payload content, wherever the payload is stored.
    bool operator==(const TokenKind& other) const;

private:
    static TokenKind withTag(Tag tag) {
        TokenKind kind;
        kind.tag = tag;
        return kind;
    }
    static TokenKind withText(Tag tag, const std::string& text) {
        TokenKind kind;
        kind.tag = tag;
        kind.text_ = &text;
        return kind;
    }
    bool hasText() const { return tag == Tag::identifier || tag == Tag::string || tag == Tag::symbol; }

    union {
        const std::string* text_ = nullptr;
        double number_;
        const Value* value_;
    };
};

struct Token {
    TokenKind kind;
    SourceLocation location;  // the first character; the column counts characters
    int length = 0;           // characters covered, quotes and unit words included; 0 for eof
    Utf16Range utf16Range;

    bool is(TokenKind::Tag tag) const { return kind.tag == tag; }
    bool isIdentifier(std::string_view text) const {
        return kind.tag == TokenKind::Tag::identifier && kind.text() == text;
    }
    bool isSymbol(std::string_view text) const {
        return kind.tag == TokenKind::Tag::symbol && kind.text() == text;
    }

    bool operator==(const Token&) const = default;
};

// The tokens of one source, with the texts and values they refer to. Moving a list keeps every
// token valid; a copy is a list of its own.
class TokenList {
public:
    TokenList() : storage_(std::make_unique<Storage>()) {}
    TokenList(TokenList&&) noexcept = default;
    TokenList& operator=(TokenList&&) noexcept = default;
    TokenList(const TokenList& other);
    TokenList& operator=(const TokenList& other);
    ~TokenList() = default;

    // Storage for a token's payload; the reference stays valid as long as the list.
    const std::string& keep(std::string text) { return storage().texts.emplace_back(std::move(text)); }
    const Value& keep(Value value) { return storage().values.emplace_back(std::move(value)); }

    void reserve(std::size_t n) { tokens_.reserve(n); }
    Token& emplace_back() { return tokens_.emplace_back(); }
    void push_back(const Token& token) { tokens_.push_back(token); }

    std::size_t size() const { return tokens_.size(); }
    bool empty() const { return tokens_.empty(); }
    const Token& operator[](std::size_t k) const { return tokens_[k]; }
    Token& operator[](std::size_t k) { return tokens_[k]; }
    const Token& back() const { return tokens_.back(); }
    Token& back() { return tokens_.back(); }
    const Token& front() const { return tokens_.front(); }
    auto begin() const { return tokens_.begin(); }
    auto end() const { return tokens_.end(); }

    bool operator==(const TokenList& other) const { return tokens_ == other.tokens_; }

private:
    struct Storage {
        std::deque<std::string> texts;  // a deque never moves what it holds
        std::deque<Value> values;
    };
    Storage& storage() {
        if (!storage_) storage_ = std::make_unique<Storage>();
        return *storage_;
    }

    // A huge source's list is tens of megabytes: see large_buffers.
    std::vector<Token, LargeBufferAllocator<Token>> tokens_;
    std::unique_ptr<Storage> storage_;
};

}  // namespace kova
