#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>

namespace kova::test {

// What assistive technology reads of an object: its element's value, name and state.
inline QString accessibleValue(QObject* object) {
    QAccessibleInterface* element = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return element ? element->text(QAccessible::Value) : QStringLiteral("<no element>");
}

inline QAccessible::State accessibleState(QObject* object) {
    QAccessibleInterface* element = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return element ? element->state() : QAccessible::State();
}

}  // namespace kova::test
