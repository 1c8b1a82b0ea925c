#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include "AppModelTestSupport.h"
#include "PrivateBus.h"
#include "shell/FileReveal.h"

namespace kova {
namespace {

// Stands in for the desktop's file manager on a private bus: records every ShowItems call.
class FakeFileManager : public QDBusVirtualObject {
public:
    std::vector<QStringList> calls;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
        calls.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override {
        return "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
               "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method></interface>";
    }
};

TEST(FileRevealTests, showItemsGoesToTheFileManagerAndFallsBackToOpeningTheFolders) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection service = bus.connect("reveal-service");
    QDBusConnection client = bus.connect("reveal-client");
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(client.isConnected());
    FakeFileManager fake;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    std::vector<QUrl> opened;
    const FileReveal reveal(client, [&](const QUrl& folder) { opened.push_back(folder); });
    reveal.showItems({"/music/a b.wav", "/music/c.flac", "/music/a b.wav"});
    ASSERT_TRUE(test::waitUntil([&] { return !fake.calls.empty(); }));
    EXPECT_EQ(fake.calls[0], (QStringList{"file:///music/a%20b.wav", "file:///music/c.flac"}));
    EXPECT_TRUE(opened.empty());

    reveal.showItems({});
    QTest::qWait(50);
    EXPECT_EQ(fake.calls.size(), 1u);

    // No file manager on the bus: each folder is opened once instead.
    ASSERT_TRUE(service.unregisterService("org.freedesktop.FileManager1"));
    reveal.showItems({"/music/a b.wav", "/music/c.flac", "/other/d.mp3"});
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/music"));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile("/other"));
    EXPECT_EQ(fake.calls.size(), 1u);
}

}  // namespace
}  // namespace kova
