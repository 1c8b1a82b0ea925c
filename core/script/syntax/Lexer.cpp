/*
 * Turns script source into a flat token list ending in eof, collecting comment ranges and error
 * diagnostics on the side. tokenize looks at the character under a shared cursor and hands
 * comments, numbers and strings to their own scanners, which move the cursor past what they read
 * before emitting a token. Positions count whole characters, which may span several bytes, and
 * emit converts them to UTF-16 ranges. Numbers absorb a following unit, so the list holds ready
 * values such as beats or seconds. Bad input is reported and lexing goes on until the error limit
 * is passed.
 */
#include "script/syntax/Lexer.h"

#include <cstdint>

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kova {
namespace {

// Counted in graphemes after escapes are decoded. The message in lexString spells the number out,
// so the two change together.
constexpr int maxStringCharacters = 512;

const char* const unknownUnitTail = "'. Units: Hz, kHz, dB, beat(s), bar(s), s, ms, min, bpm, st, %.";

// ASCII is settled without a Unicode table lookup. Letter numbers such as Ⅷ count as letters here
// and as numeric below.
bool scalarIsLetter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL: return true;
        default: return false;
    }
}

bool scalarIsNumeric(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}

// The Unicode White_Space property.
bool scalarIsWhitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool isWordUnitText(std::string_view word) {
    return std::find(Lexer::wordUnits.begin(), Lexer::wordUnits.end(), word) != Lexer::wordUnits.end();
}

bool isUnit(std::string_view word) {
    return std::find(Lexer::units.begin(), Lexer::units.end(), word) != Lexer::units.end();
}

}  // namespace

Lexer::Lexer(std::string_view source) : chars_(source), count_(chars_.characterCount()) {}

// Converts to one base per kind: 2 kHz is 2000 Hz, 2 bars are 8 beats at four beats to the bar,
// 250 ms are 0.25 s, 50 % is the number 0.5. Callers dereference the result after testing the word
// against units or wordUnits, so each entry of those lists needs a branch here.
std::optional<Value> Lexer::unitValue(double x, std::string_view unit) {
    if (unit == "Hz") return Value::frequency(x);
    if (unit == "kHz") return Value::frequency(x * 1000.0);
    if (unit == "dB") return Value::gain(x);
    if (unit == "beat" || unit == "beats") return Value::beats(x);
    if (unit == "bar" || unit == "bars") return Value::beats(4.0 * x);
    if (unit == "s" || unit == "sec") return Value::seconds(x);
    if (unit == "ms") return Value::seconds(x / 1000.0);
    if (unit == "min") return Value::seconds(60.0 * x);
    if (unit == "bpm" || unit == "st") return Value::number(x);
    if (unit == "%") return Value::number(x / 100.0);
    return std::nullopt;
}

// ch gives ASCII as its code and marks other characters with a negative value; for those the first
// scalar decides, so a letter with combining marks is still a letter.
bool Lexer::isLetter(std::size_t k) const {
    const int c = ch(k);
    if (c >= 0) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c == wideCharacter && scalarIsLetter(chars_.firstScalar(k));
}

bool Lexer::isNumeric(std::size_t k) const {
    const int c = ch(k);
    if (c >= 0) return c >= '0' && c <= '9';
    return c == wideCharacter && scalarIsNumeric(chars_.firstScalar(k));
}

// Loops over this have no end test, so ch must answer past the last character with a value that
// fails here.
bool Lexer::isWordChar(std::size_t k) const {
    const int c = ch(k);
    if (c >= 0) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return c == wideCharacter && (scalarIsLetter(chars_.firstScalar(k)) || scalarIsNumeric(chars_.firstScalar(k)));
}

bool Lexer::isWhitespace(std::size_t k) const {
    const int c = ch(k);
    if (c >= 0) return scalarIsWhitespace(static_cast<char32_t>(c));
    return c == wideCharacter && scalarIsWhitespace(chars_.firstScalar(k));
}

bool Lexer::isLineBreak(std::size_t k) const {
    const int c = ch(k);
    if (c == '\n' || c == '\r') return true;
    // CR LF is one two-byte character; CR followed by a combining mark is not a line break.
    return c == wideCharacter && chars_.character(k) == "\r\n";
}

std::string_view Lexer::text(std::size_t first, std::size_t last) const {
    const std::size_t b = chars_.byteOffset(first);
    return std::string_view(chars_.text()).substr(b, chars_.byteOffset(last) - b);
}

const std::string* Lexer::matchSymbol(std::size_t k) const {
    // Tokens point at these texts, so they live as long as the program.
    static const std::string texts[] = {
        "...", "..<", ".", "->", "-", "==", "=", "!=", "!", "<=", "<", ">=", ">", "&&", "||",
        "{", "}", "(", ")", "[", "]", ",", ":", "+", "*", "/", "%"};
    // The names index texts, so both lists must keep the same order.
    enum : int {
        ellipsis, halfOpen, dot, arrow, minus, equalEqual, equal, notEqual, bang, lessEqual, less,
        greaterEqual, greater, andAnd, orOr, openBrace, closeBrace, openParen, closeParen,
        openBracket, closeBracket, comma, colon, plus, star, slash, percent
    };
    auto symbol = [](int index) { return &texts[index]; };
    // Longer symbols are tried before their prefixes: '..<' before '.', '->' before '-'. A lone
    // '&' or '|' matches nothing and ends as an E-LEX error in tokenize.
    const int next = ch(k + 1);
    switch (ch(k)) {
        case '.':
            if (next == '.' && ch(k + 2) == '.') return symbol(ellipsis);
            if (next == '.' && ch(k + 2) == '<') return symbol(halfOpen);
            return symbol(dot);
        case '-': return symbol(next == '>' ? arrow : minus);
        case '=': return symbol(next == '=' ? equalEqual : equal);
        case '!': return symbol(next == '=' ? notEqual : bang);
        case '<': return symbol(next == '=' ? lessEqual : less);
        case '>': return symbol(next == '=' ? greaterEqual : greater);
        case '&': return next == '&' ? symbol(andAnd) : nullptr;
        case '|': return next == '|' ? symbol(orOr) : nullptr;
        case '{': return symbol(openBrace);
        case '}': return symbol(closeBrace);
        case '(': return symbol(openParen);
        case ')': return symbol(closeParen);
        case '[': return symbol(openBracket);
        case ']': return symbol(closeBracket);
        case ',': return symbol(comma);
        case ':': return symbol(colon);
        case '+': return symbol(plus);
        case '*': return symbol(star);
        case '/': return symbol(slash);
        case '%': return symbol(percent);
        default: return nullptr;
    }
}

void Lexer::advance() {
    const int c = ch(i_);
    // CR LF is a single character, so it adds one line, not two.
    if (c == '\n' || c == '\r' || (c == wideCharacter && isLineBreak(i_))) {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    ++i_;
}

// An underscore is taken only with a digit after it: 1_000 is scanned whole, while 1_ stops after
// the 1.
void Lexer::scanDigits() {
    while (isAsciiDigit(i_) || (isChar(i_, '_') && isAsciiDigit(i_ + 1))) advance();
}

// Takes the token's end from the cursor, so callers advance past the text first and pass the start
// and location saved before. The length counts characters, the range UTF-16 units.
void Lexer::emit(TokenList& out, TokenKind kind, std::size_t start, SourceLocation at) {
    Token& token = out.emplace_back();
    token.kind = kind;
    token.location = at;
    token.length = static_cast<int>(i_ - start);
    token.utf16Range = chars_.utf16Range(start, i_);
}

void Lexer::report(std::string code, std::string message, SourceLocation at, int length) {
    // The error that would pass the limit is dropped but its place is kept; tokenize sees
    // stoppedAt_ and ends its loop.
    if (diagnostics_.size() >= errorLimit_) {
        if (!stoppedAt_) stoppedAt_ = at;
        return;
    }
    diagnostics_.emplace_back(DiagnosticSeverity::error, std::move(code), std::move(message), at, length);
}

// Works from the lexer's own cursor, which is not rewound, so a lexer serves one call. The order
// of the tests matters: line breaks are also whitespace, and comments begin with the division
// sign, so the narrower test comes first.
TokenList Lexer::tokenize() {
    TokenList tokens;
    // At most one token per character, and the eof: reserving that never copies the list
    // (moving 100,000 tokens to grow it costs more than lexing them), and pages never written
    // cost nothing.
    tokens.reserve(count_ + 1);
    while (!atEnd() && !stoppedAt_) {
        const std::size_t start = i_;
        const SourceLocation at{line_, column_};
        const int c = ch(i_);
        // Plain spaces and tabs are the most common characters: skip them first.
        if (c == ' ' || c == '\t') {
            ++column_;
            ++i_;
        } else if (c == ';' || isLineBreak(i_)) {
            advance();
            emit(tokens, TokenKind::newline(), start, at);
        } else if (isWhitespace(i_)) {
            advance();
        } else if (c == '/' && isChar(i_ + 1, '/')) {
            lexLineComment();
        } else if (c == '/' && isChar(i_ + 1, '*')) {
            lexBlockComment();
        } else if ((c >= '0' && c <= '9') || (c == '.' && isAsciiDigit(i_ + 1))) {
            lexNumber(tokens);
        } else if (c == '_' || isLetter(i_)) {
            // Identifiers never hold a line break, so only the column moves.
            while (isWordChar(i_)) {
                ++i_;
                ++column_;
            }
            const std::string_view word = text(start, i_);
            // "4 beats": a unit word right after a number on the same line joins it.
            if (!tokens.empty() && tokens.back().is(TokenKind::Tag::number) &&
                tokens.back().location.line == at.line && isWordUnitText(word)) {
                Token& number = tokens.back();
                number.kind = TokenKind::literal(tokens.keep(*unitValue(number.kind.number(), word)));
                // Recomputed from columns to include the gap: for '4  beats' at column 1 the word
                // starts at column 4, so 4 + 5 - 1 = 8 characters.
                number.length = at.column + static_cast<int>(i_ - start) - number.location.column;
                number.utf16Range.upperBound = chars_.utf16Offset(i_);
            } else {
                emit(tokens, TokenKind::identifier(tokens.keep(std::string(word))), start, at);
            }
        } else if (c == '"') {
            lexString(tokens);
        } else {
            if (const std::string* found = matchSymbol(i_)) {
                i_ += found->size();  // symbols are ASCII and never line breaks
                column_ += static_cast<int>(found->size());
                emit(tokens, TokenKind::symbol(*found), start, at);
            } else {
                report("E-LEX", "Unexpected character '" + std::string(text(i_, i_ + 1)) + "'.", at, 1);
                advance();
            }
        }
    }
    tokens.push_back(Token{TokenKind::eof(), {line_, column_}, 0,
                           {chars_.utf16Length(), chars_.utf16Length()}});
    return tokens;
}

void Lexer::lexLineComment() {
    const std::size_t start = i_;
    while (!atEnd() && !isLineBreak(i_)) advance();
    // The line break is left unread, so tokenize still emits a newline token after the comment.
    comments_.push_back(chars_.utf16Range(start, i_));
}

void Lexer::lexBlockComment() {
    const std::size_t start = i_;
    const SourceLocation at{line_, column_};
    // Both opening characters go first, so that the star just read cannot also close the comment.
    advance();
    advance();
    bool closed = false;
    while (!atEnd()) {
        // The first closing pair ends the comment, whatever was opened inside. Line breaks before
        // it move the line count but give no newline token.
        if (isChar(i_, '*') && isChar(i_ + 1, '/')) {
            advance();
            advance();
            closed = true;
            break;
        }
        advance();
    }
    if (!closed) report("E-LEX", "Unterminated block comment.", at, 2);
    comments_.push_back(chars_.utf16Range(start, i_));
}

double Lexer::readNumber(std::size_t first, std::size_t last) const {
    // Plain whole numbers of up to 15 digits are exact in a double: no parsing library needed.
    const std::string_view plain = text(first, last);
    // 10^15 is below 2^53, up to which a double holds every whole number.
    if (!plain.empty() && plain.size() <= 15 &&
        plain.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t whole = 0;
        for (char c : plain) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
        return static_cast<double>(whole);
    }
    std::string digits;
    for (char c : text(first, last)) {
        if (c != '_') digits += c;
    }
    double value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars leaves value untouched here, so the digits tell the cases apart: 1 followed by
    // 400 zeros has a nonzero whole part and is infinite, while '0.' with 400 zeros and a 1
    // becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Too many digits for a double: a huge integral part is infinite, a tiny fraction 0.
        auto point = digits.find('.');
        std::string_view whole = std::string_view(digits).substr(0, point);
        bool huge = whole.find_first_not_of('0') != std::string_view::npos;
        return huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return result.ec == std::errc() ? value : 0.0;
}

void Lexer::lexNumber(TokenList& out) {
    const std::size_t s = i_;
    const SourceLocation at{line_, column_};
    scanDigits();
    bool hasFraction = false;
    // A dot counts as a fraction only before a digit, so 0..<4 gives 0, '..<' and 4. For .5 the
    // first scan reads nothing.
    if (isChar(i_, '.') && isAsciiDigit(i_ + 1)) {
        hasFraction = true;
        advance();
        scanDigits();
    }
    const double value = readNumber(s, i_);

    // Ratio form: 1/4 beat, 1/4beat, 3/4 bars (one plain space at most before the word).
    if (!hasFraction && isChar(i_, '/') && isAsciiDigit(i_ + 1)) {
        // Looks ahead with k and leaves the cursor alone, so a ratio without a unit word, such as
        // 1/4 + x, can still fall through as 1, '/' and 4.
        std::size_t k = i_ + 1;
        while (isAsciiDigit(k)) ++k;
        const std::size_t denominatorEnd = k;
        if (isChar(k, ' ')) ++k;
        const std::size_t wordStart = k;
        while (isWordChar(k)) ++k;
        const std::string_view word = text(wordStart, k);
        const double denominator = readNumber(i_ + 1, denominatorEnd);
        // 1/4 beat becomes 0.25 beats and 3/4 bars becomes 3 beats. A zero denominator is not
        // folded and stays a written-out division.
        if (isWordUnitText(word) && denominator != 0) {
            while (i_ < k) advance();
            emit(out, TokenKind::literal(out.keep(*unitValue(value / denominator, word))), s, at);
            return;
        }
    }

    if (isLetter(i_) || isChar(i_, '_')) {
        const std::size_t wordStart = i_;
        while (isWordChar(i_)) advance();
        const std::string_view word = text(wordStart, i_);
        if (isUnit(word)) {
            emit(out, TokenKind::literal(out.keep(*unitValue(value, word))), s, at);
        } else {
            // The word is swallowed with the number, which keeps its value without a unit. 1e5
            // ends here too, as 1 with the unknown unit e5: there is no exponent form.
            report("E-UNIT", "Unknown unit '" + std::string(word) + unknownUnitTail, at,
                   static_cast<int>(i_ - s));
            emit(out, TokenKind::number(value), s, at);
        }
        return;
    }

    // A percent sign directly after the number is a percentage unless an operand follows it
    // (10%3 and 10%(x) are remainders).
    if (isChar(i_, '%')) {
        const std::size_t next = i_ + 1;
        // Only a character touching the sign counts: 10%3 is a remainder, but in '10% 3' a space
        // follows and 10% becomes 0.1.
        const bool operandFollows = isAsciiDigit(next) || isLetter(next) || isChar(next, '_') || isChar(next, '(');
        if (!operandFollows) {
            advance();
            emit(out, TokenKind::literal(out.keep(Value::number(value / 100.0))), s, at);
            return;
        }
    }
    emit(out, TokenKind::number(value), s, at);
}

// The closing quote, an unescaped line break or the end of the source stops the scan. A string
// token is emitted in each case, even after an error. The line break itself is left unread, so its
// newline token still follows.
void Lexer::lexString(TokenList& out) {
    const std::size_t s = i_;
    const SourceLocation at{line_, column_};
    advance();
    std::string decoded;
    std::size_t appended = 0;
    bool terminated = false;
    while (!atEnd()) {
        if (isLineBreak(i_)) break;
        if (isChar(i_, '\\')) {
            advance();
            if (atEnd()) break;
            // An escaped quote or backslash falls to the last branch and stands for itself, as
            // does any character without a meaning of its own.
            if (isChar(i_, 'n')) decoded += '\n';
            else if (isChar(i_, 't')) decoded += '\t';
            else if (isLineBreak(i_)) decoded += '\n';  // any line break enters the string as LF
            else decoded += text(i_, i_ + 1);
            ++appended;
            advance();
            continue;
        }
        if (isChar(i_, '"')) {
            advance();
            terminated = true;
            break;
        }
        decoded += text(i_, i_ + 1);
        ++appended;
        advance();
    }
    const int consumed = static_cast<int>(i_ - s);
    if (!terminated) report("E-LEX", "Unterminated string.", at, consumed);
    // Appended source characters bound the decoded character count from above, so the exact
    // count is only needed past the limit.
    if (appended > maxStringCharacters && graphemeCount(decoded) > maxStringCharacters) {
        report("E-LIMIT", "String longer than 512 characters.", at, consumed);
    }
    emit(out, TokenKind::string(out.keep(std::move(decoded))), s, at);
}

}  // namespace kova
