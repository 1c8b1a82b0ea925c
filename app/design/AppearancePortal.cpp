/*
 * Learns the desktop's light or dark setting over D-Bus without blocking. The constructor
 * subscribes to the change signal and then sends the first question; reply and signal both pass
 * through unwrap() and fromColorScheme() to apply(), the one place that stores the preference and
 * emits. The file-level pointer `current` lets portalAppearance() answer callers that hold no
 * portal object.
 */
#include "design/AppearancePortal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace kova {

namespace {

constexpr const char* service = "org.freedesktop.portal.Desktop";
constexpr const char* path = "/org/freedesktop/portal/desktop";
constexpr const char* interface = "org.freedesktop.portal.Settings";
constexpr const char* group = "org.freedesktop.appearance";
constexpr const char* key = "color-scheme";

// The portal wraps the value once (ReadOne) or twice (Read) in a variant.
std::optional<quint32> unwrap(QVariant value) {
    // Read's double wrapping takes two passes to peel, and the third finds the bare number and
    // breaks. The bound also ends the loop on deeper nesting.
    for (int depth = 0; depth < 3; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        // QtDBus hands over a value it has not unpacked as a QDBusArgument. Only a variant inside
        // it can lead to a number, so an array or a structure gives none.
        if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument argument = value.value<QDBusArgument>();
            if (argument.currentType() == QDBusArgument::VariantType) {
                QDBusVariant inner;
                argument >> inner;
                value = inner.variant();
                continue;
            }
            return std::nullopt;
        }
        break;
    }
    bool ok = false;
    const quint32 number = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

// The one portal whose value systemAppearance() reads.
AppearancePortal* current = nullptr;

}  // namespace

AppearancePortal::AppearancePortal(QObject* parent)
    : AppearancePortal(QDBusConnection::sessionBus(), parent) {}

AppearancePortal::AppearancePortal(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // Set before the connection test, so a portal without a bus still becomes the current one and
    // answers with no preference.
    current = this;
    if (!bus_.isConnected()) return;
    // Subscribed before the first question is sent, so a change made while the answer is under way
    // is not missed.
    bus_.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface),
                 QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage)));
    read(false);
}

AppearancePortal::~AppearancePortal() {
    // A portal made later has taken over the pointer, and destroying the earlier one must not
    // clear it.
    if (current == this) current = nullptr;
}

std::optional<Appearance> AppearancePortal::fromColorScheme(quint32 value) {
    if (value == 1) return Appearance::dark;
    if (value == 2) return Appearance::light;
    return std::nullopt;
}

void AppearancePortal::read(bool older) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
        QString::fromLatin1(older ? "Read" : "ReadOne"));
    call << QString::fromLatin1(group) << QString::fromLatin1(key);
    // The watcher is a child of this object, so an answer arriving after destruction calls
    // nothing.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMillis), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, older](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        // An error or a timeout also finishes the watcher, with a message that is not a reply. The
        // emptiness test must come before constFirst(), which needs an element.
        const std::optional<quint32> value =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                ? unwrap(reply.arguments().constFirst())
                : std::nullopt;
        if (!value) {
            // Portals before ReadOne answer only Read.
            if (!older) read(true);
            return;
        }
        // A SettingChanged that arrived meanwhile is newer than this answer.
        if (answered_) return;
        apply(fromColorScheme(*value));
    });
}

void AppearancePortal::apply(std::optional<Appearance> preference) {
    // Set even when the preference stays the same: a signal saying "no preference" changes
    // nothing, yet a slower first reply must still not override it.
    answered_ = true;
    if (preference == preference_) return;
    preference_ = preference;
    Q_EMIT changed();
}

void AppearancePortal::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != QLatin1String(group) ||
        arguments[1].toString() != QLatin1String(key))
        return;
    // Here an unreadable value clears the preference, while an unreadable reply in read() leaves
    // it alone.
    const std::optional<quint32> number = unwrap(arguments[2]);
    apply(number ? fromColorScheme(*number) : std::nullopt);
}

namespace KOVA {

std::optional<Appearance> portalAppearance() {
    return current != nullptr ? current->preference() : std::nullopt;
}

}  // namespace KOVA

}  // namespace kova

#include "moc_AppearancePortal.cpp"
