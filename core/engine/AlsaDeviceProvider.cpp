#include "engine/AlsaDeviceProvider.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/LetGoThreads.h"

namespace kova {

std::int32_t floatToInt32(float x) noexcept {
    if (!(x == x)) return 0;
    double v = static_cast<double>(x) * 2147483648.0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(std::lrint(v));
}

std::int32_t floatToInt24(float x) noexcept {
    if (!(x == x)) return 0;
    double v = static_cast<double>(x) * 8388608.0;
    if (v >= 8388607.0) return 8388607;
    if (v <= -8388608.0) return -8388608;
    return static_cast<std::int32_t>(std::lrint(v));
}

std::int16_t floatToInt16(float x) noexcept {
    if (!(x == x)) return 0;
    double v = static_cast<double>(x) * 32768.0;
    if (v >= 32767.0) return INT16_MAX;
    if (v <= -32768.0) return INT16_MIN;
    return static_cast<std::int16_t>(std::lrint(v));
}

namespace {

enum class SampleFormat { float32, int32, int24, int16 };

std::int64_t steadyNowNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleepUntilNanos(std::int64_t deadline) noexcept {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000LL);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

// Everything the render thread uses. A thread that stop() lets go (its device took no sound for
// a long while: a plug-in blocked inside its write) keeps using it until that write returns;
// whoever lets go of it last closes the device.
struct StreamState {
    StreamState(snd_pcm_t* pcm, AudioDeviceInfo device, SampleFormat format, int channels, double rate,
                int periodFrames, int bufferFrames)
        : pcm(pcm), device(std::move(device)), format(format), channels(channels), rate(rate),
          block(std::min(periodFrames, AudioOutput::maxFrames)), bufferFrames(bufferFrames) {
        AudioDevices::noteDeviceOpened(this->device, bufferFrames);
    }
    ~StreamState() {
        snd_pcm_close(pcm);
        AudioDevices::noteDeviceClosed(device.uid);
    }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;

    std::size_t bytesPerSample() const { return format == SampleFormat::int16 ? 2 : 4; }

    void promote() noexcept {
        sched_param param{};
        // The usual priority of audio threads: above ordinary real-time work, below the kernel's.
        param.sched_priority = std::clamp(70, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
        // Refused without the right to real-time scheduling: the thread keeps normal priority.
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#if defined(__SSE__)
        // Flush denormals to zero for everything rendered on this thread.
        _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    }

    void convert() noexcept {
        const std::size_t n = static_cast<std::size_t>(block);
        for (int c = 0; c < channels; ++c) {
            const float* src = pointers[c];
            switch (format) {
            case SampleFormat::float32: {
                auto* out = reinterpret_cast<float*>(interleaved.data());
                for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = src[i];
                break;
            }
            case SampleFormat::int32: {
                auto* out = reinterpret_cast<std::int32_t*>(interleaved.data());
                for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = floatToInt32(src[i]);
                break;
            }
            case SampleFormat::int24: {
                auto* out = reinterpret_cast<std::int32_t*>(interleaved.data());
                for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = floatToInt24(src[i]);
                break;
            }
            case SampleFormat::int16: {
                auto* out = reinterpret_cast<std::int16_t*>(interleaved.data());
                for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = floatToInt16(src[i]);
                break;
            }
            }
        }
    }

    // False when the device is gone.
    bool writeBlock() noexcept {
        const std::size_t frameBytes = bytesPerSample() * static_cast<std::size_t>(channels);
        snd_pcm_sframes_t offset = 0;
        while (offset < block) {
            if (stopping.load(std::memory_order_acquire)) return true;
            snd_pcm_sframes_t r = snd_pcm_writei(pcm, interleaved.data() + static_cast<std::size_t>(offset) * frameBytes,
                                                 static_cast<snd_pcm_uframes_t>(block - offset));
            if (r >= 0) {
                offset += r;
                continue;
            }
            if (r == -EAGAIN) {
                // Short slices keep stop() responsive even when the device stalls.
                int w = snd_pcm_wait(pcm, 50);
                if (w < 0 && snd_pcm_recover(pcm, w, 1) < 0) return false;
                continue;
            }
            if (r == -EPIPE) xruns.fetch_add(1, std::memory_order_relaxed);
            if (snd_pcm_recover(pcm, static_cast<int>(r), 1) < 0) return false;
        }
        return true;
    }

    // True when stop() let the thread go meanwhile.
    bool run() noexcept {
        promote();
        const std::int64_t start = steadyNowNanos();
        std::int64_t framesSent = 0;
        // The stop is read before every render call: once stop() has returned (also when it let
        // this thread go), the target is never called again.
        while (!stopping.load(std::memory_order_acquire)) {
            target.render(target.context, block, pointers, channels);
            convert();
            if (!writeBlock()) {
                lost.store(true, std::memory_order_release);
                break;
            }
            framesSent += block;
            // A real device blocks once its buffer is full; one that swallows everything at once
            // is held to real time here.
            const std::int64_t ahead = framesSent - bufferFrames - block;
            if (ahead > 0) {
                const double due = static_cast<double>(ahead) / rate * 1e9;
                const std::int64_t deadline = start + static_cast<std::int64_t>(due);
                if (deadline > steadyNowNanos()) sleepUntilNanos(deadline);
            }
        }
        // Dropped here rather than by stop(): a plug-in may write out what it holds now (ALSA's
        // file plug-in does), which can wait as long as any write.
        snd_pcm_drop(pcm);
        // Past the last render call and the device's last write: told to stop(), which waits for it.
        std::lock_guard guard(endLock);
        ended = true;
        endChanged.notify_all();
        return letGo;
    }

    snd_pcm_t* pcm;
    AudioDeviceInfo device;
    SampleFormat format;
    int channels;
    double rate;
    int block;
    int bufferFrames;
    RenderTarget target;
    std::vector<float> planar;
    std::vector<unsigned char> interleaved;
    float* pointers[AudioOutput::maxChannels] = {};
    std::atomic<bool> stopping{false};
    std::atomic<bool> lost{false};
    std::atomic<std::uint32_t> xruns{0};
    std::mutex endLock;
    std::condition_variable endChanged;
    bool ended = false;
    bool letGo = false;
};

class AlsaOutputStream final : public OutputStream {
public:
    // How long stop() waits for the render thread. It leaves within a period and a short wait
    // on the device; one that has not after this waits inside a plug-in's write that may never
    // return, and is let go.
    static constexpr std::chrono::seconds letGoAfter{2};

    AlsaOutputStream(snd_pcm_t* pcm, AudioDeviceInfo device, SampleFormat format, int channels, double rate,
                     int periodFrames, int bufferFrames)
        : state_(std::make_shared<StreamState>(pcm, std::move(device), format, channels, rate, periodFrames,
                                               bufferFrames)) {}

    ~AlsaOutputStream() override { stop(); }

    int start(const RenderTarget& target) override {
        if (thread_.joinable() || letGo_) return -EBUSY;
        StreamState& s = *state_;
        s.target = target;
        s.planar.assign(static_cast<std::size_t>(s.channels) * static_cast<std::size_t>(s.block), 0.0f);
        for (int c = 0; c < s.channels; ++c) s.pointers[c] = s.planar.data() + static_cast<std::size_t>(c) * s.block;
        s.interleaved.assign(static_cast<std::size_t>(s.channels) * static_cast<std::size_t>(s.block) *
                                 s.bytesPerSample(),
                             0);
        s.stopping.store(false, std::memory_order_relaxed);
        {
            std::lock_guard guard(s.endLock);
            s.ended = false;
        }
        try {
            thread_ = std::thread([state = state_]() mutable {
                const bool letGo = state->run();
                // A thread let go holds the last reference: the device closes here, and only then
                // is its end told.
                state.reset();
                if (letGo) LetGoThreads::ended();
            });
        } catch (...) {
            return -EAGAIN;
        }
        pthread_setname_np(thread_.native_handle(), AlsaDeviceProvider::renderThreadName);
        return 0;
    }

    void stop() override {
        if (letGo_) return;
        StreamState& s = *state_;
        // Release pairs with the render thread's acquire load: it sees the request next period.
        s.stopping.store(true, std::memory_order_release);
        if (thread_.joinable()) {
            bool ended = false;
            {
                std::unique_lock guard(s.endLock);
                ended = s.endChanged.wait_for(guard, letGoAfter, [&s] { return s.ended; });
                // Counted before the thread can tell its end, which it does once it has seen this.
                if (!ended) {
                    s.letGo = true;
                    LetGoThreads::add();
                }
            }
            if (!ended) {
                // Its write may never return (a pipe nobody reads): the thread holds the state
                // and closes the device once it does; nothing here touches the device again.
                thread_.detach();
                letGo_ = true;
                return;
            }
            thread_.join();
        }
    }

    std::uint32_t xruns() const override { return state_->xruns.load(std::memory_order_relaxed); }
    bool deviceLost() const override { return letGo_ || state_->lost.load(std::memory_order_acquire); }

private:
    std::shared_ptr<StreamState> state_;
    std::thread thread_;
    bool letGo_ = false;
};

}  // namespace

std::vector<AudioDeviceInfo> AlsaDeviceProvider::outputs() { return AudioDevices::outputs(); }

std::optional<std::uint32_t> AlsaDeviceProvider::defaultOutputID() { return AudioDevices::defaultOutputID(); }

std::optional<AudioDeviceInfo> AlsaDeviceProvider::info(std::uint32_t id) { return AudioDevices::info(id); }

bool AlsaDeviceProvider::setSampleRate(std::uint32_t id, double rate) {
    return AudioDevices::setSampleRate(id, rate);
}

void AlsaDeviceProvider::setBufferFrames(std::uint32_t id, int frames) {
    (void)AudioDevices::setBufferFrames(id, frames);
}

OpenedStream AlsaDeviceProvider::open(const AudioDeviceInfo& device, const StreamFormat& format) {
    OpenedStream result;
    auto fail = [&result](const char* step, int status) {
        result.failedStep = step;
        result.status = status;
        return std::move(result);
    };
    snd_pcm_t* pcm = nullptr;
    // A listing of the devices meanwhile leaves this one alone (its probe would make it busy).
    const AudioDevices::DeviceOpening opening(device.uid);
    // Non-blocking: a busy device is refused at once instead of waiting for it to be freed.
    if (int rc = snd_pcm_open(&pcm, device.uid.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); rc < 0)
        return fail("create the output unit", rc);

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    auto cleanup = [&] {
        snd_pcm_hw_params_free(hw);
        snd_pcm_sw_params_free(sw);
    };
    auto failClose = [&](const char* step, int status) {
        cleanup();
        snd_pcm_close(pcm);
        return fail(step, status);
    };
    if (int rc = snd_pcm_hw_params_malloc(&hw); rc < 0) return failClose("set the stream format", rc);
    if (int rc = snd_pcm_sw_params_malloc(&sw); rc < 0) return failClose("set the stream format", rc);
    if (int rc = snd_pcm_hw_params_any(pcm, hw); rc < 0) return failClose("set the stream format", rc);
    if (int rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); rc < 0)
        return failClose("set the stream format", rc);

    struct Choice { snd_pcm_format_t alsa; SampleFormat ours; };
    const Choice choices[] = {{SND_PCM_FORMAT_FLOAT_LE, SampleFormat::float32},
                              {SND_PCM_FORMAT_S32_LE, SampleFormat::int32},
                              {SND_PCM_FORMAT_S24_LE, SampleFormat::int24},
                              {SND_PCM_FORMAT_S16_LE, SampleFormat::int16}};
    std::optional<SampleFormat> chosen;
    for (const auto& c : choices) {
        if (snd_pcm_hw_params_test_format(pcm, hw, c.alsa) == 0 && snd_pcm_hw_params_set_format(pcm, hw, c.alsa) == 0) {
            chosen = c.ours;
            break;
        }
    }
    if (!chosen) return failClose("set the stream format", -EINVAL);
    if (int rc = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(format.channels)); rc < 0)
        return failClose("set the stream format", rc);
    if (int rc = snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(std::lround(format.sampleRate)), 0); rc < 0)
        return failClose("set the stream format", rc);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(std::clamp(format.bufferFrames, 1, AudioOutput::maxFrames));
    int dir = 0;
    (void)snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    snd_pcm_uframes_t buffer = period * 3;
    (void)snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (int rc = snd_pcm_hw_params(pcm, hw); rc < 0) return failClose("set the stream format", rc);
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    if (period < 1) period = static_cast<snd_pcm_uframes_t>(format.bufferFrames);
    if (buffer < period) buffer = period;

    if (int rc = snd_pcm_sw_params_current(pcm, sw); rc < 0) return failClose("initialise the output unit", rc);
    // Start once the buffer is full, so the first periods do not under-run.
    (void)snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
    (void)snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (int rc = snd_pcm_sw_params(pcm, sw); rc < 0) return failClose("initialise the output unit", rc);
    if (int rc = snd_pcm_prepare(pcm); rc < 0) return failClose("initialise the output unit", rc);
    cleanup();

    AudioDeviceInfo opened = device;
    opened.bufferFrames = static_cast<int>(period);
    opened.latencyFrames = static_cast<int>(buffer);
    result.stream = std::make_unique<AlsaOutputStream>(pcm, opened, *chosen, format.channels, format.sampleRate,
                                                       static_cast<int>(std::min<snd_pcm_uframes_t>(period, 1u << 20)),
                                                       static_cast<int>(std::min<snd_pcm_uframes_t>(buffer, 1u << 22)));
    return result;
}

std::unique_ptr<AudioDeviceProvider> makeAlsaDeviceProvider() { return std::make_unique<AlsaDeviceProvider>(); }

}  // namespace kova
