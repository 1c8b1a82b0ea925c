#pragma once

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "script/compiler/Diagnostic.h"

class QPlainTextEdit;
class QWidget;

namespace kova {

// The studio's commands an editor sends from its own keys.
enum class EditorCommand { save, saveAs, run, stop, validate, simulate, format };

// A range of UTF-16 units of an editor's text.
struct TextRange {
    int location = 0;
    int length = 0;
    bool operator==(const TextRange&) const = default;
};

// The editor of one open script document, as the studio sees it: made with the document's id
// and text, it reports edits, caret, hover, breakpoints and key commands through replaceable
// callbacks and is moved by the studio through a few operations. The code editor implements
// it; the studio never knows more of it than this.
//
// Design: main thread only. The callbacks are set by the studio right after the editor is made,
// and again by each later studio that takes the editor over (an editor lives as long as its
// document is open, a studio only while its screen is shown); they hold the studio and the
// application model weakly, so an editor never keeps either alive.
class CodeEditorController {
public:
    using Factory =
        std::function<std::unique_ptr<CodeEditorController>(const QUuid& docID, const std::string& source)>;

    CodeEditorController(const QUuid& docID, std::string source)
        : docID_(docID), initialSource_(std::move(source)) {}
    virtual ~CodeEditorController() = default;
    CodeEditorController(const CodeEditorController&) = delete;
    CodeEditorController& operator=(const CodeEditorController&) = delete;

    const QUuid& docID() const { return docID_; }

    // The whole new text after every edit the text view reports.
    std::function<void(const std::string& text)> onTextChange;
    // The dotted path at the caret (none when there is none) and its 1-based line and column.
    std::function<void(const std::optional<std::string>& path, int line, int column)> onCaret;
    std::function<void(const std::optional<std::string>& path)> onHover;
    // The whole breakpoint set (1-based lines) whenever the editor itself changes it.
    std::function<void(const std::set<int>& lines)> onBreakpointsChange;
    std::function<void(EditorCommand command)> onCommand;

    // Shows a 1-based line and column: with `select` the caret moves there, the editor takes the
    // keyboard focus and the caret is scrolled into view; otherwise the line is scrolled into
    // view. A line that does not exist: nothing.
    virtual void reveal(int line, int column, bool select) = 0;
    // The 1-based line without its line break, or nothing for a line that does not exist.
    virtual std::optional<TextRange> rangeOfLine(int line) const = 0;
    // Opens any fold holding the range.
    virtual void unfold(TextRange containing) = 0;
    // Replaces the whole text; an undoable replacement is one undo step and is reported through
    // onTextChange like an edit, any other is neither.
    virtual void replaceAll(const std::string& text, bool undoable) = 0;
    // Plays a ";"-separated script of editor actions as if typed.
    virtual void perform(const std::string& actions) = 0;
    // Brings the studio's state of the document in: its text, the diagnostics of that text, its
    // breakpoints and the line a debug session is paused at.
    virtual void sync(const std::string& source, const std::vector<Diagnostic>& diagnostics,
                      const std::set<int>& breakpoints, std::optional<int> pausedLine) = 0;
    // Reports where the document stands through the callbacks: the caret always, the breakpoints
    // when there are any. A studio that takes the editor over from an earlier one learns them so.
    virtual void restate() = 0;
    // The text view the studio selects in, scrolls and focuses.
    virtual QPlainTextEdit* textView() = 0;
    // What the studio shows: the text view with whatever the editor draws beside and over it.
    virtual QWidget* widget() const = 0;

protected:
    // The text the editor was made with, for implementations that build their view lazily.
    const std::string& initialSource() const { return initialSource_; }

private:
    QUuid docID_;
    std::string initialSource_;
};

}  // namespace kova
