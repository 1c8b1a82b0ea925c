#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova::test {

// Answers the import chooser with a fixed list and the save chooser with a fixed path (none =
// cancelled), recording what each was asked.
class StubFilePanels final : public FilePanels {
public:
    std::vector<std::filesystem::path> answer;
    std::vector<std::string> messages;
    std::optional<std::filesystem::path> saveAnswer;
    std::vector<SaveRequest> saveRequests;
    std::vector<std::filesystem::path> chooseFilesAndFolders(const std::string& message) override {
        messages.push_back(message);
        return answer;
    }
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswer;
    }
};

// Options of a model on a temporary data folder, silent unless asked otherwise.
inline LaunchOptions testOptions(const std::filesystem::path& dataDirectory, bool silent = true) {
    LaunchOptions options;
    options.dataDirectory = dataDirectory;
    options.silent = silent;
    return options;
}

// No device watcher thread: tests call devicesChanged() themselves.
inline AppModel::Services testServices(std::shared_ptr<FilePanels> panels = nullptr) {
    AppModel::Services services;
    services.observeDevices = nullptr;
    services.libraryInBackground = false;
    services.filePanels = panels ? std::move(panels) : std::make_shared<StubFilePanels>();
    return services;
}

// A stereo sine WAV of the given length, a real file every importer and decoder reads.
inline void writeTone(const std::filesystem::path& file, double seconds, double sampleRate = 44100) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = right[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * double(i) / sampleRate));
    }
    DJSession::writeWAV(left, right, sampleRate, file);
}

// Runs the event loop until `done` holds, or until the hang limit says it never will; true when it
// held.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = hangLimit()) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Waits until every timer of this thread started before the call, with an interval up to
// `longest`, has fired and what it posted has run: due timers fire in the order of their due
// times however late the event loop comes to them, so a precise timer started now and due after
// theirs (a coarse one may fire a twentieth of its interval late) fires after them. A positive
// sign that waits and pauses begun earlier are over, for checks that nothing more happened.
inline bool waitPastTimers(std::chrono::milliseconds longest) {
    QTimer after;
    after.setSingleShot(true);
    after.setTimerType(Qt::PreciseTimer);
    after.start(longest + longest / 10 + std::chrono::milliseconds(1));
    const bool fired = waitUntil([&] { return !after.isActive(); });
    QCoreApplication::sendPostedEvents();
    return fired;
}

// Applies the results of all the model's pool work that has finished while `held` of its three
// workers are held by the test: a marker task starts only on a free worker, and the markers wait
// for each other, so once one runs on every free worker whatever was submitted before them has
// finished and posted its result. False when the markers never all ran.
inline bool applyFinishedWork(AppModel& model, int held) {
    const int markers = 3 - held;
    auto arrived = std::make_shared<std::atomic<int>>(0);
    const auto deadline = std::chrono::steady_clock::now() + hangLimit();
    for (int i = 0; i < markers; ++i)
        model.runInBackground(
            nullptr,
            [arrived, markers, deadline] {
                arrived->fetch_add(1);
                while (arrived->load() < markers && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [] {});
    while (arrived->load() < markers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return arrived->load() >= markers;
}

// A notice length no run of a test reaches. A model given it shows each notice until the test
// ends its time with endNoticeTime: the order of a notice's end and the next notice is then the
// test's, never the machine's load.
inline constexpr std::chrono::hours heldNoticeDuration{1};

// Waits until `shown` is the model's notice and its time runs (a window starts it once it has
// drawn the notice), then ends that time as the notice's timer does when it runs out; false when
// that notice never came or its time never began. For a model whose notices last
// heldNoticeDuration.
inline bool endNoticeTime(AppModel& model, const std::string& shown) {
    QTimer* running = nullptr;
    const bool began = waitUntil([&] {
        running = nullptr;
        if (model.notice() != shown) return false;
        for (QTimer* timer : model.findChildren<QTimer*>())
            if (timer->isActive() && timer->isSingleShot() &&
                std::chrono::milliseconds(timer->interval()) == heldNoticeDuration)
                running = timer;
        return running != nullptr;
    });
    if (!began) return false;
    running->stop();
    return QMetaObject::invokeMethod(running, "timeout");
}

// Models on the standard data folder and settings (both in the test process's private XDG
// folders), cleared before each test, and models on a data folder of their own.
struct StandardFolderModelTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        std::filesystem::remove_all(AppModel::defaultDataRoot());
        std::filesystem::remove_all(SettingsStore::configFolder());
    }
    void TearDown() override {
        if (model) model->shutdown();
    }
    static void store(const std::string& key, SettingsStore::Value value) {
        SettingsStore(SettingsStore::standardFile()).set(key, std::move(value));
    }
    void make(LaunchOptions options) {
        model = std::make_unique<AppModel>(std::move(options), testServices());
    }
    static LaunchOptions standardOptions() {
        LaunchOptions options;
        options.silent = true;
        return options;
    }
};

}  // namespace kova::test
