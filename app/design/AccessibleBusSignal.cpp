#include "design/AccessibleBusSignal.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>

namespace kova {
namespace {

// An element as AT-SPI names one: the bus name of its application and its object path.
struct ElementReference {
    QString service;
    QDBusObjectPath path;
};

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
namespace {

// Sends one org.a11y.atspi.Event.Object signal of `element` as the bridge sends its own: the
// detail, two numbers, the data, and the application the element belongs to.
bool sendObjectEvent(QAccessibleInterface& element, const QString& member, const QString& detail, int first,
          const QVariant& data) {
    if (!QAccessible::isActive() || !element.isValid()) return false;
    // The name under which the bridge connects to the accessibility bus.
    const QDBusConnection bridge(QStringLiteral("a11y"));
    if (!bridge.isConnected()) return false;
    static const bool registered = [] {
        qDBusRegisterMetaType<ElementReference>();
        return true;
    }();
    (void)registered;
    const QString path =
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(&element));
    const ElementReference application{bridge.baseService(),
                                       QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), member);
    signal.setArguments({detail, first, 0, QVariant::fromValue(QDBusVariant(data)), QVariant::fromValue(application)});
    return bridge.send(signal);
}

}  // namespace

bool sendAccessibleState(QAccessibleInterface& element, const char* state, bool on) {
    if (!element.isValid()) return false;
    const QDBusConnection bridge(QStringLiteral("a11y"));
    const ElementReference self{bridge.baseService(),
                                QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/") +
                                                QString::number(QAccessible::uniqueId(&element)))};
    return sendObjectEvent(element, QStringLiteral("StateChanged"), QString::fromLatin1(state), on ? 1 : 0,
                QVariant::fromValue(self));
}

bool sendAccessibleText(QAccessibleInterface& element, AccessibleText which, const QString& text) {
    return sendObjectEvent(element, QStringLiteral("PropertyChange"),
                which == AccessibleText::name ? QStringLiteral("accessible-name")
                                              : QStringLiteral("accessible-description"),
                0, text);
}

}  // namespace kova
