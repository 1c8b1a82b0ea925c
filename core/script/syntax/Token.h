#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/syntax/TextPositions.h"
#include "script/values/Value.h"

#include <string>
#include <variant>

namespace kova {

// The kind of a token with its payload. Keywords are identifiers; the parser compares texts.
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
    std::variant<std::monostate, std::string, double, Value> payload;

    static TokenKind identifier(std::string text) { return {Tag::identifier, std::move(text)}; }
    static TokenKind number(double value) { return {Tag::number, value}; }
    static TokenKind literal(Value value) { return {Tag::literal, std::move(value)}; }
    static TokenKind string(std::string text) { return {Tag::string, std::move(text)}; }
    static TokenKind symbol(std::string text) { return {Tag::symbol, std::move(text)}; }
    static TokenKind newline() { return {Tag::newline, std::monostate{}}; }
    static TokenKind eof() { return {Tag::eof, std::monostate{}}; }

    // The text of an identifier, string or symbol; empty otherwise.
    const std::string& text() const {
        static const std::string empty;
        auto* s = std::get_if<std::string>(&payload);
        return s ? *s : empty;
    }
    // The value of a number token (0 otherwise).
    double number() const {
        auto* d = std::get_if<double>(&payload);
        return d ? *d : 0.0;
    }
    // The value of a literal token (void otherwise).
    const Value& value() const {
        static const Value none;
        auto* v = std::get_if<Value>(&payload);
        return v ? *v : none;
    }

    bool operator==(const TokenKind&) const = default;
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

}  // namespace kova
