#include "AppEntry.h"

#include "design/AppearancePortal.h"
#include "design/ControlAccessibility.h"
#include "files/OutsideFile.h"
#include "features/PerformanceScreens.h"
#include "features/autodj/AutoDJView.h"
#include "features/docs/DocsView.h"
#include "features/claude/ClaudeStudioView.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "features/settings/SettingsNavigation.h"
#include "features/settings/SettingsView.h"
#include "features/waveforms/WaveformRenderer.h"
#include "features/library/LibraryView.h"
#include "features/midi/MIDIView.h"
#include "features/recording/RecordingView.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"
#include "shell/MainWindow.h"
#include "shell/ProjectCommands.h"
#include "shell/ScreenRegistry.h"
#include "shell/SettingsStore.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <utility>

namespace kova {

AppEntry::AppEntry(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // Before any window: Qt keeps the first element made for a widget, and a drop-down named as it
    // is built would otherwise get Qt's, which reads its item as its name.
    installControlAccessibility();
    makeModel();
    LibraryView::registerScreen();
    AutoDJView::registerScreen();
    RecordingView::registerScreen();
    ClaudeStudioView::registerScreen();
    AutomationStudioView::registerScreen();
    DocsView::registerScreen();
    MIDIView::registerScreen();
    SettingsView::registerScreen();
    QPointer<AppEntry> self(this);
    registerPerformanceScreens(ScreenRegistry::shared(),
                               [self]() -> ProjectCommands* { return self ? self->projects_ : nullptr; });
    main_ = std::make_unique<MainWindow>(model_.get(), nullptr, failure_);
    if (model_) wireModel();
    else if (failedSetting_) showFailure();
    portal_ = options_.makePortal ? options_.makePortal() : std::make_unique<AppearancePortal>();
    // The desktop's preference counts only when neither the launch option nor the setting fixes
    // the appearance; resolveAppearance decides, the portal only asks for a new look.
    connect(portal_.get(), &AppearancePortal::changed, this, &AppEntry::applyAppearance);
    settings_ = std::make_unique<SettingsWindow>(model_.get());
    const auto showSettings = [this] {
        settings_->show();
        settings_->raise();
        settings_->activateWindow();
    };
    connect(main_.get(), &MainWindow::settingsRequested, this, showSettings);
    // Screens ask for the window through the shared navigation, after selecting its page.
    connect(&SettingsNavigation::shared(), &SettingsNavigation::openRequested, this, showSettings);
    applyAppearance();
    // A check that ended before the window was made (a library opened in the foreground).
    if (model_ && !model_->libraryChecking() && model_->libraryFailure()) showLibraryFailure();
}

AppEntry::~AppEntry() { shutdown(); }

bool AppEntry::makeModel() {
    failure_.reset();
    failedSetting_.reset();
    if (options_.startFailure) {
        failure_ = QString::fromStdString(*options_.startFailure);
        return false;
    }
    try {
        model_ = options_.makeModel ? options_.makeModel(options_.launch) : std::make_unique<AppModel>(options_.launch);
        return true;
    } catch (const StoredSettingError& error) {
        failure_ = QString::fromStdString(error.what());
        failedSetting_ = FailedSetting{error.file(), error.key()};
    } catch (const std::exception& error) {
        failure_ = QString::fromStdString(error.what());
    }
    return false;
}

void AppEntry::wireModel() {
    std::shared_ptr<FilePanels> panels = options_.filePanels;
    if (!panels) panels = std::make_shared<QtFilePanels>(main_.get());
    std::shared_ptr<ProjectStoreAccess> store = options_.projectStore;
    if (!store) store = std::make_shared<SessionProjectStore>(model_->session());
    // The commands install the model's autosave action: the timer and shutdown write the
    // autosave package through this store.
    projects_ = new ProjectCommands(*model_, std::move(store), panels, this);
    main_->setProjectCommands(projects_);
    connect(&model_->settings(), &AppSettings::appearanceChanged, this, &AppEntry::applyAppearance);
    connect(model_.get(), &AppModel::libraryCheckingChanged, this, [this] {
        if (model_ && !model_->libraryChecking() && model_->libraryFailure()) showLibraryFailure();
    });
}

void AppEntry::showLibraryFailure() {
    if (failure_) return;
    failure_ = QString::fromStdString(*model_->libraryFailure());
    main_->showLibraryFailure(*failure_);
    projects_ = nullptr;  // stays a child of the entry; nothing reaches it any more
    // The settings window is empty without a model to act on, as after any failed start.
    if (settings_) {
        const bool settingsOpen = settings_->isVisible();
        settings_ = std::make_unique<SettingsWindow>(nullptr);
        if (settingsOpen) settings_->show();
    }
}

std::optional<std::string> AppEntry::failedSettingKey() const {
    if (!failedSetting_) return std::nullopt;
    return failedSetting_->key;
}

void AppEntry::showFailure() {
    const QString message = failure_.value_or(QStringLiteral("Unknown error"));
    if (!failedSetting_) {
        main_->showStartFailure(message);
        return;
    }
    // Queued: the reset replaces the screen whose button asks for it.
    QPointer<AppEntry> self(this);
    main_->showStartFailure(message + QStringLiteral("\n\nReset it to its default to start, or quit to leave the "
                                                     "settings file as it is."),
                            QString::fromLatin1(resetSettingTitle), [self] {
                                QTimer::singleShot(0, self, [self] {
                                    if (self) self->resetFailedSetting();
                                });
                            });
}

void AppEntry::resetFailedSetting() {
    if (model_ || !failedSetting_ || shutDown_) return;
    const FailedSetting setting = *failedSetting_;
    if (const std::optional<std::string> problem = SettingsStore::resetStored(setting.file, setting.key)) {
        failure_ = QStringLiteral("The setting could not be reset in %1: %2")
                       .arg(QString::fromStdString(setting.file.string()), QString::fromStdString(*problem));
        showFailure();
        return;
    }
    if (!makeModel()) {
        showFailure();
        return;
    }
    wireModel();
    // The settings window had no content without a model; one left open shows it now.
    const bool settingsOpen = settings_->isVisible();
    settings_ = std::make_unique<SettingsWindow>(model_.get());
    if (settingsOpen) settings_->show();
    main_->attachModel(*model_, projects_);
    applyAppearance();
    if (shown_) startModel();
    if (!waitingFiles_.empty()) {
        QTimer::singleShot(0, this, [self = QPointer<AppEntry>(this)] {
            if (self) self->openFiles(std::exchange(self->waitingFiles_, {}));
        });
    }
}

Appearance AppEntry::resolveAppearance(const std::optional<std::string>& launch, std::optional<ColorScheme> setting,
                                       Appearance system) {
    if (launch) return *launch == "light" ? Appearance::light : Appearance::dark;
    if (setting) return *setting == ColorScheme::light ? Appearance::light : Appearance::dark;
    return system;
}

void AppEntry::applyAppearance() {
    const std::optional<ColorScheme> setting = model_ ? model_->settings().colorScheme() : std::nullopt;
    KOVA::setCurrentAppearance(resolveAppearance(options_.launch.appearance, setting, KOVA::systemAppearance()));
}

void AppEntry::show() {
    main_->show();
    shown_ = true;
    // Whatever screen the window started on, the studio's and the performance screens' waveforms
    // find the graphics driver loaded and their context made when first visited.
    WaveformRenderer::prepareInBackground(main_.get());
    startModel();
}

void AppEntry::startModel() {
    if (!model_ || started_) return;
    started_ = true;
    QPointer<AppEntry> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->model_ && !self->shutDown_) self->model_->start();
    });
}

std::vector<std::filesystem::path> AppEntry::positionalPaths(const std::vector<std::string>& arguments) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() > 1 && argument[0] == '-') {
            ++i;  // "-KEY value": the value is the option's
            continue;
        }
        if (!argument.empty()) paths.emplace_back(argument);
    }
    return paths;
}

std::optional<std::string> AppEntry::readScriptFile(const std::filesystem::path& path) {
    std::string failure;
    return readScriptFile(path, failure);
}

std::optional<std::string> AppEntry::readScriptFile(const std::filesystem::path& path, std::string& failure,
                                                    std::stop_token stop, bool* notText, bool* refused) {
    return ScriptFiles::readForEditor(path, failure, std::move(stop), notText, refused);
}

void AppEntry::openFiles(const std::vector<std::filesystem::path>& paths) {
    if (model_ && model_->libraryFailure()) return;  // the window shows why nothing can open
    if (!model_) {
        if (failedSetting_) waitingFiles_.insert(waitingFiles_.end(), paths.begin(), paths.end());
        return;
    }
    std::vector<std::filesystem::path> imports;
    for (const std::filesystem::path& path : paths) {
        const std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
        if (extension == ProjectCommands::packageExtension) {
            if (projects_) projects_->openProject(path);
            continue;
        }
        if (extension == KOVAScriptLanguage::fileExtension) {
            openScriptFile(path);
            continue;
        }
        imports.push_back(path);
    }
    // One import for all of them, as a drop of several files is: each is then analysed.
    model_->importURLs(std::move(imports));
}

namespace {

struct ScriptFileRead {
    std::optional<std::string> text;
    std::string failure;
    bool notText = false;
    bool refused = false;
};

}  // namespace

void AppEntry::openScriptFile(const std::filesystem::path& path) {
    // Read on the task pool: a file on a slow disk must not hold up the window. The read stops
    // at shutdown, so quitting never waits for it.
    AppModel* model = model_.get();
    model->runInBackground(
        this,
        [path, stop = model->shutdownToken()] {
            ScriptFileRead read;
            read.text = readScriptFile(path, read.failure, stop, &read.notText, &read.refused);
            return read;
        },
        [model, path](const ScriptFileRead& read) {
            // A script read whole and refused for what it holds (over the cap, a NUL the library
            // would cut it at) opens nothing and says why: handing it to the import would only
            // say that no track came of it.
            if (read.refused) {
                model->showNotice(read.failure);
                return;
            }
            // A file that is no script to edit (bytes that are no text, or one that cannot be
            // read) goes to the import, which takes what it can and says what it made of it.
            if (read.notText || !read.text) {
                model->importURLs({path});
                return;
            }
            // A file name need not be UTF-8; the script's name is text, its odd bytes shown as such.
            model->newDocument(QString::fromStdString(path.stem().string()).toStdString(), *read.text,
                               ScriptRecord::Origin::user);
            if (model->section() != AppSection::automation) model->setSection(AppSection::automation);
        });
}

void AppEntry::raiseAndOpen(const std::vector<std::filesystem::path>& paths) {
    if (shutDown_) return;
    main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
    main_->show();
    main_->raise();
    main_->activateWindow();
    openFiles(paths);
}

void AppEntry::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    if (model_) model_->shutdown();
}

}  // namespace kova

#include "moc_AppEntry.cpp"
