// The application entry: reads the launch options, makes the entry (model, windows, commands),
// shows the main window, opens the files named on the command line, and shuts the model down
// when the event loop ends (the main window closed, Quit, or SIGTERM, SIGINT or SIGHUP, the
// last when the terminal it was started from is closed).
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "design/AppStyle.h"
#include "features/waveforms/WaveformRenderer.h"
#include "AppEntry.h"
#include "midi/WorkQueue.h"
#include "shell/AppModel.h"
#include "shell/LaunchOptions.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only an async-signal-safe write here; the event loop reads the pipe and quits.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        // exit, not quit: quit closes the windows first, and the main window's question about
        // edited scripts would hold a signalled process open with nobody there to answer it.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal ends the process as SIGTERM does: by default SIGHUP would end it on the
    // spot, without the shutdown that closes the library and folds its log into the file.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int run(int argc, char** argv) {
    kova::setWaveformSurfaceFormat();
    QApplication app(argc, argv);
    QApplication::setStyle(new kova::AppStyle);
    QApplication::setApplicationName("KOVA DJ");
    QApplication::setDesktopFileName("kova-dj");
    quitOnTerminationSignals(app);
    // A write to a pipe or socket whose reader has gone (an output device that writes to a pipe,
    // ALSA's file plug-in) fails with its error instead of ending the process with everything
    // unsaved.
    std::signal(SIGPIPE, SIG_IGN);

    // The bytes as given, after Qt took its own options: a file name need not be UTF-8 text, and
    // decoding it would name another file.
    std::vector<std::string> arguments(argv, argv + argc);

    kova::AppEntry::Options options;
    options.launch = kova::LaunchOptions::fromArguments(arguments);
    const std::vector<std::filesystem::path> files = kova::AppEntry::positionalPaths(arguments);

    // One process per data folder: a later start hands its files to the running one.
    const std::filesystem::path dataRoot =
        options.launch.dataDirectory ? *options.launch.dataDirectory : kova::AppModel::defaultDataRoot();
    kova::SingleInstance instance;
    switch (instance.claim(dataRoot)) {
    case kova::SingleInstance::Claim::claimed:
        break;
    case kova::SingleInstance::Claim::refused:
        options.startFailure = instance.refusal();
        break;
    case kova::SingleInstance::Claim::taken:
        switch (instance.handOverToHolder(dataRoot, files, 15000)) {
        case kova::SingleInstance::HandOver::handedOver:
            return 0;
        case kova::SingleInstance::HandOver::claimed:
            break;  // the holder went: this start is the running one
        case kova::SingleInstance::HandOver::refused:
            options.startFailure = instance.refusal();
            break;
        case kova::SingleInstance::HandOver::noAnswer:
            std::fprintf(stderr, "KOVA DJ is already running for this data folder but does not answer.\n");
            return 1;
        }
        break;
    }
    if (!options.startFailure && !instance.isListening())
        std::fprintf(stderr, "KOVA DJ could not make the way for a later start to reach it: files opened from the "
                             "file manager while it runs are not handed to it.\n");

    kova::AppEntry entry(std::move(options));
    QObject::connect(&instance, &kova::SingleInstance::openRequested, &entry,
                     [&entry](const std::vector<std::filesystem::path>& paths) { entry.raiseAndOpen(paths); });
    if (entry.failure()) std::fprintf(stderr, "KOVA DJ could not start: %s\n", entry.failure()->toUtf8().constData());
    // Closing the main window ends the application even while the settings window is open.
    QObject::connect(&entry.mainWindow(), &kova::MainWindow::closed, &app, &QCoreApplication::quit);

    entry.show();
    if (!files.empty()) QTimer::singleShot(0, &entry, [&entry, files] { entry.openFiles(files); });
    const int status = QApplication::exec();
    entry.shutdown();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run(argc, argv);
    // Quitting never waits for a sound device: a device call let go at shutdown may still be
    // under way in ALSA, and the libraries' exit handlers would free what it uses. Everything of
    // ours is closed by now, so the process ends without them.
    return kova::WorkQueue::exitStatusBesideLetGoWorkers(status, std::chrono::milliseconds(0));
}
