#pragma once

#include "design/DesignTokens.h"
#include "shell/AppSettings.h"
#include "shell/LaunchOptions.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
    };

    explicit AppEntry(Options options, QObject* parent = nullptr);
    ~AppEntry() override;

    AppModel* model() const { return model_.get(); }
    MainWindow& mainWindow() const { return *main_; }
    SettingsWindow& settingsWindow() const { return *settings_; }
    AppearancePortal& appearancePortal() const { return *portal_; }
    ProjectCommands* projects() const { return projects_; }
    const std::optional<QString>& failure() const { return failure_; }

    // Shows the main window and, from the event loop, starts the model once.
    void show();
    // Opens what the system hands over: project packages, script files, anything else imported.
    void openFiles(const std::vector<std::filesystem::path>& paths);
    // What a second start hands over: the main window comes to the front, then the paths are
    // opened as launch arguments are.
    void raiseAndOpen(const std::vector<std::filesystem::path>& paths);
    void shutdown();
    bool isShutDown() const { return shutDown_; }

    // The appearance of the windows: the launch option ("light" exactly → light, any other text
    // → dark), else the setting, else the system's.
    static Appearance resolveAppearance(const std::optional<std::string>& launch, std::optional<ColorScheme> setting,
                                        Appearance system);
    // The command line's plain arguments: everything after the program name that is neither a
    // "-KEY" nor the value following one.
    static std::vector<std::filesystem::path> positionalPaths(const std::vector<std::string>& arguments);
    // A script file as text with its line endings made LF; none when it cannot be read or is not
    // valid UTF-8.
    static std::optional<std::string> readScriptFile(const std::filesystem::path& path);

private:
    void applyAppearance();

    Options options_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<AppearancePortal> portal_;
    std::optional<QString> failure_;
    ProjectCommands* projects_ = nullptr;  // a child of this entry
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<SettingsWindow> settings_;
    bool started_ = false;
    bool shutDown_ = false;
};

}  // namespace kova
