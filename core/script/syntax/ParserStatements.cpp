// Parser statements: every statement form, conditionals with else-if chains, time anchors and
// the console rules under which a typed line may be a bare expression whose value is printed.
#include "script/syntax/Parser.h"

#include "script/syntax/ParserMessages.h"
#include "script/values/ScriptSchema.h"

namespace kova {

namespace msg = parser_messages;

namespace {

// Takes the node by value and moves it through both wrappers, so a body or expression already
// built is not copied on the way into the statement.
Stmt make(StmtKind::Node node, SourceLocation at) { return Stmt{StmtKind{std::move(node)}, at}; }

// The separator goes in front of each name once text is no longer empty, so a, b and c become "a,
// b, c" with no trailing comma.
std::string joinedRampCurves() {
    std::string text;
    for (const auto& c : ScriptSchema::rampCurves()) text += (text.empty() ? "" : ", ") + c;
    return text;
}

}  // namespace

// Reports a reserved word but does not stop the caller. Declarations and for loops carry on with
// the name, so errors later in the same statement still come out.
void Parser::checkVariableName(const Token& name) {
    if (ScriptSchema::isKeyword(name.kind.text())) {
        error(msg::reservedVariable(name.kind.text()), msg::syntax, &name);
    }
}

// statement := declaration | wait | at | over | every | repeat | for | while | if | on
//            | return | stop | break | continue | path ( "=" | "->" ) expression | path arguments
std::optional<Stmt> Parser::parseStatement(bool console) {
    const Token& t = current();
    if (!t.is(TokenKind::Tag::identifier)) {
        // A console line such as 1 + 2 does not start with a word, so it is tried as an expression
        // and wrapped in a print call. If that fails, control drops to the general message below,
        // which describes t, the first token of the line, and not the token where the expression
        // broke off.
        if (console) {
            if (auto e = parseExpression()) {
                endStatement();
                // No print was typed, so the path borrows the position of the line's first token,
                // with a length of one column.
                PathExpr print{{"print"}, t.location, 1};
                return make(StmtKind::Call{std::move(print), {std::move(*e)}}, t.location);
            }
        }
        error(msg::expectedStatement(describe(t)), msg::syntax);
        synchronize();
        return std::nullopt;
    }

    // Both t and word are references into the token and are read again after advance() and nested
    // parses, for the location and to tell stop, break and continue apart. Tokens must therefore
    // stay in place and unchanged while a statement is parsed.
    const std::string& word = t.kind.text();
    // Keywords are tested before the path forms, so "wait = 1" is read as a wait statement and
    // never as an assignment to a path named wait.
    if (word == "let" || word == "var") return parseDeclaration(word == "var");
    if (word == "wait") return parseWait();
    if (word == "at") {
        advance();
        auto anchor = parseAnchor();
        if (!anchor) {
            synchronize();
            return std::nullopt;
        }
        auto body = parseBlock("after the 'at' position");
        // After a failed parseBlock the statement parsers return without synchronize(), unlike
        // after a failed expression. Recovery from a bad block is left to parseBlock, and skipping
        // again here could swallow the statement that follows.
        if (!body) return std::nullopt;
        return make(StmtKind::At{std::move(*anchor), std::move(*body)}, t.location);
    }
    if (word == "over") return parseOver();
    if (word == "every") return parseEvery();
    if (word == "repeat") {
        advance();
        auto count = parseExpression();
        if (!count) {
            synchronize();
            return std::nullopt;
        }
        auto body = parseBlock("after the repeat count");
        if (!body) return std::nullopt;
        return make(StmtKind::RepeatLoop{std::move(*count), std::move(*body)}, t.location);
    }
    if (word == "for") return parseFor();
    if (word == "while") return parseWhile();
    if (word == "if") return parseIf();
    if (word == "on") return parseOn();
    if (word == "return") return parseReturn();
    if (word == "stop" || word == "break" || word == "continue") {
        advance();
        endStatement();
        if (word == "stop") return make(StmtKind::Stop{}, t.location);
        if (word == "break") return make(StmtKind::BreakLoop{}, t.location);
        return make(StmtKind::ContinueLoop{}, t.location);
    }
    // Without this case a nested declaration would fall through to the path forms and get their
    // message, which says nothing about the top level.
    if (word == "automation" || word == "fn") {
        error(msg::topLevelOnly(word), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    // parseIf consumes an else that follows its block, even across newlines, so an else that gets
    // this far was not taken up by any if.
    if (word == "else") {
        error(std::string(msg::elseWithoutIf), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    // The keyword forms are already dealt with, so the trial only sees words that may begin a path
    // or an expression. Outside the console there is no trial, because a bare expression is not a
    // statement there.
    if (console && !consoleReadsStatement()) return parseConsoleExpression(t);
    return parsePathStatement(t, console);
}

// A console line starting with a word is a statement when its path is followed by "=" or
// "->", or by "(" for a dotted path or print; anything else is printed as an expression. The
// trial leaves neither position nor messages behind.
bool Parser::consoleReadsStatement() {
    // Three pieces of state are saved because parsePath may change each of them. The trial only
    // returns a verdict: whichever parser is chosen reads the path again from the same token.
    const std::size_t saved = pos_;
    const std::size_t savedDiagnostics = diagnostics_.size();
    const std::optional<SourceLocation> savedStop = stoppedAt_;
    auto path = parsePath();
    bool statement = false;
    // A path that fails to parse counts as no statement, so the line goes to the expression
    // parser, which then reads it afresh and reports its own errors.
    if (path) {
        if (isSymbol("=") || isSymbol("->")) {
            statement = true;
        } else if (isSymbol("(")) {
            // deck.A.play() has three segments and print(1) is named outright, so both are calls.
            // min(1, 2) has a single segment, so it is read as an expression and its value is
            // printed.
            statement = path->segments.size() > 1 || path->text() == "print";
        }
    }
    pos_ = saved;
    // Cuts the list back to its old length, which drops just the messages the trial added at the
    // end.
    diagnostics_.resize(savedDiagnostics);
    stoppedAt_ = savedStop;
    return statement;
}

// console expression := expression, printed
std::optional<Stmt> Parser::parseConsoleExpression(const Token& first) {
    // The caller must have pos_ on the token passed as first, since parsing starts at pos_ while
    // the print call takes its location from first. parsePathStatement rewinds for this reason
    // before it calls.
    auto e = parseExpression();
    if (!e) {
        synchronize();
        return std::nullopt;
    }
    endStatement();
    PathExpr print{{"print"}, first.location, 1};
    return make(StmtKind::Call{std::move(print), {std::move(*e)}}, first.location);
}

// path statement := path "=" expression | path "->" expression | path arguments
std::optional<Stmt> Parser::parsePathStatement(const Token& first, bool console) {
    // Kept so that a console line can be read again from its first token if it turns out to be a
    // longer expression.
    const std::size_t start = pos_;
    auto path = parsePath();
    if (!path) {
        synchronize();
        return std::nullopt;
    }
    // Remembered now because advance() steps past the symbol, and the choice between Assign and
    // Ramp is made only after the value has been parsed.
    const bool assign = isSymbol("=");
    if (assign || isSymbol("->")) {
        advance();
        auto value = parseExpression();
        if (!value) {
            synchronize();
            return std::nullopt;
        }
        endStatement();
        if (assign) return make(StmtKind::Assign{std::move(*path), std::move(*value)}, first.location);
        return make(StmtKind::Ramp{std::move(*path), std::move(*value)}, first.location);
    }
    if (isSymbol("(")) {
        auto arguments = parseArguments();
        if (!arguments) {
            synchronize();
            return std::nullopt;
        }
        // Only the console looks past the closing parenthesis. In a file, whatever follows the
        // call is left to endStatement(). The arguments parsed so far are dropped when the line is
        // read again.
        if (console && !current().is(TokenKind::Tag::newline) && !current().is(TokenKind::Tag::eof)) {
            // deck.A.play() + 1: the call was only the start of an expression; read the whole
            // line again as one (messages of the first reading stay).
            pos_ = start;
            return parseConsoleExpression(first);
        }
        endStatement();
        return make(StmtKind::Call{std::move(*path), std::move(*arguments)}, first.location);
    }
    error(msg::expectedAssignment(path->text(), describe(current())), msg::syntax);
    synchronize();
    return std::nullopt;
}

// declaration := ( "let" | "var" ) name [ ":" type ] "=" expression
std::optional<Stmt> Parser::parseDeclaration(bool isMutable) {
    const Token& keyword = current();
    // A copy of the keyword, so the message can say which of let and var lacks a name.
    const std::string word = keyword.kind.text();
    advance();
    if (!current().is(TokenKind::Tag::identifier)) {
        error(msg::nameAfter(word), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    const Token& name = current();
    checkVariableName(name);
    advance();
    std::optional<ScriptType> type;
    if (isSymbol(":")) {
        advance();
        // The result is not checked here: parsing goes on to the "=" either way.
        type = parseType();
    }
    if (!expect("=", "after the name (a declaration needs an initial value)")) {
        synchronize();
        return std::nullopt;
    }
    auto value = parseExpression();
    if (!value) {
        synchronize();
        return std::nullopt;
    }
    endStatement();
    return make(StmtKind::Declare{name.kind.text(), std::move(type), std::move(*value), isMutable},
                keyword.location);
}

// wait := "wait" ( "nextBeat" | "nextBar" | "until" anchor | expression )
std::optional<Stmt> Parser::parseWait() {
    // Copied before advance(), as current() is a different token afterwards. The other statement
    // parsers take the keyword's position in the same way.
    const SourceLocation at = current().location;
    advance();
    WaitSpec spec;
    // The two words are tested before the expression branch, which would otherwise read them as
    // ordinary names.
    if (isWord("nextBeat")) {
        advance();
        spec.value = WaitSpec::NextBeat{};
    } else if (isWord("nextBar")) {
        advance();
        spec.value = WaitSpec::NextBar{};
    } else if (isWord("until")) {
        // "wait until nextBeat" is stored as Until holding Anchor::NextBeat, while "wait nextBeat"
        // becomes WaitSpec::NextBeat. Code that reads the tree meets both shapes, and they do not
        // compare equal.
        advance();
        auto anchor = parseAnchor();
        if (!anchor) {
            synchronize();
            return std::nullopt;
        }
        spec.value = WaitSpec::Until{std::move(*anchor)};
    } else {
        auto duration = parseExpression();
        if (!duration) {
            synchronize();
            return std::nullopt;
        }
        spec.value = WaitSpec::Duration{std::move(*duration)};
    }
    endStatement();
    return make(StmtKind::Wait{std::move(spec)}, at);
}

// over := "over" expression [ "curve" name ] block
std::optional<Stmt> Parser::parseOver() {
    const SourceLocation at = current().location;
    advance();
    auto duration = parseExpression();
    if (!duration) {
        synchronize();
        return std::nullopt;
    }
    std::optional<std::string> curve;
    // Any identifier is accepted as the curve and is not compared with the known names here. If
    // there is no identifier, the error is reported, curve stays empty and the body is still
    // parsed, so mistakes inside it show up in the same run.
    if (isWord("curve")) {
        advance();
        if (current().is(TokenKind::Tag::identifier)) {
            curve = current().kind.text();
            advance();
        } else {
            error(msg::curveName(joinedRampCurves()), msg::syntax);
        }
    }
    auto body = parseBlock("after the 'over' duration");
    if (!body) return std::nullopt;
    return make(StmtKind::Over{std::move(*duration), std::move(curve), std::move(*body)}, at);
}

// every := "every" expression "for" expression block
std::optional<Stmt> Parser::parseEvery() {
    const SourceLocation at = current().location;
    advance();
    auto period = parseExpression();
    if (!period) {
        synchronize();
        return std::nullopt;
    }
    // This "for" belongs to the header and starts no loop. In "every 1beat for 8beats" the period
    // is 1beat and the total is 8beats.
    if (!isWord("for")) {
        error(std::string(msg::everyTotal), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    advance();
    auto total = parseExpression();
    if (!total) {
        synchronize();
        return std::nullopt;
    }
    auto body = parseBlock("after the 'every' header");
    if (!body) return std::nullopt;
    return make(StmtKind::Every{std::move(*period), std::move(*total), std::move(*body)}, at);
}

// for := "for" name "in" expression [ ( "..." | "..<" ) expression ] block
std::optional<Stmt> Parser::parseFor() {
    const SourceLocation at = current().location;
    advance();
    if (!current().is(TokenKind::Tag::identifier)) {
        error(std::string(msg::loopVariable), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    const Token& name = current();
    checkVariableName(name);
    advance();
    if (!isWord("in")) {
        error(std::string(msg::loopIn), msg::syntax);
        synchronize();
        return std::nullopt;
    }
    advance();
    // The first expression serves both loop forms, and the token after it decides which. "for i in
    // 0..<4" gives ForRange from 0 to 4 with inclusive false; "for x in list" has no range symbol,
    // so the expression becomes the array of ForIn.
    auto from = parseExpression();
    if (!from) {
        synchronize();
        return std::nullopt;
    }
    if (isSymbol("...") || isSymbol("..<")) {
        // Must be read before advance(), which leaves the range symbol behind.
        const bool inclusive = isSymbol("...");
        advance();
        auto to = parseExpression();
        if (!to) {
            synchronize();
            return std::nullopt;
        }
        auto body = parseBlock("after the range");
        if (!body) return std::nullopt;
        return make(StmtKind::ForRange{name.kind.text(), std::move(*from), std::move(*to), inclusive,
                                       std::move(*body)},
                    at);
    }
    auto body = parseBlock("after the array");
    if (!body) return std::nullopt;
    return make(StmtKind::ForIn{name.kind.text(), std::move(*from), std::move(*body)}, at);
}

// while := "while" expression "limit" expression block
std::optional<Stmt> Parser::parseWhile() {
    const SourceLocation at = current().location;
    advance();
    auto condition = parseExpression();
    if (!condition) {
        synchronize();
        return std::nullopt;
    }
    // The bound is part of the grammar, so no WhileLoop node is built without one. It is kept as
    // an expression, and its value is not examined here.
    if (!isWord("limit")) {
        error(std::string(msg::whileBound), msg::unbounded);
        synchronize();
        return std::nullopt;
    }
    advance();
    auto limit = parseExpression();
    if (!limit) {
        synchronize();
        return std::nullopt;
    }
    auto body = parseBlock("after the loop limit");
    if (!body) return std::nullopt;
    return make(StmtKind::WhileLoop{std::move(*condition), std::move(*limit), std::move(*body)}, at);
}

// on := "on" path [ "(" expression ")" ] [ "once" ] block
std::optional<Stmt> Parser::parseOn() {
    const SourceLocation at = current().location;
    advance();
    auto path = parsePath();
    if (!path) {
        synchronize();
        return std::nullopt;
    }
    EventSpec event{std::move(*path), std::nullopt};
    // A failed argument or a missing ")" does not end the statement: parsing continues with "once"
    // and the body. If the expression failed, argument is empty, just as when no parentheses were
    // written.
    if (isSymbol("(")) {
        advance();
        event.argument = parseExpression();
        expect(")", "after the event argument");
    }
    bool once = false;
    if (isWord("once")) {
        advance();
        once = true;
    }
    auto body = parseBlock("after the event");
    if (!body) return std::nullopt;
    return make(StmtKind::On{std::move(event), once, std::move(*body)}, at);
}

// return := "return" [ expression ]
std::optional<Stmt> Parser::parseReturn() {
    const SourceLocation at = current().location;
    advance();
    // Tested before any expression is tried, so a bare return is not mistaken for a missing value.
    // This path leaves the line end unconsumed.
    if (atLineEnd()) return make(StmtKind::ReturnValue{std::nullopt}, at);
    auto value = parseExpression();
    if (!value) {
        synchronize();
        return std::nullopt;
    }
    endStatement();
    return make(StmtKind::ReturnValue{std::move(*value)}, at);
}

// if := "if" expression block [ line ends ] [ "else" ( if | block ) ]
std::optional<Stmt> Parser::parseIf() {
    const SourceLocation at = current().location;
    advance();
    auto condition = parseExpression();
    if (!condition) {
        synchronize();
        return std::nullopt;
    }
    auto thenBody = parseBlock("after the condition");
    if (!thenBody) return std::nullopt;

    // Looks past newlines without moving pos_. With two newlines before an else, k is 2 and pos_
    // then jumps onto the else. If something else follows, pos_ stays where it was and the
    // newlines remain for the caller.
    std::size_t k = 0;
    while (peek(k).is(TokenKind::Tag::newline)) ++k;
    std::optional<std::vector<Stmt>> elseBody;
    if (peek(k).isIdentifier("else")) {
        pos_ += k;
        advance();
        if (isWord("if")) {
            // An else-if is an if nested in the else-body: it counts as one more level, so a
            // hostile chain stops at the nesting limit instead of recursing without bound. The
            // check looks one level ahead, at the else-if's own block, so the message lands on
            // the `if` and recovery skips the rest of the chain's line.
            ++depth_;
            // With a limit of 4 and depth_ at 0 for the first if, three else-ifs raise depth_ to
            // 1, 2 and 3 and pass. The fourth raises it to 4, and 4 + 1 > 4 reports the error.
            if (depth_ + 1 > maxBlockDepth) {
                error(msg::blocksTooDeep(maxBlockDepth), msg::limit);
                synchronize();
                // This early return must give the level back as the normal path does, or later
                // blocks would reach the limit too soon.
                --depth_;
                return std::nullopt;
            }
            auto nested = parseIf();
            --depth_;
            if (!nested) return std::nullopt;
            // In "if a {} else if b {} else {}" the last else belongs to the inner if, and the
            // outer else-body holds just that one statement.
            elseBody = std::vector<Stmt>{};
            elseBody->push_back(std::move(*nested));
        } else {
            elseBody = parseBlock("after 'else'");
            // An empty elseBody means that no else was written, so a failed block must not be
            // stored as one.
            if (!elseBody) return std::nullopt;
        }
    }
    return make(StmtKind::IfElse{std::move(*condition), std::move(*thenBody), std::move(elseBody)}, at);
}

// anchor := "nextBeat" | "nextBar" | "bar" expression | "beat" expression | expression
std::optional<Anchor> Parser::parseAnchor() {
    // Shared by "at" and "wait until". It never resynchronizes itself: an empty result tells the
    // caller to do so.
    if (isWord("nextBeat")) {
        advance();
        return Anchor{Anchor::NextBeat{}};
    }
    if (isWord("nextBar")) {
        advance();
        return Anchor{Anchor::NextBar{}};
    }
    // "bar 9" gives Bar holding 9, whereas "4beats" is no keyword and ends up as an Offset. The
    // flag is saved because the word is gone after advance().
    const bool bar = isWord("bar");
    if (bar || isWord("beat")) {
        advance();
        auto e = parseExpression();
        if (!e) return std::nullopt;
        if (bar) return Anchor{Anchor::Bar{std::move(*e)}};
        return Anchor{Anchor::Beat{std::move(*e)}};
    }
    auto e = parseExpression();
    if (!e) return std::nullopt;
    return Anchor{Anchor::Offset{std::move(*e)}};
}

}  // namespace kova
