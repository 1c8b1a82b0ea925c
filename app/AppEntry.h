#pragma once

#include "design/DesignTokens.h"
#include "shell/AppSettings.h"
#include "shell/LaunchOptions.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kova {

class AppModel;
class AppearancePortal;
class FilePanels;
class MainWindow;
class ProjectCommands;
class ProjectStoreAccess;
class SettingsWindow;

// The program's outermost layer: makes the one model from the launch options (or keeps the
// start failure), the main and settings windows, the project commands and the appearance;
// starts the model once the main window is shown, routes files the system asks to open, and
// shuts the model down exactly once when the application ends.
//
// Design: main thread only. The entry owns the model, the windows and the commands; shutdown()
// runs before any of them is destroyed (main calls it after the event loop, the destructor
// calls it otherwise).
class AppEntry : public QObject {
    Q_OBJECT
public:
    struct Options {
        LaunchOptions launch;
        std::shared_ptr<ProjectStoreAccess> projectStore;  // none = the session's own store
        std::shared_ptr<FilePanels> filePanels;            // none = Qt's dialogs
        // Makes the model; the default constructs AppModel(launch). Tests make one with stubs.
        std::function<std::unique_ptr<AppModel>(const LaunchOptions&)> makeModel;
        // Makes the desktop's appearance portal; the default asks the session bus.
        std::function<std::unique_ptr<AppearancePortal>()> makePortal;
        // Why this process may not run at all (its data folder is another user's, say): no model
        // is made and the window shows this as the start failure.
        std::optional<std::string> startFailure;
    };

    // The button of the start-failure screen when a stored setting stopped the start.
    static constexpr const char* resetSettingTitle = "Reset Setting and Start";

    explicit AppEntry(Options options, QObject* parent = nullptr);
    ~AppEntry() override;

    AppModel* model() const { return model_.get(); }
    MainWindow& mainWindow() const { return *main_; }
    SettingsWindow& settingsWindow() const { return *settings_; }
    AppearancePortal& appearancePortal() const { return *portal_; }
    ProjectCommands* projects() const { return projects_; }
    const std::optional<QString>& failure() const { return failure_; }
    // The key of the stored setting that stopped the start, as stored; none otherwise.
    std::optional<std::string> failedSettingKey() const;

    // Shows the main window and, from the event loop, starts the model once.
    void show();
    // Opens what the system hands over: project packages, script files, anything else imported.
    // Without a model they wait for one made by a reset of the setting that stopped the start.
    void openFiles(const std::vector<std::filesystem::path>& paths);
    // What a second start hands over: the main window comes to the front, then the paths are
    // opened as launch arguments are.
    void raiseAndOpen(const std::vector<std::filesystem::path>& paths);
    void shutdown();
    bool isShutDown() const { return shutDown_; }
    // Removes the stored setting that stopped the start from its file, so its default applies,
    // and makes the model again; on success the window shows it and starts it, otherwise the
    // new failure. Nothing happens without such a setting.
    void resetFailedSetting();

    // The appearance of the windows: the launch option ("light" exactly → light, any other text
    // → dark), else the setting, else the system's.
    static Appearance resolveAppearance(const std::optional<std::string>& launch, std::optional<ColorScheme> setting,
                                        Appearance system);
    // The command line's plain arguments: everything after the program name that is neither a
    // "-KEY" nor the value following one.
    static std::vector<std::filesystem::path> positionalPaths(const std::vector<std::string>& arguments);
    // A script file as text with its line endings made LF; none when it cannot be read (not a
    // regular file, over the script cap), is not valid UTF-8 or holds a script refused for what it
    // holds (over the cap, a NUL), with `failure` saying why, `notText` set for bytes that are no
    // text and `refused` for a refused script (ScriptFiles::readForEditor).
    static std::optional<std::string> readScriptFile(const std::filesystem::path& path);
    static std::optional<std::string> readScriptFile(const std::filesystem::path& path, std::string& failure,
                                                     std::stop_token stop = {}, bool* notText = nullptr,
                                                     bool* refused = nullptr);

private:
    struct FailedSetting {
        std::filesystem::path file;
        std::string key;
    };

    // Makes the model, or keeps why it could not be made; true when it was.
    bool makeModel();
    // The project commands and the appearance of a model just made.
    void wireModel();
    void showFailure();
    // The library's check ended without a library: the start failure, with no command acting.
    void showLibraryFailure();
    void startModel();
    void applyAppearance();
    void openScriptFile(const std::filesystem::path& path);

    Options options_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<AppearancePortal> portal_;
    std::optional<QString> failure_;
    std::optional<FailedSetting> failedSetting_;
    std::vector<std::filesystem::path> waitingFiles_;
    ProjectCommands* projects_ = nullptr;  // a child of this entry
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<SettingsWindow> settings_;
    bool shown_ = false;
    bool started_ = false;
    bool shutDown_ = false;
};

}  // namespace kova
