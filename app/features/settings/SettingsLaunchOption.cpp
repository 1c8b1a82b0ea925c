#include "features/settings/SettingsLaunchOption.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#include "features/settings/SettingsNavigation.h"
#include "shell/LaunchOptions.h"

namespace kova {

namespace {
// Silent unless QT_LOGGING_RULES turns its debug lines on: says from outside the process when the
// pause began and when the window was asked for.
Q_LOGGING_CATEGORY(launchLog, "kova.settings.launch", QtInfoMsg)

bool handledFlag = false;
std::chrono::milliseconds pauseLength = SettingsLaunchOption::defaultDelay;
}  // namespace

bool SettingsLaunchOption::handled() { return handledFlag; }
std::chrono::milliseconds SettingsLaunchOption::delay() { return pauseLength; }
void SettingsLaunchOption::setDelay(std::chrono::milliseconds delay) { pauseLength = delay; }

void SettingsLaunchOption::resetForTests() {
    handledFlag = false;
    pauseLength = defaultDelay;
}

void SettingsLaunchOption::attach(QWidget* screen, const LaunchOptions& options) {
    auto* helper = new SettingsLaunchOption(screen, options);
    screen->installEventFilter(helper);
    if (screen->isVisible()) helper->screenShown();
}

SettingsLaunchOption::SettingsLaunchOption(QWidget* screen, const LaunchOptions& options)
    : QObject(screen), text_(options.text(optionKey)) {}

SettingsLaunchOption::~SettingsLaunchOption() {
    // The screen went away during the pause: the window opens as soon as the event loop runs
    // again rather than never. Not from here: the screen may be going because the application
    // quits, and the settings window may already be gone; a quit runs no further events.
    if (pending_)
        QTimer::singleShot(0, &SettingsNavigation::shared(), [] {
            qCDebug(launchLog, "the settings window is asked for");
            SettingsNavigation::shared().requestOpen();
        });
}

bool SettingsLaunchOption::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Show) screenShown();
    return QObject::eventFilter(watched, event);
}

void SettingsLaunchOption::screenShown() {
    if (handledFlag) return;
    if (!text_) return;
    handledFlag = true;
    if (const std::optional<SettingsTab> tab = SettingsTabs::fromRawValue(*text_)) SettingsNavigation::shared().setTab(*tab);
    pending_ = true;
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    connect(pause_, &QTimer::timeout, this, &SettingsLaunchOption::open);
    // A test that quits during the pause holds it open with this variable, so its signal lands
    // inside the pause however slow the machine; nothing else sets it.
    if (!qEnvironmentVariableIsSet(holdPauseVariable)) pause_->start(pauseLength);
    qCDebug(launchLog, "the pause before the settings window began");
}

void SettingsLaunchOption::open() {
    if (!pending_) return;
    pending_ = false;
    qCDebug(launchLog, "the settings window is asked for");
    SettingsNavigation::shared().requestOpen();
}

}  // namespace kova

#include "moc_SettingsLaunchOption.cpp"
