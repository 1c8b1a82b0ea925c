#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

namespace kova::test {

// The last text the window of `widget` announced to a screen reader without showing it (a
// field's refusal): the name of its hidden notification element, which a screen reader is told
// shows whenever a text is announced. Empty when it announced none.
inline QString lastAnnounced(const QWidget& widget) {
    const auto* notice = widget.window()->findChild<QWidget*>(QStringLiteral("announcement"), Qt::FindDirectChildrenOnly);
    QAccessibleInterface* element = notice ? QAccessible::queryAccessibleInterface(const_cast<QWidget*>(notice)) : nullptr;
    if (element == nullptr || element->role() != QAccessible::Notification) return {};
    return element->text(QAccessible::Name);
}

}  // namespace kova::test
