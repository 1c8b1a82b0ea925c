// Text a screen reader sets in a line edit goes in as typed text: the field emits textEdited, as
// every field here listens for what its user types, its own rules hold, and a password is never
// read as its text.
#include <QIntValidator>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include "design/ControlAccessibility.h"

namespace kova {
namespace {

QAccessibleEditableTextInterface* editable(QLineEdit& field) {
    installControlAccessibility();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&field);
    return element != nullptr ? element->editableTextInterface() : nullptr;
}

TEST(FieldAccessibility, textSetThroughTheElementIsTakenAsTyped) {
    struct Case {
        const char* what;
        QString before;
        std::function<void(QLineEdit&)> prepare;
        std::function<void(QAccessibleEditableTextInterface&)> edit;
        QString after;
        bool edited;
    };
    const auto none = [](QLineEdit&) {};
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
        QSignalSpy typed(&field, &QLineEdit::textEdited);
        QAccessibleEditableTextInterface* element = editable(field);
        ASSERT_NE(element, nullptr);
        c.edit(*element);
        EXPECT_EQ(field.text(), c.after);
        EXPECT_EQ(typed.size(), c.edited ? 1 : 0) << "told as one typed edit";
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
    EXPECT_EQ(value.size(), 10);
    EXPECT_FALSE(value.contains("secret"));
    QAccessibleTextInterface* text = element->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 10);
    EXPECT_FALSE(text->text(0, 10).contains("secret"));
    int start = 0, end = 0;
    EXPECT_TRUE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end).isEmpty());
    field.setEchoMode(QLineEdit::NoEcho);
    EXPECT_TRUE(element->text(QAccessible::Value).isEmpty());
}

}  // namespace
}  // namespace kova
