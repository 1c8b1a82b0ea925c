#include "engine/AudioDevices.h"

#include "engine/AlsaTestConfig.h"
#include "support/HangLimit.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova {
namespace {

const AudioDeviceInfo* find(const std::vector<AudioDeviceInfo>& list, const std::string& uid) {
    auto it = std::find_if(list.begin(), list.end(), [&](const AudioDeviceInfo& d) { return d.uid == uid; });
    return it == list.end() ? nullptr : &*it;
}

class AudioDevicesTest : public ::testing::Test {
protected:
    void SetUp() override { test::AlsaTestConfig::install(); }
};

TEST_F(AudioDevicesTest, ListsWhatAlsaReportsWithoutAnyCard) {
    auto list = AudioDevices::outputs();
    const AudioDeviceInfo* null = find(list, "null");
    const AudioDeviceInfo* test = find(list, "kovatest");
    ASSERT_NE(null, nullptr);
    ASSERT_NE(test, nullptr);
    // The configuration has no card and no default PCM: neither is listed, nothing fails.
    EXPECT_EQ(find(list, "default"), nullptr);
    EXPECT_FALSE(AudioDevices::defaultOutputID().has_value());

    EXPECT_EQ(test->name, "Test output");
    EXPECT_EQ(test->id, AudioDevices::idForUID("kovatest"));
    EXPECT_NE(test->id, null->id);
    EXPECT_EQ(test->outputChannels, 2);
    EXPECT_EQ(test->sampleRates, (std::vector<double>{44100, 48000, 88200, 96000}));
    EXPECT_EQ(test->currentSampleRate, 48000);
    EXPECT_EQ(test->bufferFrames, 512);
    EXPECT_LE(test->bufferFrameRange.lower, test->bufferFrameRange.upper);
    EXPECT_EQ(test->transport, "Other");
    EXPECT_EQ(null->transport, "Virtual");
    EXPECT_FALSE(test->isDefault);

    auto byID = AudioDevices::info(test->id);
    ASSERT_TRUE(byID.has_value());
    EXPECT_EQ(*byID, *test);
    EXPECT_FALSE(AudioDevices::info(12345u).has_value());
    EXPECT_FALSE(AudioDevices::infoForUID("hw:CARD=Missing,DEV=0").has_value());
}

TEST_F(AudioDevicesTest, ChosenRateAndPeriodAreRememberedPerDevice) {
    std::uint32_t id = AudioDevices::idForUID("kovatest");
    EXPECT_TRUE(AudioDevices::setSampleRate(id, 44100));
    EXPECT_TRUE(AudioDevices::setBufferFrames(id, 128));
    auto info = AudioDevices::info(id);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->currentSampleRate, 44100);
    EXPECT_EQ(info->bufferFrames, 128);
    // Another device keeps its own values.
    EXPECT_EQ(AudioDevices::info(AudioDevices::idForUID("null"))->currentSampleRate, 48000);

    EXPECT_FALSE(AudioDevices::setSampleRate(12345u, 48000));
    EXPECT_FALSE(AudioDevices::setBufferFrames(12345u, 256));
    EXPECT_FALSE(AudioDevices::setBufferFrames(id, 0));
}

TEST_F(AudioDevicesTest, IDsAreStableAndNeverZero) {
    EXPECT_EQ(AudioDevices::idForUID("hw:CARD=PCH,DEV=0"), AudioDevices::idForUID("hw:CARD=PCH,DEV=0"));
    EXPECT_NE(AudioDevices::idForUID("hw:CARD=PCH,DEV=0"), AudioDevices::idForUID("hw:CARD=PCH,DEV=1"));
    EXPECT_NE(AudioDevices::idForUID(""), 0u);
}

// Waits (up to the hang limit) until `count` reaches `at_least`.
bool waitForCount(const std::atomic<int>& count, int atLeast) {
    const auto limit = std::chrono::steady_clock::now() + test::hangLimit();
    while (count.load() < atLeast && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count.load() >= atLeast;
}

TEST_F(AudioDevicesTest, WatcherReportsListAndDefaultChangesOnItsOwnThread) {
    auto& config = test::AlsaTestConfig::install();
    std::atomic<int> calls{0};
    std::atomic<int> lists{0};
    std::atomic<int> reads{0};
    std::atomic<bool> onCallerThread{false};
    const auto caller = std::this_thread::get_id();
    AudioDeviceWatcher watcher(
        [&] {
            if (std::this_thread::get_id() == caller) onCallerThread = true;
            ++calls;
        },
        std::chrono::milliseconds(10),
        [&] {
            ++reads;
            return AudioDevices::outputs();
        },
        [&](const std::vector<AudioDeviceInfo>&) { ++lists; });
    // Changes count from the first list the watcher read.
    ASSERT_TRUE(waitForCount(lists, 1));

    auto waitFor = [&](int count) {
        waitForCount(calls, count);
        // Once a second read begins, the watcher has read the list again after the calls so far
        // and said what changed: a spurious extra call would have come by then.
        waitForCount(reads, reads.load() + 2);
        return calls.load();
    };

    EXPECT_EQ(waitFor(0), 0) << "no change, no call";
    config.append("pcm.added { type null hint { show on description \"Added\" } }");
    EXPECT_EQ(waitFor(1), 1) << "a new device changes the list only";
    ASSERT_NE(find(AudioDevices::outputs(), "added"), nullptr);

    config.append("pcm.default { type null }");
    EXPECT_EQ(waitFor(3), 3) << "a new default device changes the list and the default";
    EXPECT_EQ(AudioDevices::defaultOutputID(), AudioDevices::idForUID("default"));
    auto list = AudioDevices::outputs();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().uid, "default");
    EXPECT_TRUE(list.front().isDefault);

    watcher.shutdown();
    EXPECT_FALSE(onCallerThread.load());
}

// Every read, the first one too, runs on the watcher's thread; each list that differs from the
// one before is handed over before the handler hears of the change it brought.
TEST_F(AudioDevicesTest, WatcherReadsEveryListOnItsOwnThreadAndHandsOverEachNewOne) {
    std::atomic<int> step{0};
    std::atomic<bool> readOnCaller{false};
    const auto caller = std::this_thread::get_id();
    auto lister = [&]() {
        if (std::this_thread::get_id() == caller) readOnCaller = true;
        AudioDeviceInfo a;
        a.uid = "a";
        a.isDefault = true;
        AudioDeviceInfo b;
        b.uid = "b";
        switch (step.load()) {
        case 0: return std::vector<AudioDeviceInfo>{a, b};
        case 1: return std::vector<AudioDeviceInfo>{b};  // the default device unplugged
        default: return std::vector<AudioDeviceInfo>{};
        }
    };
    std::mutex lock;
    std::vector<std::vector<std::string>> handed;  // the uids of each list handed over
    std::vector<int> callsWhenHanded;
    std::atomic<int> lists{0};
    std::atomic<int> calls{0};
    std::atomic<int> reads{0};
    AudioDeviceWatcher watcher([&] { ++calls; }, std::chrono::milliseconds(5),
                               [&] {
                                   ++reads;
                                   return lister();
                               },
                               [&](const std::vector<AudioDeviceInfo>& list) {
                                   std::vector<std::string> uids;
                                   for (const AudioDeviceInfo& device : list) uids.push_back(device.uid);
                                   std::lock_guard guard(lock);
                                   handed.push_back(std::move(uids));
                                   callsWhenHanded.push_back(calls.load());
                                   ++lists;
                               });
    ASSERT_TRUE(waitForCount(lists, 1));
    step = 1;
    ASSERT_TRUE(waitForCount(calls, 2));
    // A second read beginning after the calls: the one before it has been compared and told.
    ASSERT_TRUE(waitForCount(reads, reads.load() + 2));
    EXPECT_EQ(calls.load(), 2) << "the list and the default changed, once each";
    watcher.shutdown();
    watcher.shutdown();  // harmless twice
    EXPECT_FALSE(readOnCaller.load());
    std::lock_guard guard(lock);
    EXPECT_EQ(handed, (std::vector<std::vector<std::string>>{{"a", "b"}, {"b"}})) << "unchanged lists are not handed over";
    EXPECT_EQ(callsWhenHanded, (std::vector<int>{0, 0}));
}

// A list that never comes back (ALSA waiting on a sound server): shutting the watcher down does
// not wait for it, and once it returns nobody is told of it.
TEST_F(AudioDevicesTest, WatcherShutDownDuringAReadReturnsAtOnceAndTellsNothingAfter) {
    auto entered = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    auto returned = std::make_shared<std::promise<void>>();
    auto told = std::make_shared<std::atomic<int>>(0);
    const std::set<long long> threadsBefore = test::threadsOfThisProcess();
    {
        AudioDeviceWatcher watcher(
            [told] { ++*told; }, std::chrono::milliseconds(5),
            [entered, gate = release->get_future().share(), returned] {
                entered->set_value();
                gate.wait();
                returned->set_value();
                return std::vector<AudioDeviceInfo>{};
            },
            [told](const std::vector<AudioDeviceInfo>&) { ++*told; });
        ASSERT_EQ(entered->get_future().wait_for(test::hangLimit()), std::future_status::ready);
        watcher.shutdown();  // a join would wait here for ever
    }
    release->set_value();
    ASSERT_EQ(returned->get_future().wait_for(test::hangLimit()), std::future_status::ready);
    // Whatever it would tell, it tells before its thread ends.
    EXPECT_TRUE(test::noThreadLeftBeyond(threadsBefore));
    EXPECT_EQ(told->load(), 0);
}

// While the output opens a device, a listing does not probe it (its probe would find it busy, or
// make it busy for the open) but reports the facts it last found, and lists the others as ever.
TEST_F(AudioDevicesTest, AListingWhileTheOutputOpensADeviceGivesItsLastFactsWithoutWaiting) {
    auto& config = test::AlsaTestConfig::install();
    config.append("pcm.second { type null hint { show on description \"Second\" } }");
    const std::vector<AudioDeviceInfo> before = AudioDevices::outputs();
    const AudioDeviceInfo* null = find(before, "null");
    ASSERT_NE(null, nullptr);
    std::vector<AudioDeviceInfo> during;
    {
        const AudioDevices::DeviceOpening opening("null");
        std::future<std::vector<AudioDeviceInfo>> listed = std::async(std::launch::async, [] { return AudioDevices::outputs(); });
        ASSERT_EQ(listed.wait_for(test::hangLimit()), std::future_status::ready) << "the listing waited for the open";
        during = listed.get();
    }
    ASSERT_NE(find(during, "null"), nullptr);
    EXPECT_EQ(*find(during, "null"), *null);
    EXPECT_NE(find(during, "second"), nullptr);
}

}  // namespace
}  // namespace kova
