// The start as a DJ meets it on a machine whose audio takes its time to answer: opening the
// output's device and reading the device list are each held at a gate (a sound server that has
// not answered yet) while the window is up. The window answers meanwhile, the status strip and
// the settings' audio page say what is being waited for, and each takes what arrives.
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AppEntry.h"
#include "design/SymbolText.h"
#include "features/settings/AudioSettingsTab.h"
#include "features/settings/SettingsComponents.h"
#include "features/settings/SettingsNavigation.h"
#include "features/settings/SettingsView.h"
#include "shell/MainWindow.h"
#include "support/FakeDevices.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"
#include "support/ScreensBuilt.h"

namespace kova {
namespace {

// Holds whoever reaches it until the test opens it, or for the hang limit: a start that waits
// here on the interface thread then fails its checks instead of hanging the test.
struct DeviceGate {
    // Guards `reached` and `open`. `heldTheInterface` is atomic instead, because hold() sets it
    // before taking the lock and the test reads it without one.
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    std::atomic<bool> heldTheInterface{false};

    // Runs on whichever thread opens the device or reads the list. It notes whether that is the
    // interface thread, marks the arrival, then blocks until release().
    void hold() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) heldTheInterface = true;
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        // The predicate is tested before sleeping, so a gate opened earlier lets the caller
        // straight through. Waiting gives up the mutex, which is what lets wasReached() and
        // release() run meanwhile. At the hang limit the caller goes on although `open` is still
        // false.
        changed.wait_for(guard, test::hangLimit(), [&] { return open; });
    }
    bool wasReached() {
        std::lock_guard guard(lock);
        return reached;
    }
    // Opening is for good: nothing sets `open` back to false, so later device openings or list
    // reads pass without waiting.
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

struct DeviceStartFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<test::FakeDevices::State> devices = test::FakeDevices::standard();
    // The gates are shared because the hooks set in SetUp() keep their own copies and are called
    // from other threads.
    std::shared_ptr<DeviceGate> output = std::make_shared<DeviceGate>();
    std::shared_ptr<DeviceGate> list = std::make_shared<DeviceGate>();
    std::unique_ptr<AppEntry> entry;

    void SetUp() override {
        // The navigation is one shared object, so the tab is chosen here, and the settings window
        // later opens on the audio page.
        SettingsNavigation::shared().setTab(SettingsTab::audio);
        // The hook must be in place before the entry is built below, or the first opening could
        // pass ungated.
        devices->beforeOpen = [gate = output] { gate->hold(); };
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data", false);
        options.projectStore = std::make_shared<test::MemoryProjectStore>();
        auto state = devices;
        auto held = list;
        options.makeModel = [state, held](const LaunchOptions& launch) {
            AppModel::Services services = test::testServices();
            services.audioDevices = std::make_unique<test::FakeDevices>(state);
            // Both listOutputs and the watcher get this one function, so whichever reads the list
            // first stops at the same gate. It holds before it touches the devices and returns a
            // copy of them.
            const auto lister = [state, held] {
                held->hold();
                return state->devices;
            };
            services.listOutputs = lister;
            // The application's own watcher, over the fake devices.
            services.observeDevices = [lister](std::function<void()> changed, AudioDeviceWatcher::Listed listed) {
                return std::make_unique<AudioDeviceWatcher>(std::move(changed), std::chrono::seconds(1), lister,
                                                            std::move(listed));
            };
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
    }
    // The gates open first. A failed ASSERT leaves the test with threads still held, and these
    // would otherwise stay blocked until the hang limit while the entry is being taken down.
    void TearDown() override {
        output->release();
        list->release();
        entry->settingsWindow().close();
        entry->mainWindow().close();
        entry.reset();
    }
    // Dereferences unchecked: entry->model() is null after a start that failed.
    AppModel& model() const { return *entry->model(); }
    MainWindow& window() const { return entry->mainWindow(); }
    QString audioStrip() const { return window().findChild<SymbolText*>("status-audio")->text(); }
    // Writes two pictures, `name`-light and `name`-dark, and leaves the dark appearance set.
    // Events are processed after each switch so that the window has taken it before the grab.
    void grabSettings(const std::string& name) {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(entry->settingsWindow(), name + (a == Appearance::light ? "-light" : "-dark"))
                             .empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
};

TEST_F(DeviceStartFixture, theWindowAnswersWhileDevicesAreHeldAndShowsThemWhenTheyArrive) {
    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
    QApplication::setActiveWindow(&window());
    // The flag checked next means something only once the gate was reached; before that it is
    // false whatever the thread.
    ASSERT_TRUE(test::waitUntil([&] { return output->wasReached(); }));
    EXPECT_FALSE(output->heldTheInterface.load()) << "the output's device was opened on the interface thread";

    // The output is being opened: the window answers, and says so.
    auto* library = window().findChild<QWidget*>("section-library");
    ASSERT_NE(library, nullptr);
    QTest::mouseClick(library, Qt::LeftButton);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    EXPECT_EQ(model().section(), AppSection::library);
    EXPECT_TRUE(model().audioStarting());
    EXPECT_EQ(audioStrip(), QString::fromUtf8("Starting the audio output\u2026"));

    QTest::keyClick(&window(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return entry->settingsWindow().isVisible(); }));
    auto* page = entry->settingsWindow().findChild<AudioSettingsTab*>("settings-audio");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return page->isVisible(); }));
    // These four are looked up once and read again in each later phase, so the page has to update
    // its widgets in place rather than rebuild them.
    auto* reading = page->findChild<SettingsNote*>("settings-audio-reading");
    auto* none = page->findChild<SettingsNote*>("settings-audio-no-device");
    auto* picker = page->findChild<QComboBox*>("settings-audio-device");
    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    EXPECT_TRUE(reading->isVisibleTo(page));
    EXPECT_FALSE(none->isVisibleTo(page)) << "no device is missing before the list is in";
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(state->text(), QString::fromUtf8("Starting the audio output\u2026"));
    grabSettings("settings-audio-starting");

    // The output runs; the list is read after it, and held in turn.
    output->release();
    // No longer starting is not yet running, so the next check tells the two apart and prints the
    // error if there is one.
    ASSERT_TRUE(test::waitUntil([&] { return !model().audioStarting(); }));
    EXPECT_TRUE(model().audioRunning()) << model().audioError().value_or("");
    // Only the beginning is compared, since the strip adds the latency after the frames when it is
    // known, as in "10.7 ms out".
    EXPECT_TRUE(audioStrip().startsWith(QString::fromUtf8("Studio Interface \u00b7 48 kHz \u00b7 256 frames")))
        << audioStrip().toStdString();
    EXPECT_EQ(state->text(), QString::fromUtf8("Running on Studio Interface \u00b7 48 kHz \u00b7 256 frames"));
    ASSERT_TRUE(test::waitUntil([&] { return list->wasReached(); }));
    EXPECT_FALSE(list->heldTheInterface.load()) << "the device list was read on the interface thread";
    // Empty here means that no list has arrived, which is different from a list without devices.
    EXPECT_FALSE(model().outputDevices());
    EXPECT_TRUE(reading->isVisibleTo(page));
    EXPECT_TRUE(page->devicesPending());

    list->release();
    // Waits on the page, not the model, because the checks below read what the page has taken
    // over.
    ASSERT_TRUE(test::waitUntil([&] { return !page->devicesPending(); }));
    ASSERT_TRUE(model().outputDevices());
    EXPECT_EQ(model().outputDevices()->size(), 3u);
    EXPECT_FALSE(reading->isVisibleTo(page));
    EXPECT_FALSE(none->isVisibleTo(page));
    EXPECT_TRUE(picker->isEnabled());
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i) entries << picker->itemText(i);
    // Four entries for three devices: "System default" comes first, then the devices in order.
    EXPECT_EQ(entries, (QStringList{"System default", QString::fromUtf8("Studio Interface \u2014 USB, 4 ch"),
                                    QString::fromUtf8("Speaker \u2014 Bluetooth, 2 ch"),
                                    QString::fromUtf8("Broken \u2014 USB, 2 ch")}));
    grabSettings("settings-audio-listed");
}

}  // namespace
}  // namespace kova
