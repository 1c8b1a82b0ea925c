// A sound system that answers slowly or never, stood in for by device layers whose calls wait at
// a gate: the window's quit never waits for them, and the device list reaches the window while the
// output's open waits.
#include "ShellTestSupport.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "AppEntry.h"
#include "ScreenTestSupport.h"
#include "engine/AudioDevices.h"
#include "features/settings/AudioSettingsTab.h"
#include "features/settings/SettingsNavigation.h"
#include "library/LibraryStore.h"
#include "midi/MIDIPorts.h"
#include "midi/WorkQueue.h"
#include "shell/MainWindow.h"
#include "support/ChildWatch.h"
#include "support/FakeDevices.h"
#include "support/Gate.h"
#include "support/QuitWatchdog.h"
#include "support/ScreensBuilt.h"

namespace kova {
namespace {

// Every call waits at the gate first, as each ALSA call does while the sound server hangs.
class StalledDevices final : public AudioDeviceProvider {
public:
    StalledDevices(std::function<void()> hold, std::shared_ptr<int> alive)
        : hold_(std::move(hold)), alive_(std::move(alive)) {}

    std::vector<AudioDeviceInfo> outputs() override {
        hold_();
        return {device()};
    }
    std::optional<std::uint32_t> defaultOutputID() override {
        hold_();
        return 1;
    }
    std::optional<AudioDeviceInfo> info(std::uint32_t) override {
        hold_();
        return device();
    }
    bool setSampleRate(std::uint32_t, double) override {
        hold_();
        return true;
    }
    void setBufferFrames(std::uint32_t, int) override { hold_(); }
    OpenedStream open(const AudioDeviceInfo&, const StreamFormat& format) override {
        hold_();
        OpenedStream opened;
        opened.stream = std::make_unique<test::FakeDevices::Stream>(format);
        return opened;
    }

private:
    static AudioDeviceInfo device() {
        AudioDeviceInfo d;
        d.id = 1;
        d.uid = "stalled";
        d.name = "Stalled";
        d.outputChannels = 2;
        d.sampleRates = {48000};
        d.currentSampleRate = 48000;
        d.isDefault = true;
        return d;
    }
    std::function<void()> hold_;
    std::shared_ptr<int> alive_;
};

// A sequencer whose client never opens, as ALSA's open waits while reading a configuration that
// never ends; once let through, it has no devices.
class StalledSequencer final : public MIDIPorts {
public:
    explicit StalledSequencer(std::function<void()> hold) : hold_(std::move(hold)) {}
    void open(const std::string&, Notify, Receive) override { hold_(); }
    void close() override {}
    std::vector<MIDIEndpoint> sources() override { return {}; }
    std::vector<MIDIEndpoint> destinations() override { return {}; }
    int connectSource(MIDIEndpointRef, std::int64_t) override { return 0; }
    void disconnectSource(MIDIEndpointRef) override {}
    int send(MIDIEndpointRef, std::span<const std::uint32_t>) override { return 0; }

private:
    std::function<void()> hold_;
};

AppEntry::Options entryOptions(const std::filesystem::path& data, std::function<void(AppModel::Services&)> devices) {
    AppEntry::Options options;
    options.launch = test::testOptions(data, false);
    options.filePanels = std::make_shared<test::ShellFilePanels>();
    options.makeModel = [devices = std::move(devices)](const LaunchOptions& launch) {
        AppModel::Services services = test::testServices();
        devices(services);
        return std::make_unique<AppModel>(launch, std::move(services));
    };
    return options;
}

// Ctrl+Q while the output's start, the watcher's list and an asked-for list each wait on the sound
// system: the window closes and the application ends without them. (Before, the quit joined the
// devices' thread, which waited for ever.) Let go afterwards, each ends on its own.
TEST(StalledDevices, ctrlQEndsWhileEveryDeviceCallWaits) {
    test::TempDir dir;
    auto gate = std::make_unique<test::Gate>();
    auto alive = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = alive;
    auto entry = std::make_unique<AppEntry>(
        entryOptions(dir / "data", [hold = gate->holder(), alive](AppModel::Services& services) {
            services.audioDevices = std::make_unique<StalledDevices>(hold, alive);
            services.listOutputs = [hold, alive] {
                hold();
                return std::vector<AudioDeviceInfo>{};
            };
            services.observeDevices = [hold, alive](std::function<void()> changed, AudioDeviceWatcher::Listed listed) {
                return std::make_unique<AudioDeviceWatcher>(
                    std::move(changed), std::chrono::seconds(1),
                    [hold, alive] {
                        hold();
                        return std::vector<AudioDeviceInfo>{};
                    },
                    std::move(listed));
            };
        }));
    alive.reset();
    ASSERT_NE(entry->model(), nullptr);
    entry->show();
    MainWindow& window = entry->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    QApplication::setActiveWindow(&window);
    entry->model()->readOutputDevices();
    // The output's start, the watcher's first list and the list asked for.
    ASSERT_TRUE(test::waitUntil([&] { return gate->arrivals() == 3; })) << gate->arrivals();
    EXPECT_TRUE(entry->model()->audioStarting());
    EXPECT_FALSE(entry->model()->outputDevices());

    test::QuitWatchdog watchdog([opened = gate.get()] { opened->open(); });
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    entry->shutdown();
    entry.reset();
    EXPECT_FALSE(watchdog.end()) << "the quit waited for the sound system";

    // Let go, the calls return to threads nobody waits for; what they hold goes with them.
    gate.reset();
    EXPECT_TRUE(test::waitUntil([&] { return watched.expired(); }));
    // And the process, which ends without its libraries' exit handlers while one is still out,
    // finds none left.
    EXPECT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
}

// Settings → Audio → Apply on a device whose open never returns (ALSA's default device writing to
// a pipe nobody reads): the window goes on answering and says the output is starting, and Ctrl+Q
// ends the application while the open waits. (Before, Apply opened the device on the interface
// thread: the window answered nothing, for good.)
TEST(StalledDevices, applyLeavesTheWindowAnsweringAndQuitEndsWhileTheDeviceNeverOpens) {
    test::TempDir dir;
    auto gate = std::make_unique<test::Gate>();
    auto devices = test::FakeDevices::standard();
    // The start at launch opens; every later open waits on the sound system.
    devices->beforeOpen = [hold = gate->holder(), opens = std::make_shared<std::atomic<int>>(0)] {
        if (opens->fetch_add(1) > 0) hold();
    };
    auto entry = std::make_unique<AppEntry>(entryOptions(dir / "data", [devices](AppModel::Services& services) {
        services.audioDevices = std::make_unique<test::FakeDevices>(devices);
        services.listOutputs = [devices] { return devices->devices; };
    }));
    ASSERT_NE(entry->model(), nullptr);
    AppModel& model = *entry->model();
    MainWindow& window = entry->mainWindow();
    window.resize(1180, 800);
    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    ASSERT_TRUE(test::waitUntil([&] { return model.audioRunning(); })) << model.audioError().value_or("");

    SettingsNavigation::shared().setTab(SettingsTab::audio);
    window.action("settings")->trigger();
    QWidget& settings = entry->settingsWindow();
    auto* page = settings.findChild<AudioSettingsTab*>("settings-audio");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return page->isVisible() && !page->devicesPending(); }));
    auto* state = page->findChild<EngineStateLabel*>("settings-audio-state");
    ASSERT_NE(state, nullptr);

    test::QuitWatchdog watchdog([opened = gate.get()] { opened->open(); });
    bool answered = false;
    QTimer::singleShot(0, &window, [&answered] { answered = true; });
    QTest::mouseClick(page->findChild<QPushButton*>("settings-audio-apply"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, test::hangLimitMs()));
    EXPECT_FALSE(gate->isOpen()) << "the window answered only once the device was let go";
    EXPECT_TRUE(gate->waitArrivals(1));
    EXPECT_TRUE(model.audioStarting());
    EXPECT_EQ(state->state().kind, AudioSettingsRules::EngineState::Kind::starting);
    EXPECT_EQ(state->text(), "Starting the audio output\u2026");
    // The page and the window behind it while the device opens.
    test::ScreenFixture::grabBoth(settings, "settings-audio-opening");
    test::ScreenFixture::grabSizes(window, "window-audio-opening");

    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    entry->shutdown();
    entry.reset();
    EXPECT_FALSE(watchdog.end()) << "Apply or the quit waited for the device";

    gate.reset();
    EXPECT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
}

// MIDI's start waits on the sequencer for good: the MIDI screen opens and answers, saying no
// MIDI system is running, and Ctrl+Q ends the application. (Before, the start held the MIDI
// manager's lock through the open, and the screen and the quit each waited for it.)
TEST(StalledDevices, theMIDIScreenAndQuitAnswerWhileTheSequencerNeverOpens) {
    test::TempDir dir;
    auto gate = std::make_unique<test::Gate>();
    auto entry = std::make_unique<AppEntry>(entryOptions(dir / "data", [hold = gate->holder()](AppModel::Services& services) {
        services.midiPorts = std::make_unique<StalledSequencer>(hold);
        services.audioDevices = std::make_unique<test::FakeDevices>(test::FakeDevices::standard());
        services.listOutputs = [] { return test::FakeDevices::standard()->devices; };
    }));
    ASSERT_NE(entry->model(), nullptr);
    AppModel& model = *entry->model();
    MainWindow& window = entry->mainWindow();
    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(gate->waitArrivals(1));

    test::QuitWatchdog watchdog([opened = gate.get()] { opened->open(); });
    auto* midi = window.findChild<QWidget*>("section-midi");
    ASSERT_NE(midi, nullptr);
    QTest::mouseClick(midi, Qt::LeftButton);
    ASSERT_TRUE(test::waitForScreensBuilt(&window));
    EXPECT_EQ(model.section(), AppSection::midi);
    auto* rescan = window.findChild<QPushButton*>("midi-rescan");
    ASSERT_NE(rescan, nullptr);
    QTest::mouseClick(rescan, Qt::LeftButton);
    EXPECT_FALSE(gate->isOpen()) << "the MIDI screen answered only once the sequencer was let go";
    EXPECT_FALSE(model.session().midi().isRunning());

    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    entry->shutdown();
    entry.reset();
    EXPECT_FALSE(watchdog.end()) << "the MIDI screen or the quit waited for the sequencer";

    gate.reset();
    EXPECT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
}

// The output's open waits on its device: the watcher, made on a thread of the model's own (its
// thread's start waits for the dynamic loader, which the waveforms' OpenGL look may hold), still
// hands its list to the window, and a list asked for (Settings → Audio) still comes in.
TEST(StalledDevices, theDeviceListComesInWhileTheOutputsOpenWaits) {
    test::TempDir dir;
    test::Gate gate;
    auto state = test::FakeDevices::standard();
    state->beforeOpen = gate.holder();
    const auto interfaceThread = std::this_thread::get_id();
    auto madeOn = std::make_shared<std::atomic<bool>>(false);
    auto madeOnInterface = std::make_shared<std::atomic<bool>>(false);
    auto entry = std::make_unique<AppEntry>(
        entryOptions(dir / "data", [state, interfaceThread, madeOn, madeOnInterface](AppModel::Services& services) {
            services.audioDevices = std::make_unique<test::FakeDevices>(state);
            services.listOutputs = [state] { return state->devices; };
            services.observeDevices = [state, interfaceThread, madeOn, madeOnInterface](
                                          std::function<void()> changed, AudioDeviceWatcher::Listed listed) {
                *madeOnInterface = std::this_thread::get_id() == interfaceThread;
                *madeOn = true;
                return std::make_unique<AudioDeviceWatcher>(
                    std::move(changed), std::chrono::seconds(1), [state] { return state->devices; }, std::move(listed));
            };
        }));
    ASSERT_NE(entry->model(), nullptr);
    AppModel& model = *entry->model();
    entry->show();
    ASSERT_TRUE(test::waitUntil([&] { return gate.arrivals() == 1; }));
    EXPECT_TRUE(model.audioStarting());

    ASSERT_TRUE(test::waitUntil([&] { return model.outputDevices().has_value(); }));
    EXPECT_EQ(model.outputDevices()->size(), state->devices.size());
    EXPECT_TRUE(madeOn->load());
    EXPECT_FALSE(madeOnInterface->load());
    QSignalSpy read(&model, &AppModel::outputDevicesRead);
    model.readOutputDevices();
    EXPECT_TRUE(read.wait(test::hangLimitMs()));
    EXPECT_TRUE(model.audioStarting());

    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return model.audioRunning(); }));
    EXPECT_EQ(model.audioDevice()->uid, "fake:interface");
    entry->shutdown();
}

// The process of the test below: a new run of this program, given the data folder in
// kLetGoExitChild, which starts the application on it with an output whose open never returns,
// writes to the library, quits, and ends as the application's main ends. Its exit status says how
// it ended.
constexpr const char* kLetGoExitChild = "KOVA_TEST_LET_GO_EXIT_CHILD";
constexpr int kEndedBesideTheCall = 41;
constexpr int kNothingLetGo = 42;

class LetGoExitChild : public ::testing::Environment {
public:
    void SetUp() override {
        const char* data = std::getenv(kLetGoExitChild);
        if (data == nullptr) return;
        const auto gate = new test::Gate;  // never opened: the call waits until the process ends
        auto entry = std::make_unique<AppEntry>(
            entryOptions(data, [hold = gate->holder()](AppModel::Services& services) {
                services.audioDevices = std::make_unique<StalledDevices>(hold, nullptr);
            }));
        if (entry->model() == nullptr) end(2);
        entry->show();
        if (!test::waitUntil([&] { return gate->arrivals() >= 1; })) end(3);
        entry->model()->session().library().createCrate("Made before the quit");
        entry->shutdown();
        entry.reset();
        removeOwnFolders();
        WorkQueue::exitStatusBesideLetGoWorkers(kEndedBesideTheCall, std::chrono::milliseconds(0));
        ::_exit(kNothingLetGo);
    }

private:
    // This process ends without returning from main, so the private folder its main made for the
    // settings and data (their XDG folders' parent) would stay behind in the temporary folder.
    static void removeOwnFolders() {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config == nullptr) return;
        const std::filesystem::path home = std::filesystem::path(config).parent_path();
        std::error_code ec;
        if (home.filename().string().rfind("kova-test-", 0) == 0) std::filesystem::remove_all(home, ec);
    }
    [[noreturn]] static void end(int status) {
        removeOwnFolders();
        ::_exit(status);
    }
};

[[maybe_unused]] ::testing::Environment* const letGoExitChild =
    ::testing::AddGlobalTestEnvironment(new LetGoExitChild);

// A process ended beside a device call let go at its quit leaves its library whole in its file,
// its log folded in: a copy of that file alone has every change of the run. (Before, the call held
// the session and with it the library open, and the process ended without closing it: the run's
// changes stayed in the log.)
TEST(StalledDevices, aProcessEndedBesideALetGoDeviceCallLeavesItsLibraryWholeInItsFile) {
    test::TempDir dir;
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    environment.push_back(std::string(kLetGoExitChild) + "=" + data.string());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter =
        "--gtest_filter=StalledDevices.aProcessEndedBesideALetGoDeviceCallLeavesItsLibraryWholeInItsFile";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    const std::optional<int> ended = test::ChildWatch(child).wait();
    ASSERT_TRUE(ended) << "the application's process did not end within the hang limit and was killed";
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    ASSERT_EQ(WEXITSTATUS(status), kEndedBesideTheCall);

    const std::filesystem::path library = data / "Library.sqlite";
    const std::filesystem::path log = library.string() + "-wal";
    EXPECT_FALSE(std::filesystem::exists(log) && std::filesystem::file_size(log) > 0)
        << "the log holds changes";
    test::TempDir elsewhere;
    std::filesystem::copy_file(library, elsewhere / "Library.sqlite");
    LibraryStore copy(elsewhere / "Library.sqlite");
    const std::vector<Crate> crates = copy.crates();
    ASSERT_EQ(crates.size(), 1u);
    EXPECT_EQ(crates[0].name, "Made before the quit");
}

}  // namespace
}  // namespace kova
