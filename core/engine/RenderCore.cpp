/*
 * Turns queued control events and the deck voices into master and cue audio, one render() call at
 * a time. Each call takes events in, then renders chunks that end where the next pending event is
 * due, so an event takes effect on its exact sample. A chunk runs from voices through strips, deck
 * racks, crossfader, master rack and limiter to the record ring, and the cue mix is made last.
 * After the chunks, the outputs are written and clipped and the state is published. Tracks and
 * effects that get replaced leave through the notice queue and are not freed here.
 */
#include "engine/RenderCore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "dsp/Decibels.h"
#include "engine/DecodedAudio.h"
#include "engine/TrackBuffer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace kova {

namespace {

// Flush-to-zero and denormals-are-zero for the duration of one render call, restored after,
// so decaying filter and effect tails never fall into the slow denormal range on whichever
// thread renders.
class DenormalGuard {
public:
    // The whole control register is saved, so the destructor gives the thread back the exact
    // floating-point mode it came with. On other processors the guard does nothing.
    DenormalGuard() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u);  // FTZ (bit 15) | DAZ (bit 6)
#elif defined(__aarch64__)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        std::uint64_t v = saved_ | (1ull << 24);  // FZ
        __asm__ __volatile__("msr fpcr, %0" : : "r"(v));
#endif
    }
    ~DenormalGuard() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved_);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
#if defined(__aarch64__)
    std::uint64_t saved_ = 0;
#else
    unsigned int saved_ = 0;
#endif
};

std::uint64_t nowNanos() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool validDeck(int deck) noexcept { return deck >= 0 && deck < RenderCore::deckCount; }

float peakOf(const float* x, std::int64_t n) noexcept {
    float p = 0;
    // A NaN is skipped: std::max keeps its first argument when the comparison is false, and a
    // comparison with NaN is false.
    for (std::int64_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

float meanSquareOf(const float* x, std::int64_t n) noexcept {
    // Avoids a division by zero for an empty block.
    if (n <= 0) return 0;
    float s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += x[i] * x[i];
    return s / static_cast<float>(n);
}

// Track audio is bounded where it is decoded, but a buffer can still hold a NaN or a wild value
// (a damaged file, a track made in memory). Conditioning each deck's signal before the strip keeps
// it out of the EQ and filter states, which would otherwise carry it for ever.
void conditionDeck(float* x, std::int64_t n) noexcept {
    for (std::int64_t i = 0; i < n; ++i) x[i] = guardSample(x[i]);
}

// The last word before the device: whatever the routing, the limiter switch or the effects did,
// a device channel only ever carries finite values within full scale.
void safetyClip(float* x, std::int64_t n) noexcept {
    for (std::int64_t i = 0; i < n; ++i) {
        float v = x[i];
        // NaN has to be replaced before the limits, because both comparisons are false for it and
        // would let it through. Infinities are caught by the limits.
        v = std::isnan(v) ? 0.0f : v;
        v = v < -1.0f ? -1.0f : v;
        v = v > 1.0f ? 1.0f : v;
        x[i] = v;
    }
}

// The rate every buffer of the core is sized from; one outside what a device or file can run at
// (a damaged setting, say) is refused before anything is allocated from it.
double checkedSampleRate(double sampleRate) {
    if (const std::optional<std::string> problem = sampleRateProblem(sampleRate))
        throw std::invalid_argument("The audio engine cannot start: " + *problem + ".");
    return sampleRate;
}

// The rate starts at 1, so a state read before the first render shows normal speed and not a
// standstill.
DeckRenderState initialDeckState() {
    DeckRenderState s;
    s.rate = 1;
    return s;
}

}  // namespace

// Buffers are allocated here, ahead of render(). At 48000 Hz the record ring is given 384000
// frames, eight seconds, and peakFall_ comes to about 0.9963, the factor by which a held peak
// shrinks per chunk.
RenderCore::RenderCore(double sampleRate)
    : sampleRate_(checkedSampleRate(sampleRate)),
      events_(controlEventQueueMinimum),
      notices_(noticeQueueMinimum),
      deckStates_(deckCount, initialDeckState()),
      engineState_(1, EngineRenderState{}),
      recordRing_(static_cast<std::int64_t>(std::floor(sampleRate * 8))),
      strips_(new ChannelStrip[deckCount]),
      racks_(new EffectUnit*[slotCount]()),
      pending_(new ControlEvent[pendingCapacity]),
      deckL_(new float[deckCount * chunkFrames]()),
      deckR_(new float[deckCount * chunkFrames]()),
      mixL_(new float[maxFrames]()),
      mixR_(new float[maxFrames]()),
      cueL_(new float[maxFrames]()),
      cueR_(new float[maxFrames]()),
      peakFall_(static_cast<float>(std::pow(10.0, -76.8 / sampleRate))) {
    for (auto& v : voices_) v = std::make_unique<DeckVoice>(sampleRate);
    // These values are read back in renderChunk(): 0 takes the first crossfader gain and 1 the
    // second, so even and odd decks start on opposite sides.
    const std::int64_t sides[deckCount] = {0, 1, 0, 1};
    for (int d = 0; d < deckCount; ++d) strips_[static_cast<std::size_t>(d)].assign = sides[d];

    limiter_ = std::make_unique<LimiterEffect>(sampleRate);
    limiter_->setEnabled(true);
    limiter_->setMix(1.0f);
    // Prime the limiter so its wet gain already stands at 1 on the first real block.
    std::unique_ptr<float[]> scratchL(new float[2048]());
    std::unique_ptr<float[]> scratchR(new float[2048]());
    for (int i = 0; i < 4; ++i) {
        // The limiter writes its output into the same buffers, so they are silenced again before
        // each of the four passes.
        std::fill_n(scratchL.get(), 2048, 0.0f);
        std::fill_n(scratchR.get(), 2048, 0.0f);
        limiter_->render(scratchL.get(), scratchR.get(), 2048);
    }
}

RenderCore::~RenderCore() = default;

// Resets the timing, clipping and lateness statistics; sampleTime, eventsApplied and the recording
// counts go on. The fields are plain memory that render() also writes, so no render call may be
// running meanwhile.
void RenderCore::resetCountersForBenchmark() noexcept {
    state_.renderCalls = 0;
    state_.clippedBlocks = 0;
    state_.maxRenderNanos = 0;
    state_.totalRenderNanos = 0;
    state_.overloads = 0;
    state_.trackedEvents = 0;
    state_.lateEvents = 0;
    state_.maxLateSamples = 0;
    state_.totalLateSamples = 0;
}

void RenderCore::pushNotice(RenderNotice::Kind kind, int deck, void* pointer) noexcept {
    RenderNotice n;
    n.kind = static_cast<std::uint16_t>(kind);
    n.deck = static_cast<std::int16_t>(deck);
    n.pointer = pointer;
    (void)notices_.push(n);  // a full queue loses the notice; the control side copes
}

// ---------------------------------------------------------------------------------------------
// Events

void RenderCore::intake() noexcept {
    // Events beyond the pending capacity stay in the queue and are taken in by a later call. This
    // check also guarantees insertPending() the free place it writes to.
    while (pendingCount_ < pendingCapacity) {
        auto e = events_.pop();
        if (!e) break;
        if (e->time <= sampleTime_) {
            applyEvent(*e);
        } else {
            insertPending(*e);
        }
    }
}

void RenderCore::insertPending(const ControlEvent& e) noexcept {
    // After every entry with the same time, so equal times keep their arrival order.
    std::int64_t i = pendingCount_;
    // Shifts later entries up by one. With pending times 100, 200, 200, a new 150 lands at index 1
    // and a new 200 at index 3.
    while (i > 0 && pending_[static_cast<std::size_t>(i - 1)].time > e.time) {
        pending_[static_cast<std::size_t>(i)] = pending_[static_cast<std::size_t>(i - 1)];
        --i;
    }
    pending_[static_cast<std::size_t>(i)] = e;
    ++pendingCount_;
}

void RenderCore::applyEvent(const ControlEvent& e) noexcept {
    state_.eventsApplied += 1;
    if (e.tracked) {
        state_.trackedEvents += 1;
        const std::int64_t late = sampleTime_ - e.time;
        // A time below 1 means "at once" and has no deadline to miss. An event due at 990 and
        // applied at 1000 counts as late by 10 samples.
        if (e.time >= 1 && late >= 1) {
            state_.lateEvents += 1;
            state_.totalLateSamples += late;
            state_.maxLateSamples = std::max(state_.maxLateSamples, late);
        }
    }
    // Tested before the cast, so an unknown kind is counted as applied but changes nothing.
    if (e.kind >= eventKindCount) return;
    const auto kind = static_cast<EventKind>(e.kind);
    switch (kind) {
        case EventKind::setTrack:
        case EventKind::play:
        case EventKind::pause:
        case EventKind::seek:
        case EventKind::rate:
        case EventKind::keylock:
        case EventKind::pitchRatio:
        case EventKind::reverse:
        case EventKind::loop:
        case EventKind::loopExit:
        case EventKind::brake:
            applyDeckEvent(e, kind);
            return;
        case EventKind::mixParam:
            applyMixParam(e);
            return;
        case EventKind::clock:
            // Tempo and beat are checked separately: a message with a bad tempo can still move the
            // beat, and the old tempo then stays.
            if (std::isfinite(e.a) && e.a > 20 && e.a < 400) clockBPM_ = e.a;
            if (std::isfinite(e.b)) clockBeat_ = e.b;
            // The beat is tied to the event's own time, not to when it was applied, so a late
            // event leaves no offset in the beat. An event without a time is tied to the current
            // sample.
            clockSample_ = e.time > 0 ? e.time : sampleTime_;
            return;
        case EventKind::insertEffect:
        case EventKind::moveEffect:
        case EventKind::effectEnabled:
        case EventKind::effectMix:
        case EventKind::effectParameter:
            applyRackEvent(e, kind);
            return;
        case EventKind::recordTap: {
            const bool on = e.a >= 0.5;
            // Switches travel as numbers, on from 0.5 upward. Turning the tap on starts the counts
            // at zero, while turning it off leaves them readable.
            if (on) {
                state_.recordedFrames = 0;
                state_.recordOverruns = 0;
            }
            recording_ = on;
            return;
        }
        case EventKind::bypassAllEffects:
            // Goes through the master slots as well as the deck slots. The units stay in place and
            // are just switched off.
            for (int s = 0; s < slotCount; ++s) {
                if (EffectUnit* u = racks_[static_cast<std::size_t>(s)]) u->setEnabled(false);
            }
            return;
    }
}

void RenderCore::applyDeckEvent(const ControlEvent& e, EventKind kind) noexcept {
    if (!validDeck(e.deck)) return;
    DeckVoice& v = *voices_[static_cast<std::size_t>(e.deck)];
    switch (kind) {
        case EventKind::setTrack: {
            // The track that was loaded goes back in a notice, because giving up its memory on the
            // render thread could stall the audio.
            const TrackBuffer* previous = v.setTrack(static_cast<const TrackBuffer*>(e.pointer));
            if (previous) {
                pushNotice(RenderNotice::Kind::trackReleased, e.deck, const_cast<TrackBuffer*>(previous));
            }
            return;
        }
        case EventKind::play:
            v.play();
            return;
        case EventKind::pause:
            v.pause();
            return;
        case EventKind::seek:
            v.seek(e.a);
            return;
        case EventKind::rate:
            // A rate of 0 becomes 0.05, so this event cannot stop a deck. A value that is not
            // finite leaves the old target in place.
            if (std::isfinite(e.a)) v.targetRate = std::clamp(e.a, 0.05, 4.0);
            return;
        case EventKind::keylock:
            v.keylock = e.a >= 0.5;
            return;
        case EventKind::pitchRatio:
            if (std::isfinite(e.a)) v.pitchRatio = std::clamp(e.a, 0.25, 4.0);
            return;
        case EventKind::reverse:
            v.reverse = e.a >= 0.5;
            return;
        case EventKind::loop: {
            // The end must lie more than 16 frames after the start; the negated comparison also
            // turns down sums that give no valid order.
            if (!std::isfinite(e.a) || !std::isfinite(e.b) || !(e.b > e.a + 16)) return;
            // The loop is then cut to the track: from -100 to 5000 on a track of 3000 frames gives
            // 0 to 3000.
            const double start = std::max(e.a, 0.0);
            const double end = std::min(e.b, double(v.frames));
            // A loop that lies beyond the track would have its end before its start.
            if (!(end > start)) return;
            v.setLoop(start, end);
            return;
        }
        case EventKind::loopExit:
            v.loopActive = false;
            return;
        case EventKind::brake:
            v.brake(e.a);
            return;
        default:
            return;
    }
}

void RenderCore::applyMixParam(const ControlEvent& e) noexcept {
    if (e.index < 0 || e.index >= mixParamCount || !std::isfinite(e.a)) return;
    const auto param = static_cast<MixParam>(e.index);
    const float a = static_cast<float>(e.a);
    const double rampSeconds = std::isfinite(e.b) ? std::clamp(e.b, 0.0, 3600.0) : 0.0;
    // A change takes at least 4 ms, which avoids a click from a sudden step. At 48000 Hz that is
    // 192 samples, while a requested ramp of one second takes 48000.
    const std::int64_t r = std::max(static_cast<std::int64_t>(std::floor(0.004 * sampleRate_)),
                                    static_cast<std::int64_t>(std::floor(rampSeconds * sampleRate_)));
    // Relies on the order of the enum: parameters up to assign belong to one deck, later ones to
    // the whole mixer, where e.deck is ignored. A new deck parameter must therefore stand before
    // assign.
    if (e.index <= static_cast<std::int32_t>(MixParam::assign)) {
        if (!validDeck(e.deck)) return;
        ChannelStrip& s = strips_[static_cast<std::size_t>(e.deck)];
        s.dirty = true;
        switch (param) {
            // Decibels are converted before the ramp is set, so the ramp runs in linear gain. The
            // EQ values below are passed on as they come.
            case MixParam::gain: s.gain.set(dbToLinear(a), r); return;
            case MixParam::volume: s.volume.set(dbToLinear(a), r); return;
            case MixParam::eqLow: s.eqLow.set(a, r); return;
            case MixParam::eqMid: s.eqMid.set(a, r); return;
            case MixParam::eqHigh: s.eqHigh.set(a, r); return;
            case MixParam::eqLowMid: s.eqLowMid.set(a, r); return;
            case MixParam::filterKnob: s.filterKnob.set(std::clamp(a, -1.0f, 1.0f), r); return;
            case MixParam::highpass: s.highpass.set(std::clamp(a, 20.0f, 20000.0f), r); return;
            case MixParam::lowpass: s.lowpass.set(std::clamp(a, 20.0f, 20000.0f), r); return;
            case MixParam::resonance: s.resonance.set(std::clamp(a, 0.5f, 10.0f), r); return;
            case MixParam::cue: s.cue = e.a >= 0.5; return;
            // The inner clamp comes before the cast because converting a double that does not fit
            // the integer is undefined; the outer one then leaves 0, 1 or 2.
            case MixParam::assign: s.assign = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::clamp(e.a, -1.0, 3.0)), 0, 2); return;
            default: return;
        }
    }
    switch (param) {
        case MixParam::crossfader: crossfader_.set(std::clamp(a, 0.0f, 1.0f), r); return;
        case MixParam::crossfaderCurve:
            crossfaderCurve_ = static_cast<std::int64_t>(std::clamp(e.a, -1.0e6, 1.0e6));
            return;
        case MixParam::masterVolume: masterVolume_.set(dbToLinear(a), r); return;
        case MixParam::limiterOn: limiterOn_ = e.a >= 0.5; return;
        case MixParam::cueMix: cueMix_.set(std::clamp(a, 0.0f, 1.0f), r); return;
        case MixParam::cueVolume: cueVolume_.set(dbToLinear(a), r); return;
        case MixParam::fourBand:
            fourBand_ = e.a >= 3.5;
            // The band layout concerns the filters of each strip, so all of them are marked and
            // not just one deck.
            for (int d = 0; d < deckCount; ++d) strips_[static_cast<std::size_t>(d)].dirty = true;
            return;
        case MixParam::splitCue: splitCue_ = e.a >= 0.5; return;
        default: return;
    }
}

void RenderCore::applyRackEvent(const ControlEvent& e, EventKind kind) noexcept {
    if (e.deck < -1 || e.deck >= deckCount) return;
    // Deck -1 stands for the master rack, whose slots begin at 32. Deck 2, slot 3 is entry 19.
    const int base = e.deck < 0 ? 32 : 8 * e.deck;
    if (kind == EventKind::moveEffect) {
        // Both slots are packed into one index: 1283 (0x0503) gives first 3 and second 5. A
        // negative index keeps its sign in the shift and is refused by the check on second.
        const int first = e.index & 0xFF;
        const int second = e.index >> 8;
        if (first < 0 || first >= rackSlotCount || second < 0 || second >= rackSlotCount) return;
        // The two slots trade contents, so a unit in the target slot is not lost and no release
        // notice is needed.
        std::swap(racks_[static_cast<std::size_t>(base + first)], racks_[static_cast<std::size_t>(base + second)]);
        return;
    }
    // An insert uses the whole index as the slot, while the other events keep the slot in the low
    // byte. For a parameter event, 513 (0x0201) means slot 1, parameter 2.
    const int slotIndex = kind == EventKind::insertEffect ? e.index : (e.index & 0xFF);
    if (slotIndex < 0 || slotIndex >= rackSlotCount) return;
    EffectUnit*& slot = racks_[static_cast<std::size_t>(base + slotIndex)];
    switch (kind) {
        case EventKind::insertEffect: {
            EffectUnit* previous = slot;
            // A null pointer empties the slot; the unit that was there is still reported as
            // released.
            slot = static_cast<EffectUnit*>(e.pointer);
            if (previous) pushNotice(RenderNotice::Kind::effectReleased, e.deck, previous);
            return;
        }
        case EventKind::effectEnabled:
            if (slot) slot->setEnabled(e.a >= 0.5);
            return;
        case EventKind::effectMix:
            if (slot && std::isfinite(e.a)) slot->setMix(static_cast<float>(std::clamp(e.a, 0.0, 1.0)));
            return;
        case EventKind::effectParameter:
            // Parameter index in the bits above the slot byte, taken as a signed value.
            if (slot) slot->setParameter(e.index >> 8, static_cast<float>(e.a));
            return;
        default:
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Rendering

void RenderCore::render(std::int64_t frameCount, float* const* channels, std::int64_t channelCount) noexcept {
    DenormalGuard denormals;
    const std::uint64_t t0 = nowNanos();
    // The mix and cue buffers hold maxFrames, so a longer request is rendered just up to that
    // length.
    const std::int64_t n = std::clamp<std::int64_t>(frameCount, 0, maxFrames);

    intake();

    std::int64_t offset = 0;
    while (offset < n) {
        std::int64_t applied = 0;
        // The list is sorted by time, so the events now due form its front part. They are applied
        // first and removed with one move afterwards.
        while (applied < pendingCount_ && pending_[static_cast<std::size_t>(applied)].time <= sampleTime_) {
            applyEvent(pending_[static_cast<std::size_t>(applied)]);
            ++applied;
        }
        if (applied > 0) {
            std::memmove(pending_.get(), pending_.get() + applied,
                         static_cast<std::size_t>(pendingCount_ - applied) * sizeof(ControlEvent));
            pendingCount_ -= applied;
        }
        std::int64_t len = std::min(n - offset, chunkFrames);
        // The chunk ends where the next event is due: at sample 1000 with an event at 1010, 10
        // frames are rendered before it is applied. The minimum of 1 keeps the loop moving
        // forward.
        if (pendingCount_ > 0) len = std::max<std::int64_t>(std::min(len, pending_[0].time - sampleTime_), 1);
        renderChunk(offset, len);
        sampleTime_ += len;
        offset += len;
        for (int d = 0; d < deckCount; ++d) {
            DeckVoice& v = *voices_[static_cast<std::size_t>(d)];
            if (v.reachedEnd) {
                // The flag is cleared as it is reported, so one end of track gives one notice even
                // when the call has several chunks.
                v.reachedEnd = false;
                pushNotice(RenderNotice::Kind::reachedEnd, d, nullptr);
            }
            if (v.brakeFinished) {
                v.brakeFinished = false;
                pushNotice(RenderNotice::Kind::brakeFinished, d, nullptr);
            }
        }
    }

    // Without channels the core has still advanced its clock, applied events and filled the record
    // ring.
    if (channels != nullptr && frameCount > 0) {
        for (std::int64_t c = 0; c < channelCount; ++c) {
            // Silence covers the full frameCount, not just n, so frames past maxFrames and
            // channels without a route do not keep old data.
            if (channels[c]) std::fill_n(channels[c], frameCount, 0.0f);
        }
        writeOutputs(channels, channelCount, n);
        for (std::int64_t c = 0; c < channelCount; ++c) {
            if (channels[c]) safetyClip(channels[c], n);
        }
    }

    const std::uint64_t t1 = nowNanos();
    // The times are unsigned, so a plain difference would wrap to a huge value if t1 were smaller.
    const std::uint64_t ns = t1 > t0 ? t1 - t0 : 0;
    state_.sampleTime = sampleTime_;
    state_.hostTime = t0;
    state_.recording = recording_;
    state_.renderCalls += 1;
    state_.lastRenderNanos = ns;
    state_.totalRenderNanos += ns;
    state_.maxRenderNanos = std::max(state_.maxRenderNanos, ns);
    // Compares the time spent with the time the audio lasts: 480 frames at 48000 Hz last 10 ms,
    // and a call that took longer counts as an overload.
    if (double(std::max<std::int64_t>(frameCount, 0)) / sampleRate_ * 1e9 < double(ns)) state_.overloads += 1;
    // Comes last, so that readers get the counts and timing of this very call.
    publish();
}

void RenderCore::driveUnit(EffectUnit& unit, float* left, float* right, std::int64_t count, double beat) noexcept {
    unit.setTransport(clockBPM_, beat);  // takes the tempo only when 20 < bpm < 400
    unit.render(left, right, static_cast<int>(count));
}

void RenderCore::driveDeckRacks(float* const* left, float* const* right, std::int64_t count, double beat) noexcept {
    static_assert(deckCount <= EffectUnit::maxGroup, "one slot's units fit one group");
    // The slot is the outer loop, so each deck's signal still passes its slots in order although
    // the decks are handled together.
    for (int s = 0; s < rackSlotCount; ++s) {
        EffectUnit* units[deckCount];
        for (int d = 0; d < deckCount; ++d) {
            units[d] = racks_[static_cast<std::size_t>(rackSlotCount * d + s)];
            if (units[d]) units[d]->setTransport(clockBPM_, beat);  // takes the tempo only when 20 < bpm < 400
        }
        // The decks' units of one kind in this slot form one group, taken in deck order.
        bool done[deckCount] = {};
        for (int d = 0; d < deckCount; ++d) {
            if (!units[d] || done[d]) continue;
            EffectUnit* group[deckCount];
            float* groupL[deckCount];
            float* groupR[deckCount];
            int size = 0;
            // Collects this unit and later ones of the same kind. Kinds A, B, A and an empty slot
            // give the groups of decks 0 and 2, then deck 1 alone; done keeps deck 2 from being
            // rendered twice.
            for (int e = d; e < deckCount; ++e) {
                if (!units[e] || done[e] || units[e]->kind() != units[d]->kind()) continue;
                done[e] = true;
                group[size] = units[e];
                groupL[size] = left[e];
                groupR[size] = right[e];
                ++size;
            }
            EffectUnit::renderGroup(group, groupL, groupR, size, static_cast<int>(count));
        }
    }
}

// Expects 1 to chunkFrames frames: the ramps divide by count, and each deck has room for one
// chunk. The offset applies to the mix and cue buffers, which collect the whole call, while the
// deck buffers are reused from their start.
void RenderCore::renderChunk(std::int64_t offset, std::int64_t count) noexcept {
    float* mixL = mixL_.get() + offset;
    float* mixR = mixR_.get() + offset;
    float* cueL = cueL_.get() + offset;
    float* cueR = cueR_.get() + offset;
    std::fill_n(mixL, count, 0.0f);
    std::fill_n(mixR, count, 0.0f);
    std::fill_n(cueL, count, 0.0f);
    std::fill_n(cueR, count, 0.0f);

    // The value before and after the advance gives the gains at both ends of the chunk. The curve
    // is evaluated just there, and the samples between are interpolated.
    const float x0 = crossfader_.value;
    const float x1 = crossfader_.advance(count);
    const auto [a0, b0] = crossfaderGains(crossfaderCurve_, x0);
    const auto [a1, b1] = crossfaderGains(crossfaderCurve_, x1);
    // Extrapolates from the last clock event: beat 16 at 120 BPM and 48000 Hz becomes beat 17
    // after 24000 samples.
    const double beat = clockBeat_ + clockBPM_ * double(sampleTime_ - clockSample_) / 60.0 / sampleRate_;
    const auto rate = static_cast<float>(sampleRate_);

    // Three passes over the decks: each deck's signal up to its rack, then the racks slot by
    // slot across the decks (units of one kind in one slot render as a group), then each deck's
    // share of the cue and the mix in deck order. Every deck's own chain runs in its usual order.
    float* deckL[deckCount];
    float* deckR[deckCount];
    bool idle[deckCount];
    for (int d = 0; d < deckCount; ++d) {
        deckL[d] = deckL_.get() + d * chunkFrames;
        deckR[d] = deckR_.get() + d * chunkFrames;
        DeckVoice& voice = *voices_[static_cast<std::size_t>(d)];
        ChannelStrip& strip = strips_[static_cast<std::size_t>(d)];
        EffectUnit** rack = racks_.get() + 8 * d;
        bool rackActive = false;
        for (int s = 0; s < rackSlotCount; ++s) rackActive = rackActive || (rack[s] && rack[s]->isActive());
        // A deck may be skipped once it is not playing, no effect in its rack is active and its
        // held peak is under 1e-5 (-100 dB), which lets tails and the meter fade out first.
        idle[d] = !rackActive && !voice.playing && strip.peak < 1e-5f;

        voice.render(deckL[d], deckR[d], count);
        conditionDeck(deckL[d], count);
        conditionDeck(deckR[d], count);
        if (idle[d]) {
            // Ramps go on while the deck is idle, so a fader moved in silence has reached its
            // place and does not slide audibly when the deck starts again.
            strip.gain.advance(count);
            strip.volume.advance(count);
            strip.updateFilters(count, fourBand_, rate);
            strip.peak = 0;
            strip.rms = 0;
            continue;
        }
        strip.updateFilters(count, fourBand_, rate);
        strip.processPreRack(deckL[d], deckR[d], count, fourBand_);
    }
    driveDeckRacks(deckL, deckR, count, beat);
    for (int d = 0; d < deckCount; ++d) {
        if (idle[d]) continue;
        ChannelStrip& strip = strips_[static_cast<std::size_t>(d)];
        const float* dl = deckL[d];
        const float* dr = deckR[d];
        // The cue takes the signal before the volume ramp, so a deck can be heard there with its
        // fader down.
        if (strip.cue) {
            for (std::int64_t i = 0; i < count; ++i) {
                cueL[i] += dl[i];
                cueR[i] += dr[i];
            }
        }
        const float v0 = strip.volume.value;
        const float v1 = strip.volume.advance(count);
        applyGainRamp(deckL[d], deckR[d], count, v0, v1);
        // dl and dr point into the buffers the ramp has just scaled, so the meters show the level
        // after the volume but before the crossfader.
        const float p = std::max(peakOf(dl, count), peakOf(dr, count));
        strip.peak = std::max(p, strip.peak * peakFall_);
        strip.rms = 0.9f * strip.rms + 0.1f * std::sqrt(meanSquareOf(dl, count));

        // Any assignment other than 0 or 1 keeps a gain of 1 and so passes by the crossfader.
        float g0 = 1, g1 = 1;
        if (strip.assign == 0) {
            g0 = a0;
            g1 = a1;
        } else if (strip.assign == 1) {
            g0 = b0;
            g1 = b1;
        }
        const float step = (g1 - g0) / static_cast<float>(count);
        for (std::int64_t i = 0; i < count; ++i) {
            // The last sample stops one step short of g1, and the next chunk starts exactly there.
            // From 0 to 1 over 4 frames the gains are 0, 0.25, 0.5 and 0.75.
            const float g = g0 + static_cast<float>(i) * step;
            mixL[i] += dl[i] * g;
            mixR[i] += dr[i] * g;
        }
    }

    // The master rack works on the sum of the decks, in slot order, before the master volume and
    // the limiter, so the limiter also holds back peaks that its effects add.
    for (int s = 32; s < slotCount; ++s) {
        if (EffectUnit* u = racks_[static_cast<std::size_t>(s)]) driveUnit(*u, mixL, mixR, count, beat);
    }

    const float m0 = masterVolume_.value;
    const float m1 = masterVolume_.advance(count);
    applyGainRamp(mixL, mixR, count, m0, m1);
    limiter_->setEnabled(limiterOn_);
    limiter_->render(mixL, mixR, static_cast<int>(count));

    const float pL = peakOf(mixL, count);
    const float pR = peakOf(mixR, count);
    state_.masterPeakL = std::max(pL, state_.masterPeakL * peakFall_);
    state_.masterPeakR = std::max(pR, state_.masterPeakR * peakFall_);
    state_.masterRMS = 0.9f * state_.masterRMS + 0.1f * std::sqrt(meanSquareOf(mixL, count));
    // The floor of 1e-4 keeps the logarithm finite and limits the shown reduction to -80 dB.
    const float g = limiterOn_ ? 20.0f * std::log10(std::max(limiter_->lastMinimumGain(), 1e-4f)) : 0.0f;
    // Reduction is negative, so the minimum takes the deeper value at once and lets it recover
    // slowly: -6 dB becomes -5.82 dB after a chunk without limiting.
    state_.limiterReductionDB = std::min(state_.limiterReductionDB * 0.97f, g);
    // Counts chunks, not render calls, and looks at the level before safetyClip() cuts it in the
    // output channels.
    if (std::max(pL, pR) > 1.0f) state_.clippedBlocks += 1;

    if (recording_) {
        // What is recorded is the mix after the limiter, before any output routing. When the write
        // is refused, the chunk adds nothing to recordedFrames and counts as an overrun.
        if (recordRing_.write(mixL, mixR, count)) {
            state_.recordedFrames += count;
        } else {
            state_.recordOverruns += 1;
        }
    }

    const float cm0 = cueMix_.value;
    const float cm1 = cueMix_.advance(count);
    const float cv0 = cueVolume_.value;
    const float cv1 = cueVolume_.advance(count);
    const float inv = 1.0f / static_cast<float>(count);
    for (std::int64_t j = 0; j < count; ++j) {
        const float t = static_cast<float>(j) * inv;
        const float m = cm0 + (cm1 - cm0) * t;
        const float v = cv0 + (cv1 - cv0) * t;
        // m blends from the cued decks (0) to the finished master (1): at m 0.25 and volume 1, a
        // master sample of 0.8 and a cue sample of 0.4 give 0.5. The result goes into the cue
        // buffer, so the master stays untouched.
        cueL[j] = v * (mixL[j] * m + cueL[j] * (1.0f - m));
        cueR[j] = v * (cueR[j] * (1.0f - m) + m * mixR[j]);
    }
    state_.cuePeak = std::max(peakOf(cueL, count), state_.cuePeak * peakFall_);
}

void RenderCore::writeOutputs(float* const* channels, std::int64_t channelCount, std::int64_t n) noexcept {
    // relaxed: the routing is a plain setting; a change may land one call late.
    const std::int64_t ml = masterLeft.load(std::memory_order_relaxed);
    const std::int64_t mr = masterRight.load(std::memory_order_relaxed);
    const std::int64_t cl = cueLeft.load(std::memory_order_relaxed);
    const std::int64_t cr = cueRight.load(std::memory_order_relaxed);
    // A negative route means "not connected". Routes past the channel count or onto a null channel
    // are skipped in the same way.
    auto present = [&](std::int64_t c) { return c >= 0 && c < channelCount && channels[c] != nullptr; };
    const float* mixL = mixL_.get();
    const float* mixR = mixR_.get();
    const float* cueL = cueL_.get();
    const float* cueR = cueR_.get();

    // Split cue applies when no left cue channel is set: the first channel then carries the master
    // and the second the cue, both in mono. Halving each sum keeps two full-scale sides within
    // full scale.
    if (splitCue_ && cl < 0 && channelCount >= 2 && channels[0] && channels[1]) {
        for (std::int64_t i = 0; i < n; ++i) {
            channels[0][i] = (mixL[i] + mixR[i]) * 0.5f;
            channels[1][i] = (cueL[i] + cueR[i]) * 0.5f;
        }
        return;
    }
    if (present(ml)) std::copy_n(mixL, n, channels[ml]);
    if (present(mr)) {
        // With both sides on one channel the right is added to the left without halving: 0.7 and
        // 0.7 make 1.4, which safetyClip() later cuts to 1.
        if (mr == ml) {
            for (std::int64_t i = 0; i < n; ++i) channels[mr][i] += mixR[i];
        } else {
            std::copy_n(mixR, n, channels[mr]);
        }
    }
    // On a channel claimed by both, the master wins and the cue is left out, so it cannot
    // overwrite the main output.
    if (present(cl) && cl != ml && cl != mr) std::copy_n(cueL, n, channels[cl]);
    if (present(cr) && cr != ml && cr != mr) std::copy_n(cueR, n, channels[cr]);
}

void RenderCore::publish() noexcept {
    engineState_.write(&state_);
    for (int d = 0; d < deckCount; ++d) {
        const DeckVoice& v = *voices_[static_cast<std::size_t>(d)];
        const ChannelStrip& s = strips_[static_cast<std::size_t>(d)];
        DeckRenderState& out = deckScratch_[static_cast<std::size_t>(d)];
        out.position = v.playhead();
        // The brake is included, so a deck at rate 1 halfway through a brake, at factor 0.5, shows
        // 0.5.
        out.rate = v.rate * v.brakeFactor;
        out.playing = v.playing;
        out.loaded = v.hasTrack();
        out.loopActive = v.loopActive;
        out.loopStart = v.loopStart;
        out.loopEnd = v.loopEnd;
        out.peak = s.peak;
        out.rms = s.rms;
    }
    // Written as one array after the loop has filled each deck's entry, so the decks are handed
    // over together.
    deckStates_.write(deckScratch_.data());
}

}  // namespace kova
