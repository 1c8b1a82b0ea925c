// Audio-device changes against ALSA itself, on a test-local configuration of null devices that
// the tests rewrite to plug and unplug devices (this machine has no sound card).
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <fstream>

#include "AppModelTestSupport.h"
#include "engine/DJEngine.h"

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
    // The default PCM plus the named null devices.
    void write(const std::vector<std::string>& devices, const std::string& defaultDescription = "Default output") {
        const bool existed = std::filesystem::exists(path_);
        const auto before = existed ? std::filesystem::last_write_time(path_) : std::filesystem::file_time_type{};
        {
            std::ofstream out(path_, std::ios::trunc);
            out << "pcm.default { type null hint { show on description \"" << defaultDescription << "\" } }\n";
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
