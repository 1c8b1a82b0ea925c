#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/EffectUnit.h"
#include "dsp/LimiterEffect.h"
#include "dsp/LinearRamp.h"
#include "dsp/SPSCQueue.h"
#include "engine/AudioRing.h"
#include "engine/ChannelStrip.h"
#include "engine/ControlEvent.h"
#include "engine/DeckVoice.h"
#include "engine/RenderState.h"
#include "engine/SnapshotCell.h"

namespace kova {

// Design: the engine's real-time half. render() is called by the output device's callback on
// its real-time thread, or by the offline renderer on the caller's thread, never by two threads
// at once. It talks to the rest only through:
//   events()      control events in (control side pushes under the engine lock),
//   notices()     notices out (the engine service pops; lent objects come back here),
//   deckStates() / engineState()   sequence-locked snapshots written at the end of each call,
//   recordRing()  the master tap the recorder drains,
//   masterLeft/masterRight/cueLeft/cueRight   routing atomics loaded once per call.
// Track buffers and effect units reached from the voices and rack slots are lent by the control
// side and never released here. After construction nothing here allocates, locks, logs, throws
// or waits.
class RenderCore {
public:
    static constexpr int deckCount = 4;
    static constexpr int rackSlotCount = 8;
    static constexpr int slotCount = 40;          // 4 deck racks then the master rack (32-39)
    static constexpr std::int64_t maxFrames = 4096;  // frames rendered per call at most
    static constexpr std::int64_t chunkFrames = 64;
    static constexpr std::int64_t pendingCapacity = 512;

    explicit RenderCore(double sampleRate);
    ~RenderCore();
    RenderCore(const RenderCore&) = delete;
    RenderCore& operator=(const RenderCore&) = delete;

    // Render thread. Renders min(frameCount, 4096) frames into `channelCount` non-interleaved
    // device channels (`channels[c]` may be nullptr: skipped); frames of the request beyond
    // 4096 are left silent. Every device channel leaves finite and within -1 ... 1, whatever the
    // tracks, effects, limiter switch or routing produced.
    void render(std::int64_t frameCount, float* const* channels, std::int64_t channelCount) noexcept;

    // Zeroes the timing and lateness counters of the state being built; benchmarks only.
    void resetCountersForBenchmark() noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    SPSCQueue<ControlEvent>& events() noexcept { return events_; }
    SPSCQueue<RenderNotice>& notices() noexcept { return notices_; }
    SnapshotCell<DeckRenderState>& deckStates() noexcept { return deckStates_; }
    SnapshotCell<EngineRenderState>& engineState() noexcept { return engineState_; }
    AudioRing& recordRing() noexcept { return recordRing_; }

    // Device channel of each signal, -1 = none. Stored by the engine's routing operation.
    std::atomic<std::int64_t> masterLeft{0};
    std::atomic<std::int64_t> masterRight{1};
    std::atomic<std::int64_t> cueLeft{-1};
    std::atomic<std::int64_t> cueRight{-1};

    // Inspection of render-side state; only while no render call is running (tests, benches).
    const DeckVoice& voice(int deck) const noexcept { return *voices_[static_cast<std::size_t>(deck)]; }
    const ChannelStrip& strip(int deck) const noexcept { return strips_[static_cast<std::size_t>(deck)]; }
    EffectUnit* slot(int index) const noexcept { return racks_[static_cast<std::size_t>(index)]; }
    const LimiterEffect& limiter() const noexcept { return *limiter_; }
    std::int64_t sampleTime() const noexcept { return sampleTime_; }
    std::int64_t pendingCount() const noexcept { return pendingCount_; }
    float crossfaderPosition() const noexcept { return crossfader_.value; }
    std::int64_t crossfaderCurve() const noexcept { return crossfaderCurve_; }
    float masterVolume() const noexcept { return masterVolume_.value; }
    float cueMix() const noexcept { return cueMix_.value; }
    float cueVolume() const noexcept { return cueVolume_.value; }
    bool limiterOn() const noexcept { return limiterOn_; }
    bool fourBand() const noexcept { return fourBand_; }
    bool splitCue() const noexcept { return splitCue_; }
    double clockBPM() const noexcept { return clockBPM_; }
    double clockBeat() const noexcept { return clockBeat_; }
    std::int64_t clockSample() const noexcept { return clockSample_; }

private:
    void intake() noexcept;
    void insertPending(const ControlEvent& e) noexcept;
    void applyEvent(const ControlEvent& e) noexcept;
    void applyDeckEvent(const ControlEvent& e, EventKind kind) noexcept;
    void applyMixParam(const ControlEvent& e) noexcept;
    void applyRackEvent(const ControlEvent& e, EventKind kind) noexcept;
    void renderChunk(std::int64_t offset, std::int64_t count) noexcept;
    void driveUnit(EffectUnit& unit, float* left, float* right, std::int64_t count, double beat) noexcept;
    // The four deck racks over the decks' buffers, slot by slot.
    void driveDeckRacks(float* const* left, float* const* right, std::int64_t count, double beat) noexcept;
    void writeOutputs(float* const* channels, std::int64_t channelCount, std::int64_t n) noexcept;
    void publish() noexcept;
    void pushNotice(RenderNotice::Kind kind, int deck, void* pointer) noexcept;

    const double sampleRate_;
    SPSCQueue<ControlEvent> events_;
    SPSCQueue<RenderNotice> notices_;
    SnapshotCell<DeckRenderState> deckStates_;
    SnapshotCell<EngineRenderState> engineState_;
    AudioRing recordRing_;
    std::array<std::unique_ptr<DeckVoice>, deckCount> voices_;
    std::unique_ptr<ChannelStrip[]> strips_;
    std::unique_ptr<EffectUnit*[]> racks_;
    std::unique_ptr<LimiterEffect> limiter_;
    std::unique_ptr<ControlEvent[]> pending_;
    std::int64_t pendingCount_ = 0;

    LinearRamp crossfader_{0.5f};
    std::int64_t crossfaderCurve_ = 0;
    LinearRamp masterVolume_{1.0f};
    LinearRamp cueMix_{0.0f};
    LinearRamp cueVolume_{1.0f};
    bool limiterOn_ = true;
    bool fourBand_ = false;
    bool splitCue_ = false;
    bool recording_ = false;
    std::int64_t sampleTime_ = 0;
    double clockBPM_ = 120;
    double clockBeat_ = 0;
    std::int64_t clockSample_ = 0;
    EngineRenderState state_{};
    std::array<DeckRenderState, deckCount> deckScratch_{};

    std::unique_ptr<float[]> deckL_, deckR_, mixL_, mixR_, cueL_, cueR_;
    float peakFall_;
};

}  // namespace kova
