#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/automation/CodeEditorController.h"
#include "script/compiler/Diagnostic.h"
#include "script/tools/HighlightSpan.h"

namespace kova {

// The code editor's text rules, free of widgets so they can be checked on plain strings.
// Offsets and lengths are UTF-16 units of the text; lines and columns are 1-based and columns
// count user-perceived characters, as the compiler's diagnostics do.
namespace CodeText {

// Offsets of the start of every line; only a line feed ends a line.
class LineIndex {
public:
    LineIndex() = default;
    explicit LineIndex(QStringView text);

    int lineCount() const { return static_cast<int>(starts_.size()); }
    const std::vector<int>& starts() const { return starts_; }
    // The line holding the offset; an offset past the end belongs to the last line.
    int lineAt(int offset) const;
    // The line without its line feed; none outside 1 … lineCount().
    std::optional<TextRange> rangeOfLine(int line) const;

private:
    std::vector<int> starts_{0};
    int length_ = 0;
};

struct BracketPair {
    int open = 0;
    int close = 0;
    bool operator==(const BracketPair&) const = default;
};

// Pairs the one-unit symbol spans "{([" with "})]" in the order their closers appear. A closer
// finds its own opener down the stack and cuts everything above it, so "({)}" pairs only "()".
std::vector<BracketPair> bracketPairs(QStringView text, const std::vector<HighlightSpan>& spans);

// The marked range of a diagnostic, or none when nothing of the text fits it.
std::optional<TextRange> diagnosticRange(QStringView text, const LineIndex& lines,
                                         const Diagnostic& diagnostic);

// Number of characters in `text` (graphemes), and the UTF-16 length of its first `count`.
int characterCount(QStringView text);
int utf16LengthOfCharacters(QStringView text, int count);

// The caret offset of a 1-based line and column, the column stopping at the line's end.
std::optional<int> offsetOf(QStringView text, const LineIndex& lines, int line, int column);
// The 1-based column of an offset within its line.
int columnAt(QStringView text, const LineIndex& lines, int offset);

// The bracket pair a line can fold: the last "{" on the line whose "}" is on a later line.
std::optional<BracketPair> foldablePair(QStringView text, const LineIndex& lines,
                                        const std::vector<BracketPair>& pairs, int line);
// The inside of a pair, as a fold; none when empty.
std::optional<TextRange> foldOf(const BracketPair& pair);
// Folds still lying exactly inside a pair.
std::vector<TextRange> survivingFolds(const std::vector<TextRange>& folds,
                                      const std::vector<BracketPair>& pairs);

// An edit replacing [start, start + removedLength) of the old text with `inserted`.
struct Edit {
    int start = 0;
    int removedLength = 0;
    QString removed;
    QString inserted;
};
// Folds touching the edit go; later ones move with it.
std::vector<TextRange> foldsAfterEdit(const std::vector<TextRange>& folds, const Edit& edit);
// Breakpoints after the edited lines move by the change in line count; lines removed take
// their breakpoints with them. `before` is the line index of the text before the edit.
std::set<int> breakpointsAfterEdit(const std::set<int>& breakpoints, const LineIndex& before,
                                   const Edit& edit);

// The dotted word around an offset, without leading and trailing dots; none when it is empty
// or starts with a digit.
std::optional<QString> pathAt(QStringView text, int offset);

// Completion: the prefix before the caret and whether it may open the list.
bool isPrefixCharacter(QChar c);
int prefixStart(QStringView text, int caret);
bool prefixOpens(QStringView prefix, bool force);
// The list follows the caret only from the prefix start to 64 units after the prefix end.
bool caretKeepsCompletion(const TextRange& prefixRange, int caret);
// What accepting an item writes, and how far the caret then steps back from its end.
struct Acceptance {
    QString text;
    int caretBack = 0;
    bool operator==(const Acceptance&) const = default;
};
Acceptance acceptance(const QString& insert);
// The names the script declares after let, var, for and fn, each once in order.
std::vector<std::string> declaredNames(const std::string& source);

// Typing aids. Each decision is one replacement and the caret after it.
struct Replacement {
    TextRange range;
    QString text;
    int caret = 0;
    bool operator==(const Replacement&) const = default;
};
// One character typed with an empty selection at `caret`.
Replacement typeCharacter(QStringView text, int caret, QChar typed);
// Return with the selection [start, end).
Replacement newline(QStringView text, int start, int end);
// Tab with a selection without line feeds.
Replacement tab(QStringView text, int start, int end);
// The whole lines touched by [start, end) shifted by `by` spaces; none when nothing changes.
std::optional<Replacement> shiftLines(QStringView text, int start, int end, int by);
// Backspace of an empty pair at the caret; none for the ordinary deletion.
std::optional<Replacement> deletePair(QStringView text, int caret);

// Scripted editor actions ("caret=3:5;type=(x;return").
struct Action {
    enum class Kind { caret, type, fold, complete, newline };
    Kind kind = Kind::caret;
    int line = 1;
    int column = 1;
    QString text;
    bool operator==(const Action&) const = default;
};
std::vector<Action> parseActions(const QString& actions);

}  // namespace CodeText

}  // namespace kova
