#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/tools/HighlightSpan.h"
#include "script/syntax/TextPositions.h"
#include "script/syntax/Token.h"
#include "script/values/Value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Turns KOVA Script source (UTF-8) into tokens. Lexical problems never stop it: each becomes a
// Diagnostic and scanning goes on, so every source yields a complete token list ending in
// exactly one eof token. Columns count user-perceived characters; every token also carries its
// UTF-16 range for editors. A lexer is used once per source by one caller; the unit tables are
// immutable and shared.
//
// Line breaks are LF, CR LF and a lone CR alike, so scripts saved on any system read the same.
class Lexer {
public:
    explicit Lexer(std::string_view source);

    // Scans the whole source once and returns the tokens; a number followed on the same line by
    // a unit word ("4 beats", "2 bars") becomes one literal. Afterwards diagnostics() and comments() hold what the scan found.
    TokenList tokenize();

    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    std::vector<Diagnostic> takeDiagnostics() { return std::move(diagnostics_); }

    // Stops the scan where a further error would pass `maxErrors`: the tokens then end with
    // eof at that point. For callers that list only so many errors and fail past them anyway,
    // so that a source full of junk costs no more than its first errors. Unlimited by default.
    void limitErrors(std::size_t maxErrors) { errorLimit_ = maxErrors; }
    // Where the scan stopped for the limit, or nothing when it read the whole source.
    const std::optional<SourceLocation>& stoppedAt() const { return stoppedAt_; }
    // UTF-16 ranges of every comment, in source order.
    const std::vector<Utf16Range>& comments() const { return comments_; }

    // The value that x with a unit word denotes ("kHz", "dB", "beats", "ms", "%", …), or
    // absent when the word is not a unit. Exact, case-sensitive.
    static std::optional<Value> unitValue(double x, std::string_view unit);

    // The 13 unit words, and the 4 that may also stand apart from their number.
    static constexpr std::array<std::string_view, 13> units = {
        "Hz", "kHz", "dB", "beat", "beats", "bar", "bars", "s", "sec", "ms", "min", "bpm", "st"};
    static constexpr std::array<std::string_view, 4> wordUnits = {"beat", "beats", "bar", "bars"};

    // Colour spans of a text, sorted by start; never reports errors.
    static std::vector<HighlightSpan> highlight(std::string_view text);

private:
    static constexpr int endOfSource = -1;   // ch() past the last character
    static constexpr int wideCharacter = -2; // ch() of a character that is not one ASCII byte

    bool atEnd() const { return i_ >= count_; }
    // The byte of character k when it is a single ASCII byte, else endOfSource or wideCharacter.
    int ch(std::size_t k) const {
        if (k >= count_) return endOfSource;
        const std::string& text = chars_.text();
        if (chars_.isPlainASCII()) return static_cast<unsigned char>(text[k]);
        const std::size_t b = chars_.byteOffset(k);
        return chars_.byteOffset(k + 1) - b == 1 ? static_cast<unsigned char>(text[b]) : wideCharacter;
    }
    bool isChar(std::size_t k, char c) const { return ch(k) == static_cast<unsigned char>(c); }
    bool isAsciiDigit(std::size_t k) const {
        const int c = ch(k);
        return c >= '0' && c <= '9';
    }
    bool isLetter(std::size_t k) const;
    bool isNumeric(std::size_t k) const;
    bool isWordChar(std::size_t k) const;        // letter, numeric or "_"
    bool isWhitespace(std::size_t k) const;
    bool isLineBreak(std::size_t k) const;       // LF, CR LF or a lone CR
    std::string_view text(std::size_t first, std::size_t last) const;
    // The longest symbol starting at character k, or null.
    const std::string* matchSymbol(std::size_t k) const;

    void advance();
    void scanDigits();
    void emit(TokenList& out, TokenKind kind, std::size_t start, SourceLocation at);
    void report(std::string code, std::string message, SourceLocation at, int length);

    void lexNumber(TokenList& out);
    void lexString(TokenList& out);
    void lexBlockComment();
    void lexLineComment();
    double readNumber(std::size_t first, std::size_t last) const;

    TextPositions chars_;  // owns the source text
    std::size_t count_ = 0;  // characters in the source
    std::size_t i_ = 0;      // next character to read
    int line_ = 1;
    int column_ = 1;
    std::vector<Diagnostic> diagnostics_;
    std::vector<Utf16Range> comments_;
    std::size_t errorLimit_ = static_cast<std::size_t>(-1);
    std::optional<SourceLocation> stoppedAt_;
};

}  // namespace kova
