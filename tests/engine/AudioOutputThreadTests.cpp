// The output's render thread against devices that stop answering, on ALSA itself.
#include "engine/AlsaDeviceProvider.h"
#include "engine/AudioOutput.h"

#include "engine/AlsaTestConfig.h"
#include "files/LetGoThreads.h"
#include "support/FreezeGuard.h"
#include "support/Polling.h"
#include "support/ProcessThreads.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace kova {
namespace {

using test::waitUntil;

// Silence, counting the calls.
void countCall(void* context, std::int64_t frameCount, float* const* channels, std::int64_t channelCount) noexcept {
    for (std::int64_t c = 0; c < channelCount; ++c)
        for (std::int64_t i = 0; i < frameCount; ++i) channels[c][i] = 0.0f;
    static_cast<std::atomic<std::int64_t>*>(context)->fetch_add(1);
}

// A device that stops taking sound inside its write (ALSA's file plug-in writing to a pipe whose
// reader stopped reading): stop() returns instead of waiting for that write for good, and the
// target is never called again. Once the pipe is read, the thread ends on its own and closes the
// device. (Before, stop() joined the thread, and the engine's lock, the Apply and the quit that
// stop the output waited with it.)
TEST(AudioOutputThreads, StopLetsGoOfAWriteThatNeverReturns) {
    test::AlsaTestConfig& config = test::AlsaTestConfig::install();
    const test::TempDir dir;
    const std::filesystem::path pipe = dir.path() / "output.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open for reading and writing: the device's open finds a reader, which reads nothing.
    const int reader = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    config.append("pcm.kovapipe { type file slave.pcm { type null } file \"" + pipe.string() +
                  "\" format \"raw\" hint { show on description \"Pipe\" } }");

    std::atomic<std::int64_t> calls{0};
    AudioOutput output;
    output.start(RenderTarget{48000, &countCall, &calls}, AudioDevices::idForUID("kovapipe"), 256);
    ASSERT_TRUE(output.isRunning());
    // A full pipe: the stream's next write waits for a reader.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_TRUE(waitUntil([&] {
        int queued = 0;
        return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
    }));
    {
        test::FreezeGuard guard("stop() waited for a device write that never returns");
        output.stop();
    }
    EXPECT_FALSE(output.isRunning());
    EXPECT_FALSE(LetGoThreads::waitForNone(std::chrono::milliseconds(0))) << "the thread let go is not counted";
    const std::int64_t callsAtStop = calls.load();

    // Read at last: the write returns, and the thread, counted among those let go, ends.
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    EXPECT_TRUE(waitUntil([&] {
        while (::read(reader, buffer.data(), buffer.size()) > 0) {
        }
        return LetGoThreads::waitForNone(std::chrono::milliseconds(0)) &&
               !test::runsThreadNamed(::getpid(), AlsaDeviceProvider::renderThreadName);
    })) << "the render thread never ended";
    EXPECT_EQ(calls.load(), callsAtStop) << "a render call after stop()";
    ::close(reader);
}

}  // namespace
}  // namespace kova
