#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextEdit>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/automation/CodeEditorController.h"
#include "features/automation/editor/CodeTextRules.h"
#include "files/ScriptTextCap.h"
#include "script/compiler/Diagnostic.h"
#include "script/tools/Autocomplete.h"

class QLabel;
class QWidget;

namespace kova {

class CodeTextView;
class CodeHighlighter;
class CodeGutter;
class CodeFindBar;
class CompletionPopupView;

// The open completion list of an editor.
struct CompletionPopup {
    std::vector<Completion> items;
    int selected = 0;
    QPoint anchor;  // left of the prefix, bottom of its line, in the editor area
    int lineHeight = 14;
    TextRange prefixRange;
    bool operator==(const CompletionPopup&) const = default;
};

// The code editor of one script document: a text view with token colours, bracket pairs,
// diagnostic underlines, folds, a breakpoint gutter, completion and typing aids. It owns its
// widget (the text view, the gutter, the find bar and the completion list over them) for the
// document's whole life, so switching documents keeps caret, scroll, folds and undo.
//
// Colours, underlines and marks are layout formats and extra selections: neither the text nor
// its undo history ever holds them. Texts of 30,000 UTF-16 units and more are lexed on a worker
// thread; a result is applied only while it is the newest request and the text length agrees.
class CodeEditor final : public CodeEditorController {
public:
    static constexpr int asyncThreshold = 30000;

    CodeEditor(const QUuid& docID, const std::string& source);
    ~CodeEditor() override;

    // CodeEditorController
    void reveal(int line, int column, bool select) override;
    std::optional<TextRange> rangeOfLine(int line) const override { return lines_.rangeOfLine(line); }
    void unfold(TextRange containing) override { unfoldContaining(containing.location); }
    void replaceAll(const std::string& text, bool undoable) override;
    void perform(const std::string& actions) override;
    void restate() override;
    QPlainTextEdit* textView() override;

    // The whole editor: what a host shows.
    QWidget* widget() const override { return widget_; }

    // Brings the studio's state of the document in; each step only when it differs.
    void sync(const std::string& source, const std::vector<Diagnostic>& diagnostics,
              const std::set<int>& breakpoints, std::optional<int> pausedLine) override;

    int lineAt(int offset) const { return lines_.lineAt(offset); }
    std::optional<QString> pathAt(int offset) const { return CodeText::pathAt(text_, offset); }
    const QString& text() const { return text_; }
    const CodeText::LineIndex& lines() const { return lines_; }

    // Folds and breakpoints.
    std::optional<CodeText::BracketPair> foldablePair(int line) const;
    bool isFolded(int line) const;
    void toggleFold(int line);
    void unfoldContaining(int offset);
    void setFolds(std::vector<TextRange> folds);
    const std::vector<TextRange>& folds() const { return folds_; }
    void toggleBreakpoint(int line);
    const std::set<int>& breakpoints() const { return breakpoints_; }
    std::optional<DiagnosticSeverity> severity(int line) const;
    std::optional<int> pausedLine() const { return pausedLine_; }
    const std::vector<CodeText::BracketPair>& bracketPairs() const { return bracketPairs_; }
    const std::vector<int>& matchedBrackets() const { return matchedBrackets_; }

    // Completion.
    void updateCompletion(bool force);
    void moveCompletion(int step);
    void acceptCompletion(std::optional<int> index = std::nullopt);
    void closeCompletion();
    const std::optional<CompletionPopup>& completion() const { return completion_; }
    std::vector<std::string> declaredNames() const { return CodeText::declaredNames(text_.toStdString()); }

    // Colouring requests made, and whether one is still being lexed on the worker.
    std::uint64_t highlightGeneration() const { return generation_; }
    bool colouringPending() const { return pendingGeneration_ != 0; }
    // Colourings applied so far, and the blocks the last one re-formatted.
    int appliedColourings() const { return appliedColourings_; }
    // Colourings that came back after their editor had closed, and were dropped (main thread).
    static int droppedColourings() { return droppedColourings_; }
    int lastRecolouredBlocks() const { return lastRecoloured_; }

    // Applies a finished lex of a text of the given length (dropped when the text has changed).
    void applyColouring(const std::vector<HighlightSpan>& spans, qsizetype length) {
        applySpans(spans, length);
    }

    // A source larger than the compiler takes is not opened: the editor says so, shows nothing
    // and takes no edits until a source it can open is brought in. So is a source holding a NUL,
    // which no script may hold (ScriptTextCap::nulRefusal): the library would store it cut short.
    static bool tooLarge(const std::string& source);
    // The longest line the editor opens, in UTF-16 units (a letter and each of its combining
    // marks count one each). Every keystroke lays out its whole line again, so a longer line
    // would hold the window on every key; a source with one is refused like a source too large.
    static constexpr qsizetype maxLineLength = qsizetype(ScriptTextCap::maxLineUnits);
    // The most combining marks one character may carry: the layout of a character grows with the
    // square of its marks, so a letter with thousands of them holds the window as a long line does.
    static constexpr qsizetype maxCombiningMarks = qsizetype(ScriptTextCap::maxCombiningMarks);
    // A line longer than maxLineLength, or a character with more than maxCombiningMarks marks
    // (counted by code point: a mark outside the Basic Multilingual Plane counts too).
    static bool hasOverlongLine(const std::string& source);
    static bool hasOverlongLine(const QString& text);
    static QString overlongLineRefusal();
    // Why the editor does not open `source`, as its note says it, or nothing when it opens it.
    static std::optional<QString> openRefusal(const std::string& source);
    bool refused() const { return refused_.has_value(); }

    // The way an edit reaches the document, named by its refusal ("Not pasted: …"). Typing covers
    // keys, an input method's text, completion, the typing aids and scripted typing; deletion the
    // deleting keys and Cut.
    enum class EditKind { typing, paste, drop, replace, deletion };

    // The one gate of every edit made in the document (typing, paste, drop, replace, completion,
    // typing aids, scripted actions): replacing `removed` units at `from` by `inserted` keeps the
    // script within the cap and the line and mark limits, and brings in no NUL. Otherwise nothing
    // changes, the refusal, naming the way the edit came, is shown at the caret and kept in
    // lastRefusal(), and false is returned.
    bool admits(int from, int removed, const QString& inserted, EditKind kind);
    std::optional<QString> editRefusal(int from, int removed, const QString& inserted, EditKind kind) const;
    // The same gate for a whole text about to be built: may the script grow to `units` units?
    bool admitsLength(qsizetype units, EditKind kind);
    const QString& lastRefusal() const { return lastRefusal_; }

    // Text view services.
    void applyReplacement(const CodeText::Replacement& replacement, EditKind kind = EditKind::typing);
    void sendCommand(EditorCommand command);
    void caretMoved();
    void hover(std::optional<QString> path);
    QString toolTipAt(int offset) const;
    void appearanceChanged();
    CodeFindBar* findBar() const { return findBar_; }

private:
    friend class CodeTextView;

    void contentsChanged(int position, int removed, int added);
    void textDidChange(bool notify);
    void rehighlight();
    void applySpans(const std::vector<HighlightSpan>& spans, qsizetype length);
    void applyDiagnostics();
    void refreshMarks();
    void refreshSelections();
    void applyVisibility(const std::vector<TextRange>& before);
    void reportCaret();
    void placeCompletion();
    void refuse(const std::string& source);
    void showRefusal(const QString& refusal);

    QPointer<QWidget> widget_;
    QLabel* refusal_ = nullptr;
    std::optional<std::string> refused_;
    QString lastRefusal_;
    CodeTextView* view_ = nullptr;
    CodeHighlighter* highlighter_ = nullptr;
    CodeGutter* gutter_ = nullptr;
    CodeFindBar* findBar_ = nullptr;
    CompletionPopupView* popup_ = nullptr;

    QString text_;
    CodeText::LineIndex lines_;
    std::vector<Diagnostic> diagnostics_;
    std::set<int> breakpoints_;
    std::optional<int> pausedLine_;
    std::vector<TextRange> folds_;
    std::vector<CodeText::BracketPair> bracketPairs_;
    std::vector<int> matchedBrackets_;
    std::optional<CompletionPopup> completion_;
    std::optional<QString> lastHover_;

    QList<QTextEdit::ExtraSelection> diagnosticSelections_;
    QList<QTextEdit::ExtraSelection> markSelections_;

    std::uint64_t generation_ = 0;
    std::uint64_t pendingGeneration_ = 0;
    int lastRecoloured_ = 0;
    int appliedColourings_ = 0;
    bool applyingExternalText_ = false;
    bool silentChange_ = false;
    bool quiet_ = false;  // layout-only changes of our own: never edits
    static int droppedColourings_;
};

}  // namespace kova
