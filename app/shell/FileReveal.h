#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <QDBusConnection>
#include <QUrl>

namespace kova {

// Shows files selected in the desktop's file manager: the freedesktop FileManager1 `ShowItems`
// call over D-Bus, and when no file manager answers, each distinct folder opened with the
// desktop's URL handler; when that opens none either, the caller is told once. Never runs a
// shell or a command line of its own.
//
// Design: the D-Bus call is asynchronous, so the main thread never waits for a file manager;
// its answer (or error) arrives on the main thread, where the fallback runs.
class FileReveal {
public:
    // True when something opened the folder.
    using OpenFolder = std::function<bool(const QUrl& folder)>;

    // The session bus and QDesktopServices by default.
    FileReveal();
    FileReveal(QDBusConnection bus, OpenFolder openFolder);

    // Files in order, each once. Nothing for an empty list. `nobodyAnswered` runs (on the main
    // thread, at most once) when neither the file manager nor the URL handler took them.
    void showItems(const std::vector<std::filesystem::path>& files, std::function<void()> nobodyAnswered = {}) const;

private:
    QDBusConnection bus_;
    OpenFolder openFolder_;
};

}  // namespace kova
