/*
 * Keeps the performance model for the decks, mixer and effect racks, and feeds changes to the
 * render core as control events. Starting the output picks a device and rate, swaps in a new core
 * if the rate differs, then attaches the output and reapplies the routing. service() is the
 * recurring step: it takes in what the render side reports, elects a master deck, advances the
 * beat clock, steers synced decks and gathers events to deliver once the lock is released.
 * Internal helpers such as push, applyRouting, rebuildCore and replayModel take no lock themselves
 * and count on the caller holding it. renderOffline() drives the same service step block by block
 * without a device.
 */
#include "engine/DJEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/BeatGrid.h"
#include "engine/AudioDevices.h"
#include "script/values/ScriptSchema.h"

namespace kova {

namespace {

// Model keys with a render-side counterpart.
std::optional<MixParam> deckMixParam(const std::string& key) {
    // Built once, on the first call. A key missing from the table yields nothing, and
    // replayModel() then sends no event for it.
    static const std::map<std::string, MixParam> table = {
        {"gain", MixParam::gain},         {"volume", MixParam::volume},
        {"eq.low", MixParam::eqLow},      {"eq.mid", MixParam::eqMid},
        {"eq.high", MixParam::eqHigh},    {"eq.lowMid", MixParam::eqLowMid},
        {"filter", MixParam::filterKnob}, {"filter.highpass", MixParam::highpass},
        {"filter.lowpass", MixParam::lowpass}, {"filter.resonance", MixParam::resonance},
        {"cue", MixParam::cue},           {"assign", MixParam::assign},
    };
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// The crossfader curve is absent from this table because it is kept as a name rather than a
// number; replayModel() sends it separately.
std::optional<MixParam> mixerMixParam(const std::string& key) {
    static const std::map<std::string, MixParam> table = {
        {"crossfader", MixParam::crossfader},  {"master.volume", MixParam::masterVolume},
        {"master.limiter", MixParam::limiterOn}, {"cue.mix", MixParam::cueMix},
        {"cue.volume", MixParam::cueVolume},   {"eqBands", MixParam::fourBand},
    };
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Parameters that are read-only, or whose default has no scalar form, get no entry, so a missing
// key in a values map is normal and not a zero.
std::map<std::string, double> schemaDefaults(const std::vector<ParamDef>& params) {
    std::map<std::string, double> out;
    for (const ParamDef& p : params) {
        if (!p.writable) continue;
        if (auto v = p.defaultValue.scalar()) out[p.key] = *v;
    }
    return out;
}

// Rounds halves away from zero.
double roundAway(double x) { return std::round(x); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

DJEngine::DJEngine(EngineConfiguration configuration, std::unique_ptr<AudioDeviceProvider> devices)
    : generation_(std::make_shared<Generation>(configuration.sampleRate)),
      configuration_(std::move(configuration)),
      output_(devices ? std::move(devices) : makeAlsaDeviceProvider()) {
    // This fills the model only; no control events are pushed from the constructor.
    const auto deckDefaults = schemaDefaults(ScriptSchema::deckParams());
    for (DeckModel& d : decks_) d.values = deckDefaults;
    mixer_ = schemaDefaults(ScriptSchema::mixerParams());
}

DJEngine::~DJEngine() {
    output_.stop();  // joins the device's render thread before the core goes
    // Done by hand after the output has stopped: reclaimer_ is declared last, so plain member
    // destruction would take it down first, ahead of the output.
    reclaimer_.shutdown();
}

std::shared_ptr<DJEngine::Generation> DJEngine::generation() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The copied reference is what protects the caller: a rebuild right after the unlock replaces
    // generation_ but cannot free this one.
    return generation_;
}

std::shared_ptr<RenderCore> DJEngine::core() const {
    auto g = generation();
    // Aliasing pointer: it points at the core but shares ownership of the whole generation, so the
    // lent buffers and units live as long as the core reference does.
    return std::shared_ptr<RenderCore>(g, &g->core);
}

EngineConfiguration DJEngine::configuration() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return configuration_;
}

void DJEngine::setOnEvent(EventCallback callback) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    onEvent_ = std::move(callback);
}

void DJEngine::setLoadHandler(LoadHandler handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    loadHandler_ = std::move(handler);
}

DJEngine::LoadHandler DJEngine::loadHandler() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Returned by value so that the caller can invoke it after the lock is released.
    return loadHandler_;
}

void DJEngine::push(const ControlEvent& e) {
    // An event the queue refuses is counted and not retried. The model keeps its new value, so the
    // render core can lag behind it until a later event or a replay carries the value again.
    if (!coreLocked().events().push(e)) droppedEvents_ += 1;
}

void DJEngine::pushDeck(EventKind kind, int deck, double a, std::int64_t at, bool tracked) {
    ControlEvent e = ControlEvent::make(kind, deck, a, 0, at);
    e.tracked = tracked;
    push(e);
}

// The device is picked in order: the configured UID, the default device, the first in the list. A
// configured device that is no longer listed therefore falls back without an error; only an empty
// list throws. The rate is the requested one if listed, else 48000, else the first listed. Asking
// for 96000 from {44100, 48000} gives 48000, and from {44100} gives 44100. With no listed rates
// the device's current rate stands.
DJEngine::OutputChoice DJEngine::chooseOutput(const std::vector<AudioDeviceInfo>& devices,
                                              const EngineConfiguration& configuration) {
    if (devices.empty()) throw AudioOutputError::noDevice();
    const AudioDeviceInfo* chosen = nullptr;
    if (configuration.deviceUID) {
        for (const auto& d : devices) {
            if (d.uid == *configuration.deviceUID) {
                chosen = &d;
                break;
            }
        }
    }
    if (!chosen) {
        for (const auto& d : devices) {
            if (d.isDefault) {
                chosen = &d;
                break;
            }
        }
    }
    if (!chosen) chosen = &devices.front();
    double rate = chosen->currentSampleRate;
    if (!chosen->sampleRates.empty()) {
        const auto& rates = chosen->sampleRates;
        if (std::find(rates.begin(), rates.end(), configuration.sampleRate) != rates.end()) {
            rate = configuration.sampleRate;
        } else if (std::find(rates.begin(), rates.end(), 48000.0) != rates.end()) {
            rate = 48000;
        } else {
            rate = rates.front();
        }
    }
    return {*chosen, rate};
}

void DJEngine::start() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Raised before the device work, so an openAndStart() still opening its device finds its claim
    // outdated and starts nothing.
    ++outputChanges_;
    // The devices of the output's own layer: the one it will open (ALSA's, or one injected).
    const OutputChoice choice = chooseOutput(output_.outputs(), configuration_);
    // Any renderer of the current core stops (and is joined) before the core may be replaced.
    if (output_.isRunning()) {
        output_.stop();
        isOffline_.store(true, std::memory_order_release);
    }
    // Rebuilding unloads the tracks from the decks, so it happens only when the rate really
    // differs.
    if (choice.sampleRate != coreLocked().sampleRate()) rebuildCore(choice.sampleRate);
    // The configuration now holds the rate in use, which may differ from the one asked for; later
    // starts request this one.
    configuration_.sampleRate = choice.sampleRate;
    output_.start(coreLocked(), output_.prepare(choice.sampleRate, choice.device, configuration_.bufferFrames));
    isOffline_.store(false, std::memory_order_release);
    // Must follow a possible rebuild: rebuildCore() does not carry the channel routing over to the
    // new core.
    applyRouting();
}

std::uint64_t DJEngine::claimOutput(std::optional<EngineConfiguration> configuration) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Stored under the same lock hold that issues the claim, so an openAndStart() whose claim
    // still matches reads this configuration or one set later without a new claim.
    if (configuration) configuration_ = std::move(*configuration);
    return ++outputChanges_;
}

// Works in three phases: check the claim and stop the old output under the lock, open the device
// without it, then check the claim again and start under the lock. An exception in the middle
// phase leaves the engine offline, with the old output already stopped.
bool DJEngine::openAndStart(std::uint64_t claim) {
    EngineConfiguration configuration;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (outputChanges_ != claim) return false;
        // A restart frees the device first: most open once only.
        if (output_.isRunning()) {
            output_.stop();
            isOffline_.store(true, std::memory_order_release);
        }
        // A private copy, because configuration_ may change while the lock is released.
        configuration = configuration_;
    }
    const OutputChoice choice = chooseOutput(output_.outputs(), configuration);
    AudioOutput::Prepared prepared = output_.prepare(choice.sampleRate, choice.device, configuration.bufferFrames);
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (outputChanges_ == claim) {
            // The device is already open at this point, so a failure to open it never costs the
            // loaded tracks.
            if (choice.sampleRate != coreLocked().sampleRate()) rebuildCore(choice.sampleRate);
            configuration_.sampleRate = choice.sampleRate;
            output_.start(coreLocked(), std::move(prepared));
            isOffline_.store(false, std::memory_order_release);
            applyRouting();
            return true;
        }
    }
    // Another start, stop, reconfiguration or claim stands; the device opened here closes outside the lock.
    return false;
}

void DJEngine::stop() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Also cancels a start whose device is still being opened.
    ++outputChanges_;
    output_.stop();
    isOffline_.store(true, std::memory_order_release);
    for (int d = 0; d < deckCount; ++d) {
        if (!decks_[static_cast<std::size_t>(d)].playing) continue;
        decks_[static_cast<std::size_t>(d)].playing = false;
        // The voices would play on at the next start while the model says paused.
        pushDeck(EventKind::pause, d, 0, 0, false);
    }
}

void DJEngine::reconfigure(const EngineConfiguration& configuration) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++outputChanges_;
    const bool wasRunning = output_.isRunning();
    output_.stop();
    // Offline until the restart succeeds: a failed restart leaves the output stopped.
    if (wasRunning) isOffline_.store(true, std::memory_order_release);
    configuration_ = configuration;
    if (wasRunning) {
        // start() takes lock_ again, which works because it is recursive, and raises
        // outputChanges_ a second time. That is harmless, since claims are only compared for
        // equality. If it throws, the new configuration stays stored.
        start();
    } else if (configuration_.sampleRate != coreLocked().sampleRate()) {
        rebuildCore(configuration_.sampleRate);
    }
}

std::optional<AudioDeviceInfo> DJEngine::currentDevice() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return output_.device();
}

int DJEngine::outputChannelCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Reports stereo while no device is open.
    return output_.isRunning() ? output_.channelCount() : 2;
}

DJEngine::Routing DJEngine::routing() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return routing_;
}

void DJEngine::setRouting(const Routing& routing) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    routing_ = routing;
    applyRouting();
}

void DJEngine::applyRouting() {
    RenderCore& c = coreLocked();
    // relaxed: the render thread reads them once per call; a change may land one call late.
    c.masterLeft.store(routing_.masterLeft, std::memory_order_relaxed);
    c.masterRight.store(routing_.masterRight, std::memory_order_relaxed);
    c.cueLeft.store(routing_.cueLeft, std::memory_order_relaxed);
    c.cueRight.store(routing_.cueRight, std::memory_order_relaxed);
    // Split cue travels through the event queue, unlike the channel numbers above, so the caller
    // must hold lock_ as for any push.
    push(ControlEvent::mix(MixParam::splitCue, 0, routing_.splitCue ? 1 : 0));
}

void DJEngine::setMasterDeck(std::optional<int> deck) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (deck && !validDeck(*deck)) return;
    // Only the preference is stored; the next service() acts on it. Clearing it does not drop the
    // current master, which stays as long as it remains eligible.
    explicitMaster_ = deck;
}

void DJEngine::rebuildCore(double sampleRate) {
    // Made first: a rate the core refuses throws here and leaves the running generation alone.
    auto fresh = std::make_shared<Generation>(sampleRate);
    // The old generation keeps its lent objects; it is freed when its last renderer lets go.
    auto old = std::exchange(generation_, std::move(fresh));
    reclaimer_.reclaim(std::move(old));
    // Taking the output's running total as the new base makes renderState() count under-runs from
    // zero for this core.
    xrunBase_ = output_.totalXruns();
    // Sample time restarts with the new core, while the beat carries on from the last value so
    // that the clock does not jump back.
    clockAnchorSample_ = 0;
    clockAnchorBeat_ = lastClockBeat_;
    // No usable tempo equals 0, so the next service() is bound to send the clock to the new core.
    sentClockBPM_ = 0;
    // Track buffers were lent through the old generation, so everything tied to a loaded track
    // goes. Mixer values, hot cues and the sync setting stay in the model.
    for (DeckModel& d : decks_) {
        d.track.reset();
        d.frames = 0;
        d.playing = false;
        d.loop.reset();
        d.loopActive = false;
        d.seekShadow.reset();
    }
    replayModel();
}

// Brings a newly built core up to date by sending the stored values again as events. It expects
// generation_ to be the new core already.
void DJEngine::replayModel() {
    for (int d = 0; d < deckCount; ++d) {
        for (const auto& [key, value] : decks_[static_cast<std::size_t>(d)].values) {
            if (auto p = deckMixParam(key)) push(ControlEvent::mix(*p, d, value));
        }
    }
    for (const auto& [key, value] : mixer_) {
        if (auto p = mixerMixParam(key)) push(ControlEvent::mix(*p, 0, value));
    }
    const auto& curves = ScriptSchema::crossfaderCurves();
    const auto found = std::find(curves.begin(), curves.end(), mixerCurve_);
    // The curve is sent as its position in the schema's list, so the third name goes out as 2. A
    // name not in the list goes out as 0.
    push(ControlEvent::mix(MixParam::crossfaderCurve, 0,
                           found == curves.end() ? 0.0 : double(found - curves.begin())));
    std::array<std::vector<RackSlot>, rackCount> saved;
    // Leaves racks_ empty, so that inserting the saved effects again starts from nothing instead
    // of adding to the old entries.
    saved.swap(racks_);
    for (int r = 0; r < rackCount; ++r) {
        // Racks 0 to 3 belong to decks; index 4 becomes an absent value, which means the master
        // rack.
        const std::optional<int> rack = r < deckCount ? std::optional<int>(r) : std::nullopt;
        for (const RackSlot& s : saved[static_cast<std::size_t>(r)]) {
            const int slot = insertEffect(s.kind, rack);
            // Settings go to the slot returned here, not to the saved position, because the slots
            // shift once an earlier effect has been refused.
            if (slot < 0) continue;
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                setEffectParameter(rack, slot, static_cast<int>(i), s.values[i]);
            }
            setEffectMix(rack, slot, s.mix);
            setEffectEnabled(rack, slot, s.enabled);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Service step and clock

std::int64_t DJEngine::sampleTime() const { return core()->engineState().read()[0].sampleTime; }

EngineRenderState DJEngine::renderState() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    EngineRenderState state = coreLocked().engineState().read()[0];
    // An under-run the device recovered from is an overload the listener heard, whatever the
    // render core measured of its own calls (the device thread may have been held up outside
    // them). Counted since this core was built, like the core's own count.
    state.overloads += output_.totalXruns() - xrunBase_;
    return state;
}

std::int64_t DJEngine::droppedControlEvents() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return droppedEvents_;
}

double DJEngine::freeTempo() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return freeBPM_;
}

ClockState DJEngine::clock() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const RenderCore& c = coreLocked();
    const std::int64_t t = const_cast<RenderCore&>(c).engineState().read()[0].sampleTime;
    ClockState s;
    // Extrapolates from the last service step. With the anchor at beat 10, 24000 samples later at
    // 48000 Hz and 120 BPM, half a second has passed and the beat is 11.
    s.beat = clockAnchorBeat_ + double(t - clockAnchorSample_) / c.sampleRate() * clockBPM_ / 60.0;
    s.bpm = clockBPM_;
    s.sampleTime = t;
    s.masterDeck = masterDeck_;
    return s;
}

std::int64_t DJEngine::sampleTimeForBeat(double beat) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The inverse of clock(): two beats past the anchor at 120 BPM and 48000 Hz is 48000 frames.
    // The floor of 20 BPM prevents division by zero, and earlier beats give times before the
    // anchor.
    const double frames = (beat - clockAnchorBeat_) * 60.0 / std::max(clockBPM_, 20.0) * coreLocked().sampleRate();
    if (!std::isfinite(frames)) return clockAnchorSample_;
    return clockAnchorSample_ + static_cast<std::int64_t>(roundAway(frames));
}

ClockState DJEngine::service() {
    std::vector<EngineEvent> events;
    EventCallback callback;
    ClockState result;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        RenderCore& c = coreLocked();
        // Notices are drained before the state is read, so decks that ended or finished braking
        // are marked as stopped in the model first.
        while (auto n = c.notices().pop()) {
            const int d = n->deck;
            switch (static_cast<RenderNotice::Kind>(n->kind)) {
                case RenderNotice::Kind::reachedEnd:
                    if (validDeck(d)) {
                        decks_[static_cast<std::size_t>(d)].playing = false;
                        events.push_back(EngineEvent::deckEvent(d, "trackEnd"));
                        events.push_back(EngineEvent::deckEvent(d, "pause"));
                    }
                    break;
                case RenderNotice::Kind::brakeFinished:
                    if (validDeck(d)) {
                        decks_[static_cast<std::size_t>(d)].playing = false;
                        events.push_back(EngineEvent::deckEvent(d, "pause"));
                    }
                    break;
                case RenderNotice::Kind::trackReleased:
                case RenderNotice::Kind::effectReleased:
                    // The table held ownership while the render thread used the raw pointer.
                    // Notice queue and table belong to the same generation, and the lock keeps a
                    // rebuild from separating them here.
                    reclaimer_.reclaim(generation_->retained.release(n->pointer));
                    break;
            }
        }
        // One snapshot serves the election, sync and beat detection below, so all of them judge
        // the same deck positions.
        std::array<DeckRenderState, deckCount> snap{};
        c.deckStates().read(snap.data());
        EngineRenderState engine;
        c.engineState().read(&engine);
        const std::int64_t t = engine.sampleTime;
        const double sr = c.sampleRate();

        // Turns a position in track frames into beats since the first beat. At 120 BPM with the
        // first beat at 0.5 s, frame 66150 of a 44100 Hz track is 1.5 s, hence beat 2. Without a
        // usable grid the result is 0.
        auto gridBeat = [&](int d, double position) {
            const DeckModel& m = decks_[static_cast<std::size_t>(d)];
            if (!m.track || !m.track->grid || !(m.track->grid->bpm > 0)) return 0.0;
            return m.track->grid->bpm * (position / m.track->sampleRate - m.track->grid->firstBeatSeconds) / 60.0;
        };
        auto eligible = [&](int d) {
            const DeckModel& m = decks_[static_cast<std::size_t>(d)];
            // Uses the playing state reported by the render side, not the model's flag, so a deck
            // counts only once it is really running.
            return snap[static_cast<std::size_t>(d)].playing && m.track && m.track->grid;
        };

        // Master election: an eligible explicit master wins; otherwise the master is sticky.
        if (explicitMaster_ && eligible(*explicitMaster_)) {
            masterDeck_ = explicitMaster_;
        } else if (!masterDeck_ || !eligible(*masterDeck_)) {
            masterDeck_.reset();
            // The lowest-numbered eligible deck takes over. If there is none, the master stays
            // empty and the free tempo drives the clock.
            for (int d = 0; d < deckCount; ++d) {
                if (eligible(d)) {
                    masterDeck_ = d;
                    break;
                }
            }
        }

        // Clock advance.
        double beat = clockAnchorBeat_ + double(t - clockAnchorSample_) / sr * clockBPM_ / 60.0;
        double bpm = freeBPM_;
        if (masterDeck_) {
            const int m = *masterDeck_;
            // Both dereferences hold because the election above leaves only an eligible deck as
            // master, and eligibility requires a track with a grid.
            const BeatGrid& grid = *decks_[static_cast<std::size_t>(m)].track->grid;
            const double r = gridBeat(m, snap[static_cast<std::size_t>(m)].position) - double(grid.downbeatIndex);
            // Shifts the deck's beat by whole bars of four to the value nearest the clock, so the
            // clock adopts the deck's bar phase without jumping to its absolute position. With the
            // clock at 17.2 and r at 5, the difference of 12.2 rounds to three bars, giving 17.
            const double aligned = r + roundAway((beat - r) * 0.25) * 4.0;
            beat = std::max(lastClockBeat_, aligned);
            bpm = grid.bpm * snap[static_cast<std::size_t>(m)].rate;
        }
        // Written as a negated comparison so that NaN also falls back to the free tempo.
        if (!(bpm >= 20) || !std::isfinite(bpm)) bpm = freeBPM_;
        if (!std::isfinite(beat)) beat = lastClockBeat_;
        // The clock never runs backwards: if alignment asks for an earlier beat, it holds still
        // until the deck catches up.
        beat = std::max(beat, lastClockBeat_);
        clockAnchorSample_ = t;
        clockAnchorBeat_ = beat;
        clockBPM_ = bpm;
        lastClockBeat_ = beat;
        // Besides tempo changes, the clock is refreshed when the sample time falls in the first
        // 512 samples of a 4096-sample stretch: 4100 sends, 5000 does not.
        if (std::fabs(bpm - sentClockBPM_) > 1e-6 || t % 4096 <= 511) {
            push(ControlEvent::make(EventKind::clock, 0, bpm, beat, t));
            sentClockBPM_ = bpm;
        }

        // Sync: tempo ratio folded into 0.71 ... 1.42 and a proportional phase bend.
        for (int d = 0; d < deckCount; ++d) {
            DeckModel& m = decks_[static_cast<std::size_t>(d)];
            // The master is skipped since it would be chasing its own phase.
            if (!m.sync || (masterDeck_ && *masterDeck_ == d)) continue;
            if (!m.track || !m.track->grid || !(m.track->grid->bpm > 0)) continue;
            const std::optional<double> folded = foldedTempoRatio(bpm / m.track->grid->bpm);
            if (!folded) continue;
            const double ratio = *folded;
            double bend = 1;
            // With no master, or while the deck is stopped, only the tempo is matched and the bend
            // stays at 1.
            if (snap[static_cast<std::size_t>(d)].playing && masterDeck_) {
                double e = gridBeat(d, snap[static_cast<std::size_t>(d)].position) - beat;
                // Whole beats are dropped and the rest is wrapped to at most half a beat either
                // way, so the deck takes the shorter path: 0.75 ahead becomes 0.25 behind.
                e = std::fmod(e, 1.0);
                if (e > 0.5) e -= 1;
                if (e < -0.5) e += 1;
                // A deck that is ahead slows down and one that is behind speeds up, by at most 4
                // percent. An error of 0.05 beats gives 0.97, 0.1 is capped at 0.96, and -0.25
                // gives 1.04. Errors up to 0.002 are ignored.
                if (std::fabs(e) > 0.002) bend = 0.6 * e >= -0.04 ? 1 - std::min(0.6 * e, 0.04) : 1.04;
            }
            // Ratio and bend are stored apart but sent as one product; the thresholds keep an
            // unchanged pair from filling the queue at every step.
            if (std::fabs(ratio - m.rate) > 1e-9 || std::fabs(bend - m.syncBend) > 1e-6) {
                m.rate = ratio;
                m.syncBend = bend;
                pushDeck(EventKind::rate, d, ratio * bend, 0, false);
            }
        }

        // Beat crossings.
        for (int d = 0; d < deckCount; ++d) {
            DeckModel& m = decks_[static_cast<std::size_t>(d)];
            if (snap[static_cast<std::size_t>(d)].playing && m.track && m.track->grid) {
                const double f = std::floor(gridBeat(d, snap[static_cast<std::size_t>(d)].position));
                // The infinite start value means no earlier beat is known, so the first step after
                // a deck starts only records its position. Any change of the whole beat yields one
                // event, also when a jump crosses several beats or goes backwards.
                if (std::isfinite(m.lastBeatFloor) && m.lastBeatFloor != f) {
                    events.push_back(EngineEvent::deckEvent(d, "beat"));
                }
                m.lastBeatFloor = f;
            } else {
                m.lastBeatFloor = -std::numeric_limits<double>::infinity();
            }
        }
        result = ClockState{beat, bpm, t, masterDeck_};
        // Copied under the lock and called after it, so a callback replaced at this moment may
        // still receive this step's events.
        callback = onEvent_;
    }
    if (callback) {
        for (const auto& e : events) callback(e);
    }
    return result;
}

std::vector<std::vector<float>> DJEngine::renderOffline(std::int64_t frames, int channels) {
    // Negative sizes become zero here, so the allocation below never sees a huge unsigned count.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0));
    std::vector<std::vector<float>> result(static_cast<std::size_t>(std::max(channels, 0)), std::vector<float>(count, 0.0f));
    if (channels <= 0 || frames <= 0) return result;
    std::lock_guard<std::mutex> oneRenderer(offlineRender_);
    if (output_.isRunning()) return result;
    const std::int64_t block = std::clamp<std::int64_t>(configuration().bufferFrames, 16, 4096);
    std::vector<std::vector<float>> scratch(result.size(), std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<float*> pointers;
    for (auto& s : scratch) pointers.push_back(s.data());
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(block, frames - done);
        // Fetched anew for each block: after a rebuild in mid-render, the next block continues on
        // the new core.
        const auto g = generation();  // keeps this core and its lent objects alive for the block
        g->core.render(n, pointers.data(), channels);
        for (std::size_t c = 0; c < result.size(); ++c) {
            std::copy_n(scratch[c].data(), n, result[c].data() + done);
        }
        // Event callbacks run on this thread with offlineRender_ held. That mutex is not
        // recursive, so a callback must not call renderOffline().
        service();
        done += n;
    }
    return result;
}

std::size_t DJEngine::retainedCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return generation_->retained.size();
}

// Call this without holding lock_: the inner scope gives up only its own level of the recursive
// lock, so an outer hold would last through the callbacks.
void DJEngine::emit(const std::vector<EngineEvent>& events) {
    EventCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        callback = onEvent_;
    }
    if (callback) {
        for (const auto& e : events) callback(e);
    }
}

}  // namespace kova
