#pragma once

#include <cstdint>
#include <type_traits>

namespace kova {

// What one deck did in the last render call, published through a SnapshotCell.
struct DeckRenderState {
    double position = 0;      // audible playhead, frames of the deck's track buffer
    double rate = 1;          // smoothed playback rate times the brake factor
    bool playing = false;
    bool loaded = false;
    bool loopActive = false;
    double loopStart = 0;     // frames
    double loopEnd = 0;       // frames
    float peak = 0;           // post-fader strip peak, linear
    float rms = 0;            // post-fader strip level, linear
};

// Counters, meters and timing of the render core, published at the end of every render call.
// The 32-bit counters wrap around.
struct EngineRenderState {
    std::int64_t sampleTime = 0;
    std::uint64_t hostTime = 0;          // steady clock, nanoseconds, at the start of the call
    float masterPeakL = 0;
    float masterPeakR = 0;
    float masterRMS = 0;
    float cuePeak = 0;
    float limiterReductionDB = 0;        // 0 or negative
    std::uint32_t clippedBlocks = 0;
    std::uint64_t renderCalls = 0;
    std::uint64_t lastRenderNanos = 0;
    std::uint64_t maxRenderNanos = 0;
    std::uint64_t totalRenderNanos = 0;
    std::uint32_t overloads = 0;
    std::uint64_t eventsApplied = 0;
    std::uint64_t trackedEvents = 0;
    std::uint64_t lateEvents = 0;
    std::int64_t maxLateSamples = 0;
    std::int64_t totalLateSamples = 0;
    std::int64_t recordedFrames = 0;     // since the record tap was last switched on
    std::uint32_t recordOverruns = 0;    // chunks lost since then
    bool recording = false;
};

static_assert(std::is_trivially_copyable_v<DeckRenderState>);
static_assert(std::is_trivially_copyable_v<EngineRenderState>);

}  // namespace kova
