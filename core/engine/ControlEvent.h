#pragma once

#include <cstdint>
#include <type_traits>

namespace kova {

// Timed commands from the control side to the render thread. Plain data: they cross threads by
// bitwise copy through SPSCQueue and own nothing. A raw value of 20 or more is no kind and the
// render core ignores the event.
enum class EventKind : std::uint16_t {
    setTrack = 0,
    play = 1,
    pause = 2,
    seek = 3,
    rate = 4,
    keylock = 5,
    pitchRatio = 6,
    reverse = 7,
    loop = 8,
    loopExit = 9,
    brake = 10,
    mixParam = 11,
    clock = 12,
    insertEffect = 13,
    moveEffect = 14,
    effectEnabled = 15,
    effectMix = 16,
    effectParameter = 17,
    recordTap = 18,
    bypassAllEffects = 19,
};

inline constexpr std::uint16_t eventKindCount = 20;

// Mixer parameters carried in ControlEvent::index of a mixParam event. 0-11 address the
// channel strip of the event's deck.
enum class MixParam : std::int32_t {
    gain = 0,
    volume = 1,
    eqLow = 2,
    eqMid = 3,
    eqHigh = 4,
    eqLowMid = 5,
    filterKnob = 6,
    highpass = 7,
    lowpass = 8,
    resonance = 9,
    cue = 10,
    assign = 11,
    crossfader = 12,
    crossfaderCurve = 13,
    masterVolume = 14,
    limiterOn = 15,
    cueMix = 16,
    cueVolume = 17,
    fourBand = 18,
    splitCue = 19,
};

inline constexpr std::int32_t mixParamCount = 20;

struct ControlEvent {
    // Engine sample time at which the event takes effect; 0, or any time not after the render
    // core's current sample time, means "at the start of the next render call".
    std::int64_t time = 0;
    std::uint16_t kind = 0;       // an EventKind raw value
    std::int16_t deck = 0;        // 0-3; -1 selects the master rack for rack events
    std::int32_t index = 0;       // MixParam raw value, rack slot, or packed slots
    double a = 0;
    double b = 0;
    // An object lent to the render thread (TrackBuffer for setTrack, EffectUnit for
    // insertEffect); nullptr empties the deck or slot. No reference is transferred.
    void* pointer = nullptr;
    bool tracked = false;         // counted in the lateness statistics

    static ControlEvent make(EventKind k, int deckIndex = 0, double first = 0, double second = 0,
                             std::int64_t at = 0) noexcept {
        ControlEvent e;
        e.time = at;
        e.kind = static_cast<std::uint16_t>(k);
        e.deck = static_cast<std::int16_t>(deckIndex);
        e.a = first;
        e.b = second;
        return e;
    }
    static ControlEvent mix(MixParam p, int deckIndex, double value, double rampSeconds = 0,
                            std::int64_t at = 0) noexcept {
        ControlEvent e = make(EventKind::mixParam, deckIndex, value, rampSeconds, at);
        e.index = static_cast<std::int32_t>(p);
        return e;
    }
};

struct RenderNotice {
    enum class Kind : std::uint16_t {
        reachedEnd = 0,
        brakeFinished = 1,
        trackReleased = 2,
        effectReleased = 3,
    };
    std::uint16_t kind = 0;   // a Kind raw value
    std::int16_t deck = 0;
    void* pointer = nullptr;  // the object handed back by trackReleased / effectReleased
};

static_assert(std::is_trivially_copyable_v<ControlEvent>);
static_assert(std::is_trivially_copyable_v<RenderNotice>);

// Minimum capacities the render core creates its two queues with.
inline constexpr std::int64_t controlEventQueueMinimum = 4096;
inline constexpr std::int64_t noticeQueueMinimum = 1024;

}  // namespace kova
