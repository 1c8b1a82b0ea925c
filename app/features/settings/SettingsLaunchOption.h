#pragma once

#include <QObject>

#include <chrono>
#include <optional>
#include <string>

class QTimer;
class QWidget;

namespace kova {

struct LaunchOptions;

// The launch option "KOVAOpenSettings": the first time the Claude Studio or documentation
// screen is shown after a launch that gives it, the named page is selected (when the text is a
// page's raw value) and the settings window opens a moment later, also when the text names no
// page. Without the option nothing happens, and the next showing looks again.
//
// Design: main thread only. attach() hangs a helper object on the screen; the pause is a timer
// owned by that helper, so a screen that goes away during it opens the window from the next
// turn of the event loop (the helper's destruction posts the request), which never comes when
// the application is quitting. `handled` is process-wide and never cleared, except by tests.
class SettingsLaunchOption : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDelay{600};
    static constexpr const char* optionKey = "KOVAOpenSettings";
    // Set in the environment, the pause never ends by itself (tests of a quit during it).
    static constexpr const char* holdPauseVariable = "KOVA_HOLD_SETTINGS_PAUSE";

    static void attach(QWidget* screen, const LaunchOptions& options);

    static bool handled();
    // The pause before the window opens (tests shorten it).
    static std::chrono::milliseconds delay();
    static void setDelay(std::chrono::milliseconds delay);
    // A fresh process as far as this option knows (tests only).
    static void resetForTests();

    ~SettingsLaunchOption() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsLaunchOption(QWidget* screen, const LaunchOptions& options);
    void screenShown();
    void open();

    std::optional<std::string> text_;  // the option's value at launch
    QTimer* pause_ = nullptr;
    bool pending_ = false;
};

}  // namespace kova
