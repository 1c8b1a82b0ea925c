/*
 * Turns a list of paths into one request to a file manager and keeps a second way ready. One pass
 * over the list gathers both the file URIs for the D-Bus call and the distinct parent folders for
 * the URL handler. The fallback is a closure that owns copies of all it needs, because the reply
 * can arrive long after showItems has returned.
 */
#include "shell/FileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>

#include <set>

namespace kova {

FileReveal::FileReveal()
    : FileReveal(QDBusConnection::sessionBus(), [](const QUrl& folder) { return QDesktopServices::openUrl(folder); }) {}

FileReveal::FileReveal(QDBusConnection bus, OpenFolder openFolder)
    : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

void FileReveal::showItems(const std::vector<std::filesystem::path>& files, std::function<void()> nobodyAnswered) const {
    QStringList uris;
    std::vector<QUrl> folders;
    std::set<std::filesystem::path> seenFiles;
    std::set<std::filesystem::path> seenFolders;
    for (const auto& file : files) {
        if (!seenFiles.insert(file).second) continue;
        uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
        const std::filesystem::path folder = file.parent_path();
        if (seenFolders.insert(folder).second)
            folders.push_back(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    }
    if (uris.isEmpty()) return;
    const OpenFolder open = openFolder_;
    const auto fallBack = [open, folders, nobodyAnswered = std::move(nobodyAnswered)] {
        // The call stands left of ||, so each folder is tried even after one has opened: /a/x,
        // /a/y and /b/z open /a and /b.
        bool opened = false;
        if (open)
            for (const QUrl& folder : folders) opened = open(folder) || opened;
        if (!opened && nobodyAnswered) nobodyAnswered();
    };
    if (!bus_.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    // Waits at most 5000 ms for a reply. The watcher has no parent and deletes itself once
    // finished.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fallBack](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) fallBack();
        finished->deleteLater();
    });
}

}  // namespace kova
