#pragma once

#include "engine/AudioRing.h"
#include "engine/Recorder.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kova::test {

inline constexpr std::int64_t kPlenty = 600LL * 1024 * 1024;

// Tap frame k carries k · 2^-20 on the left and its negation on the right: exact in float, and
// small enough (below 4 for the first four million frames) to pass through an audio file
// reader, which bounds what it decodes.
inline float tapFrameValue(std::int64_t k) { return static_cast<float>(k) * (1.0f / 1048576.0f); }

// A stand-in render thread that writes a known signal into a real record ring: frame k of the
// tap has left = tapFrameValue(k) and right = its negation, 64 frames per "render call" every
// 500 µs.
// It applies tap switches at the start of a call, each in turn, as the render core applies its
// events: a take asked for while the tap still looks on to the thread (switched off and on again
// between two calls) starts again from frame 0. A switch waits for a call under way to end, so
// no frame reaches the ring after the tap was switched off, however long the thread is held up
// inside a call; a stopped recorder has then drained every frame counted in `recorded`.
class SignalEngine : public RecordingEngine {
public:
    explicit SignalEngine(std::int64_t ringFrames = 1 << 16) : ring(ringFrames) {
        thread = std::thread([this] { run(); });
    }
    ~SignalEngine() override {
        quit = true;
        thread.join();
    }
    double recordSampleRate() override { return 48000; }
    AudioRing& recordRing() override { return ring; }
    void setRecordTap(bool on) override {
        std::lock_guard call(callLock);
        if (on) {
            ring.discard();
            ++takesAsked;
        }
        requested = on;
    }
    EngineRenderState renderState() override {
        EngineRenderState s;
        s.recording = applied.load();
        s.renderCalls = calls.load();
        s.recordedFrames = recorded.load();
        s.recordOverruns = overruns.load();
        return s;
    }

    AudioRing ring;
    std::atomic<bool> requested{false};
    std::atomic<bool> applied{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> quit{false};
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::int64_t> recorded{0};
    std::atomic<std::uint32_t> overruns{0};
    // Held by a render call and by a tap switch; guards `takesAsked`.
    std::mutex callLock;
    std::uint64_t takesAsked = 0;
    std::thread thread;

private:
    void run() {
        float left[64], right[64];
        std::int64_t k = 0;
        std::uint64_t takesStarted = 0;
        while (!quit) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (paused) continue;
            std::lock_guard call(callLock);
            const bool on = requested.load();
            if (on && takesStarted != takesAsked) {
                takesStarted = takesAsked;
                recorded = 0;
                overruns = 0;
                k = 0;
            }
            applied = on;
            if (on) {
                for (int i = 0; i < 64; ++i) {
                    left[i] = tapFrameValue(k + i);
                    right[i] = -tapFrameValue(k + i);
                }
                if (ring.write(left, right, 64)) {
                    k += 64;
                    recorded += 64;
                } else {
                    ++overruns;
                }
            }
            ++calls;
        }
    }
};

}  // namespace kova::test
