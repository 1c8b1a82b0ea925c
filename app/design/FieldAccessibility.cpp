#include "design/FieldAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVariant>

#include <algorithm>

namespace kova {
namespace {

// No part of a field's text carries attributes of its own: the whole text is one run without
// any. A reader speaks a line as the runs around its offsets give it, so the run must hold the
// offset asked about; an empty run there loses the character from what is heard.
QString oneRunOfNoAttributes(int offset, int characters, int* start, int* end) {
    if (offset < 0 || offset > characters) {
        *start = *end = -1;
        return {};
    }
    *start = 0;
    *end = characters;
    return {};
}

class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        QString read;
        // A password reads as the marks the field shows, never as its text.
        if (t == QAccessible::Value && edit()->echoMode() != QLineEdit::NoEcho) read = shown();
        if (read.isEmpty()) read = QAccessibleWidget::text(t);
        if (read.isEmpty() && t == QAccessible::Description) read = edit()->placeholderText();
        return read;
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        replaceText(0, characterCount(), text);
    }

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.editable = true;
        st.selectableText = true;
        st.readOnly = edit()->isReadOnly();
        st.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        return st;
    }

    // Text: offsets count the characters of the text; a password's are its marks.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !edit()->hasSelectedText()) return;
        *start = edit()->selectionStart();
        *end = edit()->selectionEnd();
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) edit()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0) return;
        start = clamped(start);
        end = clamped(end);
        edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(clamped(position)); }
    QString text(int start, int end) const override {
        if (start < 0 || end < start) return {};
        return shown().mid(start, end - start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        if (!readable()) return nothing(start, end);
        return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, boundary,
                                                          start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        if (!readable()) return nothing(start, end);
        return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, boundary,
                                                         start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        if (!readable()) return nothing(start, end);
        return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, boundary,
                                                      start, end);
    }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    // Where a character is drawn: measured from the caret, which the field places itself, so the
    // field's scrolling and margins are those it draws with.
    QRect characterRect(int offset) const override {
        const QString line = shown();
        if (offset < 0 || offset >= line.size()) return {};
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QFontMetrics metrics(edit()->font());
        const int cursor = std::min(edit()->cursorPosition(), static_cast<int>(line.size()));
        const int x = caret.x() + metrics.horizontalAdvance(line.left(offset)) -
                      metrics.horizontalAdvance(line.left(cursor));
        const QRect local(x, caret.y(), metrics.horizontalAdvance(line.mid(offset, 1)), caret.height());
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int end) override {
        edit()->setCursorPosition(clamped(end));
        edit()->setCursorPosition(clamped(start));
    }
    QString attributes(int offset, int* start, int* end) const override {
        return oneRunOfNoAttributes(offset, characterCount(), start, end);
    }

    // Editable text, as typed: the range is selected and replaced through the field's editing.
    void deleteText(int start, int end) override {
        if (!select(start, end) || !edit()->hasSelectedText()) return;
        edit()->del();
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        if (!select(start, end)) return;
        if (text.isEmpty()) {
            if (edit()->hasSelectedText()) edit()->del();
            return;
        }
        edit()->insert(text);
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    // The text as the field shows it: a password's marks in place of its characters.
    QString shown() const {
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }
    bool readable() const { return edit()->echoMode() == QLineEdit::Normal; }
    static QString nothing(int* start, int* end) {
        *start = *end = -1;
        return {};
    }
    int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }
    // Selects [start, end) for an edit; false where the field takes none.
    bool select(int start, int end) {
        if (edit()->isReadOnly() || !edit()->isEnabled()) return false;
        start = clamped(start);
        end = clamped(end);
        if (end < start) std::swap(start, end);
        if (end == start) {
            edit()->deselect();
            edit()->setCursorPosition(start);
        } else {
            edit()->setSelection(start, end - start);
        }
        return true;
    }
};

// A multi-line editor (the script editor, the request to Claude, a read-only script shown): read
// as Qt's own element reads it, but its text set through assistive technology goes in as typed
// text does, through the editor's own input (an input method's committed text, the Delete key),
// so every rule an editor keeps for what its user types holds for a screen reader's text too (the
// script editor's size, line length and accents). Qt's element writes the document directly.
// A read-only editor offers no editable text.
template <class Edit>
class TextEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextEditAccessible(Edit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return editable() ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return edit()->toPlainText();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        replaceText(0, characterCount(), text);
    }

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.selectableText = true;
        st.multiLine = true;
        if (edit()->isReadOnly())
            st.readOnly = true;
        else
            st.editable = true;
        return st;
    }

    // Text: offsets count the characters of the plain text, a line break one.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        const QTextCursor cursor = edit()->textCursor();
        if (index != 0 || !cursor.hasSelection()) return;
        *start = cursor.selectionStart();
        *end = cursor.selectionEnd();
    }
    int selectionCount() const override { return edit()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index != 0) return;
        QTextCursor cursor = edit()->textCursor();
        cursor.clearSelection();
        edit()->setTextCursor(cursor);
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0) return;
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(clamped(start));
        cursor.setPosition(clamped(end), QTextCursor::KeepAnchor);
        edit()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return edit()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(clamped(position));
        edit()->setTextCursor(cursor);
    }
    QString text(int start, int end) const override {
        if (start < 0 || end <= start) return {};
        QTextCursor cursor(edit()->document());
        cursor.setPosition(clamped(start));
        cursor.setPosition(clamped(end), QTextCursor::KeepAnchor);
        QString part = cursor.selectedText();
        // A selection names a line break by the paragraph separator.
        part.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
        return part;
    }
    // A line is one line of the text, its break included: read from its block, not the whole text.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary)
            return lineAt(offset == -2 ? cursorPosition() : offset, start, end);
        return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, boundary, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        offset = offset == -2 ? cursorPosition() : offset;
        if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
            const QTextBlock block = edit()->document()->findBlock(clamped(offset)).previous();
            if (!block.isValid()) return nothing(start, end);
            return lineAt(block.position(), start, end);
        }
        return QAccessibleTextInterface::textBeforeOffset(offset, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        offset = offset == -2 ? cursorPosition() : offset;
        if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
            const QTextBlock block = edit()->document()->findBlock(clamped(offset)).next();
            if (!block.isValid()) return nothing(start, end);
            return lineAt(block.position(), start, end);
        }
        return QAccessibleTextInterface::textAfterOffset(offset, boundary, start, end);
    }
    int characterCount() const override { return std::max(0, edit()->document()->characterCount() - 1); }
    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount()) return {};
        QTextCursor cursor(edit()->document());
        cursor.setPosition(offset);
        const QRect caret = edit()->cursorRect(cursor);
        cursor.setPosition(offset + 1, QTextCursor::KeepAnchor);
        const int width = QFontMetrics(edit()->font()).horizontalAdvance(cursor.selectedText());
        return QRect(edit()->viewport()->mapToGlobal(caret.topLeft()), QSize(std::max(width, 1), caret.height()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorForPosition(edit()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        return oneRunOfNoAttributes(offset, characterCount(), start, end);
    }

    // Editable text, as typed: the range is selected and replaced through the editor's input.
    void deleteText(int start, int end) override {
        if (!select(start, end) || !edit()->textCursor().hasSelection()) return;
        press(Qt::Key_Delete);
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        if (!select(start, end)) return;
        if (text.isEmpty()) {
            if (edit()->textCursor().hasSelection()) press(Qt::Key_Delete);
            return;
        }
        // Typed text breaks lines with line feeds only.
        QString typed = text;
        typed.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QInputMethodEvent commit;
        commit.setCommitString(typed);
        QCoreApplication::sendEvent(edit(), &commit);
    }

private:
    Edit* edit() const { return static_cast<Edit*>(widget()); }
    bool editable() const { return !edit()->isReadOnly(); }
    int clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }
    static QString nothing(int* start, int* end) {
        *start = *end = -1;
        return {};
    }
    QString lineAt(int offset, int* start, int* end) const {
        const QTextBlock block = edit()->document()->findBlock(clamped(offset));
        if (!block.isValid()) return nothing(start, end);
        *start = block.position();
        *end = std::min(block.position() + block.length(), characterCount());
        return text(*start, *end);
    }
    // Selects [start, end) for an edit; false where the editor takes none.
    bool select(int start, int end) {
        if (!editable() || !edit()->isEnabled()) return false;
        start = clamped(start);
        end = clamped(end);
        if (end < start) std::swap(start, end);
        QTextCursor cursor = edit()->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        edit()->setTextCursor(cursor);
        return true;
    }
    void press(Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(edit(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(edit(), &up);
    }
};

QAccessibleInterface* lineEditElement(const QString&, QObject* object) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return new LineEditAccessible(edit);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(object)) return new TextEditAccessible<QPlainTextEdit>(edit);
    // A text browser reads as Qt's own, a document that is read, not edited.
    if (object != nullptr && object->inherits("QTextBrowser")) return nullptr;
    if (auto* edit = qobject_cast<QTextEdit*>(object)) return new TextEditAccessible<QTextEdit>(edit);
    return nullptr;
}

}  // namespace

void installFieldAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(lineEditElement);
        return true;
    }();
    (void)installed;
}

}  // namespace kova
