// Parser expressions: precedence, unary operators, subscripts, literals, paths, calls, arrays
// and parentheses. Expression parsing never resynchronises: a failed expression yields nothing
// and the statement that asked for it recovers.
#include "script/Parser.h"

#include "script/ParserMessages.h"

#include <array>

namespace kova {

namespace msg = parser_messages;

namespace {

// Binary operators by precedence level, lowest first; all are left-associative.
struct Level {
    // A level with fewer than four operators leaves the other entries empty, and parseBinary skips
    // those.
    std::array<std::string_view, 4> symbols;
    std::string_view word;    // keyword spelling of the level's operator, if any
    std::string_view stored;  // what the keyword is stored as
};

// The row index is the level parseBinary works at, so the order of the rows alone sets precedence.
// In 1 + 2 * 3 the "+" row reads its right side through the "*" row, which takes 2 * 3 as a whole.
constexpr std::array<Level, 6> levels = {{
    {{"||"}, "or", "||"},
    {{"&&"}, "and", "&&"},
    {{"==", "!="}, "", ""},
    {{"<", "<=", ">", ">="}, "", ""},
    {{"+", "-"}, "", ""},
    {{"*", "/", "%"}, "", ""},
}};

}  // namespace

// Bounds the recursion, so deeply nested input ends in an error message and not in an exhausted
// stack. After true the caller must lower exprDepth_ again; after false it must not, because the
// count was never raised.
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
    if (!enterExpression()) return std::nullopt;
    auto e = parseBinary(0);
    // Failure comes back as an empty result, so this line is reached either way and the count
    // stays balanced.
    --exprDepth_;
    return e;
}

// binary(n) := binary(n + 1) { op(n) binary(n + 1) }   with binary(6) := unary
std::optional<Expr> Parser::parseBinary(int level) {
    if (level >= static_cast<int>(levels.size())) return parseUnary();
    auto left = parseBinary(level + 1);
    if (!left) return std::nullopt;
    const Level& ops = levels[static_cast<std::size_t>(level)];
    // The right side is read one level higher, which leaves an operator of this level to the loop.
    // So 8 - 3 - 2 first becomes 8 - 3 and then (8 - 3) - 2.
    for (;;) {
        const Token& t = current();
        std::string op;
        if (t.is(TokenKind::Tag::symbol)) {
            for (auto s : ops.symbols) {
                if (!s.empty() && t.kind.text() == s) op = std::string(s);
            }
        } else if (!ops.word.empty() && t.isIdentifier(ops.word)) {
            // Stores the symbol form, so "a or b" and "a || b" give the same tree.
            op = std::string(ops.stored);
        }
        if (op.empty()) return left;
        // Taken before advancing, so that the node points at its operator.
        const SourceLocation at = t.location;
        advance();
        auto right = parseBinary(level + 1);
        if (!right) return std::nullopt;
        left = Expr::binary(std::move(op), std::move(*left), std::move(*right), at);
    }
}

// unary := ( "-" | "+" | "!" | "not" ) unary | postfix
std::optional<Expr> Parser::parseUnary() {
    const Token& t = current();
    std::string op;
    if (t.isSymbol("-")) op = "-";
    else if (t.isSymbol("+")) op = "+";
    else if (t.isSymbol("!") || t.isIdentifier("not")) op = "!";
    // Prefix operators bind tighter than the binary ones but looser than a subscript: -a[0]
    // negates the element, and -2 * 3 is (-2) * 3.
    if (op.empty()) return parsePostfix();
    const SourceLocation at = t.location;
    advance();
    // Each prefix operator counts as a nesting level, since a long row of them recurses here
    // without passing through parseExpression.
    if (!enterExpression()) return std::nullopt;
    auto operand = parseUnary();
    --exprDepth_;
    if (!operand) return std::nullopt;
    return Expr::unary(std::move(op), std::move(*operand), at);
}

// postfix := primary { "[" expression "]" }
std::optional<Expr> Parser::parsePostfix() {
    auto e = parsePrimary();
    if (!e) return std::nullopt;
    // Each round wraps the result so far, so a[0][1] indexes the result of a[0]. Newlines are not
    // skipped here: one right after "[" or before "]" is an error, unlike in parentheses and
    // arrays.
    while (isSymbol("[")) {
        const SourceLocation at = current().location;
        advance();
        if (!enterExpression()) return std::nullopt;
        auto subscript = parseBinary(0);
        --exprDepth_;
        if (!subscript) return std::nullopt;
        if (!isSymbol("]")) {
            error(msg::expected("]", "to close the index", describe(current())), msg::syntax);
            return std::nullopt;
        }
        advance();
        e = Expr::index(std::move(*e), std::move(*subscript), at);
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
            // Both words arrive as identifiers, so they must be tested before a path is read; a
            // path can therefore not start with either.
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
                // Line breaks are allowed only just inside the parentheses. One next to an
                // operator in the middle still ends or breaks the expression.
                skipNewlines();
                auto inner = parseExpression();
                if (!inner) return std::nullopt;
                skipNewlines();
                if (!expect(")", "to close the parenthesis")) return std::nullopt;
                // No node is made for the parentheses; the shape of the tree already holds the
                // grouping.
                return inner;
            }
            if (t.isSymbol("[")) {
                advance();
                skipNewlines();
                std::vector<Expr> elements;
                if (!isSymbol("]")) {
                    for (;;) {
                        // Leaves the loop at the end of input, so that the message is about the
                        // unclosed array and not about a missing value.
                        if (current().is(TokenKind::Tag::eof)) break;
                        auto element = parseExpression();
                        if (!element) return std::nullopt;
                        elements.push_back(std::move(*element));
                        skipNewlines();
                        if (!isSymbol(",")) break;
                        advance();
                        skipNewlines();
                        // Accepts a trailing comma: [1, 2, ] has two elements.
                        if (isSymbol("]")) break;
                    }
                }
                if (!expect("]", "to close the array")) return std::nullopt;
                return Expr::array(std::move(elements), at);
            }
            break;
        }
        case TokenKind::Tag::newline:
        case TokenKind::Tag::eof: break;
    }
    // Reached by a newline, the end of input or a symbol that starts no value. None of these paths
    // has advanced, so t is still the current token.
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
    path.segments.push_back(first.kind.text());
    int endColumn = first.location.column + first.length;
    advance();
    // Looks one token past the dot and consumes it only when a name follows; any other dot is left
    // for the caller.
    while (isSymbol(".") && peek(1).is(TokenKind::Tag::identifier)) {
        advance();
        const Token& segment = current();
        path.segments.push_back(segment.kind.text());
        endColumn = segment.location.column + segment.length;
        advance();
    }
    if (isSymbol(".") && peek(1).is(TokenKind::Tag::number)) {
        // The message is placed on the number, and the path read so far is still returned.
        error(std::string(msg::digitSegment), msg::syntax, &peek(1));
    }
    // Measured from the start of the first segment to the end of the last. For deck.play at column
    // 5 the last segment starts at 10 and is 4 long, so the length is 14 - 5 = 9.
    path.length = std::max(1, endColumn - path.location.column);
    return path;
}

// arguments := "(" [ expression { "," expression } [ "," ] ] ")"
std::optional<std::vector<Expr>> Parser::parseArguments() {
    if (!expect("(", "to start the argument list")) return std::nullopt;
    skipNewlines();
    // An empty list is a valid result for "()", distinct from the nullopt that reports a failure.
    std::vector<Expr> arguments;
    if (!isSymbol(")")) {
        for (;;) {
            if (current().is(TokenKind::Tag::eof)) break;
            auto argument = parseExpression();
            if (!argument) return std::nullopt;
            arguments.push_back(std::move(*argument));
            skipNewlines();
            if (!isSymbol(",")) break;
            advance();
            skipNewlines();
            if (isSymbol(")")) break;
        }
    }
    if (!expect(")", "to close the argument list")) return std::nullopt;
    return arguments;
}

}  // namespace kova
