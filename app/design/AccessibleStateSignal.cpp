/*
 * Sends an AT-SPI state change by hand over the D-Bus connection named for Qt's accessibility
 * bridge. tellAccessibleState gives up silently unless accessibility is active, the bus connected
 * and the widget's element valid. It then addresses the signal from the element's object path,
 * with references that the stream operators marshal.
 */
#include "design/AccessibleStateSignal.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QWidget>

namespace kova {
namespace {

// An element as AT-SPI names one: the bus name of its application and its object path.
struct ElementReference {
    QString service;
    QDBusObjectPath path;
};

// Writes one D-Bus structure, signature (so); operator>> has to read the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const ElementReference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ElementReference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace kova

Q_DECLARE_METATYPE(kova::ElementReference)

namespace kova {

void tellAccessibleState(QWidget& control, AccessibleState state, bool on) {
    if (!QAccessible::isActive()) return;
    // The name under which the bridge connects to the accessibility bus.
    const QDBusConnection bridge(QStringLiteral("a11y"));
    if (!bridge.isConnected()) return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&control);
    if (element == nullptr || !element->isValid()) return;
    // Runs once, on the first call to get this far: Qt D-Bus cannot marshal the structure until
    // its type is registered.
    static const bool registered = [] {
        qDBusRegisterMetaType<ElementReference>();
        return true;
    }();
    (void)registered;

    const QString path =
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(element));
    const ElementReference self{bridge.baseService(), QDBusObjectPath(path)};
    const ElementReference application{bridge.baseService(),
                                       QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    QString name;
    // A new state needs its own case, or the signal goes out with an empty name.
    switch (state) {
        case AccessibleState::expanded:
            name = QStringLiteral("expanded");
            break;
    }
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"),
                                                     QStringLiteral("StateChanged"));
    // Opening a fold gives "expanded", 1, 0. QDBusVariant makes the element travel as a D-Bus
    // variant, while the application goes as the bare structure: siiv(so) in all.
    signal.setArguments({name, on ? 1 : 0, 0, QVariant::fromValue(QDBusVariant(QVariant::fromValue(self))),
                         QVariant::fromValue(application)});
    bridge.send(signal);
}

}  // namespace kova
