#include "design/FieldAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QVariant>

#include <algorithm>

namespace kova {
namespace {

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
        *start = *end = offset;
        return {};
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

QAccessibleInterface* lineEditElement(const QString&, QObject* object) {
    auto* edit = qobject_cast<QLineEdit*>(object);
    return edit != nullptr ? new LineEditAccessible(edit) : nullptr;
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
