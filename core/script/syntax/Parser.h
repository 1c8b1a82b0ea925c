#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/syntax/ExprArena.h"
#include "script/syntax/LargeBuffers.h"
#include "script/syntax/SyntaxTree.h"
#include "script/syntax/Token.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct ParseResult {
    ScriptFile file;
    std::vector<Diagnostic> diagnostics;  // the lexer's first, then the parser's
    // Set when the error limit cut the work short: where the first error past it arose.
    std::optional<SourceLocation> stoppedAt;
};

// Recursive-descent parser of KOVA Script with one token of look-ahead. It never gives up:
// every problem becomes an error Diagnostic with a stable code, recovery skips to the next line
// (whole brace-balanced blocks that open on it included) and the caller always gets a file.
// Nesting of blocks (else-if chains included), expressions and array types is bounded, so no
// source can exhaust the stack. File mode accepts only declarations at the top level; console
// mode accepts any statement and prints a bare expression's value.
//
// A parser is a private value used once per source; parse() is pure and any thread may parse.
class Parser {
public:
    static constexpr int maxBlockDepth = 20;
    static constexpr int maxExpressionDepth = 20;
    static constexpr int maxTypeDepth = 20;

    // `maxErrors` bounds the lexer's and the parser's errors together: where one more would
    // arise, lexing or parsing stops as if the source ended there (see Lexer::limitErrors).
    static ParseResult parse(std::string_view source, bool console = false,
                             std::size_t maxErrors = static_cast<std::size_t>(-1));

    explicit Parser(TokenList tokens);

    ScriptFile parseFile(bool console);
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

private:
    // Cursor.
    // Past the error limit every read sees the end of the source, so each loop winds up at once.
    const Token& current() const {
        return tokens_[pos_ < tokens_.size() && !stoppedAt_ ? pos_ : tokens_.size() - 1];
    }
    const Token& peek(std::size_t offset) const;
    void advance();
    bool isWord(std::string_view text) const { return current().isIdentifier(text); }
    bool isSymbol(std::string_view text) const { return current().isSymbol(text); }
    bool atLineEnd() const;  // newline, eof or "}"
    void skipNewlines();
    void skipNewlinesBeforeBrace();

    // Reporting and recovery.
    void error(std::string message, std::string_view code, const Token* at = nullptr);
    bool expect(std::string_view symbol, std::string_view context);
    static std::string describe(const Token& token);
    void endStatement();
    void synchronize();

    // Declarations and blocks.
    std::optional<AutomationDecl> parseAutomation();
    std::optional<FnDecl> parseFn();
    std::optional<ScriptType> parseType();
    std::optional<std::vector<Stmt>> parseBlock(std::string_view context);

    // Statements.
    std::optional<Stmt> parseStatement(bool console);
    std::optional<Stmt> parseDeclaration(bool isMutable);
    std::optional<Stmt> parseWait();
    std::optional<Stmt> parseOver();
    std::optional<Stmt> parseEvery();
    std::optional<Stmt> parseFor();
    std::optional<Stmt> parseWhile();
    std::optional<Stmt> parseOn();
    std::optional<Stmt> parseReturn();
    std::optional<Stmt> parseIf();
    std::optional<Anchor> parseAnchor();
    std::optional<Stmt> parsePathStatement(const Token& first, bool console);
    std::optional<Stmt> parseConsoleExpression(const Token& first);
    bool consoleReadsStatement();
    void checkVariableName(const Token& name);

    // Expressions.
    std::optional<Expr> parseExpression();
    std::optional<Expr> parseBinary(int level);
    std::optional<Expr> parseUnary();
    std::optional<Expr> parsePostfix();
    std::optional<Expr> parsePrimary();
    std::optional<PathExpr> parsePath();
    std::optional<std::vector<Expr>> parseArguments();
    bool enterExpression();  // applies the expression depth limit

    TokenList tokens_;
    std::size_t pos_ = 0;
    std::vector<Diagnostic> diagnostics_;
    std::size_t errorLimit_ = static_cast<std::size_t>(-1);
    std::optional<SourceLocation> stoppedAt_;
    int depth_ = 0;      // open blocks (else-if levels included)
    int exprDepth_ = 0;  // nested expression contexts
    int typeDepth_ = 0;  // nested array types
    // Where this parse's expression nodes live; they keep it alive after the parser is gone.
    ExprArena::Owner arena_ = ExprArena::create();

    // Lists (statements of a block, elements, arguments) are gathered on one stack per kind and
    // moved into a vector of their exact size when complete: a list of a hundred thousand
    // entries then costs one allocation of its size rather than a series of ever larger copies.
    // Nested lists stack above the enclosing one's entries.
    template <typename T>
    struct ListStack {
        std::vector<T, LargeBufferAllocator<T>> items;
    };
    // Drops what a list left on its stack, however its parsing ended.
    template <typename T>
    class ListScope {
    public:
        explicit ListScope(ListStack<T>& stack) : stack_(stack), base_(stack.items.size()) {}
        ListScope(const ListScope&) = delete;
        ListScope& operator=(const ListScope&) = delete;
        ~ListScope() { stack_.items.resize(base_); }
        void push(T&& item) { stack_.items.push_back(std::move(item)); }
        bool empty() const { return stack_.items.size() == base_; }
        // The list's entries, moved out; the stack is back where the list began.
        std::vector<T> take() {
            std::vector<T> list(std::make_move_iterator(stack_.items.begin() + static_cast<std::ptrdiff_t>(base_)),
                                std::make_move_iterator(stack_.items.end()));
            stack_.items.resize(base_);
            return list;
        }

    private:
        ListStack<T>& stack_;
        std::size_t base_;
    };
    ListStack<Stmt> statementStack_;
    ListStack<Expr> expressionStack_;
};

}  // namespace kova
