// Parser core: cursor, reporting, recovery, the top level, declarations, types and blocks.
#include "script/syntax/Parser.h"

#include "script/values/FormatNumber.h"
#include "script/syntax/Lexer.h"
#include "script/syntax/ParserMessages.h"
#include "script/values/ScriptSchema.h"

namespace kova {

namespace msg = parser_messages;

// Runs the two stages in order: the lexer turns the whole source into tokens, then one parser
// walks them with a single cursor and files what it reads into a ScriptFile. Each parse method
// starts at the current token and moves the cursor past what it accepts. On failure it reports
// through error(), usually skips ahead with synchronize(), and returns nothing, so the caller
// drops that item and goes on. Once the error limit is passed, the cursor reads as end of source
// and every open loop unwinds.
ParseResult Parser::parse(std::string_view source, bool console, std::size_t maxErrors) {
    Lexer lexer(source);
    lexer.limitErrors(maxErrors);
    Parser parser(lexer.tokenize());
    ParseResult result;
    result.diagnostics = lexer.takeDiagnostics();
    // The parser gets what the lexer left of the shared allowance: with maxErrors 10 and 3 lexical
    // errors, 7 remain. The lexer's diagnostics must therefore be taken first.
    parser.errorLimit_ = maxErrors - result.diagnostics.size();
    result.file = parser.parseFile(console);
    result.diagnostics.insert(result.diagnostics.end(), std::make_move_iterator(parser.diagnostics_.begin()),
                              std::make_move_iterator(parser.diagnostics_.end()));
    // A lexer stop takes precedence, because the tokens the parser saw already ended there.
    result.stoppedAt = lexer.stoppedAt() ? lexer.stoppedAt() : parser.stoppedAt_;
    return result;
}

Parser::Parser(TokenList tokens) : tokens_(std::move(tokens)) {
    // The lexer always ends with eof; a hand-made list gets one so the cursor has a floor.
    if (tokens_.empty() || !tokens_.back().is(TokenKind::Tag::eof)) {
        SourceLocation end = tokens_.empty() ? SourceLocation{} : tokens_.back().location;
        tokens_.push_back(Token{TokenKind::eof(), end, 0, {}});
    }
}

const Token& Parser::peek(std::size_t offset) const {
    std::size_t k = pos_ + offset;
    // An offset past the end reads the last token, which the constructor guarantees is eof, so
    // look-ahead needs no bounds check by the caller.
    return tokens_[k < tokens_.size() && !stoppedAt_ ? k : tokens_.size() - 1];
}

void Parser::advance() {
    // The cursor stays on the final eof instead of running past it.
    if (pos_ + 1 < tokens_.size()) ++pos_;
}

bool Parser::atLineEnd() const {
    // Counting "}" as a line end lets the last statement of a block share a line with the closing
    // brace.
    return current().is(TokenKind::Tag::newline) || current().is(TokenKind::Tag::eof) || isSymbol("}");
}

void Parser::skipNewlines() {
    while (current().is(TokenKind::Tag::newline)) advance();
}

// A block's opening brace may stand on a later line than its header.
void Parser::skipNewlinesBeforeBrace() {
    std::size_t k = 0;
    while (peek(k).is(TokenKind::Tag::newline)) ++k;
    // The cursor moves only when a brace really follows. Otherwise the line breaks stay unread, so
    // the missing brace is reported at the end of the header line and recovery stops there,
    // leaving the next line to be parsed by itself.
    if (k > 0 && peek(k).isSymbol("{")) pos_ += k;
}

void Parser::error(std::string message, std::string_view code, const Token* at) {
    // This check comes before the limit, so a repeat at the same position neither uses up the
    // allowance nor stops the parse. Callers rely on it when they report a second failure at a
    // token that has already been reported.
    const Token& token = at ? *at : current();
    // One position never carries two consecutive diagnostics: the first cause is the useful one.
    if (!diagnostics_.empty() && diagnostics_.back().location == token.location) return;
    if (diagnostics_.size() >= errorLimit_) {
        // Only the first excess error sets the place. Errors raised while the open methods unwind
        // leave it unchanged.
        if (!stoppedAt_) stoppedAt_ = token.location;
        return;
    }
    diagnostics_.emplace_back(DiagnosticSeverity::error, std::string(code), std::move(message), token.location,
                              token.length);
}

bool Parser::expect(std::string_view symbol, std::string_view context) {
    if (isSymbol(symbol)) {
        advance();
        return true;
    }
    error(msg::expected(symbol, context, describe(current())), msg::syntax);
    return false;
}

std::string Parser::describe(const Token& token) {
    switch (token.kind.tag) {
        case TokenKind::Tag::identifier:
        case TokenKind::Tag::symbol: return "'" + token.kind.text() + "'";
        case TokenKind::Tag::number: return "'" + formatNumber(token.kind.number(), 3) + "'";
        case TokenKind::Tag::literal: return "'" + token.kind.value().description() + "'";
        case TokenKind::Tag::string: return "a string";
        case TokenKind::Tag::newline: return "end of line";
        case TokenKind::Tag::eof: return "end of script";
    }
    return "end of script";
}

void Parser::endStatement() {
    if (atLineEnd()) return;
    error(msg::expectedEndOfLine(describe(current())), msg::syntax);
    synchronize();
}

// Skips the rest of the line, whole brace-balanced blocks that open on it included; stops at
// the next line break, at an unmatched "}" (it closes an enclosing block) or at the end.
void Parser::synchronize() {
    int braces = 0;
    for (;;) {
        const Token& t = current();
        if (t.is(TokenKind::Tag::eof)) return;
        // Line breaks inside an open brace don't end the skip. For a bad header followed by "{",
        // two lines and "}", the count goes to 1 and back to 0, and the skip ends at the line
        // break after the "}".
        if (t.is(TokenKind::Tag::newline) && braces == 0) return;
        if (t.isSymbol("{")) {
            ++braces;
        } else if (t.isSymbol("}")) {
            if (braces == 0) return;
            --braces;
        }
        advance();
    }
}

// file := { automation | fn | let (file mode) | statement (console mode) } separated by line ends
ScriptFile Parser::parseFile(bool console) {
    ScriptFile file;
    skipNewlines();
    while (!current().is(TokenKind::Tag::eof)) {
        const std::size_t start = pos_;
        if (isWord("automation")) {
            if (auto a = parseAutomation()) file.automations.push_back(std::move(*a));
        } else if (isWord("fn")) {
            if (auto f = parseFn()) file.functions.push_back(std::move(*f));
        } else if (isWord("let")) {
            // Both modes share the statement parser for "let"; the mode decides whether the result
            // is a constant of the file or a loose statement.
            if (auto s = parseStatement(console)) (console ? file.loose : file.constants).push_back(std::move(*s));
        } else if (console) {
            if (auto s = parseStatement(true)) file.loose.push_back(std::move(*s));
        } else {
            error(msg::expectedTopLevel(describe(current())), msg::syntax);
            synchronize();
        }
        // synchronize() leaves an unmatched "}" unread, and at the top level no block is open to
        // take it, so it is consumed here.
        if (isSymbol("}")) {
            error(std::string(msg::unexpectedBrace), msg::syntax);
            advance();
        }
        // Guarantees progress: if nothing above consumed a token, one is skipped, or the loop
        // would spin on it forever.
        if (pos_ == start) advance();
        skipNewlines();
    }
    return file;
}

// automation := "automation" string [ "quantize" ( "none" | "beat" | "bar" ) ] block
std::optional<AutomationDecl> Parser::parseAutomation() {
    AutomationDecl decl;
    decl.location = current().location;
    advance();
    if (!current().is(TokenKind::Tag::string)) {
        error(std::string(msg::automationName), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    decl.name = current().kind.text();
    advance();
    if (isWord("quantize")) {
        advance();
        std::optional<StartQuantize> quantize;
        if (current().is(TokenKind::Tag::identifier)) quantize = startQuantizeFromString(current().kind.text());
        if (quantize) {
            decl.quantize = *quantize;
            advance();
        } else {
            // The bad token is left unread. In "quantize {" the brace then still opens the body
            // and the declaration keeps its default; in "quantize half {" parseBlock fails on
            // "half" without a second diagnostic and skips the block.
            error(std::string(msg::quantizeValue), msg::syntax);
        }
    }
    auto body = parseBlock("after the automation name");
    if (!body) return std::nullopt;
    decl.body = std::move(*body);
    return decl;
}

// fn := "fn" name "(" [ name ":" type { "," name ":" type } [ "," ] ] ")" [ "->" type ] block
std::optional<FnDecl> Parser::parseFn() {
    FnDecl decl;
    decl.location = current().location;
    advance();
    if (!current().is(TokenKind::Tag::identifier)) {
        error(std::string(msg::functionName), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    decl.name = current().kind.text();
    advance();
    if (!expect("(", "after the function name")) {
        synchronize();
        return std::nullopt;
    }
    skipNewlines();
    if (!isSymbol(")")) {
        for (;;) {
            if (current().is(TokenKind::Tag::eof)) break;
            if (!current().is(TokenKind::Tag::identifier)) {
                error(std::string(msg::parameterName), msg::syntax);
                // Leaving the loop hands over to the check for ")" below. It fails silently at the
                // token just reported, unless that token is itself ")": "fn f(d)" reports the
                // missing ":" and goes on without the parameter.
                break;
            }
            const Token& nameToken = current();
            if (ScriptSchema::isKeyword(nameToken.kind.text())) {
                // A reserved name is reported but the parameter is kept, so the rest of the
                // signature is still checked.
                error(msg::reservedParameter(nameToken.kind.text()), msg::syntax, &nameToken);
            }
            FnParam param;
            param.name = nameToken.kind.text();
            param.location = nameToken.location;
            advance();
            if (!expect(":", "after the parameter name (every parameter needs a type, e.g. d: deck)")) break;
            auto type = parseType();
            if (!type) break;
            param.type = std::move(*type);
            decl.params.push_back(std::move(param));
            skipNewlines();
            if (!isSymbol(",")) break;
            advance();
            skipNewlines();
            // Accepts a trailing comma, as in "(d: deck,)".
            if (isSymbol(")")) break;
        }
    }
    if (!expect(")", "to close the parameter list")) {
        synchronize();
        return std::nullopt;
    }
    if (isSymbol("->")) {
        advance();
        // A failed return type doesn't end the declaration here: after "-> {" the error stands at
        // the brace and the body is still parsed.
        decl.returnType = parseType();
    }
    auto body = parseBlock("to start the function body");
    if (!body) return std::nullopt;
    decl.body = std::move(*body);
    return decl;
}

// type := "number" | "duration" | "gain" | "frequency" | "bool" | "string" | "deck" | "[" type "]"
std::optional<ScriptType> Parser::parseType() {
    if (isSymbol("[")) {
        advance();
        // Each bracket nests one level deeper; a hostile run of brackets stops at the limit
        // instead of recursing without bound.
        if (typeDepth_ + 1 > maxTypeDepth) {
            error(msg::typeTooDeep(maxTypeDepth), msg::limit);
            return std::nullopt;
        }
        ++typeDepth_;
        auto element = parseType();
        --typeDepth_;
        if (!element) return std::nullopt;
        // The result is ignored on purpose of recovery: a missing "]" is reported, yet the element
        // type is known, so the array type is still returned.
        expect("]", "to close the array type");
        return ScriptType::array(std::move(*element));
    }
    if (current().is(TokenKind::Tag::identifier)) {
        if (auto t = ScriptType::named(current().kind.text())) {
            advance();
            return t;
        }
    }
    error(std::string(msg::typeName), msg::syntax);
    return std::nullopt;
}

// block := "{" { statement | line end } "}"   (the "{" may follow line ends)
std::optional<std::vector<Stmt>> Parser::parseBlock(std::string_view context) {
    skipNewlinesBeforeBrace();
    if (!expect("{", context)) {
        synchronize();
        return std::nullopt;
    }
    ++depth_;
    if (depth_ > maxBlockDepth) {
        error(msg::blocksTooDeep(maxBlockDepth), msg::limit);
        synchronize();
        // Every exit after the increment must undo it, or later sibling blocks would count as
        // nested deeper than they are.
        --depth_;
        return std::nullopt;
    }
    // Nested blocks push onto the same stack above this block's statements, and each scope cuts
    // the stack back to its own start, so the entries below stay untouched.
    ListScope<Stmt> statements(statementStack_);
    for (;;) {
        skipNewlines();
        if (isSymbol("}") || current().is(TokenKind::Tag::eof)) break;
        const std::size_t start = pos_;
        if (auto s = parseStatement(false)) statements.push(std::move(*s));
        if (pos_ == start) advance();
    }
    // At the end of the source the missing "}" is reported, but the statements gathered so far are
    // still returned.
    expect("}", "to close the block");
    --depth_;
    return statements.take();
}

}  // namespace kova
