/*
 * Records the engine's master output into a CAF file. start() opens the file, switches the record
 * tap on and starts a thread whose periodic drain() moves frames from the ring to disk; stop()
 * switches the tap off, joins that thread, waits for the renderer, drains once more and closes the
 * file. A take can also end inside drain(), on a write error or low disk space: isRecording turns
 * false while file_ stays open until stop() closes it.
 */
#include "engine/Recorder.h"

#include "engine/AudioRing.h"
#include "engine/DJEngine.h"
#include "engine/RenderCore.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kova {

namespace {

// A slash would otherwise split the name into folders. "A/B: 1" becomes "A-B- 1".
std::string sanitisedName(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '/', '-');
    std::replace(s.begin(), s.end(), ':', '-');
    return s;
}

// The engine's side of recording. The render core may be rebuilt (a rate change): the ring is
// looked up afresh on every use and the core kept alive meanwhile; every call comes with the
// recorder's lock held, which also guards `core_`.
class DJEngineRecording final : public RecordingEngine {
public:
    explicit DJEngineRecording(DJEngine& engine) : engine_(engine) {}
    double recordSampleRate() override {
        core_ = engine_.core();
        return core_->sampleRate();
    }
    AudioRing& recordRing() override {
        core_ = engine_.core();
        return core_->recordRing();
    }
    void setRecordTap(bool on) override { engine_.setRecordTap(on); }
    EngineRenderState renderState() override { return engine_.renderState(); }

private:
    DJEngine& engine_;
    std::shared_ptr<RenderCore> core_;
};

}  // namespace

Recorder::Recorder(DJEngine& engine, FreeSpace freeSpace)
    : Recorder(std::make_unique<DJEngineRecording>(engine), std::move(freeSpace)) {}

// The delegated constructor binds engine_ to the object itself, which stays where it is when its
// owning pointer moves into ownEngine_ afterwards.
Recorder::Recorder(std::unique_ptr<RecordingEngine> engine, FreeSpace freeSpace)
    : Recorder(*engine, std::move(freeSpace)) {
    ownEngine_ = std::move(engine);
}

// The drain buffers are allocated once here, which keeps allocation out of drain(). The
// interleaved one holds 2 × 16384 = 32768 floats.
Recorder::Recorder(RecordingEngine& engine, FreeSpace freeSpace)
    : engine_(engine),
      freeSpace_(std::move(freeSpace)),
      scratchLeft_(new float[drainFrames]()),
      scratchRight_(new float[drainFrames]()),
      scratch_(new float[drainFrames * 2]()) {}

Recorder::~Recorder() {
    (void)stop();
    // stop() returns before its join when no file is open, and destroying a thread that is still
    // joinable would terminate the program.
    stopTimer();
}

RecordingStatus Recorder::currentStatus() {
    std::lock_guard lock(mutex_);
    RecordingStatus copy = status_;
    if (copy.isRecording) copy.overruns = engine_.renderState().recordOverruns;
    return copy;
}

void Recorder::start(const std::filesystem::path& directory, const std::string& name) {
    bool finishStopped = false;
    {
        std::lock_guard lock(mutex_);
        if (status_.isRecording) throw RecorderError::alreadyRecording();
        // A file that is open while isRecording is false belongs to a take that ended inside
        // drain(). The lock is let go before stop(), which locks the same non-recursive mutex.
        finishStopped = file_ != nullptr;
    }
    // A take that stopped by itself (disk full, write failure) is closed before the next one.
    if (finishStopped) (void)stop();

    std::lock_guard lock(mutex_);
    // Checked again because the lock was released in between, and another caller may have started
    // a take.
    if (status_.isRecording) throw RecorderError::alreadyRecording();
    const std::filesystem::path folder = directory / "In Progress";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw RecorderError::io(ec.message());
    // Measured after the folder is created: freeBytes() answers 0 for a path that does not exist,
    // which would look like a full disk.
    if (freeSpace_(folder) < minimumFreeBytes) throw RecorderError::lowDiskSpace();

    const std::string base = sanitisedName(name);
    std::unique_ptr<CAFWriter> file;
    std::filesystem::path path;
    // For the name "Set" the files tried are "Set.caf", "Set 2.caf", "Set 3.caf" and so on. Just a
    // name clash moves on to the next number; another error, or a clash at attempt 1000, ends the
    // start.
    for (int attempt = 1; !file; ++attempt) {
        path = folder / (attempt == 1 ? base + ".caf" : base + " " + std::to_string(attempt) + ".caf");
        try {
            file = std::make_unique<CAFWriter>(path, engine_.recordSampleRate(), 2);
        } catch (const std::system_error& e) {
            // Another take of the same name is kept, never overwritten.
            if (e.code() == std::errc::file_exists && attempt < 1000) continue;
            throw RecorderError::io(e.code().message());
        }
    }

    file_ = std::move(file);
    status_ = RecordingStatus{};
    status_.isRecording = true;
    status_.freeDiskBytes = freeSpace_(folder);
    status_.url = path;

    engine_.setRecordTap(true);

    {
        // The previous stopTimer() left the flag true, and a new drain thread would return at once
        // if it found it so.
        std::lock_guard timerLock(timerMutex_);
        timerStopping_ = false;
    }
    timer_ = std::thread([this] { drainLoop(); });
}

void Recorder::drainLoop() {
    auto next = std::chrono::steady_clock::now() + drainPeriod;
    for (;;) {
        {
            std::unique_lock lock(timerMutex_);
            if (timerWake_.wait_until(lock, next, [this] { return timerStopping_; })) return;
        }
        drain(false);
        // The deadline advances from the previous deadline, not from the time the drain ended, so
        // short delays do not add up.
        next += drainPeriod;
        // After a long stall, do not fire a burst of catch-up drains.
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + drainPeriod;
    }
}

void Recorder::stopTimer() {
    {
        std::lock_guard lock(timerMutex_);
        timerStopping_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

void Recorder::drain(bool final) {
    std::lock_guard lock(mutex_);
    // Once a take has ended by itself, periodic drains skip its open file, and just the final
    // drain from stop() passes here.
    if (!file_ || !(status_.isRecording || final)) return;
    AudioRing& ring = engine_.recordRing();
    for (;;) {
        // The ring publishes the consumed frames before the disk write below.
        const std::int64_t n = ring.read(scratchLeft_.get(), scratchRight_.get(), drainFrames);
        if (n == 0) break;
        // Frame i goes to positions 2i (left) and 2i + 1 (right), so frame 3 fills 6 and 7.
        for (std::int64_t i = 0; i < n; ++i) {
            scratch_[2 * i] = scratchLeft_[i];
            scratch_[2 * i + 1] = scratchRight_[i];
        }
        if (int err = file_->append(scratch_.get(), n); err != 0) {
            status_.stoppedReason = "Writing failed: " + std::error_code(err, std::generic_category()).message();
            status_.isRecording = false;
            engine_.setRecordTap(false);
            return;
        }
        status_.duration = static_cast<double>(file_->frameLength()) / file_->sampleRate();
        // Two channels of one 4-byte float each: 48000 frames count as 384000 bytes.
        status_.bytesWritten = file_->frameLength() * 8;
    }

    const auto now = std::chrono::steady_clock::now();
    if ((!spaceChecked_ || now - lastSpaceCheck_ > spaceCheckPeriod) && status_.url) {
        spaceChecked_ = true;
        lastSpaceCheck_ = now;
        status_.freeDiskBytes = freeSpace_(*status_.url);
        // The limit itself stops the take: 262143999 free bytes end it, while 262144000 (250 MiB)
        // let it go on.
        if (status_.freeDiskBytes <= stopFreeBytes && status_.isRecording) {
            status_.stoppedReason = "Recording stopped: the disk is almost full.";
            status_.isRecording = false;
            engine_.setRecordTap(false);
        }
    }
}

std::optional<std::filesystem::path> Recorder::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!file_) return std::nullopt;
        engine_.setRecordTap(false);
    }
    // Joined outside the recorder lock: the drain thread may be waiting for it.
    stopTimer();

    // Wait until the render thread has applied the tap-off, so the final drain gets every frame
    // it wrote. With no renderer running, nothing more can reach the ring: the tap-off is applied
    // before the first frame of any later render call.
    const auto started = std::chrono::steady_clock::now();
    EngineRenderState state = engine_.renderState();
    auto lastProgress = started;
    std::uint64_t lastCalls = state.renderCalls;
    // Ends when the tap-off shows in the published state, when renderCalls has not moved for over
    // 100 ms, or after more than one second in all, so a stalled renderer cannot hold stop() for
    // ever.
    while (state.recording) {
        const auto now = std::chrono::steady_clock::now();
        if (state.renderCalls != lastCalls) {
            lastCalls = state.renderCalls;
            lastProgress = now;
        }
        if (now - lastProgress > std::chrono::milliseconds(100) || now - started > std::chrono::seconds(1)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state = engine_.renderState();
    }

    drain(true);

    std::lock_guard lock(mutex_);
    std::optional<std::filesystem::path> url = status_.url;
    if (file_) {
        // A reason already set by drain() is kept, since it tells why the take ended first.
        if (int err = file_->close(); err != 0 && !status_.stoppedReason)
            status_.stoppedReason = "Writing failed: " + std::error_code(err, std::generic_category()).message();
        file_.reset();
    }
    status_.isRecording = false;
    return url;
}

std::vector<std::filesystem::path> Recorder::recoverableTakes(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> takes;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory / "In Progress", ec);
    if (ec) return takes;
    // increment(ec) reports a failure through ec where ++ would throw; the takes found up to then
    // are still returned.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        if (entry.path().extension() != ".caf") continue;
        std::error_code sizeError;
        const auto size = entry.file_size(sizeError);
        if (sizeError || size <= 4096) continue;
        takes.push_back(entry.path());
    }
    // Names compare as plain text, so "Set 10.caf" comes before "Set 2.caf".
    std::stable_sort(takes.begin(), takes.end(),
                     [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return takes;
}

std::int64_t Recorder::freeBytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    // Both factors are widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000,
    // too much for 32 bits.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace kova
