// Text a screen reader sets in a line edit goes in as typed text: the field emits textEdited, as
// every field here listens for what its user types, its own rules hold, and a password is never
// read as its text. A multi-line editor takes such text through its own input too, so the rules
// it keeps for typing hold for it.
#include <QInputMethodEvent>
#include <QIntValidator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>

#include "design/ControlAccessibility.h"

namespace kova {
namespace {

// The install call comes before the query because Qt keeps the element it first makes for an
// object and hands the same one back later. It runs again for each field, so it has to bear
// repeating. The result is null when there is no element or when the element offers no editing,
// and callers assert on it before use. Qt owns the element, so callers never delete it.
QAccessibleEditableTextInterface* editable(QLineEdit& field) {
    installControlAccessibility();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&field);
    return element != nullptr ? element->editableTextInterface() : nullptr;
}

TEST(FieldAccessibility, textSetThroughTheElementIsTakenAsTyped) {
    // For each row, prepare runs once the field holds its text and before the edit. The edited
    // flag says whether textEdited must fire once or not at all.
    struct Case {
        const char* what;
        QString before;
        std::function<void(QLineEdit&)> prepare;
        std::function<void(QAccessibleEditableTextInterface&)> edit;
        QString after;
        bool edited;
    };
    const auto none = [](QLineEdit&) {};
    // Ranges are half-open, counted from 0: inserting "r" at 2 turns "ve|sion" into "version", and
    // deleting 7 to 8 takes only the final "s" of "versions". Offset 40 in "ver" falls back to 3,
    // the end. A limit of 4 cuts "version" to "vers" and still counts as an edit, whereas the
    // validator turns "abc" away whole, so "12" stays and nothing is emitted.
    const std::vector<Case> cases{
        {"the whole text replaced", "old", none, [](auto& e) { e.replaceText(0, 3, "version"); }, "version",
         true},
        {"text inserted", "vesion", none, [](auto& e) { e.insertText(2, "r"); }, "version", true},
        {"text deleted", "versions", none, [](auto& e) { e.deleteText(7, 8); }, "version", true},
        {"the whole text cleared", "version", none, [](auto& e) { e.replaceText(0, 7, ""); }, "", true},
        {"a range past the end held to it", "ver", none, [](auto& e) { e.insertText(40, "sion"); }, "version",
         true},
        {"the length limit held", "", [](QLineEdit& f) { f.setMaxLength(4); },
         [](auto& e) { e.replaceText(0, 0, "version"); }, "vers", true},
        {"the validator held", "12", [](QLineEdit& f) { f.setValidator(new QIntValidator(0, 99, &f)); },
         [](auto& e) { e.replaceText(0, 2, "abc"); }, "12", false},
        {"a read-only field left alone", "version", [](QLineEdit& f) { f.setReadOnly(true); },
         [](auto& e) { e.replaceText(0, 7, "other"); }, "version", false},
        {"a disabled field left alone", "version", [](QLineEdit& f) { f.setEnabled(false); },
         [](auto& e) { e.replaceText(0, 7, "other"); }, "version", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit field(c.before);
        c.prepare(field);
        // The spy starts after the setup, so it counts only what the edit emits.
        QSignalSpy typed(&field, &QLineEdit::textEdited);
        QAccessibleEditableTextInterface* element = editable(field);
        ASSERT_NE(element, nullptr);
        c.edit(*element);
        EXPECT_EQ(field.text(), c.after);
        // A replacement carried out as a deletion and then an insertion would be told twice and
        // fail here.
        EXPECT_EQ(typed.size(), c.edited ? 1 : 0) << "told as one typed edit";
        // EXPECT_EQ does not stop the test, so the size is checked again before last() is read
        // from a list that might be empty.
        if (c.edited && typed.size() == 1) {
            EXPECT_EQ(typed.last().at(0).toString(), c.after);
            EXPECT_TRUE(field.isUndoAvailable()) << "the change can be undone as a typed one";
        }
    }
}

TEST(FieldAccessibility, aPasswordReadsAsItsMarksWhateverIsAsked) {
    QLineEdit field("secret key");
    field.setEchoMode(QLineEdit::Password);
    ASSERT_NE(editable(field), nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&field);
    EXPECT_TRUE(element->state().passwordEdit);
    const QString value = element->text(QAccessible::Value);
    // "secret key" is 10 characters with its space, so there is one mark for each.
    EXPECT_EQ(value.size(), 10);
    EXPECT_FALSE(value.contains("secret"));
    QAccessibleTextInterface* text = element->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 10);
    EXPECT_FALSE(text->text(0, 10).contains("secret"));
    int start = 0, end = 0;
    // The word around offset 2 would be "secret". Even the bounds of a word would tell where the
    // space lies, so no word is given.
    EXPECT_TRUE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end).isEmpty());
    // The element is not queried again: the same one has to follow a change of echo mode.
    field.setEchoMode(QLineEdit::NoEcho);
    EXPECT_TRUE(element->text(QAccessible::Value).isEmpty());
}

// An editor with a rule of its own for what is typed, as the script editor has its limits: no
// "#" is ever typed into it.
class RuledEditor : public QPlainTextEdit {
protected:
    // Returning without calling the base drops the whole event. The "#include" row must still read
    // "one" afterwards, which holds only if the old text is not removed ahead of this check.
    void inputMethodEvent(QInputMethodEvent* event) override {
        if (event->commitString().contains(QLatin1Char('#'))) return;
        QPlainTextEdit::inputMethodEvent(event);
    }
};

TEST(FieldAccessibility, textSetInAMultiLineEditorIsTakenAsTyped) {
    struct Case {
        const char* what;
        QString before;
        std::function<void(QPlainTextEdit&)> prepare;
        std::function<void(QAccessibleEditableTextInterface&)> edit;
        QString after;
    };
    const auto none = [](QPlainTextEdit&) {};
    // "\r\n" and a lone "\r" each become a single "\n". In "one\nthee" the break is offset 3, so 6
    // lies between "th" and "ee". Deleting 3 to 5 from "one\ntwo" takes the break and the "t",
    // leaving "onewo".
    const std::vector<Case> cases{
        {"the whole text replaced, its line breaks as typed", "old", none,
         [](auto& e) { e.replaceText(0, 3, "one\r\ntwo\rthree"); }, "one\ntwo\nthree"},
        {"text inserted", "one\nthee", none, [](auto& e) { e.insertText(6, "r"); }, "one\nthree"},
        {"text deleted across a line break", "one\ntwo", none, [](auto& e) { e.deleteText(3, 5); }, "onewo"},
        {"the whole text cleared", "one\ntwo", none, [](auto& e) { e.replaceText(0, 7, ""); }, ""},
        {"a range past the end held to it", "one", none, [](auto& e) { e.insertText(40, "!"); }, "one!"},
        {"the editor's own rule held", "one", none, [](auto& e) { e.replaceText(0, 3, "#include"); }, "one"},
        {"a disabled editor left alone", "one", [](QPlainTextEdit& f) { f.setEnabled(false); },
         [](auto& e) { e.replaceText(0, 3, "other"); }, "one"},
    };
    installControlAccessibility();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuledEditor editor;
        // setPlainText clears the undo history, so an undo step found later can come only from the
        // edit.
        editor.setPlainText(c.before);
        c.prepare(editor);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&editor);
        ASSERT_NE(element, nullptr);
        ASSERT_NE(element->editableTextInterface(), nullptr);
        c.edit(*element->editableTextInterface());
        EXPECT_EQ(editor.toPlainText().toStdString(), c.after.toStdString());
        EXPECT_EQ(element->text(QAccessible::Value), c.after);
        // The rows whose text must stay as it was have no undo step to look for.
        if (c.after != c.before) {
            EXPECT_TRUE(editor.document()->isUndoAvailable()) << "the change can be undone as a typed one";
        }
    }
    // Read-only, of either kind, it offers no editing at all.
    QPlainTextEdit plain("kept");
    plain.setReadOnly(true);
    QTextEdit rich;
    rich.setPlainText("kept");
    rich.setReadOnly(true);
    // A read-only line edit still hands out its editing interface and ignores the edit, but here
    // the interface itself must be null. The casts give the list one element type.
    for (QWidget* shown : {static_cast<QWidget*>(&plain), static_cast<QWidget*>(&rich)}) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(shown);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->editableTextInterface(), nullptr);
        EXPECT_TRUE(element->state().readOnly);
        EXPECT_EQ(element->text(QAccessible::Value), "kept");
    }
}

TEST(FieldAccessibility, aMultiLineEditorIsReadLineByLine) {
    installControlAccessibility();
    QPlainTextEdit editor;
    editor.setPlainText("one\ntwo\nthree");
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&editor);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(element->state().multiLine);
    EXPECT_TRUE(element->state().editable);
    QAccessibleTextInterface* text = element->textInterface();
    ASSERT_NE(text, nullptr);
    // The two line breaks count as characters: 3 + 1 + 3 + 1 + 5 = 13.
    EXPECT_EQ(text->characterCount(), 13);
    EXPECT_EQ(text->text(4, 11), "two\nthr");
    struct Line {
        int offset;
        const char* at;
        const char* before;
        const char* after;
    };
    // Offset 5 is the "w" of "two" and 12 is the last "e" of "three". A line includes its closing
    // break, which the last line lacks, and there is nothing before the first line or after the
    // last.
    for (const Line& l : {Line{0, "one\n", "", "two\n"}, Line{5, "two\n", "one\n", "three"},
                          Line{12, "three", "two\n", ""}}) {
        SCOPED_TRACE(l.offset);
        int start = 0, end = 0;
        EXPECT_EQ(text->textAtOffset(l.offset, QAccessible::LineBoundary, &start, &end), l.at);
        // This must come before the next two calls, which overwrite start and end. For offset 5
        // they are 4 and 8.
        EXPECT_EQ(text->text(start, end), l.at);
        EXPECT_EQ(text->textBeforeOffset(l.offset, QAccessible::LineBoundary, &start, &end), l.before);
        EXPECT_EQ(text->textAfterOffset(l.offset, QAccessible::LineBoundary, &start, &end), l.after);
    }
    // The end is exclusive: 4 to 7 covers "two" without its break. The selection is then read back
    // both through the element and from the editor's own cursor.
    text->setSelection(0, 4, 7);
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(4, 7));
    EXPECT_EQ(editor.textCursor().selectedText(), "two");
}

}  // namespace
}  // namespace kova
