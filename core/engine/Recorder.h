#pragma once

#include "engine/CAFWriter.h"
#include "engine/RecorderError.h"
#include "engine/RenderState.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kova {

class AudioRing;
class DJEngine;

struct RecordingStatus {
    bool isRecording = false;
    double duration = 0;                 // seconds in the file
    std::int64_t bytesWritten = 0;       // frames in the file × 8
    std::int64_t freeDiskBytes = 0;      // last measured at the take's location
    std::uint32_t overruns = 0;          // master blocks the render thread dropped for want of room
    std::optional<std::string> stoppedReason;
    std::optional<std::filesystem::path> url;
    bool operator==(const RecordingStatus&) const = default;
};

// What the recorder needs of the engine whose master output it records. The engine
// implements it over its render core; every call comes from the recorder's threads.
class RecordingEngine {
public:
    virtual ~RecordingEngine() = default;
    // The render core's sample rate.
    virtual double recordSampleRate() = 0;
    // The render core's record ring; the recorder is its only consumer.
    virtual AudioRing& recordRing() = 0;
    // Under the engine's lock. On: drop what the ring holds, then queue the record-tap event
    // with value 1; off: queue it with value 0.
    virtual void setRecordTap(bool on) = 0;
    // The latest published render state (no lock).
    virtual EngineRenderState renderState() = 0;
};

// Design: the session owns one recorder for its engine. start/stop/currentStatus run on the
// caller's thread; a drain thread of the recorder's own wakes every 40 ms and moves the record
// ring into the take file. One mutex guards every field; the engine's lock is only ever taken
// inside it (through setRecordTap), never the other way round. The render thread is never
// waited on: stop() switches the tap off and watches the published render state until the
// render thread has applied it (or no renderer runs), so the recorder never renders itself.
class Recorder {
public:
    static constexpr std::int64_t minimumFreeBytes = 524288000;      // 500 MiB to start
    static constexpr std::int64_t stopFreeBytes = 262143999;         // at or below: the take stops
    static constexpr std::int64_t drainFrames = 16384;
    static constexpr std::chrono::milliseconds drainPeriod{40};
    static constexpr std::chrono::seconds spaceCheckPeriod{2};

    using FreeSpace = std::function<std::int64_t(const std::filesystem::path&)>;

    // Records the engine's master output (the engine must outlive the recorder). freeSpace
    // measures free bytes at a path (Recorder::freeBytes unless a test injects one).
    explicit Recorder(DJEngine& engine, FreeSpace freeSpace = &Recorder::freeBytes);
    // The same over any RecordingEngine.
    explicit Recorder(RecordingEngine& engine, FreeSpace freeSpace = &Recorder::freeBytes);
    // Stops a take that is still open.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    RecordingStatus currentStatus();
    // Starts a take "<directory>/In Progress/<name>.caf" ("/" and ":" in the name become "-";
    // an existing file is never replaced: " 2", " 3"… is added to the name). Throws RecorderError.
    void start(const std::filesystem::path& directory, const std::string& name);
    // Ends the take and returns its file; absent when no take file is open.
    std::optional<std::filesystem::path> stop();

    // Moves what the record ring holds into the take now, on the caller's thread, as the drain
    // thread does every 40 ms. Allocates nothing. For benchmarks and tests.
    void drainNow() { drain(false); }

    // Takes left in "<directory>/In Progress": ".caf" files larger than 4096 bytes, by name.
    static std::vector<std::filesystem::path> recoverableTakes(const std::filesystem::path& directory);
    // Free bytes for an unprivileged user on the volume holding the path; 0 when unknown.
    static std::int64_t freeBytes(const std::filesystem::path& path);

private:
    Recorder(std::unique_ptr<RecordingEngine> engine, FreeSpace freeSpace);
    void drain(bool final);
    void drainLoop();
    void stopTimer();

    std::unique_ptr<RecordingEngine> ownEngine_;   // the adapter over a DJEngine
    RecordingEngine& engine_;
    FreeSpace freeSpace_;
    std::mutex mutex_;
    std::unique_ptr<CAFWriter> file_;
    RecordingStatus status_;
    std::unique_ptr<float[]> scratchLeft_;
    std::unique_ptr<float[]> scratchRight_;
    std::unique_ptr<float[]> scratch_;             // interleaved, as written to disk
    std::chrono::steady_clock::time_point lastSpaceCheck_{};
    bool spaceChecked_ = false;                    // the first drain measures at once

    std::mutex timerMutex_;
    std::condition_variable timerWake_;
    bool timerStopping_ = false;
    std::thread timer_;
};

}  // namespace kova
