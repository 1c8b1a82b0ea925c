#pragma once

#include <cstdint>
#include <memory>

#include "engine/TimeStretcher.h"

namespace kova {

class TrackBuffer;

// Design: plays one deck's lent TrackBuffer on the render thread: a fractional playhead in
// track frames, a gliding playback rate, conversion from the track's rate to the engine's,
// reverse, loop, brake, key lock and key shift through the TimeStretcher, end detection and a
// 4 ms smoothstep declick across every discontinuity. The render core owns four voices, applies
// deck events to them and reads reachedEnd / brakeFinished / playhead after each chunk. Every
// operation here is render-thread only and allocation-free; the FIFO is sized in the
// constructor.
class DeckVoice {
public:
    explicit DeckVoice(double engineRate);
    DeckVoice(const DeckVoice&) = delete;
    DeckVoice& operator=(const DeckVoice&) = delete;

    // Takes the buffer (nullptr unloads) and returns the one held before.
    const TrackBuffer* setTrack(const TrackBuffer* buffer) noexcept;
    void play() noexcept;
    void pause() noexcept;
    void seek(double frame) noexcept;
    void brake(double seconds) noexcept;
    // Makes [start, end) the active loop. A playhead already past the loop's far edge in the
    // direction of play (past the end going forward, before the start in reverse) would never
    // cross that edge again and so never wrap: it moves into the loop by the same offset modulo
    // the loop's length, as a halved or moved loop keeps a DJ inside it.
    void setLoop(double start, double end) noexcept;
    // Overwrites count samples of both outputs.
    void render(float* outL, float* outR, std::int64_t count) noexcept;
    // The audible position in track frames.
    double playhead() const noexcept;

    bool hasTrack() const noexcept { return trackRef != nullptr; }
    const TrackBuffer* track() const noexcept { return trackRef; }

    const double engineRate;
    TimeStretcher stretcher;

    // Written directly by the render core for deck events.
    double targetRate = 1;     // 0.05 ... 4
    bool keylock = false;
    double pitchRatio = 1;     // 0.25 ... 4
    bool reverse = false;
    double loopStart = 0;
    double loopEnd = 0;
    bool loopActive = false;

    // Read by the render core.
    std::int64_t frames = 0;
    double rateRatio = 1;      // track rate / engine rate
    double position = 0;
    bool playing = false;
    double rate = 1;
    double brakeFactor = 1;
    double brakeStep = 0;
    bool reachedEnd = false;
    bool brakeFinished = false;
    bool stretching = false;

    const std::int64_t fifoCapacity;
    std::int64_t fifoCount = 0;
    double fifoRead = 1;
    double lastAlpha = 1;
    float lastL = 0, lastR = 0;
    float declick = 0;
    bool pendingDiscontinuity = false;

private:
    void renderDirect(float* outL, float* outR, std::int64_t count) noexcept;
    void renderStretched(float* outL, float* outR, std::int64_t count) noexcept;
    void startStretching() noexcept;
    void stopStretching() noexcept;
    void resetStretcher() noexcept;
    // Emits one sample while playing, hiding a pending jump.
    void emitPlaying(float yL, float yR, float* outL, float* outR) noexcept;
    // Emits one sample of the fade to silence after a stop.
    void emitSilence(float* outL, float* outR) noexcept;
    // Stops on the last emitted sample and fades it out from the next sample on.
    void stopOnLastSample(float* outL, float* outR) noexcept;

    const TrackBuffer* trackRef = nullptr;
    const float* srcL = nullptr;
    const float* srcR = nullptr;
    std::unique_ptr<float[]> fifoL_;
    std::unique_ptr<float[]> fifoR_;
    float offsetL = 0, offsetR = 0;
    const float declickStep;
    const double rateSmoothing;
};

}  // namespace kova
