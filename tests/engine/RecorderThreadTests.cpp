/*
 * Makes calls overlap on purpose: a recorder is polled through several takes, an output is
 * restarted while another thread reads its state, and a device watcher is destroyed while its
 * handler is busy. The helper threads use the test's locals by reference, so they loop on an
 * atomic flag and are joined before those locals go away. The checks cover finished files,
 * counters that move or stand still, and threads left behind.
 */
#include "engine/AudioOutput.h"
#include "engine/CAFWriter.h"
#include "engine/Recorder.h"

#include "engine/AlsaTestConfig.h"
#include "engine/RecordingTestEngines.h"
#include "support/Polling.h"
#include "support/ProcessThreads.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

// Threaded paths of the output side, also run under ThreadSanitizer: the output's render
// thread against start/stop, the recorder's drain thread against status readers and takes
// starting and stopping, and the device watcher's thread against shutdown.
namespace kova {
namespace {

TEST(RecorderThreads, TakesStartAndStopWhileStatusIsPolled) {
    test::TempDir dir;
    test::SignalEngine engine;
    Recorder recorder(engine, [](const std::filesystem::path&) { return test::kPlenty; });
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    // Polls without a pause, so that status reads fall into starting, draining and stopping alike.
    std::thread poller([&] {
        while (!done) {
            auto s = recorder.currentStatus();
            EXPECT_GE(s.bytesWritten, 0);
            ++polls;
        }
    });
    for (int take = 0; take < 5; ++take) {
        recorder.start(dir.path(), "Take " + std::to_string(take));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto url = recorder.stop();
        ASSERT_TRUE(url.has_value());
        auto info = inspectCAF(*url);
        ASSERT_TRUE(info.has_value());
        EXPECT_TRUE(info->finished);
        // The engine sets its count back to 0 for each take, and the count stands still once
        // stop() has returned, so it describes this take alone.
        EXPECT_EQ(info->frames, engine.recorded.load()) << take;
    }
    done = true;
    poller.join();
    EXPECT_GT(polls.load(), 0);
}

TEST(RecorderThreads, OutputRestartsWhileItsStateIsRead) {
    test::AlsaTestConfig::install();
    struct Target {
        std::atomic<std::int64_t> calls{0};
        // A static function with a context pointer, as RenderTarget expects; the target must
        // therefore outlive the output's render thread.
        static void render(void* context, std::int64_t frames, float* const* ch, std::int64_t count) noexcept {
            for (std::int64_t c = 0; c < count; ++c)
                for (std::int64_t i = 0; i < frames; ++i) ch[c][i] = 0.0f;
            static_cast<Target*>(context)->calls.fetch_add(1);
        }
    } target;
    AudioOutput output;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)output.isRunning();
            (void)target.calls.load();
        }
    });
    // Taken after the reader has started, so the reader is not mistaken for a thread left over by
    // the output.
    const std::set<long long> threadsBefore = test::threadsOfThisProcess();
    for (int i = 0; i < 3; ++i) {
        // No stop() comes between the rounds: the second and third start() meet an output that is
        // already running.
        output.start(RenderTarget{48000, &Target::render, &target}, AudioDevices::idForUID("null"), 128);
        // Counting from after the restart, four more calls show that rendering goes on.
        const auto calls = target.calls.load();
        EXPECT_TRUE(test::waitUntil([&] { return target.calls.load() >= calls + 4; }));
    }
    output.stop();
    // Its render thread has been joined: nothing is left to call the target.
    const auto calls = target.calls.load();
    EXPECT_TRUE(test::noThreadLeftBeyond(threadsBefore)) << "the render thread outlived stop()";
    EXPECT_EQ(target.calls.load(), calls);
    done = true;
    reader.join();
}

TEST(RecorderThreads, WatcherShutsDownWhileItsHandlerRuns) {
    // Both counters are declared outside the watcher's scope, because its callbacks may still use
    // them while it is being destroyed.
    std::atomic<int> calls{0};
    std::atomic<int> round{0};
    {
        AudioDeviceWatcher watcher(
            [&] {
                ++calls;
                // Five times the polling interval of 1 ms, so the watcher's destruction is likely
                // to meet a running handler.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            },
            std::chrono::milliseconds(1), [&] {
                AudioDeviceInfo d;
                // A new uid at each poll makes the device list differ every time, which keeps the
                // handler being called.
                d.uid = "device" + std::to_string(round++);
                return std::vector<AudioDeviceInfo>{d};
            });
        EXPECT_TRUE(test::waitUntil([&] { return calls.load() >= 3; }));
    }
}

}  // namespace
}  // namespace kova
