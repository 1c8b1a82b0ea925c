// The real settings window made by the application entry: its tab bar bound both ways to the
// shared page selection, opened by Ctrl+, and by screens that select a page first, every page
// grabbed at the window's fixed size.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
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
#include "ScreenTestSupport.h"
#include "design/SegmentedPicker.h"
#include "design/Switch.h"
#include "engine/DJEngine.h"
#include "features/studio/StudioView.h"
#include "session/AutomationHost.h"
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
#include "support/ScreensBuilt.h"

namespace kova {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// While it lives, no file of this process can grow past one byte (the write fails with the
// system's reason, as on a full disk) and the signal such a write raises is ignored.
class FullDisk {
public:
    FullDisk() : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit_), 0);
        const rlimit full{1, limit_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &limit_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit limit_{};
    void (*previous_)(int);
};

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
    fresh.setProcessChannelMode(QProcess::MergedChannels);
    fresh.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SettingsWindowTest.aNewLaunchStartsOnTheAudioPage"});
    ASSERT_TRUE(fresh.waitForFinished(test::hangLimitMs()));
    const std::string printed = fresh.readAll().toStdString();
    EXPECT_EQ(fresh.exitStatus(), QProcess::NormalExit) << printed;
    EXPECT_EQ(fresh.exitCode(), 0) << printed;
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

    zoom->setFocus();
    {
        const FullDisk full;
        QTest::keyClick(zoom, Qt::Key_Right);
    }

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

// Every control that writes a setting, on whichever screen, shows what is stored after a write
// that failed, and what follows the setting (the decks the Studio shows, the engine's EQ, the
// scheduler's look-ahead) keeps to the stored value as well; each failure is told. The Studio is
// reached from another section, as a user arrives there.
TEST_F(SettingsWindowTest, everyControlOfASettingShowsWhatIsStoredAfterAFailedWrite) {
    MainWindow& main = entry->mainWindow();
    main.resize(1180, 800);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, test::hangLimitMs()));
    QTest::mouseClick(main.findChild<QWidget*>("section-library"), Qt::LeftButton);
    QTest::mouseClick(main.findChild<QWidget*>("section-studio"), Qt::LeftButton);
    ASSERT_TRUE(test::waitForScreensBuilt(&main));
    auto* studio = main.findChild<StudioView*>();
    ASSERT_NE(studio, nullptr);
    AppModel& model = *entry->model();
    AppSettings& settings = model.settings();
    const std::filesystem::path file = dir / "data" / "Settings.json";
    ASSERT_TRUE(settings.setDeckCount(2) && settings.setDeckModeRaw("standard") && settings.setFourBandEQ(false) &&
                settings.setLookaheadMillis(30));
    const std::string before = contents(file);
    const auto selected = [](QWidget& root, const QString& picker) {
        auto* found = root.findChild<SegmentedPicker*>(picker);
        if (found == nullptr) return -1;
        for (const PickerSegment* segment : found->segments())
            if (segment->selected()) return segment->value();
        return -1;
    };
    const auto clickOn = [](QWidget& root, const QString& name) {
        auto* target = root.findChild<QWidget*>(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    };
    const auto page = [&](const char* tab) {
        if (!window().isVisible()) openWithShortcut();
        clickOn(view(), QStringLiteral("settings-tab-") + tab);
    };
    const auto eqBands = [&] {
        return model.session().engine().value(ParamAddress::mixer("eqBands")).value_or(Value::number(0)).numberValue();
    };
    const std::optional<double> threeBands = eqBands();
    const auto lookahead = [&] { return model.session().host().lookaheadSeconds.load(); };
    const double lookaheadBefore = lookahead();

    struct Case {
        const char* what;
        std::function<void()> prepare;  // reaches the control
        std::function<void()> act;      // the user's change, made while the file cannot grow
        std::function<void()> check;    // the control and what follows it show what is stored
    };
    const auto studioShowsTwoDecks = [&] {
        QApplication::processEvents();
        EXPECT_EQ(model.deckCountShown(), 2);
        EXPECT_EQ(settings.deckCount(), 2);
        EXPECT_EQ(selected(*studio, "studio-deck-count"), 2);
        EXPECT_EQ(studio->leftColumn().size(), 1u);
    };
    const std::vector<Case> cases{
        {"the Studio's deck count", [] {}, [&] { clickOn(*studio, "studio-deck-count-4"); }, studioShowsTwoDecks},
        {"the Studio's deck layout", [] {}, [&] { clickOn(*studio, "studio-deck-mode-vinyl"); },
         [&] {
             EXPECT_EQ(model.deckMode(), DeckMode::standard);
             EXPECT_EQ(settings.deckModeRaw(), "standard");
             EXPECT_EQ(selected(*studio, "studio-deck-mode"), 0);
         }},
        {"the Decks menu", [] {}, [&] { main.action("decks-4")->trigger(); }, studioShowsTwoDecks},
        {"the mixer page's deck count", [&] { page("mixer"); }, [&] { clickOn(view(), "settings-mixer-decks-4"); },
         [&] {
             studioShowsTwoDecks();
             EXPECT_EQ(selected(view(), "settings-mixer-decks"), 2);
         }},
        {"the mixer page's deck mode",
         [&] {
             page("mixer");
             view().findChild<QComboBox*>("settings-mixer-deck-mode")->setFocus();
         },
         [&] { QTest::keyClick(view().findChild<QComboBox*>("settings-mixer-deck-mode"), Qt::Key_Down); },
         [&] {
             EXPECT_EQ(model.deckMode(), DeckMode::standard);
             EXPECT_EQ(view().findChild<QComboBox*>("settings-mixer-deck-mode")->currentText(), "Standard");
         }},
        {"the mixer page's EQ bands", [&] { page("mixer"); }, [&] { clickOn(view(), "settings-mixer-eq-4"); },
         [&] {
             model.refreshFast();
             EXPECT_FALSE(settings.fourBandEQ());
             EXPECT_EQ(eqBands(), threeBands);
             EXPECT_EQ(selected(view(), "settings-mixer-eq"), 3);
         }},
        {"the automation page's look-ahead",
         [&] {
             page("automation");
             view().findChild<QSlider*>("settings-automation-lookahead")->setFocus();
         },
         [&] { QTest::keyClick(view().findChild<QSlider*>("settings-automation-lookahead"), Qt::Key_Right); },
         [&] {
             EXPECT_EQ(settings.lookaheadMillis(), 30);
             EXPECT_EQ(view().findChild<QSlider*>("settings-automation-lookahead")->value(), 30);
             EXPECT_EQ(lookahead(), lookaheadBefore);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        QSignalSpy told(&model, &AppModel::noticeAnnounced);
        {
            const FullDisk full;
            c.act();
        }
        c.check();
        EXPECT_EQ(told.count(), 1);
        EXPECT_EQ(model.notice().value_or(""), "The setting could not be saved: " + std::string(std::strerror(EFBIG)) +
                                                   ". It keeps its stored value.");
    }
    EXPECT_EQ(contents(file), before);
    window().close();
    QApplication::processEvents();
    main.resize(1180, 800);
    test::ScreenFixture::grabSizes(main, "studio-after-failed-save");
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
