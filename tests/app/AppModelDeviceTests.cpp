// Audio-device changes against ALSA itself, on a test-local configuration of null devices that
// the tests rewrite to plug and unplug devices (this machine has no sound card).
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "AppModelTestSupport.h"
#include "engine/DJEngine.h"
#include "midi/WorkQueue.h"
#include "support/QuitWatchdog.h"

namespace kova {
namespace {

class AlsaDevices {
public:
    // ALSA reads the configuration path once, at its first call: set before main() runs.
    AlsaDevices() {
        path_ = std::filesystem::temp_directory_path() / ("kova-app-alsa-" + std::to_string(::getpid()) + ".conf");
        write({"kovaA", "kovaB"});
        ::setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    ~AlsaDevices() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // The default PCM plus the named null devices. With a pipe, the default PCM writes what it
    // plays there (ALSA's file plug-in), and opening it waits until the pipe has a reader.
    void write(const std::vector<std::string>& devices, const std::string& defaultDescription = "Default output",
               const std::optional<std::filesystem::path>& pipe = std::nullopt) {
        const bool existed = std::filesystem::exists(path_);
        const auto before = existed ? std::filesystem::last_write_time(path_) : std::filesystem::file_time_type{};
        {
            std::ofstream out(path_, std::ios::trunc);
            out << "pcm.default { ";
            if (pipe) out << "type file slave.pcm { type null } file \"" << pipe->string() << "\" format \"raw\" ";
            else out << "type null ";
            out << "hint { show on description \"" << defaultDescription << "\" } }\n";
            for (const auto& name : devices)
                out << "pcm." << name << " { type null hint { show on description \"Test " << name << "\" } }\n";
        }
        // ALSA notices a changed file by its modification time in whole seconds.
        if (existed) std::filesystem::last_write_time(path_, before + std::chrono::seconds(2));
    }

private:
    std::filesystem::path path_;
};

AlsaDevices& alsa() {
    static AlsaDevices devices;
    return devices;
}
[[maybe_unused]] const bool alsaReady = (alsa(), true);

// Reads a named pipe from start() on: a reader lets an open of the pipe for writing return, and
// draining it keeps a stream that writes there from waiting on a full pipe.
class PipeReader {
public:
    explicit PipeReader(std::filesystem::path path) : path_(std::move(path)) {
        // A stream still writing when the reader goes gets an error, not the signal that ends the process.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~PipeReader() { stop(); }
    // From any thread.
    void start() {
        std::lock_guard guard(lock_);
        if (thread_.joinable()) return;
        thread_ = std::jthread([path = path_](std::stop_token stop) {
            // Opened for reading and writing, it never waits for a writer, and reads wait for data
            // instead of ending when the writer closes.
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return;
            std::vector<char> buffer(65536);
            while (!stop.stop_requested()) {
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0) (void)!::read(fd, buffer.data(), buffer.size());
            }
            ::close(fd);
        });
    }
    void stop() {
        std::lock_guard guard(lock_);
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
    }

private:
    std::filesystem::path path_;
    std::mutex lock_;
    std::jthread thread_;
};

// True while a thread of this process waits in an open for writing (a pipe's, until it has a
// reader), as Linux tells in /proc/self/task/*/syscall: the call's number, then its arguments.
bool aThreadWaitsToOpenForWriting() {
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/self/task", error);
    for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
        std::ifstream in(task->path() / "syscall");
        long number = -1;
        std::string directory, path, flags;
        if (!(in >> number >> directory >> path >> flags) || number != SYS_openat) continue;
        if ((std::stoul(flags, nullptr, 16) & O_ACCMODE) == O_WRONLY) return true;
    }
    return false;
}

struct DeviceTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    void SetUp() override {
        alsa().write({"kovaA", "kovaB"});
        model = std::make_unique<AppModel>(test::testOptions(dir.path(), false), test::testServices());
    }
    void TearDown() override { model->shutdown(); }
    void startOn(const std::optional<std::string>& uid) {
        model->settings().setDeviceUID(uid);
        model->applyAudioSettings();
        // The device opens off the interface thread.
        ASSERT_TRUE(test::waitUntil([&] { return !model->audioStarting(); }));
        ASSERT_TRUE(model->audioRunning()) << model->audioError().value_or("");
        ASSERT_TRUE(model->audioDevice());
    }
    // As the watcher tells of a change: the list read afresh on the devices' thread, then the
    // change, whose restart of the output (if any) also runs there.
    void devicesChange() {
        QSignalSpy read(model.get(), &AppModel::outputDevicesRead);
        model->readOutputDevices();
        ASSERT_TRUE(read.wait(test::hangLimitMs()));
        model->devicesChanged();
        ASSERT_TRUE(test::waitUntil([&] { return !model->audioStarting(); }));
    }
};

TEST_F(DeviceTest, unpluggingTheDeviceInUseRestartsTheOutputAndSaysWhere) {
    startOn(std::string("kovaA"));
    EXPECT_EQ(model->audioDevice()->uid, "kovaA");
    EXPECT_TRUE(model->outputLatencyMillis());
    alsa().write({"kovaB"});
    devicesChange();
    ASSERT_TRUE(model->audioRunning());
    ASSERT_TRUE(model->audioDevice());
    EXPECT_NE(model->audioDevice()->uid, "kovaA");
    EXPECT_EQ(model->notice(), "Audio output: " + model->audioDevice()->name);
}

TEST_F(DeviceTest, theLastDeviceStaysWhenTheStoppedEngineReportsNone) {
    startOn(std::string("kovaA"));
    QSignalSpy device(model.get(), &AppModel::audioDeviceChanged);
    model->session().engine().stop();
    model->refreshSlow();
    EXPECT_FALSE(model->audioRunning());
    ASSERT_TRUE(model->audioDevice());
    EXPECT_EQ(model->audioDevice()->uid, "kovaA");
    EXPECT_EQ(device.count(), 0);
}

TEST_F(DeviceTest, aNewDeviceThatLeavesTheDefaultChangesNothing) {
    startOn(std::nullopt);
    const AudioDeviceInfo before = *model->audioDevice();
    EXPECT_TRUE(before.isDefault);
    alsa().write({"kovaA", "kovaB", "kovaC"});
    devicesChange();
    EXPECT_FALSE(model->notice());
    EXPECT_TRUE(model->audioRunning());
    EXPECT_EQ(model->audioDevice()->uid, before.uid);
}

TEST_F(DeviceTest, aChosenDeviceIgnoresChangesOfTheDefault) {
    startOn(std::string("kovaB"));
    alsa().write({"kovaA", "kovaB"}, "Another default");
    devicesChange();
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(model->audioDevice()->uid, "kovaB");
}

// ALSA's default device writing to a pipe nobody reads: its open never returns. Apply on it returns
// at once and says the output is starting; a newer Apply on another device runs beside the open
// that waits; quit ends while it waits; and once the pipe is read, that open closes what it opened
// and changes nothing. (Before, Apply waited on the interface thread for good.)
TEST_F(DeviceTest, applyOnADeviceWritingToAPipeNobodyReadsLeavesTheModelAnswering) {
    const std::filesystem::path pipe = dir.path() / "output.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    alsa().write({"kovaA", "kovaB"}, "Default output", pipe);
    PipeReader reader(pipe);
    test::QuitWatchdog watchdog([&reader] { reader.start(); });

    model->settings().setDeviceUID(std::nullopt);
    ASSERT_FALSE(aThreadWaitsToOpenForWriting());
    model->applyAudioSettings();
    EXPECT_TRUE(model->audioStarting());
    ASSERT_TRUE(test::waitUntil([] { return aThreadWaitsToOpenForWriting(); }));
    startOn(std::string("kovaB"));
    EXPECT_EQ(model->audioDevice()->uid, "kovaB");
    EXPECT_FALSE(model->audioError());

    model->shutdown();
    EXPECT_FALSE(watchdog.end()) << "Apply or the quit waited for the device";
    EXPECT_FALSE(model->session().engine().isRunning());

    reader.start();
    EXPECT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
    EXPECT_FALSE(model->session().engine().isRunning());
}

TEST_F(DeviceTest, withoutAnyDeviceAudioFailsIntoTheError) {
    std::filesystem::path config(std::getenv("ALSA_CONFIG_PATH"));
    {
        const auto before = std::filesystem::last_write_time(config);
        std::ofstream(config, std::ios::trunc) << "# nothing\n";
        std::filesystem::last_write_time(config, before + std::chrono::seconds(2));
    }
    model->startAudio();
    EXPECT_FALSE(model->audioRunning());
    EXPECT_TRUE(model->audioError());
    EXPECT_FALSE(model->audioDevice());
}

}  // namespace
}  // namespace kova
