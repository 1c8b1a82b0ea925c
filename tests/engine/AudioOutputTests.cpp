/*
 * Exercises AudioOutput first on ALSA's null PCM, where a real render thread calls the target, and
 * then on FakeProvider, whose streams render one block on the calling thread. Counter is the
 * render target in both cases and turns what the output asks for into numbers the tests can
 * compare. makeOutput sets up a FakeProvider, keeps hold of its shared Log and hands the provider
 * to the output; a test then starts the output and reads from the Log which rate, buffer size and
 * format were requested. The float-to-integer conversions are checked from a table, without a
 * device.
 */
#include "engine/AlsaDeviceProvider.h"
#include "engine/AudioOutput.h"

#include "engine/AlsaTestConfig.h"
#include "support/AllocationCounter.h"
#include "support/Polling.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace kova {
namespace {

// Counts what the output asks of its render target; checks every channel pointer is usable.
struct Counter {
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int64_t> channels{0};
    std::atomic<std::int64_t> maxFrames{0};
    // Starts false so that the first render call turns on allocation counting from inside the
    // thread that renders.
    std::atomic<bool> armed{false};
    // Set by the test before stopping: the next call disarms the thread, so that the thread's
    // own teardown (std::thread frees its state after the callable returns) is not counted.
    std::atomic<bool> disarm{false};
    // The render thread's answer to disarm. The test waits for it before stop(), since a stop that
    // came first could end the thread with counting still on.
    std::atomic<bool> disarmed{false};

    // RenderTarget takes a plain function pointer, so the Counter comes in through context. Every
    // sample of every channel is written, so a null pointer or a buffer shorter than frameCount is
    // likely to crash here instead of going unnoticed.
    static void render(void* context, std::int64_t frameCount, float* const* ch, std::int64_t channelCount) noexcept {
        auto* self = static_cast<Counter*>(context);
        // exchange returns the old value: false on the first call, which arms counting, and true
        // from then on. armed stays true after the disarm below, so counting is not switched on
        // again.
        if (!self->armed.exchange(true)) test::armAllocationCounting(true);
        if (self->disarm.load() && !self->disarmed.load()) {
            test::armAllocationCounting(false);
            self->disarmed.store(true);
        }
        for (std::int64_t c = 0; c < channelCount; ++c)
            for (std::int64_t i = 0; i < frameCount; ++i) ch[c][i] = 0.25f;
        self->calls.fetch_add(1);
        self->frames.fetch_add(frameCount);
        self->channels.store(channelCount);
        // Load and store are two separate steps, so the maximum is exact only while one thread
        // renders at a time.
        if (frameCount > self->maxFrames.load()) self->maxFrames.store(frameCount);
    }

    // The target holds a raw pointer to this Counter, which therefore has to outlive the last
    // render call.
    RenderTarget target(double rate = 48000) { return RenderTarget{rate, &Counter::render, this}; }
};

using test::waitUntil;

TEST(AudioOutputAlsa, StartsRendersAndStopsOnTheNullDevice) {
    test::AlsaTestConfig::install();
    // Baseline for the equality check near the end. The test itself allocates in between, for the
    // thread set and device list, so the check relies on counting being armed for the render
    // thread alone.
    const std::size_t allocationsBefore = test::allocationCount();
    AudioOutput output;
    EXPECT_FALSE(output.isRunning());
    EXPECT_EQ(output.channelCount(), 2);
    EXPECT_FALSE(output.device().has_value());

    Counter counter;
    // Taken before start(), so the render thread is not in it and shows up as an extra if it
    // survives stop().
    const std::set<long long> threadsBefore = test::threadsOfThisProcess();
    // Read before start() and compared after stop(), so elapsed covers the whole time in which
    // frames could be asked for. The limit further down adds half a second of slack, which is
    // 24000 frames at 48000 Hz.
    const auto started = std::chrono::steady_clock::now();
    output.start(counter.target(), AudioDevices::idForUID("null"), 256);
    EXPECT_TRUE(output.isRunning());
    ASSERT_TRUE(output.device().has_value());
    EXPECT_EQ(output.device()->uid, "null");
    EXPECT_EQ(output.device()->bufferFrames, 256);
    EXPECT_EQ(output.channelCount(), 2);
    // While open, the device stays in the list with the facts of the open stream.
    auto listed = AudioDevices::info(AudioDevices::idForUID("null"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->bufferFrames, 256);

    // 9600 frames are 0.2 s at 48000 Hz, reached after 38 blocks of 256, so the allocation check
    // covers many render calls and not just the first.
    ASSERT_TRUE(waitUntil([&] { return counter.frames.load() >= 9600; }));
    counter.disarm.store(true);
    ASSERT_TRUE(waitUntil([&] { return counter.disarmed.load(); }));
    output.stop();
    // Every frame counted was asked for before this, however long the test was held up between.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(output.isRunning());
    // Its render thread has been joined: nothing is left to call the target.
    const auto callsAtStop = counter.calls.load();
    EXPECT_TRUE(test::noThreadLeftBeyond(threadsBefore)) << "the render thread outlived stop()";
    EXPECT_EQ(counter.calls.load(), callsAtStop) << "no render call after stop()";

    EXPECT_EQ(counter.channels.load(), 2);
    EXPECT_EQ(counter.maxFrames.load(), 256);
    // The null device swallows everything at once; the output paces it like a sound card.
    EXPECT_LT(counter.frames.load(), (elapsed + 0.5) * 48000);
    EXPECT_EQ(test::allocationCount(), allocationsBefore) << "the render thread allocated";
    // The device stays known after stop; stop twice is harmless.
    ASSERT_TRUE(output.device().has_value());
    output.stop();
    EXPECT_FALSE(output.isRunning());
    auto listed2 = output.outputs();
    EXPECT_TRUE(std::any_of(listed2.begin(), listed2.end(), [](const AudioDeviceInfo& d) { return d.uid == "null"; }));
}

// nullopt asks for the default device, while 12345 names a device outright. Both must end in an
// AudioOutputError and leave the output stopped.
TEST(AudioOutputAlsa, UnknownOrMissingDefaultDeviceIsNoDevice) {
    test::AlsaTestConfig::install();
    AudioOutput output;
    Counter counter;
    // The test configuration has no default PCM.
    try {
        output.start(counter.target(), std::nullopt, 256);
        // FAIL() records the failure and returns from the test; it does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "expected noDevice";
    } catch (const AudioOutputError& e) {
        EXPECT_EQ(e, AudioOutputError::noDevice());
        EXPECT_STREQ(e.what(), "No audio output device is available.");
    }
    EXPECT_THROW(output.start(counter.target(), 12345u, 256), AudioOutputError);
    EXPECT_FALSE(output.isRunning());
}

// The scales are 2^15, 2^23 and 2^31, so 0.5 gives 16384, 4194304 and 1073741824. -1.0 lands
// exactly on the lowest integer, but 1.0 would be one past the highest (32768 for 16 bits) and has
// to be held at 32767.
TEST(AudioOutputConversion, IntegerFormatsSaturate) {
    // NaN compares false with both limits, so a clamp made of comparisons can let it through to
    // the integer cast, where the result is undefined. The table expects silence.
    const float nan = std::nanf("");
    // The 24-bit result is a sign-extended value in an int32_t, from -8388608 to 8388607, not
    // three packed bytes.
    struct Case { float x; std::int16_t s16; std::int32_t s24; std::int32_t s32; };
    const Case cases[] = {
        {0.0f, 0, 0, 0},
        {0.5f, 16384, 4194304, 1073741824},
        {-1.0f, INT16_MIN, -8388608, INT32_MIN},
        {1.0f, INT16_MAX, 8388607, INT32_MAX},
        {4.0f, INT16_MAX, 8388607, INT32_MAX},
        {-4.0f, INT16_MIN, -8388608, INT32_MIN},
        {nan, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToInt16(c.x), c.s16) << c.x;
        EXPECT_EQ(floatToInt24(c.x), c.s24) << c.x;
        EXPECT_EQ(floatToInt32(c.x), c.s32) << c.x;
    }
}

// A device layer for devices this machine does not have. Streams render one block when
// started, on the caller's thread, so tests see what the target is asked for.
class FakeProvider : public AudioDeviceProvider {
public:
    // Shared by the provider, its streams and the test, so it stays readable after the provider
    // has moved into the output and after a stream is destroyed.
    struct Log {
        std::vector<std::pair<std::uint32_t, double>> rateRequests;
        std::vector<std::pair<std::uint32_t, int>> bufferRequests;
        // Gets an entry only when open succeeds, so an empty list shows that the output gave up
        // before opening or that the open was refused.
        std::vector<StreamFormat> opened;
        // Raised by the Stream constructor and lowered by its destructor; 0 after a failure means
        // that nothing was left open.
        int liveStreams = 0;
        int stoppedStreams = 0;
        // The under-runs the stream opened last has recovered from, as a sound card reports them.
        std::shared_ptr<std::atomic<std::uint32_t>> xruns = std::make_shared<std::atomic<std::uint32_t>>(0);
    };

    // What info() reports. The two setters index it with [], which would add an entry for an id
    // that is not there, so they expect a known device.
    std::map<std::uint32_t, AudioDeviceInfo> devices;
    std::optional<std::uint32_t> defaultID;
    // When false, setSampleRate still logs the request but leaves the device's rate as it was.
    bool acceptRate = true;
    // A non-empty step makes open() fail with this name and failOpenStatus, before anything is
    // logged or a stream is built.
    std::string failOpenStep;
    int failOpenStatus = 0;
    // Copied into the stream at open. Any non-zero value makes its start() return that status
    // without calling the target.
    int failStartStatus = 0;
    std::shared_ptr<Log> log = std::make_shared<Log>();

    static AudioDeviceInfo device(std::uint32_t id, int channels = 2, double rate = 48000, FrameRange range = {}) {
        AudioDeviceInfo d;
        d.id = id;
        d.uid = "fake" + std::to_string(id);
        d.outputChannels = channels;
        d.sampleRates = {44100, 48000};
        d.currentSampleRate = rate;
        d.bufferFrameRange = range;
        return d;
    }

    std::optional<std::uint32_t> defaultOutputID() override { return defaultID; }
    // Hands out a copy, so a rate or buffer size set later is seen only by asking again.
    std::optional<AudioDeviceInfo> info(std::uint32_t id) override {
        auto it = devices.find(id);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    }
    bool setSampleRate(std::uint32_t id, double rate) override {
        log->rateRequests.push_back({id, rate});
        if (acceptRate) devices[id].currentSampleRate = rate;
        return acceptRate;
    }
    void setBufferFrames(std::uint32_t id, int frames) override {
        log->bufferRequests.push_back({id, frames});
        devices[id].bufferFrames = frames;
    }

    class Stream : public OutputStream {
    public:
        // log_ is declared before xruns_ and so is initialised first. xruns_ has to read from the
        // member log_, because the parameter log has been moved from and is null by then.
        Stream(std::shared_ptr<Log> log, StreamFormat format, int failStart)
            : log_(std::move(log)), format_(format), failStart_(failStart), xruns_(log_->xruns) {
            ++log_->liveStreams;
        }
        ~Stream() override { --log_->liveStreams; }
        // Renders synchronously, so the Counter already holds its final numbers when the output's
        // start() returns and the tests need no waiting.
        int start(const RenderTarget& target) override {
            if (failStart_ != 0) return failStart_;
            std::vector<std::vector<float>> buffers(static_cast<std::size_t>(format_.channels),
                                                    std::vector<float>(static_cast<std::size_t>(format_.bufferFrames)));
            // The pointers stay valid because no buffer is added or resized after this point.
            std::vector<float*> pointers;
            for (auto& b : buffers) pointers.push_back(b.data());
            target.render(target.context, format_.bufferFrames, pointers.data(), format_.channels);
            return 0;
        }
        void stop() override { ++log_->stoppedStreams; }
        std::uint32_t xruns() const override { return xruns_->load(); }
        bool deviceLost() const override { return false; }

    private:
        std::shared_ptr<Log> log_;
        StreamFormat format_;
        int failStart_;
        // This stream's own counter. The log points to it only until the next open() puts a new
        // one there, so a test's later writes do not change what an older stream reports.
        std::shared_ptr<std::atomic<std::uint32_t>> xruns_;
    };

    // The device argument is ignored; the result depends on the failure settings and the format
    // alone.
    OpenedStream open(const AudioDeviceInfo&, const StreamFormat& format) override {
        OpenedStream result;
        if (!failOpenStep.empty()) {
            result.failedStep = failOpenStep;
            result.status = failOpenStatus;
            return result;
        }
        log->opened.push_back(format);
        // Has to come before the Stream is built, because the constructor picks up whatever
        // counter the log holds. With the old counter, a new stream would begin with the previous
        // stream's under-runs.
        log->xruns = std::make_shared<std::atomic<std::uint32_t>>(0);
        result.stream = std::make_unique<Stream>(log, format, failStartStatus);
        return result;
    }
};

struct FakeOutput {
    // Not owning: the provider belongs to output once makeOutput has moved it there, and this
    // pointer is good only as long as that output is.
    FakeProvider* provider;
    std::shared_ptr<FakeProvider::Log> log;
    std::unique_ptr<AudioOutput> output;
};

// setUp runs while the provider is still in the test's hands, so devices and failures are in place
// before the output can ask for them.
FakeOutput makeOutput(const std::function<void(FakeProvider&)>& setUp) {
    auto provider = std::make_unique<FakeProvider>();
    setUp(*provider);
    // The raw pointer and the log must be taken before the move on the next line, which leaves
    // provider null.
    FakeOutput f{provider.get(), provider->log, nullptr};
    f.output = std::make_unique<AudioOutput>(std::move(provider));
    return f;
}

TEST(AudioOutputDevices, FallsBackToTheDefaultDeviceOnlyWithoutAnID) {
    auto f = makeOutput([](FakeProvider& p) {
        p.devices[7] = FakeProvider::device(7);
        p.devices[9] = FakeProvider::device(9);
        p.defaultID = 9;
    });
    Counter counter;
    f.output->start(counter.target(), std::nullopt, 256);
    EXPECT_EQ(f.output->device()->id, 9u);
    f.output->start(counter.target(), 7u, 256);
    EXPECT_EQ(f.output->device()->id, 7u);
    // Starting again replaced the first stream.
    EXPECT_EQ(f.log->liveStreams, 1);
    EXPECT_EQ(f.log->stoppedStreams, 1);
    // Without a list of its own, a layer lists its default device.
    ASSERT_EQ(f.output->outputs().size(), 1u);
    EXPECT_EQ(f.output->outputs()[0].id, 9u);
    // Device 8 does not exist. Although there is a default device, an explicit id does not fall
    // back to it, and the stream running on device 7 is gone after the failed attempt.
    EXPECT_THROW(f.output->start(counter.target(), 8u, 256), AudioOutputError);
    EXPECT_FALSE(f.output->isRunning());
    EXPECT_EQ(f.log->liveStreams, 0);
    // A failed start keeps the device last started.
    EXPECT_EQ(f.output->device()->id, 7u);
}

// A device's under-runs are read from the running stream, and kept in the total once that stream
// stops or a new start replaces it; a new stream counts its own from zero.
TEST(AudioOutputDevices, UnderRunsAreReadWhileRunningAndKeptInTheTotalOnceTheStreamStops) {
    auto f = makeOutput([](FakeProvider& p) { p.devices[1] = FakeProvider::device(1); });
    Counter counter;
    f.output->start(counter.target(), 1u, 256);
    *f.log->xruns = 2;
    EXPECT_EQ(f.output->xruns(), 2u);
    EXPECT_EQ(f.output->totalXruns(), 2u);
    f.output->stop();
    // With no stream there is nothing to read, so the current count drops to 0 while the total
    // keeps the 2.
    EXPECT_EQ(f.output->xruns(), 0u);
    EXPECT_EQ(f.output->totalXruns(), 2u);

    f.output->start(counter.target(), 1u, 256);
    EXPECT_EQ(f.output->xruns(), 0u);
    *f.log->xruns = 1;
    // The 2 kept from the first stream plus the 1 the running stream reports.
    EXPECT_EQ(f.output->totalXruns(), 3u);
    // The replaced stream's 1 joins the kept total, making 3; the new stream's 4 then brings it to
    // 7.
    f.output->start(counter.target(), 1u, 256);  // replaces the running stream
    *f.log->xruns = 4;
    EXPECT_EQ(f.output->xruns(), 4u);
    EXPECT_EQ(f.output->totalXruns(), 7u);
    f.output->stop();
    f.output->stop();  // twice: counted once
    EXPECT_EQ(f.output->totalXruns(), 7u);
}

// The device's range applies, and 4096 caps it from above: 8192 is allowed by a range of 15 to
// 8192 but still becomes 4096. With 64 to 128, a request for 512 becomes 128.
TEST(AudioOutputDevices, BufferSizeIsClampedToTheDeviceAndTo4096) {
    struct Case { int requested; FrameRange range; int expected; };
    const Case cases[] = {
        {16, {32, 4096}, 32},
        {8192, {15, 8192}, 4096},
        {256, {64, 4096}, 256},
        {512, {64, 128}, 128},
    };
    for (const auto& c : cases) {
        auto f = makeOutput([&](FakeProvider& p) { p.devices[1] = FakeProvider::device(1, 2, 48000, c.range); });
        Counter counter;
        f.output->start(counter.target(), 1u, c.requested);
        // Exactly one request is expected even for 256, which needs no clamping. The same clamped
        // value must then reach the opened format and the render call.
        ASSERT_EQ(f.log->bufferRequests.size(), 1u) << c.requested;
        EXPECT_EQ(f.log->bufferRequests[0].second, c.expected) << c.requested;
        EXPECT_EQ(f.log->opened.at(0).bufferFrames, c.expected) << c.requested;
        EXPECT_EQ(counter.maxFrames.load(), c.expected) << c.requested;
    }
}

// The limit has to hold in three places at once: the count the output reports, the format it opens
// and the number of channel pointers the target receives.
TEST(AudioOutputDevices, AWideDeviceIsOpenedWith64Channels) {
    auto f = makeOutput([](FakeProvider& p) { p.devices[1] = FakeProvider::device(1, 128); });
    Counter counter;
    f.output->start(counter.target(), 1u, 256);
    EXPECT_EQ(f.output->channelCount(), 64);
    EXPECT_EQ(f.log->opened.at(0).channels, 64);
    EXPECT_EQ(counter.channels.load(), 64);
}

// 48000.5 is half a hertz from 48000 and is left alone, while 44100 triggers one request. A
// refused request must stop the start before open().
TEST(AudioOutputDevices, SampleRateIsChangedOnlyWhenMoreThanOneHertzAway) {
    {
        auto f = makeOutput([](FakeProvider& p) { p.devices[1] = FakeProvider::device(1, 2, 48000.5); });
        Counter counter;
        f.output->start(counter.target(48000), 1u, 256);
        EXPECT_TRUE(f.log->rateRequests.empty());
    }
    {
        auto f = makeOutput([](FakeProvider& p) { p.devices[1] = FakeProvider::device(1, 2, 44100); });
        Counter counter;
        f.output->start(counter.target(48000), 1u, 256);
        ASSERT_EQ(f.log->rateRequests.size(), 1u);
        EXPECT_EQ(f.log->rateRequests[0].second, 48000);
        EXPECT_EQ(f.log->opened.at(0).sampleRate, 48000);
    }
    {
        auto f = makeOutput([](FakeProvider& p) {
            p.devices[1] = FakeProvider::device(1, 2, 44100);
            p.acceptRate = false;
        });
        Counter counter;
        try {
            f.output->start(counter.target(48000), 1u, 256);
            FAIL() << "expected an error";
        } catch (const AudioOutputError& e) {
            // Equality covers the step text and the status, so both the rate in the message and
            // the -1 are checked here.
            EXPECT_EQ(e, AudioOutputError::coreAudio("set the sample rate to 48000 Hz", -1));
            EXPECT_STREQ(e.what(), "ALSA failed to set the sample rate to 48000 Hz (error -1).");
        }
        EXPECT_TRUE(f.log->opened.empty()) << "nothing is opened after a refused rate";
    }
}

// A failed open yields no stream to clean up. A failed start leaves an opened stream behind, which
// the output has to stop and destroy itself.
TEST(AudioOutputDevices, OpenAndStartFailuresNameTheirStepAndLeaveNothingOpen) {
    {
        auto f = makeOutput([](FakeProvider& p) {
            p.devices[1] = FakeProvider::device(1);
            p.failOpenStep = "create the output unit";
            p.failOpenStatus = -16;
        });
        Counter counter;
        try {
            f.output->start(counter.target(), 1u, 256);
            FAIL() << "expected an error";
        } catch (const AudioOutputError& e) {
            EXPECT_STREQ(e.what(), "ALSA failed to create the output unit (error -16).");
        }
        EXPECT_FALSE(f.output->isRunning());
    }
    {
        auto f = makeOutput([](FakeProvider& p) {
            p.devices[1] = FakeProvider::device(1);
            p.failStartStatus = -5;
        });
        Counter counter;
        EXPECT_THROW(f.output->start(counter.target(), 1u, 256), AudioOutputError);
        EXPECT_EQ(f.log->liveStreams, 0);
        // The stream gets a stop() even though its start() failed.
        EXPECT_EQ(f.log->stoppedStreams, 1);
        EXPECT_FALSE(f.output->isRunning());
        // No start has succeeded on this output, so there is no earlier device to keep.
        EXPECT_FALSE(f.output->device().has_value());
    }
    EXPECT_FALSE(AudioOutputError::coreAudio("start the device", -5) == AudioOutputError::coreAudio("start the device", -4));
    EXPECT_FALSE(AudioOutputError::coreAudio("start the device", -5) == AudioOutputError::noDevice());
}

}  // namespace
}  // namespace kova
