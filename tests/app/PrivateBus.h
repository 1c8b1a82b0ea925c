#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

#include "AppModelTestSupport.h"

namespace kova::test {

// A private session bus of its own, so a test never reaches the desktop's: the fakes of the
// file manager and of the settings portal are registered on it. Connections made under the
// names in `connections` are closed before the daemon stops.
struct PrivateBus {
    QProcess daemon;
    QString address;
    QStringList connections;

    PrivateBus() {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon.waitForStarted(hangLimitMs())) return;
        waitUntil([&] { return daemon.canReadLine(); });
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : connections) QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    // A connection to this bus under a name of its own.
    QDBusConnection connect(const QString& name) {
        connections.push_back(name);
        return QDBusConnection::connectToBus(address, name);
    }
};

}  // namespace kova::test
