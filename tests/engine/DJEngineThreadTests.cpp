#include "engine/DJEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/AlsaTestConfig.h"
#include "engine/EngineTestAudio.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

// Control operations from several threads while another thread renders offline and runs the
// service step: every producer goes through the engine lock, so the render core's queue keeps a
// single producer at a time, and every lent object is handed back and freed.
TEST(DJEngineThreads, controlOperationsFromManyThreadsWhileRendering) {
    DJEngine engine(EngineConfiguration{48000, 256, std::nullopt});
    std::atomic<bool> done{false};
    std::atomic<int> events{0};
    engine.setOnEvent([&](const EngineEvent&) { events.fetch_add(1); });

    std::thread renderer([&] {
        while (!done.load()) engine.renderOffline(512, 2);
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const int deck = (t + i) % 4;
                auto buffer = std::shared_ptr<TrackBuffer>(
                    test::makeTrack(4800, 48000, test::sine(220, 220, 48000)).release());
                LoadedTrack info;
                info.sampleRate = 48000;
                info.duration = 0.1;
                info.grid = BeatGrid{120, 0, 0};
                engine.pause(deck);
                engine.load(deck, buffer, info);
                engine.play(deck);
                engine.seek(deck, 0.01 * i);
                engine.jump(deck, 1);
                const int slot = engine.insertEffect(i % 2 ? EffectKind::delay : EffectKind::echo, t == 2 ? std::nullopt : std::optional<int>(t));
                engine.setEffectMix(t == 2 ? std::nullopt : std::optional<int>(t), slot, 0.5f);
                engine.set(ParamAddress::deckParam(deck, "sync"), Value::boolean(i % 3 == 0));
                (void)engine.deckStatus(deck);
                (void)engine.rackStatus(std::nullopt);
                (void)engine.clock();
                if (i % 7 == 0) engine.bypassAllEffects();
                if (i % 5 == 0) engine.removeEffect(t == 2 ? std::nullopt : std::optional<int>(t), 0);
            }
        });
    }
    for (auto& c : callers) c.join();
    for (int d = 0; d < 4; ++d) {
        engine.pause(d);
        engine.unload(d);
    }
    for (int r = 0; r < 3; ++r) engine.applyChain(EffectChain{"", {}}, r == 2 ? std::nullopt : std::optional<int>(r));
    engine.renderOffline(2048, 2);  // a second offline renderer waits for its turn
    done.store(true);
    renderer.join();
    engine.renderOffline(512, 2);  // lets the render side hand everything back
    EXPECT_EQ(engine.retainedCount(), 0u);
    EXPECT_EQ(engine.droppedControlEvents(), 0);
    EXPECT_GT(events.load(), 0);
}

// Start, reconfigure and stop on ALSA's null device: the device thread renders the core while
// the caller's thread changes the model; a rebuild only ever happens with the renderer joined.
TEST(DJEngineThreads, startReconfigureAndStopOnTheNullDevice) {
    test::AlsaTestConfig::install();
    DJEngine engine(EngineConfiguration{44100, 256, std::string("no-such-device")});
    auto buffer = std::shared_ptr<TrackBuffer>(test::makeTrack(48000, 48000, test::sine(220, 220, 48000)).release());
    LoadedTrack info;
    info.sampleRate = 48000;
    info.duration = 1;
    ASSERT_TRUE(engine.load(0, buffer, info));
    engine.insertEffect(EffectKind::delay, std::nullopt);
    try {
        engine.start();
    } catch (const AudioOutputError& e) {
        GTEST_SKIP() << "no ALSA null device here: " << e.what();
    }
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(engine.isOffline());
    ASSERT_TRUE(engine.currentDevice().has_value());
    EXPECT_EQ(engine.configuration().sampleRate, engine.core()->sampleRate());
    EXPECT_EQ(engine.renderOffline(256, 2)[0].size(), 256u);  // refused while the device renders: silence
    engine.play(0);
    const auto deadline = std::chrono::steady_clock::now() + test::hangLimit();
    while (engine.renderState().renderCalls < 5 && std::chrono::steady_clock::now() < deadline) {
        engine.service();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    EXPECT_GE(engine.renderState().renderCalls, 5u);
    EngineConfiguration other = engine.configuration();
    other.sampleRate = other.sampleRate == 48000 ? 44100 : 48000;
    engine.reconfigure(other);
    EXPECT_TRUE(engine.isRunning());
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(engine.isOffline());
    EXPECT_FALSE(engine.deckStatus(0).playing);
    EXPECT_EQ(engine.rackStatus(std::nullopt).size(), 1u);
}

// A device layer whose one device opens only when the test lets it, as a start waits on a sound
// server; it counts the streams it has open.
class HeldOpenProvider final : public AudioDeviceProvider {
public:
    std::atomic<int> openStreams{0};

    std::vector<AudioDeviceInfo> outputs() override { return {*info(1)}; }
    std::optional<std::uint32_t> defaultOutputID() override { return 1; }
    std::optional<AudioDeviceInfo> info(std::uint32_t id) override {
        if (id != 1) return std::nullopt;
        AudioDeviceInfo d;
        d.id = 1;
        d.uid = "card";
        d.outputChannels = 2;
        d.sampleRates = {48000};
        d.currentSampleRate = 48000;
        d.isDefault = true;
        return d;
    }
    bool setSampleRate(std::uint32_t, double) override { return true; }
    void setBufferFrames(std::uint32_t, int) override {}
    OpenedStream open(const AudioDeviceInfo&, const StreamFormat&) override {
        {
            std::unique_lock guard(lock_);
            opening_ = true;
            changed_.notify_all();
            changed_.wait_for(guard, test::hangLimit(), [this] { return released_; });
            opening_ = false;
        }
        OpenedStream opened;
        opened.stream = std::make_unique<Stream>(openStreams);
        return opened;
    }

    // True once an open waits for the test.
    bool awaitOpening() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, test::hangLimit(), [this] { return opening_; });
    }
    void hold() {
        std::lock_guard guard(lock_);
        released_ = false;
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    class Stream final : public OutputStream {
    public:
        explicit Stream(std::atomic<int>& open) : open_(open) { ++open_; }
        ~Stream() override { --open_; }
        int start(const RenderTarget&) override { return 0; }
        void stop() override {}
        std::uint32_t xruns() const override { return 0; }
        bool deviceLost() const override { return false; }

    private:
        std::atomic<int>& open_;
    };

    std::mutex lock_;
    std::condition_variable changed_;
    bool opening_ = false;
    bool released_ = false;
};

// The start the application makes off its interface thread: while the device opens, every other
// caller of the engine (the interface's mirror) is answered; a stop that comes meanwhile stands,
// and the device opened for the start closes again.
TEST(DJEngineThreads, aStartOpensItsDeviceWithoutHoldingTheEngine) {
    auto owned = std::make_unique<HeldOpenProvider>();
    HeldOpenProvider& provider = *owned;
    DJEngine engine(EngineConfiguration{48000, 256, std::nullopt}, std::move(owned));

    std::optional<bool> started;
    std::thread starter([&] { started = engine.openAndStart(); });
    ASSERT_TRUE(provider.awaitOpening());
    std::atomic<bool> answered{false};
    std::thread reader([&] {
        (void)engine.deckStatus(0);
        (void)engine.clock();
        (void)engine.currentDevice();
        answered = true;
    });
    const auto until = std::chrono::steady_clock::now() + test::hangLimit();
    while (!answered.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(answered.load()) << "the engine was held while its device opened";
    EXPECT_FALSE(engine.isRunning());
    provider.release();
    starter.join();
    reader.join();
    EXPECT_EQ(started, std::optional<bool>(true));
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(engine.isOffline());
    ASSERT_TRUE(engine.currentDevice());
    EXPECT_EQ(engine.currentDevice()->uid, "card");
    EXPECT_EQ(provider.openStreams.load(), 1);

    // A restart frees the device first; a stop while it opens again stands.
    provider.hold();
    std::thread restarter([&] { started = engine.openAndStart(); });
    ASSERT_TRUE(provider.awaitOpening());
    EXPECT_EQ(provider.openStreams.load(), 0);
    engine.stop();
    provider.release();
    restarter.join();
    EXPECT_EQ(started, std::optional<bool>(false));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(provider.openStreams.load(), 0);
}

}  // namespace
}  // namespace kova
