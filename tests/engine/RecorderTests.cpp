/*
 * Runs whole takes in temporary folders: an engine fills a record ring, the recorder's drain
 * thread writes it to a CAF file under "In Progress", and the test compares that file with the
 * engine's own frame count or with a known signal. A real render core, a thread writing a ramp, or
 * the test itself feeds the ring. The takes get their free disk space from a function handed to
 * the recorder, so the machine's own disk does not decide the results. The recorder works on an
 * engine it does not own, so the engine is declared first and outlives it.
 */
#include "engine/Recorder.h"

#include "engine/AudioExporter.h"
#include "engine/AudioFileReader.h"
#include "engine/AudioOutput.h"
#include "engine/AudioRing.h"
#include "engine/ControlEvent.h"
#include "engine/DJEngine.h"
#include "engine/RenderCore.h"

#include "engine/AlsaTestConfig.h"
#include "engine/RecordingTestEngines.h"
#include "support/AllocationCounter.h"
#include "support/Polling.h"
#include "support/ProcessThreads.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

namespace kova {
namespace {

using test::kPlenty;
using test::SignalEngine;

// The engine's side of recording over a real render core: the record-tap switch goes through
// the control-event queue under a lock, exactly as the engine does it.
class CoreEngine : public RecordingEngine {
public:
    explicit CoreEngine(double rate) : core(rate) {}
    double recordSampleRate() override { return core.sampleRate(); }
    AudioRing& recordRing() override { return core.recordRing(); }
    // Only queues the switch: the tap changes when the core next renders, which is why stop() has
    // something to wait for.
    void setRecordTap(bool on) override {
        std::lock_guard lock(engineLock);
        // Discarding comes before the push. The other way round, the render thread could switch
        // the tap on at once and the discard would then drop the first frames of the take, which
        // the core has already counted.
        if (on) core.recordRing().discard();
        core.events().push(ControlEvent::make(EventKind::recordTap, 0, on ? 1.0 : 0.0));
    }
    EngineRenderState renderState() override {
        EngineRenderState s;
        core.engineState().read(&s);
        return s;
    }

    RenderCore core;
    // Makes the discard and the push one step when two threads switch the tap.
    std::mutex engineLock;
};

using test::waitUntil;

// Returns left and right alternating, so frame k sits at 2k and 2k + 1. The length reported by the
// reader is stored before anything is decoded, which lets a test compare it with the number of
// samples that really came out.
std::vector<float> readInterleaved(const std::filesystem::path& path, std::int64_t* length = nullptr) {
    AudioFileReader reader(path);
    if (length) *length = reader.length();
    std::vector<float> l(4096), r(4096), out;
    float* ch[2] = {l.data(), r.data()};
    // Only the first n entries of each buffer belong to this block, and zero ends the loop: 5000
    // frames could arrive as 4096, then 904, then 0.
    while (std::int64_t n = reader.read(ch, 4096))
        for (std::int64_t i = 0; i < n; ++i) {
            out.push_back(l[static_cast<std::size_t>(i)]);
            out.push_back(r[static_cast<std::size_t>(i)]);
        }
    return out;
}

TEST(Recorder, FramesOnDiskEqualFramesRecordedFromTheRealOutput) {
    test::AlsaTestConfig::install();
    test::TempDir dir;
    CoreEngine engine(48000);
    AudioOutput output;
    output.start(engine.core, AudioDevices::idForUID("null"), 256);
    // kPlenty is 629,145,600 bytes, above the 524,288,000 a take needs to start.
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });

    recorder.start(dir.path(), "Set 1");
    // 9600 frames are 200 ms of audio at 48 kHz, enough for the drain thread to work while the
    // output is still rendering.
    ASSERT_TRUE(waitUntil([&] { return engine.renderState().recordedFrames >= 9600; }));
    auto during = recorder.currentStatus();
    EXPECT_TRUE(during.isRecording);
    EXPECT_EQ(during.freeDiskBytes, kPlenty);
    EXPECT_EQ(during.overruns, engine.renderState().recordOverruns);

    auto url = recorder.stop();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, dir / "In Progress" / "Set 1.caf");
    // Read after stop() but with the output still running. The tap is off by then, so
    // recordedFrames no longer moves and can be compared with the file.
    const EngineRenderState state = engine.renderState();
    EXPECT_FALSE(state.recording) << "stop waits for the render thread to switch the tap off";
    output.stop();

    auto info = inspectCAF(*url);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->finished);
    EXPECT_EQ(info->frames, state.recordedFrames);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->channels, 2);
    EXPECT_TRUE(info->isFloat);
    EXPECT_EQ(info->bitsPerChannel, 32);
    std::int64_t length = 0;
    // The reader opens the file separately from inspectCAF, so the frame count is confirmed along
    // a second path.
    readInterleaved(*url, &length);
    EXPECT_EQ(length, state.recordedFrames);

    auto after = recorder.currentStatus();
    EXPECT_FALSE(after.isRecording);
    EXPECT_EQ(after.url, url);
    EXPECT_DOUBLE_EQ(after.duration, static_cast<double>(state.recordedFrames) / 48000);
    // A frame is two 32-bit floats, 8 bytes, and the file header is not counted: 9600 frames give
    // 76,800 bytes and a duration of 0.2 s.
    EXPECT_EQ(after.bytesWritten, state.recordedFrames * 8);
    EXPECT_EQ(recorder.stop(), std::nullopt) << "idle";
}

TEST(Recorder, RecordsTheEngineItIsGiven) {
    test::AlsaTestConfig::install();
    test::TempDir dir;
    EngineConfiguration configuration;
    configuration.deviceUID = "null";
    // Differs from the 48 kHz of the other engines here, so a rate fixed in the recorder would
    // show up in the file.
    configuration.sampleRate = 44100;
    DJEngine engine(configuration);
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    {
        // The inner scope destroys the recorder before the engine is stopped.
        Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
        recorder.start(dir.path(), "Engine");
        ASSERT_TRUE(waitUntil([&] { return engine.renderState().recordedFrames >= 4410; }));
        auto url = recorder.stop();
        ASSERT_TRUE(url.has_value());
        auto info = inspectCAF(*url);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->sampleRate, 44100);
        EXPECT_EQ(info->frames, engine.renderState().recordedFrames);
    }
    engine.stop();
}

// With nothing rendering, the tap-off is not applied: stop() gives up waiting for it (how soon is
// bench_engine's figure) and closes the take with every frame rendered and its drain thread
// joined; the next render applies the tap-off it left queued.
TEST(Recorder, StopWithoutAnyRendererDoesNotWaitForIt) {
    test::TempDir dir;
    CoreEngine engine(48000);
    // Taken after the engine is built and before the take starts, so the one extra thread counted
    // below can only come from the recorder.
    const std::set<long long> threadsBefore = test::threadsOfThisProcess();
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    recorder.start(dir.path(), "Quiet");
    EXPECT_EQ(test::threadsOfThisProcess().size(), threadsBefore.size() + 1) << "the drain thread";
    // One render call applies the tap; then nothing renders any more.
    std::vector<float> l(512), r(512);
    float* ch[2] = {l.data(), r.data()};
    engine.core.render(512, ch, 2);
    // Some of the 512 frames may still be in the ring here. The file must hold them all, so stop()
    // has to empty the ring even though the render thread never answers.
    auto url = recorder.stop();
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(recorder.currentStatus().isRecording);
    EXPECT_TRUE(test::noThreadLeftBeyond(threadsBefore)) << "a thread of the take outlived stop()";
    auto info = inspectCAF(*url);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->finished);
    EXPECT_EQ(info->frames, 512);
    engine.core.render(512, ch, 2);
    EXPECT_FALSE(engine.renderState().recording);
}

TEST(Recorder, TheTakeHoldsEveryTapFrameInOrder) {
    test::TempDir dir;
    SignalEngine engine;
    // Stale frames in the ring from before the take are dropped when the tap goes on.
    float stale[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The engine's thread leaves the ring alone until a take is asked for, so the test can write
    // here. The value 9 cannot pass for the ramp, whose frame 0 is 0.
    engine.ring.write(stale, stale, 8);
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    recorder.start(dir.path(), "Order");
    ASSERT_TRUE(waitUntil([&] { return engine.recorded.load() >= 4800; }));
    auto url = recorder.stop();
    ASSERT_TRUE(url.has_value());
    std::int64_t length = 0;
    auto samples = readInterleaved(*url, &length);
    // The engine counts only blocks the ring accepted and repeats a refused block with the same
    // values, so the ramp has no gap even after an overrun.
    EXPECT_EQ(length, engine.recorded.load());
    ASSERT_EQ(static_cast<std::int64_t>(samples.size()), 2 * length);
    for (std::int64_t k = 0; k < length; ++k) {
        // Exact comparison works because the ramp steps are exact in float. A lost block of 64
        // frames would show at once: sample k would hold the value of frame k + 64.
        ASSERT_EQ(samples[static_cast<std::size_t>(2 * k)], test::tapFrameValue(k)) << k;
        ASSERT_EQ(samples[static_cast<std::size_t>(2 * k + 1)], -test::tapFrameValue(k)) << k;
    }
}

TEST(Recorder, ATakeCutOffMidWriteIsReadableAndUnfinished) {
    test::TempDir dir;
    SignalEngine engine;
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    recorder.start(dir.path(), "Crash");
    // Waits for bytes the recorder has written, not for frames the engine has produced, since
    // those may still be in the ring when the file is copied.
    ASSERT_TRUE(waitUntil([&] { return recorder.currentStatus().bytesWritten >= 8 * 4800; }));
    // What a crash leaves: the file as it stands mid-take, here with a torn last frame.
    const auto copy = dir / "In Progress" / "Crashed.caf";
    std::filesystem::copy_file(dir / "In Progress" / "Crash.caf", copy);
    { std::ofstream(copy, std::ios::app | std::ios::binary).write("\x01\x02\x03", 3); }
    recorder.stop();

    auto info = inspectCAF(copy);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->finished);
    // Integer division drops the torn frame: 4800 frames and 3 stray bytes are 38,403 bytes, and
    // 38,403 / 8 gives 4800.
    const std::int64_t whole = (static_cast<std::int64_t>(std::filesystem::file_size(copy)) - CAFWriter::headerBytes) / 8;
    EXPECT_EQ(info->frames, whole);
    EXPECT_GE(info->frames, 4800);
    std::int64_t length = 0;
    auto samples = readInterleaved(copy, &length);
    EXPECT_EQ(length, info->frames);
    ASSERT_EQ(static_cast<std::int64_t>(samples.size()), 2 * info->frames);
    // The left sample of the last of the 4800 frames waited for above.
    EXPECT_EQ(samples[2 * 4799], test::tapFrameValue(4799));
    // The recovered take exports like any other.
    auto report = AudioExporter::exportFile(copy, dir / "Recovered.wav", ExportOptions{});
    EXPECT_EQ(report.frames, info->frames);
    EXPECT_TRUE(report.validated);
    EXPECT_TRUE(inspectCAF(dir / "In Progress" / "Crash.caf")->finished);
    // Both the finished take and the cut-off copy are listed, so being recoverable does not depend
    // on a take being unfinished.
    EXPECT_EQ(Recorder::recoverableTakes(dir.path()).size(), 2u);
}

TEST(Recorder, NamesAreSanitisedAndExistingTakesKept) {
    test::TempDir dir;
    SignalEngine engine;
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    recorder.start(dir.path(), "Live/at:Club");
    auto first = recorder.stop();
    // The slash and the colon each become a hyphen. A slash left in the name would be read as a
    // folder separator.
    EXPECT_EQ(first, dir / "In Progress" / "Live-at-Club.caf");
    recorder.start(dir.path(), "Live/at:Club");
    // The same name again gets a number instead of overwriting the first file.
    EXPECT_EQ(recorder.stop(), dir / "In Progress" / "Live-at-Club 2.caf");
    EXPECT_TRUE(std::filesystem::exists(*first));
}

TEST(Recorder, StartingTwiceKeepsTheFirstTake) {
    test::TempDir dir;
    SignalEngine engine;
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    recorder.start(dir.path(), "One");
    try {
        recorder.start(dir.path(), "Two");
        // FAIL returns from the test without throwing, so the handler below sees only what start()
        // throws.
        FAIL() << "expected alreadyRecording";
    } catch (const RecorderError& e) {
        EXPECT_EQ(e.kind(), RecorderError::Kind::alreadyRecording);
        EXPECT_STREQ(e.what(), "A recording is already in progress.");
    }
    EXPECT_TRUE(recorder.currentStatus().isRecording);
    EXPECT_EQ(recorder.stop(), dir / "In Progress" / "One.caf");
    // The refused start must not leave a file behind either.
    EXPECT_FALSE(std::filesystem::exists(dir / "In Progress" / "Two.caf"));
}

TEST(Recorder, DiskSpaceGuardsAtStartAndDuringATake) {
    struct StartCase { std::int64_t free; bool starts; };
    // The start limit is 500 · 1024 · 1024 = 524,288,000 bytes and is inclusive: exactly that much
    // starts a take, one byte less does not.
    const StartCase starts[] = {{400LL * 1024 * 1024, false}, {524288000, true}, {524287999, false}};
    for (const auto& c : starts) {
        test::TempDir dir;
        SignalEngine engine;
        Recorder recorder(engine, [&](const std::filesystem::path&) { return c.free; });
        if (c.starts) {
            EXPECT_NO_THROW(recorder.start(dir.path(), "Take"));
            recorder.stop();
        } else {
            try {
                recorder.start(dir.path(), "Take");
                // ADD_FAILURE does not end the test, so the remaining cases still run.
                ADD_FAILURE() << c.free;
            } catch (const RecorderError& e) {
                EXPECT_EQ(e.kind(), RecorderError::Kind::lowDiskSpace);
                EXPECT_STREQ(e.what(), "Less than 500 MB is free on the destination disk.");
            }
            EXPECT_FALSE(recorder.currentStatus().isRecording);
        }
    }

    struct RunCase { std::int64_t free; bool stops; };
    // A running take has a lower limit of 250 · 1024 · 1024 = 262,144,000 bytes. It goes on at
    // exactly that figure and stops one byte below it.
    const RunCase runs[] = {{262143999, true}, {262144000, false}};
    for (const auto& c : runs) {
        test::TempDir dir;
        SignalEngine engine;
        // Atomic because the recorder's thread reads it while the test changes it. It begins at
        // kPlenty so that the check in start() passes.
        std::atomic<std::int64_t> free{kPlenty};
        Recorder recorder(engine, [&](const std::filesystem::path&) { return free.load(); });
        recorder.start(dir.path(), "Take");
        free = c.free;  // the first drain measures at once
        ASSERT_TRUE(waitUntil([&] { return recorder.currentStatus().freeDiskBytes == c.free; }));
        auto status = recorder.currentStatus();
        // There is no further wait here: once the status shows the new figure, it must also show
        // the stop that the figure caused.
        EXPECT_EQ(status.isRecording, !c.stops) << c.free;
        if (c.stops) {
            EXPECT_EQ(status.stoppedReason, "Recording stopped: the disk is almost full.");
            // This does need a wait, because the engine applies the switch only at its next render
            // call.
            EXPECT_TRUE(waitUntil([&] { return !engine.applied.load(); })) << "the tap is switched off";
        }
        // stop() still returns the take after the recorder stopped by itself.
        EXPECT_EQ(recorder.stop(), dir / "In Progress" / "Take.caf");
    }
}

TEST(Recorder, AFailedWriteStopsTheTakeAndKeepsWhatWasWritten) {
    test::TempDir dir;
    SignalEngine engine;
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    // A file-size limit makes the disk refuse writes part-way through a frame.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // The limit falls 5 bytes into the frame after the first 2000, so at most 2000 whole frames
    // fit. Only the soft limit is lowered, which lets the process raise it again.
    limited.rlim_cur = static_cast<rlim_t>(CAFWriter::headerBytes + 8 * 2000 + 5);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    recorder.start(dir.path(), "Full");
    const bool stopped = waitUntil([&] { return recorder.currentStatus().stoppedReason.has_value(); });
    // The limit holds for the whole process, so it is restored before the ASSERT below, which
    // would return from the test.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(stopped);
    auto status = recorder.currentStatus();
    EXPECT_FALSE(status.isRecording);
    // rfind with position 0 tests for a prefix; the text after it depends on the error.
    EXPECT_EQ(status.stoppedReason->rfind("Writing failed: ", 0), 0u) << *status.stoppedReason;
    auto url = recorder.stop();
    ASSERT_TRUE(url.has_value());
    auto info = inspectCAF(*url);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->finished);
    EXPECT_LE(info->frames, 2000);
    std::int64_t length = 0;
    auto samples = readInterleaved(*url, &length);
    EXPECT_EQ(length, info->frames);
    for (std::int64_t k = 0; k < length; ++k) ASSERT_EQ(samples[static_cast<std::size_t>(2 * k)], test::tapFrameValue(k));
}

// A file must be larger than 4096 bytes, so 4097 is listed and 4096 is not. The extension is
// matched with its case, and a folder named like a take is skipped. b.caf is made before a.caf so
// that creation order cannot pass for name order.
TEST(Recorder, RecoverableTakesAreLargeCafFilesInNameOrder) {
    test::TempDir dir;
    EXPECT_TRUE(Recorder::recoverableTakes(dir.path()).empty()) << "no folder";
    auto folder = dir / "In Progress";
    std::filesystem::create_directories(folder);
    auto make = [&](const std::string& name, std::size_t size) {
        std::ofstream(folder / name, std::ios::binary) << std::string(size, 'x');
    };
    make("b.caf", 4097);
    make("a.caf", 5000);
    make("exact.caf", 4096);
    make("upper.CAF", 9000);
    make("take.wav", 9000);
    std::filesystem::create_directories(folder / "dir.caf");
    EXPECT_EQ(Recorder::recoverableTakes(dir.path()), (std::vector<std::filesystem::path>{folder / "a.caf", folder / "b.caf"}));
}

TEST(Recorder, DrainingAllocatesNothing) {
    // An engine whose ring only the test writes, so the test decides when frames arrive.
    struct RingEngine : RecordingEngine {
        // 65,536 frames hold all ten blocks of 1920 at once, so a write succeeds however late the
        // draining is.
        AudioRing ring{1 << 16};
        double recordSampleRate() override { return 48000; }
        AudioRing& recordRing() override { return ring; }
        void setRecordTap(bool on) override {
            if (on) ring.discard();
        }
        EngineRenderState renderState() override { return {}; }
    } engine;
    test::TempDir dir;
    Recorder recorder(engine, [](const std::filesystem::path&) { return kPlenty; });
    recorder.start(dir.path(), "Drain");
    std::vector<float> block(1920, 0.5f);
    std::size_t allocations = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(engine.ring.write(block.data(), block.data(), 1920));
        // Opened after the write and read straight after the drain, so the test's own work stays
        // out of the count.
        test::AllocationScope scope;
        recorder.drainNow();
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    // Ten blocks of 1920 are 19,200 frames, or 153,600 bytes.
    EXPECT_EQ(recorder.currentStatus().bytesWritten, 8 * 19200);
    recorder.stop();
}

TEST(Recorder, FreeBytesReadsTheVolume) {
    test::TempDir dir;
    EXPECT_GT(Recorder::freeBytes(dir.path()), 0);
    // A path that does not exist gives 0 instead of an exception.
    EXPECT_EQ(Recorder::freeBytes(dir / "missing" / "deeper"), 0);
}

}  // namespace
}  // namespace kova
