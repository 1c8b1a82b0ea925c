#include "AppEntry.h"

#include "design/AppearancePortal.h"
#include "features/PerformanceScreens.h"
#include "features/autodj/AutoDJView.h"
#include "features/docs/DocsView.h"
#include "features/claude/ClaudeStudioView.h"
#include "features/automation/AutomationStudioView.h"
#include "features/settings/SettingsNavigation.h"
#include "features/settings/SettingsView.h"
#include "features/library/LibraryView.h"
#include "features/midi/MIDIView.h"
#include "features/recording/RecordingView.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"
#include "shell/MainWindow.h"
#include "shell/ProjectCommands.h"
#include "shell/ScreenRegistry.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <fstream>
#include <iterator>

namespace kova {

AppEntry::AppEntry(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    try {
        model_ = options_.makeModel ? options_.makeModel(options_.launch) : std::make_unique<AppModel>(options_.launch);
    } catch (const std::exception& error) {
        failure_ = QString::fromStdString(error.what());
    }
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
    if (model_) {
        std::shared_ptr<FilePanels> panels = options_.filePanels;
        if (!panels) panels = std::make_shared<QtFilePanels>(main_.get());
        std::shared_ptr<ProjectStoreAccess> store = options_.projectStore;
        if (!store) store = std::make_shared<SessionProjectStore>(model_->session());
        // The commands install the model's autosave action: the timer and shutdown write the
        // autosave package through this store.
        projects_ = new ProjectCommands(*model_, std::move(store), panels, this);
        main_->setProjectCommands(projects_);
        connect(&model_->settings(), &AppSettings::appearanceChanged, this, &AppEntry::applyAppearance);
    }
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
}

AppEntry::~AppEntry() { shutdown(); }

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
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // The editor's document turns every line ending into LF; do it here so a fresh file never
    // shows as edited.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar(0x2028), QChar('\n'));
    text.replace(QChar(0x2029), QChar('\n'));
    return text.toStdString();
}

void AppEntry::openFiles(const std::vector<std::filesystem::path>& paths) {
    if (!model_) return;
    for (const std::filesystem::path& path : paths) {
        const std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
        if (extension == ProjectCommands::packageExtension) {
            if (projects_) projects_->openProject(path);
            continue;
        }
        if (extension == KOVAScriptLanguage::fileExtension) {
            if (const std::optional<std::string> text = readScriptFile(path)) {
                model_->newDocument(path.stem().string(), *text, ScriptRecord::Origin::user);
                if (model_->section() != AppSection::automation) model_->setSection(AppSection::automation);
                continue;
            }
        }
        model_->importURLs({path});
    }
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
