// The application entry: reads the launch options, creates the one model, shows the window,
// starts the model once the window is shown and shuts it down when the event loop ends (the last
// window closed, or SIGTERM or SIGINT).
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/AppModel.h"
#include "shell/LaunchOptions.h"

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
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("KOVA DJ");
    quitOnTerminationSignals(app);

    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    const kova::LaunchOptions options = kova::LaunchOptions::fromArguments(arguments);

    QMainWindow window;
    window.setObjectName("main-window");
    window.setWindowTitle("KOVA DJ");
    window.resize(1280, 800);

    std::unique_ptr<kova::AppModel> model;
    try {
        model = std::make_unique<kova::AppModel>(options);
    } catch (const std::exception& error) {
        auto* panel = new QWidget(&window);
        auto* layout = new QVBoxLayout(panel);
        auto* title = new QLabel("KOVA DJ could not start", panel);
        auto* detail = new QLabel(QString::fromStdString(error.what()), panel);
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addStretch();
        layout->addWidget(title, 0, Qt::AlignHCenter);
        layout->addWidget(detail, 0, Qt::AlignHCenter);
        layout->addStretch();
        window.setCentralWidget(panel);
        std::fprintf(stderr, "KOVA DJ could not start: %s\n", error.what());
    }
    if (model) {
        auto* placeholder = new QLabel("KOVA DJ", &window);
        placeholder->setAlignment(Qt::AlignCenter);
        window.setCentralWidget(placeholder);
    }

    window.show();
    if (model) {
        // Started from the event loop, once the window is on screen.
        QTimer::singleShot(0, model.get(), [&model] { model->start(); });
    }
    const int status = QApplication::exec();
    if (model) {
        model->shutdown();
        model.reset();
    }
    return status;
}
