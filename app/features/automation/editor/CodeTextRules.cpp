/*
 * Works out answers about a script text without changing it: ranges, bracket pairs, folds, and the
 * replacement a key press should make. Offsets count UTF-16 units from 0, while lines and columns
 * count from 1 and columns count whole characters, so positions have to be converted between the
 * two. A LineIndex describes the one text it was built from and must be passed together with that
 * text. Bracket pairs come from the lexer's spans and then decide what can fold and which folds
 * outlive an edit. The typing functions return the range to replace, the new text and the caret
 * that follows, and leave applying them to the caller.
 */
#include "features/automation/editor/CodeTextRules.h"

#include "files/AsciiText.h"
#include "script/syntax/Lexer.h"
#include "script/syntax/TextPositions.h"

#include <algorithm>

namespace kova::CodeText {

namespace {

bool isPathCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.';
}

// Outside the text this gives a null QChar, which matches no bracket or space, so callers can look
// past either end without a check of their own.
QChar at(QStringView text, int offset) {
    return offset >= 0 && offset < text.size() ? text[offset] : QChar();
}

bool has(QStringView text, int offset) {
    return offset >= 0 && offset < text.size();
}

// Only spaces count as indentation here; a tab ends the run.
int leadingSpaces(QStringView line) {
    int n = 0;
    while (n < line.size() && line[n] == u' ') ++n;
    return n;
}

std::optional<int> decimal(QStringView text) {
    return AsciiText::wholeNumber<int>(text.toString().toStdString());
}

// Null means that the character opens nothing. A quote is its own closer, which is why
// typeCharacter has to test for stepping over before it pairs.
QChar closerOf(QChar opener) {
    switch (opener.unicode()) {
        case u'{':
            return u'}';
        case u'(':
            return u')';
        case u'[':
            return u']';
        case u'"':
            return u'"';
        default:
            return QChar();
    }
}

}  // namespace

// Entry k holds the offset where line k + 1 starts: "ab\nc" gives 0 and 3. An empty text still has
// one line, and a final line feed opens an empty last one.
LineIndex::LineIndex(QStringView text) : length_(static_cast<int>(text.size())) {
    starts_.clear();
    starts_.push_back(0);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\n') starts_.push_back(static_cast<int>(i + 1));
}

int LineIndex::lineAt(int offset) const {
    if (starts_.size() < 2) return 1;
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return std::max(static_cast<int>(it - starts_.begin()), 1);
}

std::optional<TextRange> LineIndex::rangeOfLine(int line) const {
    if (line < 1 || line > lineCount()) return std::nullopt;
    const int location = starts_[line - 1];
    const int end = line < lineCount() ? starts_[line] - 1 : length_;
    return TextRange{location, std::max(end - location, 0)};
}

// Only one-unit spans of the symbol class take part, so a bracket inside a span of another class
// is not paired. The spans must be in text order, because the stack relies on openers coming
// before their closers.
std::vector<BracketPair> bracketPairs(QStringView text, const std::vector<HighlightSpan>& spans) {
    std::vector<BracketPair> pairs;
    std::vector<std::pair<QChar, int>> stack;
    for (const HighlightSpan& span : spans) {
        if (span.tokenClass != TokenClass::symbol || span.range.length() != 1) continue;
        const int offset = static_cast<int>(span.range.lowerBound);
        if (!has(text, offset) || text[offset].isSurrogate()) continue;
        const QChar c = text[offset];
        if (c == u'{' || c == u'(' || c == u'[') {
            stack.emplace_back(c, offset);
            continue;
        }
        const QChar opener = c == u'}' ? u'{' : c == u')' ? u'(' : c == u']' ? u'[' : QChar();
        if (opener.isNull()) continue;
        // Looks from the innermost opener outwards for one of the same kind. Openers passed on the
        // way are dropped as unclosed: in "{ ( }" the braces pair and the parenthesis is
        // forgotten. A closer without an opener leaves the stack as it was. Inner pairs are stored
        // before the outer pair around them.
        for (auto k = stack.size(); k-- > 0;) {
            if (stack[k].first != opener) continue;
            pairs.push_back({stack[k].second, offset});
            stack.resize(k);
            break;
        }
    }
    return pairs;
}

int characterCount(QStringView text) {
    if (text.isEmpty()) return 0;
    return static_cast<int>(graphemeCount(text.toUtf8().toStdString()));
}

// Turns a number of characters into UTF-16 units. A count of zero or less gives 0, and one beyond
// the text stops at its end, so an excessive column lands at the end of the line.
int utf16LengthOfCharacters(QStringView text, int count) {
    if (count <= 0 || text.isEmpty()) return 0;
    const TextPositions positions(text.toUtf8().toStdString());
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(count), positions.characterCount());
    return static_cast<int>(positions.utf16Offset(k));
}

std::optional<TextRange> diagnosticRange(QStringView text, const LineIndex& lines,
                                         const Diagnostic& diagnostic) {
    // A line past the last is moved to the last one, so a diagnostic at the end of the text still
    // finds a place; a line below 1 gets no range.
    const int line = std::min(diagnostic.location.line, lines.lineCount());
    const std::optional<TextRange> lineRange = lines.rangeOfLine(line);
    if (!lineRange) return std::nullopt;
    const QStringView lineText = text.mid(lineRange->location, lineRange->length);
    const int skipped = utf16LengthOfCharacters(lineText, diagnostic.location.column - 1);
    const int taken = utf16LengthOfCharacters(lineText.mid(skipped), diagnostic.length);
    const int start = lineRange->location + skipped;
    if (taken > 0) return TextRange{start, taken};
    // Nothing to cover at the reported place, so the unit before it is marked: for "let x" with
    // column 6, skipped is 5 and the "x" is underlined. At column 1 the line's first unit serves
    // instead, and an empty line gets no underline.
    if (skipped > 0) return TextRange{start - 1, 1};
    if (has(text, start) && text[start] != u'\n') return TextRange{start, 1};
    return std::nullopt;
}

std::optional<int> offsetOf(QStringView text, const LineIndex& lines, int line, int column) {
    const std::optional<TextRange> range = lines.rangeOfLine(line);
    if (!range) return std::nullopt;
    return range->location + utf16LengthOfCharacters(text.mid(range->location, range->length), column - 1);
}

// The reverse of offsetOf for an offset at a character boundary. The offset is clamped to the text
// first, so the line lookup and the slice stay in range.
int columnAt(QStringView text, const LineIndex& lines, int offset) {
    const int clamped = std::clamp(offset, 0, static_cast<int>(text.size()));
    const int start = lines.starts()[lines.lineAt(clamped) - 1];
    return characterCount(text.mid(start, std::max(clamped - start, 0))) + 1;
}

std::optional<BracketPair> foldablePair(QStringView text, const LineIndex& lines,
                                        const std::vector<BracketPair>& pairs, int line) {
    if (line < 1 || line > lines.lineCount()) return std::nullopt;
    std::optional<BracketPair> best;
    for (const BracketPair& pair : pairs) {
        if (lines.lineAt(pair.open) != line || at(text, pair.open) != u'{' ||
            lines.lineAt(pair.close) <= line)
            continue;
        // The last opening brace on the line wins, and braces closed on the same line are already
        // out: in "if a { b } else {" the second one folds.
        if (!best || pair.open > best->open) best = pair;
    }
    return best;
}

// The fold covers what lies between the braces and leaves both visible. "{}" has nothing to hide
// and gives no fold, while "{\n}" gives 1 unit.
std::optional<TextRange> foldOf(const BracketPair& pair) {
    const int length = pair.close - pair.open - 1;
    if (length < 1) return std::nullopt;
    return TextRange{pair.open + 1, length};
}

// A fold stays only while some pair encloses exactly its range. The folds must already be in the
// offsets of the text the pairs came from, as foldsAfterEdit leaves them.
std::vector<TextRange> survivingFolds(const std::vector<TextRange>& folds,
                                      const std::vector<BracketPair>& pairs) {
    std::vector<TextRange> out;
    for (const TextRange& fold : folds) {
        const bool spans = std::any_of(pairs.begin(), pairs.end(), [&](const BracketPair& p) {
            return p.open + 1 == fold.location && p.close == fold.location + fold.length;
        });
        if (spans) out.push_back(fold);
    }
    return out;
}

std::vector<TextRange> foldsAfterEdit(const std::vector<TextRange>& folds, const Edit& edit) {
    const int s = edit.start;
    const int e = edit.start + edit.removedLength;
    const int delta = static_cast<int>(edit.inserted.size()) - edit.removedLength;
    std::vector<TextRange> out;
    for (TextRange fold : folds) {
        // Touching an edge counts as touching the fold. A fold of 10 units at 10 is dropped by an
        // insertion at 10 or at 20, kept in place by one at 21, and moved along by one at 9, just
        // before its opening brace.
        if (fold.location + fold.length >= s && e >= fold.location) continue;
        if (fold.location > s) fold.location += delta;
        out.push_back(fold);
    }
    return out;
}

std::set<int> breakpointsAfterEdit(const std::set<int>& breakpoints, const LineIndex& before,
                                   const Edit& edit) {
    const int lineDelta = static_cast<int>(edit.inserted.count(u'\n') - edit.removed.count(u'\n'));
    if (lineDelta == 0 || breakpoints.empty()) return breakpoints;
    const int startLine = before.lineAt(edit.start);
    const int endLine = before.lineAt(edit.start + edit.removedLength);
    std::set<int> out;
    for (const int line : breakpoints) {
        if (line <= startLine) {
            out.insert(line);
        } else if (lineDelta < 0 && line <= endLine) {
            continue;
        } else {
            out.insert(line + lineDelta);
        }
    }
    return out;
}

std::optional<QString> pathAt(QStringView text, int offset) {
    if (offset < 0 || offset > text.size()) return std::nullopt;
    int from = offset;
    // Growing both ways from the offset finds the word from its inside and from either edge. Dots
    // at its ends are then cut off, so "a.b." gives "a.b", and a word starting with a digit, such
    // as "12.5", is no path.
    int to = offset;
    while (from > 0 && isPathCharacter(text[from - 1])) --from;
    while (to < text.size() && isPathCharacter(text[to])) ++to;
    QStringView word = text.mid(from, to - from);
    while (!word.isEmpty() && word.front() == u'.') word = word.mid(1);
    while (!word.isEmpty() && word.back() == u'.') word.chop(1);
    if (word.isEmpty() || (word.front() >= u'0' && word.front() <= u'9')) return std::nullopt;
    return word.toString();
}

bool isPrefixCharacter(QChar c) {
    return isPathCharacter(c);
}

// Dots belong to the prefix, so in "x = foo.ba" with the caret at 10 it starts at 4 and takes in
// all of "foo.ba".
int prefixStart(QStringView text, int caret) {
    int start = std::clamp(caret, 0, static_cast<int>(text.size()));
    while (start > 0 && isPrefixCharacter(text[start - 1])) --start;
    return start;
}

// Forcing matters only for an empty prefix; one that starts with a dot or a digit stays closed
// even then.
bool prefixOpens(QStringView prefix, bool force) {
    if (prefix.isEmpty()) return force;
    const QChar first = prefix.front();
    return !(first == u'.' || (first >= u'0' && first <= u'9'));
}

bool caretKeepsCompletion(const TextRange& prefixRange, int caret) {
    // The caret may run up to 64 units past the recorded prefix: one of 3 units at 10 keeps the
    // list from 10 to 77.
    return caret >= prefixRange.location && caret <= prefixRange.location + prefixRange.length + 64;
}

Acceptance acceptance(const QString& insert) {
    const qsizetype paren = insert.indexOf(u'(');
    if (paren < 0) return {insert, 0};
    // The parameters of a completion are cut away, so "f(x, y)" is inserted as "f()" with a count
    // of 1, while "f()" has nothing to fill in and gets 0.
    const bool noArguments = paren + 1 < insert.size() && insert[paren + 1] == u')';
    return {insert.left(paren) + QStringLiteral("()"), noArguments ? 0 : 1};
}

std::vector<std::string> declaredNames(const std::string& source) {
    Lexer lexer(source);
    const TokenList tokens = lexer.tokenize();
    std::vector<std::string> names;
    // Writing the bound as k + 1 keeps the look at the following token in range and also holds for
    // an empty list. Names stay in order of first appearance, without repeats.
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        const Token& token = tokens[k];
        if (!(token.isIdentifier("let") || token.isIdentifier("var") || token.isIdentifier("for") ||
              token.isIdentifier("fn")))
            continue;
        const Token& next = tokens[k + 1];
        if (!next.is(TokenKind::Tag::identifier)) continue;
        const std::string& name = next.kind.text();
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

Replacement typeCharacter(QStringView text, int caret, QChar typed) {
    const QChar next = at(text, caret);
    const bool closer = typed == u'}' || typed == u')' || typed == u']' || typed == u'"';
    // Typing a closer in front of the same closer inserts nothing and moves the caret over it.
    if (closer && next == typed) return {{caret, 0}, QString(), caret + 1};

    const QChar pairCloser = closerOf(typed);
    if (!pairCloser.isNull()) {
        // A pair is added only before the end of the text, a space, a line feed, a comma or a
        // closing bracket, so "(" typed in front of a word stays single.
        bool pair = next.isNull() || next == u'\n' || next == u' ' || next == u')' || next == u']' ||
                    next == u'}' || next == u',';
        // After a letter, digit or combining mark a quote more likely ends a string, so it gets no
        // partner.
        if (typed == u'"' && caret > 0) {
            const QChar previous = text[caret - 1];
            if (previous.isLetterOrNumber() || previous.isMark()) pair = false;
        }
        if (pair) return {{caret, 0}, QString(typed) + pairCloser, caret + 1};
    }

    if (typed == u'}') {
        const int lineStart = static_cast<int>(text.left(caret).lastIndexOf(u'\n') + 1);
        const QStringView before = text.mid(lineStart, caret - lineStart);
        // A closing brace typed after nothing but spaces moves one level out: 8 spaces become 4
        // and the brace. With fewer than 4 spaces it goes to the start of the line.
        if (!before.isEmpty() && leadingSpaces(before) == before.size()) {
            const QString dedented = QString(std::max(static_cast<int>(before.size()) - 4, 0), u' ') + u'}';
            return {{lineStart, static_cast<int>(before.size())},
                    dedented,
                    lineStart + static_cast<int>(dedented.size())};
        }
    }
    return {{caret, 0}, QString(typed), caret + 1};
}

Replacement newline(QStringView text, int start, int end) {
    const int lineStart = static_cast<int>(text.left(start).lastIndexOf(u'\n') + 1);
    const QStringView before = text.mid(lineStart, start - lineStart);
    const QString indent(leadingSpaces(before), u' ');
    const QStringView trimmed = before.trimmed();
    const QChar last = trimmed.isEmpty() ? QChar() : trimmed.back();
    const QChar next = at(text, start);
    const TextRange range{start, end - start};
    if (last == u'{' || last == u'(' || last == u'[') {
        const QString inner = indent + QStringLiteral("    ");
        // Between an opener and its closer the closer moves to a line of its own. With an indent
        // of 2, the text is a line feed, 6 spaces, a line feed and 2 spaces, and the caret goes to
        // start + 7, on the middle line.
        if (next == closerOf(last))
            return {range, u'\n' + inner + u'\n' + indent, start + 1 + static_cast<int>(inner.size())};
        return {range, u'\n' + inner, start + 1 + static_cast<int>(inner.size())};
    }
    return {range, u'\n' + indent, start + 1 + static_cast<int>(indent.size())};
}

Replacement tab(QStringView text, int start, int end) {
    const int lineStart = static_cast<int>(text.left(start).lastIndexOf(u'\n') + 1);
    // Fills up to the next multiple of 4: 5 units into the line gives 3 spaces, and a caret
    // already on a multiple gets 4.
    const int spaces = 4 - (start - lineStart) % 4;
    return {{start, end - start}, QString(spaces, u' '), start + spaces};
}

std::optional<Replacement> shiftLines(QStringView text, int start, int end, int by) {
    const int from = static_cast<int>(text.left(start).lastIndexOf(u'\n') + 1);
    // The last touched line with its line feed; a selection ending right after a line feed
    // touches that line only.
    const int searchFrom = end > start ? end - 1 : end;
    qsizetype feed = text.indexOf(u'\n', std::max(searchFrom, from));
    const int to = feed < 0 ? static_cast<int>(text.size()) : static_cast<int>(feed + 1);
    const QString old = text.mid(from, to - from).toString();
    QStringList lines = old.split(u'\n');
    // Splitting "a\n" leaves an empty last piece that is not a line of the selection. It is taken
    // off before the shift and its line feed put back afterwards.
    const bool finalFeed = lines.size() > 1 && lines.back().isEmpty();
    if (finalFeed) lines.removeLast();
    for (QString& line : lines) {
        if (by > 0) {
            // Empty lines stay empty, so indenting leaves no trailing spaces on them.
            if (!line.isEmpty()) line.prepend(QString(by, u' '));
        } else {
            // Removes no more than the spaces present: a line with 2 of them shifted by -4 loses
            // 2.
            line.remove(0, std::min(leadingSpaces(line), -by));
        }
    }
    QString result = lines.join(u'\n');
    if (finalFeed) result += u'\n';
    // No result tells the caller that there is nothing to edit, as when unindented lines are
    // shifted left.
    if (result == old) return std::nullopt;
    return Replacement{{from, to - from}, result, from + static_cast<int>(result.size())};
}

std::optional<Replacement> deletePair(QStringView text, int caret) {
    // The caret needs a character on both sides; at either end of the text there is no pair to
    // delete.
    if (caret < 1 || !has(text, caret)) return std::nullopt;
    const QChar closer = closerOf(text[caret - 1]);
    if (closer.isNull() || text[caret] != closer) return std::nullopt;
    return Replacement{{caret - 1, 2}, QString(), caret - 1};
}

std::vector<Action> parseActions(const QString& actions) {
    std::vector<Action> out;
    for (const QString& piece : actions.split(u';', Qt::SkipEmptyParts)) {
        // Splits at the first equals sign, so "type=a=b" types "a=b". A semicolon always ends the
        // action and cannot be typed this way.
        const qsizetype equals = piece.indexOf(u'=');
        QStringList parts;
        if (equals < 0) {
            parts << piece;
        } else {
            for (const QString& part : {piece.left(equals), piece.mid(equals + 1)})
                if (!part.isEmpty()) parts << part;
        }
        if (parts.isEmpty()) continue;
        const QString& name = parts[0];
        const QString argument = parts.size() > 1 ? parts[1] : QString();
        Action action;
        if (name == u"caret") {
            std::vector<int> numbers;
            for (const QString& part : argument.split(u':', Qt::SkipEmptyParts))
                if (const auto n = decimal(part)) numbers.push_back(*n);
            action.kind = Action::Kind::caret;
            action.line = numbers.empty() ? 1 : numbers[0];
            action.column = numbers.size() > 1 ? numbers[1] : 1;
        } else if (name == u"type") {
            action.kind = Action::Kind::type;
            action.text = argument;
        } else if (name == u"fold") {
            const auto line = decimal(argument);
            // A fold without a readable line is skipped, as unknown names are below, and the
            // remaining actions still run in order.
            if (!line) continue;
            action.kind = Action::Kind::fold;
            action.line = *line;
        } else if (name == u"complete") {
            action.kind = Action::Kind::complete;
        } else if (name == u"return") {
            action.kind = Action::Kind::newline;
        } else {
            continue;
        }
        out.push_back(action);
    }
    return out;
}

}  // namespace kova::CodeText
