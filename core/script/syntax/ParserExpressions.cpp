// Parser expressions: precedence, unary operators, subscripts, literals, paths, calls, arrays
// and parentheses. Expression parsing never resynchronises: a failed expression yields nothing
// and the statement that asked for it recovers.
#include "script/syntax/Parser.h"

#include "script/syntax/ParserMessages.h"


namespace kova {

namespace msg = parser_messages;

namespace {

// Binary operators by precedence level, lowest first; all are left-associative:
//   0: "||" "or"   1: "&&" "and"   2: "==" "!="   3: "<" "<=" ">" ">="   4: "+" "-"   5: "*" "/" "%"
// Returns the level of the current token as a binary operator and its stored text, or -1.
int binaryLevel(const Token& t, std::string_view& stored) {
    if (t.is(TokenKind::Tag::identifier)) {
        if (t.kind.text() == "or") {
            stored = "||";
            return 0;
        }
        if (t.kind.text() == "and") {
            stored = "&&";
            return 1;
        }
        return -1;
    }
    if (!t.is(TokenKind::Tag::symbol)) return -1;
    const std::string& s = t.kind.text();
    stored = s;
    // Asked after every operand, so decided on the characters rather than by comparing texts.
    const char second = s.size() > 1 ? s[1] : '\0';
    if (s.empty() || s.size() > 2) return -1;
    switch (s[0]) {
        case '|': return second == '|' ? 0 : -1;
        case '&': return second == '&' ? 1 : -1;
        case '=':
        case '!': return second == '=' ? 2 : -1;
        case '<':
        case '>': return second == '\0' || second == '=' ? 3 : -1;
        case '+':
        case '-': return second == '\0' ? 4 : -1;
        case '*':
        case '/':
        case '%': return second == '\0' ? 5 : -1;
        default: return -1;
    }
}

constexpr int highestLevel = 5;

}  // namespace

bool Parser::enterExpression() {
    if (exprDepth_ + 1 > maxExpressionDepth) {
        error(msg::expressionTooDeep(maxExpressionDepth), msg::limit);
        return false;
    }
    ++exprDepth_;
    return true;
}

// expression := binary(0), one nesting level deeper
std::optional<Expr> Parser::parseExpression() {
    const bool entered = enterExpression();
    std::optional<Expr> e = entered ? parseBinary(0) : std::optional<Expr>();
    if (entered) --exprDepth_;
    return e;
}

// binary(n) := binary(n + 1) { op(n) binary(n + 1) }   with binary(6) := unary
// Written as precedence climbing: one loop takes every operator of level n or above, and the
// right operand binds the operators above the one just read, which yields the same
// left-associative trees as one function per level with fewer calls per operand.
// Every path returns `left` itself, so the result is built in the caller's slot instead of
// being moved out level by level (operands are the most numerous nodes of any script).
std::optional<Expr> Parser::parseBinary(int level) {
    std::optional<Expr> left = parseUnary();
    if (!left || level > highestLevel) return left;
    for (;;) {
        std::string_view stored;
        const int opLevel = binaryLevel(current(), stored);
        if (opLevel < level) return left;
        const SourceLocation at = current().location;
        std::string op(stored);
        advance();
        std::optional<Expr> right = parseBinary(opLevel + 1);
        if (!right) {
            left.reset();
            return left;
        }
        left = Expr::binary(std::move(op), std::move(*left), std::move(*right), at, arena_.get());
    }
}

// unary := ( "-" | "+" | "!" | "not" ) unary | postfix
std::optional<Expr> Parser::parseUnary() {
    const Token& t = current();
    std::string op;
    if (t.isSymbol("-")) op = "-";
    else if (t.isSymbol("+")) op = "+";
    else if (t.isSymbol("!") || t.isIdentifier("not")) op = "!";
    if (op.empty()) return parsePostfix();
    const SourceLocation at = t.location;
    advance();
    if (!enterExpression()) return std::nullopt;
    auto operand = parseUnary();
    --exprDepth_;
    if (!operand) return std::nullopt;
    return Expr::unary(std::move(op), std::move(*operand), at, arena_.get());
}

// postfix := primary { "[" expression "]" }
std::optional<Expr> Parser::parsePostfix() {
    std::optional<Expr> e = parsePrimary();
    while (e && isSymbol("[")) {
        const SourceLocation at = current().location;
        advance();
        if (!enterExpression()) {
            e.reset();
            break;
        }
        std::optional<Expr> subscript = parseBinary(0);
        --exprDepth_;
        if (!subscript) {
            e.reset();
            break;
        }
        if (!isSymbol("]")) {
            error(msg::expected("]", "to close the index", describe(current())), msg::syntax);
            e.reset();
            break;
        }
        advance();
        e = Expr::index(std::move(*e), std::move(*subscript), at, arena_.get());
    }
    return e;
}

// primary := "true" | "false" | path [ arguments ] | number | literal | string
//          | "(" expression ")" | "[" [ expression { "," expression } [ "," ] ] "]"
std::optional<Expr> Parser::parsePrimary() {
    const Token& t = current();
    const SourceLocation at = t.location;
    switch (t.kind.tag) {
        case TokenKind::Tag::identifier: {
            if (t.isIdentifier("true") || t.isIdentifier("false")) {
                const bool value = t.isIdentifier("true");
                advance();
                return Expr::literal(Value::boolean(value), at);
            }
            auto path = parsePath();
            if (!path) return std::nullopt;
            if (isSymbol("(")) {
                auto arguments = parseArguments();
                if (!arguments) return std::nullopt;
                return Expr::call(std::move(*path), std::move(*arguments));
            }
            return Expr::path(std::move(*path));
        }
        case TokenKind::Tag::number: {
            const double value = t.kind.number();
            advance();
            return Expr::literal(Value::number(value), at);
        }
        case TokenKind::Tag::literal: {
            Value value = t.kind.value();
            advance();
            return Expr::literal(std::move(value), at);
        }
        case TokenKind::Tag::string: {
            std::string text = t.kind.text();
            advance();
            return Expr::literal(Value::string(std::move(text)), at);
        }
        case TokenKind::Tag::symbol: {
            if (t.isSymbol("(")) {
                advance();
                skipNewlines();
                auto inner = parseExpression();
                if (!inner) return std::nullopt;
                skipNewlines();
                if (!expect(")", "to close the parenthesis")) return std::nullopt;
                return inner;
            }
            if (t.isSymbol("[")) {
                advance();
                skipNewlines();
                ListScope<Expr> elements(expressionStack_);
                if (!isSymbol("]")) {
                    for (;;) {
                        if (current().is(TokenKind::Tag::eof)) break;
                        auto element = parseExpression();
                        if (!element) return std::nullopt;
                        elements.push(std::move(*element));
                        skipNewlines();
                        if (!isSymbol(",")) break;
                        advance();
                        skipNewlines();
                        if (isSymbol("]")) break;
                    }
                }
                if (!expect("]", "to close the array")) return std::nullopt;
                return Expr::array(elements.take(), at);
            }
            break;
        }
        case TokenKind::Tag::newline:
        case TokenKind::Tag::eof: break;
    }
    error(msg::expectedValue(describe(t)), msg::syntax);
    return std::nullopt;
}

// path := name { "." name }
std::optional<PathExpr> Parser::parsePath() {
    if (!current().is(TokenKind::Tag::identifier)) {
        error(msg::expectedName(describe(current())), msg::syntax);
        return std::nullopt;
    }
    PathExpr path;
    const Token& first = current();
    path.location = first.location;
    path.segments.reserve(4);
    path.segments.push_back(first.kind.text());
    int endColumn = first.location.column + first.length;
    advance();
    while (isSymbol(".") && peek(1).is(TokenKind::Tag::identifier)) {
        advance();
        const Token& segment = current();
        path.segments.push_back(segment.kind.text());
        endColumn = segment.location.column + segment.length;
        advance();
    }
    if (isSymbol(".") && peek(1).is(TokenKind::Tag::number)) {
        error(std::string(msg::digitSegment), msg::syntax, &peek(1));
    }
    path.length = std::max(1, endColumn - path.location.column);
    return path;
}

// arguments := "(" [ expression { "," expression } [ "," ] ] ")"
std::optional<std::vector<Expr>> Parser::parseArguments() {
    if (!expect("(", "to start the argument list")) return std::nullopt;
    skipNewlines();
    ListScope<Expr> arguments(expressionStack_);
    if (!isSymbol(")")) {
        for (;;) {
            if (current().is(TokenKind::Tag::eof)) break;
            auto argument = parseExpression();
            if (!argument) return std::nullopt;
            arguments.push(std::move(*argument));
            skipNewlines();
            if (!isSymbol(",")) break;
            advance();
            skipNewlines();
            if (isSymbol(")")) break;
        }
    }
    if (!expect(")", "to close the argument list")) return std::nullopt;
    return arguments.take();
}

}  // namespace kova
