#pragma once

#include "engine/AudioDevices.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova {

class RenderCore;

// The only error that starting or reconfiguring the engine throws.
class AudioOutputError : public std::exception {
public:
    enum class Kind { coreAudio, noDevice };

    // The sound system refused `step` (the words after "ALSA failed to ") with `status`.
    static AudioOutputError coreAudio(std::string step, std::int32_t status);
    static AudioOutputError noDevice();

    Kind kind() const noexcept { return kind_; }
    const std::string& step() const noexcept { return step_; }
    std::int32_t status() const noexcept { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const AudioOutputError& other) const noexcept;

private:
    AudioOutputError(Kind kind, std::string step, std::int32_t status);
    Kind kind_;
    std::string step_;
    std::int32_t status_;
    std::string description_;
};

// What the output calls on its real-time thread: `channels` holds channelCount pointers to
// non-interleaved buffers of frameCount floats (at most 4096), each to be filled or silenced.
// The function must not allocate, lock, log, throw or wait.
using RenderFunction = void (*)(void* context, std::int64_t frameCount, float* const* channels,
                                std::int64_t channelCount) noexcept;

struct RenderTarget {
    double sampleRate = 48000;
    RenderFunction render = nullptr;
    void* context = nullptr;
};

// The stream format the output asks of a device: 32-bit float, non-interleaved on our side.
struct StreamFormat {
    double sampleRate = 48000;
    int channels = 2;
    int bufferFrames = 512;  // frames per render call, at most 4096
};

// A device stream that calls the render target from its own real-time thread once started.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // 0 on success, else a negative status; the stream then stays stopped.
    virtual int start(const RenderTarget& target) = 0;
    // Stops and joins the thread; no render call runs after it returns. Safe to repeat.
    virtual void stop() = 0;
    // Device under-runs recovered while running.
    virtual std::uint32_t xruns() const = 0;
    // True once the device failed for good (unplugged); the stream no longer renders.
    virtual bool deviceLost() const = 0;
};

// Result of opening a device stream: the stream, or the step that failed with its status.
struct OpenedStream {
    std::unique_ptr<OutputStream> stream;
    std::string failedStep;
    std::int32_t status = 0;
};

// The device layer the output works through. The real one is ALSA (AlsaDeviceProvider); tests
// inject their own to play devices this machine does not have.
class AudioDeviceProvider {
public:
    virtual ~AudioDeviceProvider() = default;
    // Every output device, in the system's order. The default lists the default device only.
    virtual std::vector<AudioDeviceInfo> outputs();
    virtual std::optional<std::uint32_t> defaultOutputID() = 0;
    virtual std::optional<AudioDeviceInfo> info(std::uint32_t id) = 0;
    virtual bool setSampleRate(std::uint32_t id, double rate) = 0;
    // The device may refuse; that is not an error.
    virtual void setBufferFrames(std::uint32_t id, int frames) = 0;
    virtual OpenedStream open(const AudioDeviceInfo& device, const StreamFormat& format) = 0;
};

// The ALSA device layer used when no provider is given.
std::unique_ptr<AudioDeviceProvider> makeAlsaDeviceProvider();

// Design: the engine creates one output and drives start/stop under its model lock, on its own
// thread. While running, the device stream's thread calls the render target; start and stop
// never run concurrently with each other (the engine lock), and stop joins the render thread
// before it returns, so the target's context may be released right after stop().
class AudioOutput {
public:
    static constexpr int maxChannels = 64;
    static constexpr int maxFrames = 4096;

    explicit AudioOutput(std::unique_ptr<AudioDeviceProvider> provider = makeAlsaDeviceProvider());
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the device (the default one when deviceID is absent) at the target's sample rate
    // with a period of bufferFrames clamped to the device's range and to 4096, and starts
    // calling the target. Throws AudioOutputError; a failure leaves the output stopped.
    void start(const RenderTarget& target, std::optional<std::uint32_t> deviceID, int bufferFrames);
    // The same for the engine's render core, which must outlive the running output.
    void start(RenderCore& core, std::optional<std::uint32_t> deviceID, int bufferFrames);

    // A device opened for a start and not yet started. Opening is what waits on the device (and
    // on the sound server and the plug-ins it loads), starting only starts a thread: the two
    // halves let the engine open without holding its lock. Dropped unstarted, it closes again.
    struct Prepared {
        std::unique_ptr<OutputStream> stream;
        AudioDeviceInfo device;
        int channels = 2;
        double sampleRate = 0;
    };
    // The opening half of start(): the same steps and failures, the running stream untouched.
    // Touches only the device layer, so it may run while another thread uses the output.
    Prepared prepare(double sampleRate, std::optional<std::uint32_t> deviceID, int bufferFrames);
    // The same for a device as the device layer's list gave it: nothing is read again, only the
    // rate and period are set and the device opened (each read of ALSA's list opens every
    // device, and can wait on the sound server for seconds).
    Prepared prepare(double sampleRate, const AudioDeviceInfo& device, int bufferFrames);
    // The starting half: the running stream stops, the prepared one calls the core, which was
    // made at the rate it was opened for and must outlive the running output.
    void start(RenderCore& core, Prepared prepared);
    // The output devices of the output's device layer (ALSA's, or the one injected), so that
    // the engine chooses among the devices it will open.
    std::vector<AudioDeviceInfo> outputs() { return provider_->outputs(); }
    // Stops and closes the stream; safe when not running.
    void stop();

    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire); }
    // The device last started; kept after stop().
    std::optional<AudioDeviceInfo> device() const { return device_; }
    int channelCount() const noexcept { return channelCount_; }
    // Device under-runs of the running stream (0 when stopped).
    std::uint32_t xruns() const;
    // Device under-runs recovered over every stream this output has run; wraps around.
    std::uint32_t totalXruns() const;
    // True when the running stream's device went away; the application decides what to do.
    bool deviceLost() const;

private:
    // The device of that id (the default one without), as the device layer tells of it.
    AudioDeviceInfo deviceFor(std::optional<std::uint32_t> deviceID);
    // The device with its rate and period set for the start.
    AudioDeviceInfo prepareDevice(double sampleRate, AudioDeviceInfo device, int bufferFrames);
    void start(const RenderTarget& target, Prepared prepared);

    std::unique_ptr<AudioDeviceProvider> provider_;
    std::unique_ptr<OutputStream> stream_;
    std::optional<AudioDeviceInfo> device_;
    int channelCount_ = 2;
    std::uint32_t retiredXruns_ = 0;  // under-runs of the streams already stopped
    // Read without the engine lock by isRunning(); written under it.
    std::atomic<bool> running_{false};
};

}  // namespace kova
