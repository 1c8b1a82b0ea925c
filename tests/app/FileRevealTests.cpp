#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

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
    const FileReveal reveal(client, [&](const QUrl& folder) {
        opened.push_back(folder);
        return true;
    });
    reveal.showItems({"/music/a b.wav", "/music/c.flac", "/music/a b.wav"});
    ASSERT_TRUE(test::waitUntil([&] { return !fake.calls.empty(); }));
    EXPECT_EQ(fake.calls[0], (QStringList{"file:///music/a%20b.wav", "file:///music/c.flac"}));
    EXPECT_TRUE(opened.empty());

    // An empty list calls nothing: the next call made is the next the file manager receives.
    reveal.showItems({});
    reveal.showItems({"/after/e.wav"});
    ASSERT_TRUE(test::waitUntil([&] { return fake.calls.size() >= 2; }));
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1], QStringList{"file:///after/e.wav"});

    // No file manager on the bus: each folder is opened once instead.
    ASSERT_TRUE(service.unregisterService("org.freedesktop.FileManager1"));
    reveal.showItems({"/music/a b.wav", "/music/c.flac", "/other/d.mp3"});
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/music"));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile("/other"));
    EXPECT_EQ(fake.calls.size(), 2u);
}

// Nothing answers: no file manager on the bus, and the URL handler opens no folder. The caller
// hears of it once, however many folders were tried; a folder that opens is enough.
TEST(FileRevealTests, whenNothingAnswersTheCallerIsToldOnce) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = bus.connect("reveal-nobody");
    ASSERT_TRUE(client.isConnected());
    int tried = 0;
    bool openOne = false;
    const FileReveal reveal(client, [&](const QUrl&) {
        ++tried;
        return openOne;
    });
    // A reveal made after the one checked, told once its own answer came: whatever the checked
    // one's answer set going has happened by then.
    const auto settled = [&] {
        const auto answered = std::make_shared<bool>(false);
        FileReveal(client, [](const QUrl&) { return false; }).showItems({"/settled/s.wav"}, [answered] {
            *answered = true;
        });
        return test::waitUntil([&] { return *answered; });
    };
    int told = 0;
    reveal.showItems({"/music/a.wav", "/other/b.wav"}, [&] { ++told; });
    ASSERT_TRUE(test::waitUntil([&] { return tried == 2 && told >= 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(told, 1);

    openOne = true;
    reveal.showItems({"/music/a.wav"}, [&] { ++told; });
    ASSERT_TRUE(test::waitUntil([&] { return tried == 3; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(told, 1);

    // Without a bus at all the URL handler is tried at once.
    openOne = false;
    const FileReveal offline(QDBusConnection(QStringLiteral("no-such-connection")), [&](const QUrl&) { return false; });
    offline.showItems({"/music/a.wav"}, [&] { ++told; });
    EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace kova
