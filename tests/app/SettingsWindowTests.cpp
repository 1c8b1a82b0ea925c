// The real settings window made by the application entry: its tab bar bound both ways to the
// shared page selection, opened by Ctrl+, and by screens that select a page first, every page
// grabbed at the window's fixed size.
#include <QAction>
#include <QLineEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "AppModelTestSupport.h"
#include "design/Switch.h"
#include "engine/DJEngine.h"
#include "features/settings/AudioSettingsTab.h"
#include "features/settings/MixerSettingsTab.h"
#include "features/settings/SettingsNavigation.h"
#include "features/settings/SettingsPolling.h"
#include "features/settings/SettingsView.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "shell/SettingsStore.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QString raw(SettingsTab tab) {
    const std::string_view text = SettingsTabs::rawValue(tab);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct SettingsWindowTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.makeModel = [](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices());
        };
        entry = std::make_unique<AppEntry>(std::move(options));
    }
    void TearDown() override {
        entry->settingsWindow().close();
        entry->mainWindow().close();
        entry.reset();
        SettingsNavigation::shared().setTab(SettingsTab::audio);
    }
    SettingsWindow& window() const { return entry->settingsWindow(); }
    SettingsView& view() const { return *qobject_cast<SettingsView*>(window().view()); }
    QWidget* shownPage() const { return view().findChild<QStackedWidget*>()->currentWidget(); }
    void openWithShortcut() {
        entry->mainWindow().action("settings")->trigger();
        QApplication::processEvents();
    }
};

// Every launch starts on the audio page: checked in a process of its own.
TEST_F(SettingsWindowTest, aNewLaunchStartsOnTheAudioPage) {
    if (std::getenv("KOVA_SETTINGS_FRESH_PROCESS") != nullptr) {
        openWithShortcut();
        EXPECT_EQ(SettingsNavigation::shared().tab(), SettingsTab::audio);
        EXPECT_EQ(shownPage()->objectName(), "settings-audio");
        return;
    }
    SettingsNavigation::shared().setTab(SettingsTab::about);
    QProcess fresh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KOVA_SETTINGS_FRESH_PROCESS", "1");
    fresh.setProcessEnvironment(environment);
    fresh.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SettingsWindowTest.aNewLaunchStartsOnTheAudioPage"});
    ASSERT_TRUE(fresh.waitForFinished(test::hangLimitMs()));
    EXPECT_EQ(fresh.exitCode(), 0) << fresh.readAllStandardOutput().toStdString();
}

TEST_F(SettingsWindowTest, tabsFollowTheSharedSelectionBothWaysAndReopeningKeepsIt) {
    openWithShortcut();
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().size(), QSize(780, 640));
    EXPECT_FALSE(window().testAttribute(Qt::WA_QuitOnClose));
    for (const SettingsTab tab : SettingsTabs::allCases) {
        auto* button = view().findChild<SettingsTabButton*>("settings-tab-" + raw(tab));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(SettingsNavigation::shared().tab(), tab);
        EXPECT_EQ(shownPage()->objectName(), "settings-" + raw(tab));
        EXPECT_TRUE(button->isChecked());
        // Every page at the window's size, in both appearances, with the layout checks.
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(window(), "window-" + raw(tab).toStdString() +
                                                     (a == Appearance::light ? "-light" : "-dark"))
                             .empty());
        }
    }
    KOVA::setCurrentAppearance(Appearance::dark);

    QTest::mouseClick(view().findChild<SettingsTabButton*>("settings-tab-mixer"), Qt::LeftButton);
    window().close();
    openWithShortcut();
    EXPECT_EQ(shownPage()->objectName(), "settings-mixer");
}

// A setting changed while its file cannot be written (here a file-size limit stands in for a full
// disk: the write fails with the system's reason) is told in the main window, the file keeps what
// it held, and the control shows the stored value again instead of the one that was not saved.
TEST_F(SettingsWindowTest, aSettingThatCannotBeSavedIsToldInTheWindowAndItsControlShowsWhatIsStored) {
    entry->mainWindow().show();
    openWithShortcut();
    QTest::mouseClick(view().findChild<SettingsTabButton*>("settings-tab-appearance"), Qt::LeftButton);
    auto* zoom = view().findChild<QSlider*>("settings-appearance-zoom");
    ASSERT_NE(zoom, nullptr);
    const std::filesystem::path file = dir / "data" / "Settings.json";
    AppSettings& settings = entry->model()->settings();
    settings.setWaveformZoom(6);
    ASSERT_EQ(zoom->value(), 6);
    const std::string before = contents(file);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit full{1, limit.rlim_max};
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    zoom->setFocus();
    QTest::keyClick(zoom, Qt::Key_Right);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_EQ(settings.waveformZoom(), 6);
    EXPECT_EQ(zoom->value(), 6);
    EXPECT_EQ(contents(file), before);
    const std::string told = entry->model()->notice().value_or("");
    // The system's own words for the error, in the locale the application runs in.
    EXPECT_EQ(told, "The setting could not be saved: " + std::string(std::strerror(EFBIG)) + ". It keeps its stored value.");
    auto* notice = entry->mainWindow().findChild<NoticeOverlay*>("notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(), told);

    // Room again: the next change is saved and nothing more is said.
    QTest::keyClick(zoom, Qt::Key_Right);
    EXPECT_EQ(settings.waveformZoom(), 7);
    EXPECT_EQ(SettingsStore(file).number("ui.waveformZoom"), 7);
}

// The mixer page and the audio page's readouts follow the model's 30 Hz polling only while they
// are shown in the open window; shown again, they read what changed meanwhile.
TEST_F(SettingsWindowTest, pagesFollowTheModelsPollingOnlyWhileShownInTheOpenWindow) {
    auto* mixer = view().findChild<MixerSettingsTab*>();
    auto* readouts = view().findChild<RenderReadouts*>();
    ASSERT_NE(mixer, nullptr);
    ASSERT_NE(readouts, nullptr);
    const auto following = [&] { return std::pair{mixer->polling()->active(), readouts->polling()->active()}; };
    EXPECT_EQ(following(), std::pair(false, false));  // the window has not been opened

    SettingsNavigation::shared().setTab(SettingsTab::audio);
    openWithShortcut();
    EXPECT_EQ(following(), std::pair(false, true));
    QTest::mouseClick(view().findChild<SettingsTabButton*>("settings-tab-mixer"), Qt::LeftButton);
    EXPECT_EQ(following(), std::pair(true, false));
    window().close();
    QApplication::processEvents();
    EXPECT_EQ(following(), std::pair(false, false));

    // A script turns the limiter off while the window is closed.
    auto* limiter = mixer->findChild<Switch*>("settings-mixer-limiter");
    const bool before = limiter->isChecked();
    entry->model()->session().engine().set(ParamAddress::mixer("master.limiter"), Value::boolean(!before), 0, 0, false);
    entry->model()->refreshFast();
    EXPECT_EQ(limiter->isChecked(), before);
    openWithShortcut();
    EXPECT_EQ(following(), std::pair(true, false));
    EXPECT_EQ(limiter->isChecked(), !before);
}

// What Claude Studio's set-up button does: select the AI page, then ask for the window.
TEST_F(SettingsWindowTest, theStudiosRequestOpensTheWindowOnTheAIPageAlsoWhenItIsOpenElsewhere) {
    SettingsNavigation::shared().setTab(SettingsTab::ai);
    SettingsNavigation::shared().requestOpen();
    QApplication::processEvents();
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(shownPage()->objectName(), "settings-ai");
    EXPECT_TRUE(view().findChild<SettingsTabButton*>("settings-tab-ai")->isChecked());

    QTest::mouseClick(view().findChild<SettingsTabButton*>("settings-tab-library"), Qt::LeftButton);
    EXPECT_EQ(shownPage()->objectName(), "settings-library");
    SettingsNavigation::shared().setTab(SettingsTab::ai);
    SettingsNavigation::shared().requestOpen();
    QApplication::processEvents();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(shownPage()->objectName(), "settings-ai");
    EXPECT_FALSE(view().findChild<SettingsTabButton*>("settings-tab-library")->isChecked());
}

// Escape and Ctrl+W close the settings window, as every desktop's preferences window does, also
// from inside one of its fields; the main window stays open, and no key of the settings window
// is one of the main window's.
TEST_F(SettingsWindowTest, escapeAndCtrlWCloseTheWindowAndCollideWithNothing) {
    entry->show();
    int mainClosed = 0;
    QObject::connect(&entry->mainWindow(), &MainWindow::closed, [&] { ++mainClosed; });
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SettingsNavigation::shared().setTab(SettingsTab::ai);
        openWithShortcut();
        ASSERT_TRUE(window().isVisible());
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window(), test::hangLimitMs()));
        if (auto* field = shownPage()->findChild<QLineEdit*>()) field->setFocus();
        const QKeyCombination combination = key[0];
        QTest::keyClick(window().windowHandle(), combination.key(), combination.keyboardModifiers());
        QApplication::processEvents();
        EXPECT_FALSE(window().isVisible()) << key.toString().toStdString();
        EXPECT_TRUE(entry->mainWindow().isVisible());
    }
    EXPECT_EQ(mainClosed, 0);

    std::set<QString> mainKeys;
    for (QAction* action : entry->mainWindow().allActions())
        for (const QKeySequence& key : action->shortcuts()) EXPECT_TRUE(mainKeys.insert(key.toString()).second);
    int settingsKeys = 0;
    for (QAction* action : window().findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts()) {
            ++settingsKeys;
            EXPECT_EQ(mainKeys.count(key.toString()), 0u) << action->objectName().toStdString();
        }
    EXPECT_GE(settingsKeys, 2);
    // Return is the audio page's Apply and the key field's Save, never a window shortcut.
    for (QAction* action : window().findChildren<QAction*>())
        EXPECT_FALSE(action->shortcuts().contains(QKeySequence(Qt::Key_Return))) << action->objectName().toStdString();
}

}  // namespace
}  // namespace kova
