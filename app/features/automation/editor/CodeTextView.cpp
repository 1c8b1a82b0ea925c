/*
 * Turns keys, input-method text, pastes, drops and pointer moves on a plain text widget into calls
 * on the owning CodeEditor, which holds the text the edit rules read. A key is tried as a command,
 * then by an open completion list, then as a typing aid from CodeText, and what remains passes a
 * size check before the platform edits. Pastes, drops and committed input-method text go through
 * the same check. The geometry methods turn blocks into viewport rectangles for line rows, the
 * paused-line band and hover, and the gutter is placed again whenever the view moves or resizes.
 */
#include "features/automation/editor/CodeTextView.h"

#include "design/DesignTokens.h"
#include "features/automation/editor/CodeEditor.h"
#include "features/automation/editor/CodeFindBar.h"
#include "features/automation/editor/CodeGutter.h"
#include "script/compiler/ScriptCompiler.h"

#include <QDropEvent>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QLocale>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

// Exactly the given modifiers among Shift, Control and Alt; keypad and others do not matter.
bool exactly(const QKeyEvent* event, Qt::KeyboardModifiers wanted) {
    // Meta is kept in the mask, so a chord with Meta held equals none of the sets asked for here.
    // The keypad flag is dropped, which lets the keypad's Enter count as unmodified.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == wanted;
}

}  // namespace

CodeTextView::CodeTextView(CodeEditor& editor) : editor_(editor) {
    setObjectName("automation-editor");
    setAccessibleName("Script editor");
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    // A scroll bar that comes and goes changes the wrap width, which relays out every block and
    // can flip the bar again; a fixed one keeps long scripts from relaying out in a loop.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Reserves the strip on the left that placeGutter covers; both use gutterWidth, so text starts
    // where the gutter ends.
    setViewportMargins(gutterWidth, 0, 0, 0);
    // Without tracking, moves arrive only while a button is held, and hover in mouseMoveEvent
    // would not follow a free pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFont(KOVA::systemFont(12.5, QFont::Normal, true));
    // Leaves Tab and Shift+Tab to keyPressEvent, which indents with them, instead of moving the
    // focus.
    setTabChangesFocus(false);
}

void CodeTextView::insertFromMimeData(const QMimeData* source) {
    // A paste or a drop that would make the script larger than the compiler takes, or a line
    // longer than the editor lays out per key, is not made: laying out megabytes of pasted
    // minified text would hold the window, and the script could not run.
    if (source != nullptr && source->hasText()) {
        // The paste replaces the selection, so its length is passed as removed text: with [10, 14)
        // selected, four units go before the new ones are counted. A source without text skips the
        // check and is left to the base class.
        const QTextCursor cursor = textCursor();
        if (!editor_.admits(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(),
                            source->text(),
                            dropping_ ? CodeEditor::EditKind::drop : CodeEditor::EditKind::paste))
            return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void CodeTextView::dropEvent(QDropEvent* event) {
    // The drop inserts through insertFromMimeData as a paste does; a refusal names it a drop.
    dropping_ = true;
    // The base class calls insertFromMimeData before it returns, so the flag is set for just that
    // call and a later paste is not reported as a drop.
    QPlainTextEdit::dropEvent(event);
    dropping_ = false;
}

void CodeTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Text an input method commits is typed text, kept by the same rules.
    if (!event->commitString().isEmpty() && !isReadOnly()) {
        const QTextCursor cursor = textCursor();
        int from = cursor.selectionStart();
        int removed = cursor.selectionEnd() - from;
        // An input method may rewrite text near the caret. The start is relative to the caret: at
        // 20 with nothing selected, a start of -3 and a length of 3 check [17, 20).
        if (event->replacementLength() > 0) {
            from = cursor.position() + event->replacementStart();
            removed = event->replacementLength();
        }
        if (!editor_.admits(from, removed, event->commitString(), CodeEditor::EditKind::typing)) {
            // A refused commit still passes on its preedit text and attributes, so the composition
            // shown stays in step with the input method; only the committed string is dropped.
            QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
            QPlainTextEdit::inputMethodEvent(&withoutCommit);
            return;
        }
    }
    QPlainTextEdit::inputMethodEvent(event);
}

// Returns whether the base class may handle the key. Keys that neither insert printable text nor
// match a deletion below pass with true, so moving and selecting are never held up.
bool CodeTextView::admitsKey(QKeyEvent* event) {
    // The platform's own editing keys: typing over a selection, and deleting, which joins two
    // lines when it takes a line break (or two runs of marks when it takes the letter between).
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const QString& text = editor_.text();
    const QString typed = event->text();
    if (!typed.isEmpty() && typed[0].isPrint())
        return editor_.admits(start, end - start, typed, CodeEditor::EditKind::typing);
    const bool back = event->matches(QKeySequence::DeleteStartOfWord) || event->key() == Qt::Key_Backspace;
    const bool forward = event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord) ||
                         event->matches(QKeySequence::Cut);
    if (!back && !forward) return true;
    constexpr CodeEditor::EditKind deletion = CodeEditor::EditKind::deletion;
    if (start != end) return editor_.admits(start, end - start, QString(), deletion);
    // A cut with nothing selected removes nothing. It has to leave here because it counts as
    // forward above and would otherwise be checked as deleting the next character.
    if (event->matches(QKeySequence::Cut)) return true;
    if (back && start > 0) {
        // A character outside the basic plane takes two units and must go whole. With such a pair
        // at 5 and 6 and the caret at 7, the check covers two units from 5, not half a pair.
        const int units = start > 1 && text[start - 1].isLowSurrogate() && text[start - 2].isHighSurrogate() ? 2 : 1;
        return editor_.admits(start - units, units, QString(), deletion);
    }
    if (forward && start < text.size()) {
        const int units =
            start + 1 < text.size() && text[start].isHighSurrogate() && text[start + 1].isLowSurrogate() ? 2 : 1;
        return editor_.admits(start, units, QString(), deletion);
    }
    return true;
}

std::vector<CodeTextView::Row> CodeTextView::rows() const {
    std::vector<Row> out;
    QTextBlock block = firstVisibleBlock();
    const QPointF offset = contentOffset();
    const double bottom = viewport()->height();
    while (block.isValid()) {
        const QRectF geometry = blockBoundingGeometry(block).translated(offset);
        if (geometry.top() > bottom) break;
        if (block.isVisible()) {
            double height = geometry.height();
            double top = geometry.top();
            // A wrapped block spans several layout lines; taking the first one's height keeps the
            // row beside the start of the line instead of centred over the whole block.
            if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
                const QTextLine first = layout->lineAt(0);
                top += first.y();
                height = first.height();
            }
            out.push_back({block.blockNumber() + 1, QRectF(0, top, gutterWidth, height)});
        }
        block = block.next();
    }
    return out;
}

// Takes a 1-based line and gives its first wrapped row across the viewport. A line that is hidden
// or outside the document gives an empty rectangle, which paintEvent tests before drawing.
QRectF CodeTextView::lineRect(int line) const {
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    if (!block.isValid() || !block.isVisible()) return {};
    const QRectF geometry = blockBoundingGeometry(block).translated(contentOffset());
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
        const QTextLine first = layout->lineAt(0);
        return QRectF(0, geometry.top() + first.y(), viewport()->width(), first.height());
    }
    return QRectF(0, geometry.top(), viewport()->width(), geometry.height());
}

// With perform false this only answers whether the key is bound; with true it also carries the
// command out. Both callers share one table, so a key claimed in event is the same key handled in
// keyPressEvent.
bool CodeTextView::handleCommand(QKeyEvent* event, bool perform) {
    using M = Qt::KeyboardModifiers;
    struct Binding {
        int key;
        M modifiers;
        std::optional<EditorCommand> command;
        int find;  // 0 none, 1 find, 2 next, 3 previous, 12 replace
    };
    static const Binding bindings[] = {
        {Qt::Key_S, Qt::ControlModifier, EditorCommand::save, 0},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, EditorCommand::saveAs, 0},
        {Qt::Key_R, Qt::ControlModifier, EditorCommand::run, 0},
        {Qt::Key_Period, Qt::ControlModifier, EditorCommand::stop, 0},
        {Qt::Key_B, Qt::ControlModifier, EditorCommand::validate, 0},
        {Qt::Key_D, Qt::ControlModifier, EditorCommand::simulate, 0},
        {Qt::Key_L, Qt::ControlModifier | Qt::AltModifier, EditorCommand::format, 0},
        {Qt::Key_F, Qt::ControlModifier, std::nullopt, 1},
        {Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, std::nullopt, 12},
        {Qt::Key_G, Qt::ControlModifier, std::nullopt, 2},
        {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt, 3},
    };
    if (!hasFocus()) return false;
    for (const Binding& b : bindings) {
        // Modifiers must match exactly, so Ctrl+Shift+S does not stop at the Ctrl+S entry before
        // it.
        if (event->key() != b.key || !exactly(event, b.modifiers)) continue;
        if (!perform) return true;
        if (b.command) {
            editor_.sendCommand(*b.command);
        } else if (CodeFindBar* bar = editor_.findBar()) {
            switch (b.find) {
                case 1:
                    bar->showFind(false);
                    break;
                case 12:
                    bar->showFind(true);
                    break;
                case 2:
                    bar->findNext(true);
                    break;
                case 3:
                    bar->findNext(false);
                    break;
                default:
                    break;
            }
        }
        // A bound key is consumed even when there is no find bar to act on, so it never falls
        // through to typing.
        return true;
    }
    return false;
}

bool CodeTextView::event(QEvent* event) {
    // Accepting the override makes Qt deliver the chord here as a normal key press instead of
    // firing a shortcut elsewhere in the window. Nothing is performed yet, so the command runs
    // once, from keyPressEvent.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleCommand(key, false)) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

bool CodeTextView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = editor_.toolTipAt(cursorForPosition(help->pos()).position());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    // No move event follows once the pointer has left, so the hover is cleared here.
    if (event->type() == QEvent::Leave) editor_.hover(std::nullopt);
    return QPlainTextEdit::viewportEvent(event);
}

std::optional<int> CodeTextView::glyphAt(QPointF point) const {
    // The character whose box, grown by 2 on every side, holds the point: a pointer in the
    // margin or past a line's end rests on no word.
    const QTextBlock block = cursorForPosition(point.toPoint()).block();
    // cursorForPosition gives the nearest position even for a point far from any text, so it only
    // picks the block; the box test below decides.
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || layout == nullptr) return std::nullopt;
    const QPointF origin = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const QPointF local = point - origin;
    for (int n = 0; n < layout->lineCount(); ++n) {
        const QTextLine line = layout->lineAt(n);
        if (local.y() < line.y() - 2 || local.y() > line.y() + line.height() + 2) continue;
        // An empty row has no character, and its last index would fall below its first, which
        // std::clamp does not allow.
        if (line.textLength() == 0) continue;
        const int first = line.textStart();
        const int last = first + line.textLength() - 1;
        // A row starting at 40 with ten units holds 40 to 49; the clamp keeps a point past the
        // right end from naming the next row's first character.
        const int glyph = std::clamp(line.xToCursor(local.x(), QTextLine::CursorOnCharacter), first, last);
        const double left = line.cursorToX(glyph);
        const double right = line.cursorToX(glyph + 1);
        // In right-to-left text the next cursor position lies to the left, hence the minimum and
        // the absolute width.
        const QRectF box(std::min(left, right), line.y(), std::abs(right - left), line.height());
        if (box.adjusted(-2, -2, 2, 2).contains(local)) return block.position() + glyph;
    }
    return std::nullopt;
}

void CodeTextView::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    const std::optional<int> glyph = glyphAt(event->position());
    editor_.hover(glyph ? editor_.pathAt(*glyph) : std::nullopt);
}

// False means the key was not taken: a selection is left to admitsKey and the base class.
// Otherwise the key is consumed, and a dot also asks for completion without forcing the list.
bool CodeTextView::typeCharacter(QChar c) {
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) return false;
    editor_.applyReplacement(CodeText::typeCharacter(editor_.text(), cursor.position(), c));
    if (c == u'.') editor_.updateCompletion(false);
    return true;
}

// The order matters: commands work even when read-only, and an open completion list takes Escape,
// arrows, Return and Tab before their editing meanings. Each branch that handles a key returns, so
// the base class does not act on it again.
void CodeTextView::keyPressEvent(QKeyEvent* event) {
    if (handleCommand(event, true)) return;
    // Read-only (a script too large to open): only the platform's moving and selecting keys.
    if (isReadOnly()) return QPlainTextEdit::keyPressEvent(event);
    const int key = event->key();
    const bool plain = exactly(event, Qt::NoModifier) || exactly(event, Qt::ShiftModifier);
    if (key == Qt::Key_Space && exactly(event, Qt::ControlModifier)) {
        editor_.updateCompletion(true);
        return;
    }
    if (editor_.completion()) {
        switch (key) {
            case Qt::Key_Escape:
                editor_.closeCompletion();
                return;
            case Qt::Key_Up:
                editor_.moveCompletion(-1);
                return;
            case Qt::Key_Down:
                editor_.moveCompletion(1);
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Tab:
                editor_.acceptCompletion();
                return;
            default:
                break;
        }
    }
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    switch (key) {
        case Qt::Key_Escape:
            if (exactly(event, Qt::NoModifier)) {
                // Reached only with no list open, so Escape alternates between closing the list
                // and forcing it open.
                editor_.updateCompletion(true);
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift+Return is included because the base class would insert a line separator inside
            // the same block instead of starting a new one.
            if (plain) {
                editor_.applyReplacement(CodeText::newline(editor_.text(), start, end));
                return;
            }
            break;
        case Qt::Key_Tab:
            if (exactly(event, Qt::NoModifier)) {
                if (editor_.text().mid(start, end - start).contains(u'\n')) {
                    if (auto shifted = CodeText::shiftLines(editor_.text(), start, end, 4)) {
                        editor_.applyReplacement(*shifted);
                        // The replacement leaves a bare caret, so the shifted lines are selected
                        // again and a second Tab indents the same lines further.
                        QTextCursor selection = textCursor();
                        selection.setPosition(shifted->range.location);
                        selection.setPosition(shifted->caret, QTextCursor::KeepAnchor);
                        setTextCursor(selection);
                    }
                } else {
                    editor_.applyReplacement(CodeText::tab(editor_.text(), start, end));
                }
                return;
            }
            break;
        case Qt::Key_Backtab:
            // Shift is already part of Backtab, so modifiers are not tested. The key is consumed
            // even when no line can move left.
            if (auto shifted = CodeText::shiftLines(editor_.text(), start, end, -4)) {
                editor_.applyReplacement(*shifted);
                QTextCursor selection = textCursor();
                selection.setPosition(shifted->range.location);
                selection.setPosition(shifted->caret, QTextCursor::KeepAnchor);
                setTextCursor(selection);
            }
            return;
        case Qt::Key_Backspace:
            if (exactly(event, Qt::NoModifier) && !cursor.hasSelection()) {
                if (auto pair = CodeText::deletePair(editor_.text(), start)) {
                    editor_.applyReplacement(*pair, CodeEditor::EditKind::deletion);
                    return;
                }
            }
            break;
        default:
            break;
    }
    const QString typed = event->text();
    // Text of two units, such as a surrogate pair, is not a single QChar and goes on to admitsKey
    // and the base class.
    if (plain && typed.size() == 1 && typed[0].isPrint() && typeCharacter(typed[0])) return;
    if (!admitsKey(event)) return;
    QPlainTextEdit::keyPressEvent(event);
}

void CodeTextView::paintEvent(QPaintEvent* event) {
    // The lines in sight keep their shaped glyphs between paints. A layout drops them after each
    // paint by default and shapes the line again at the next: for a screen of long lines of
    // letters with combining marks that was most of every keystroke, each one repainting them all.
    const qreal bottom = viewport()->height();
    // Caching must be on before the base class paints, since that paint does the shaping to be
    // kept.
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        if (!block.isVisible()) continue;
        if (blockBoundingGeometry(block).translated(contentOffset()).top() > bottom) break;
        if (QTextLayout* layout = block.layout(); layout && !layout->cacheEnabled()) layout->setCacheEnabled(true);
    }
    QPlainTextEdit::paintEvent(event);
    if (const auto paused = editor_.pausedLine()) {
        // Drawn after the text so that it stays on top. On a wrapped line the band marks the first
        // row only.
        const QRectF band = lineRect(*paused);
        if (!band.isEmpty()) {
            QPainter p(viewport());
            p.fillRect(QRectF(0, band.top(), 3, band.height()), KOVA::Palette::warning.current());
        }
    }
}

void CodeTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    placeGutter();
}

void CodeTextView::moveEvent(QMoveEvent* event) {
    QPlainTextEdit::moveEvent(event);
    placeGutter();
}

void CodeTextView::placeGutter() {
    QWidget* gutter = editor_.gutter_;
    // Resize and move events can arrive before there is a gutter or a parent, and then there is
    // nothing to place.
    if (!gutter || !parentWidget()) return;
    const QRect area = contentsRect();
    // The geometry is in the parent's coordinates, hence the mapping: a view at (0, 40) without a
    // frame puts the gutter at (0, 40) too. Raising it keeps the view from covering it.
    gutter->setGeometry(QRect(mapTo(parentWidget(), area.topLeft()), QSize(gutterWidth, area.height())));
    gutter->raise();
}

}  // namespace kova
