// A name field keeps a NUL out whichever way one comes in, and says so naming that way, at the
// field and as a notice a screen reader speaks; a name without one comes in as it always did.
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "design/NameField.h"
#include "support/Announced.h"
#include "support/NulNames.h"

namespace kova {
namespace {

// Plays a whole drag by hand: enter, move, then drop, as a real drag reaches a widget. The mime
// data can live on the stack because sendEvent returns only after the event has been handled.
void dropOn(QLineEdit& field, const QString& text) {
    QMimeData mime;
    mime.setText(text);
    const QPoint at = field.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &drop);
}

// Sends only the final text of an input method, with no composing stage before it.
void commit(QLineEdit& field, const QString& text) {
    field.setFocus();
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(&field, &event);
}

TEST(NameField, aNulIsRefusedWhicheverWayItComesInAndOtherTextIsTaken) {
    struct Way {
        const char* name;
        std::function<void(QLineEdit&, const QString&)> enter;
        const char* refused;
    };
    // Each way pairs a gesture with the opening words its refusal must use, so a message naming
    // the wrong way fails.
    const std::vector<Way> ways = {
        {"paste", [](QLineEdit& field, const QString& text) { test::pasteOver(&field, text); }, "Not pasted: "},
        {"drag and drop", dropOn, "Not dropped: "},
        {"an input method", commit, "Not typed: "},
    };
    for (const Way& way : ways) {
        QLineEdit field("Crate");
        field.resize(240, 28);
        field.show();
        NameField::guard(&field);
        // With everything selected, text that got through would disturb the old name; an unchanged
        // Crate shows that nothing was taken in.
        field.selectAll();
        way.enter(field, test::nulQName("Friday", "late set"));
        EXPECT_EQ(field.text(), "Crate") << way.name;
        const std::string refusal = std::string(way.refused) + "a name cannot hold a NUL character.";
        EXPECT_EQ(NameField::lastRefusal(&field).toStdString(), refusal) << way.name;
        EXPECT_EQ(test::lastAnnounced(field).toStdString(), refusal) << way.name;

        // The field is selected again so that the second attempt starts from the same state as the
        // first.
        field.selectAll();
        way.enter(field, "Friday late set");
        // Only containment is asked for, because dropped text goes in at the pointer and may leave
        // parts of the old name around it.
        EXPECT_TRUE(field.text().contains("Friday late set")) << way.name;
    }
}

}  // namespace
}  // namespace kova
