// DJEngine: deck transport, positions and track loading.

#include <algorithm>
#include <cmath>

#include "engine/DJEngine.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

std::int64_t DJEngine::now() const { return coreLocked().engineState().read()[0].sampleTime; }

// A seek reaches the render state only after the audio clock moves on, so the shadow answers until
// then. With a shadow issued at sample 48000, reads at 48000 return its frame; at 48256 it is
// dropped and the rendered position is used.
double DJEngine::livePosition(int deck) const {
    const DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    const std::int64_t t = now();
    if (m.seekShadow && m.seekShadow->issued >= t) return m.seekShadow->frame;
    m.seekShadow.reset();
    return coreLocked().deckStates().read()[static_cast<std::size_t>(deck)].position;
}

// Converts tempo to track frames: 120 BPM at 44100 Hz gives 60 / 120 * 44100 = 22050. A missing
// track or grid, or a tempo not above zero, gives no value, so callers need a fallback.
std::optional<double> DJEngine::framesPerBeat(int deck) const {
    const DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.track || !m.track->grid || !(m.track->grid->bpm > 0)) return std::nullopt;
    return 60.0 / m.track->grid->bpm * m.track->sampleRate;
}

double DJEngine::snap(int deck, double frame) const {
    const DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.quantize || !m.track || !m.track->grid) return frame;
    const BeatGrid& g = *m.track->grid;
    double t = g.firstBeatSeconds;
    if (g.bpm > 0) t += std::round(g.bpm * (frame / m.track->sampleRate - t) / 60.0) * 60.0 / g.bpm;
    return std::max(m.track->sampleRate * t, 0.0);
}

// Only a seek that is already due gets a shadow. One scheduled for later must not change the
// reported position before its time. An at of 0 counts as due.
void DJEngine::applySeekShadow(int deck, double target, std::int64_t at) {
    const std::int64_t t = now();
    if (t >= at) decks_[static_cast<std::size_t>(deck)].seekShadow = SeekShadow{target, t};
}

std::optional<std::string> DJEngine::play(int deck, std::int64_t at, bool tracked) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!validDeck(deck)) return "No such deck.";
        DeckModel& m = decks_[static_cast<std::size_t>(deck)];
        if (!m.track) return "Deck " + std::string(deckLetters[static_cast<std::size_t>(deck)]) + " has no track loaded.";
        // A deck already playing counts as success, but pushes no second play event and emits
        // nothing.
        if (m.playing) return std::nullopt;
        const std::optional<double> F = framesPerBeat(deck);
        if (m.sync && m.quantize && masterDeck_ && *masterDeck_ != deck && F && m.track->grid) {
            const DeckModel& master = decks_[static_cast<std::size_t>(*masterDeck_)];
            if (master.track && master.track->grid) {
                const std::int64_t t = now();
                // A start that is already due needs a definite time, because the master is
                // projected to that moment. Live output gets two buffers of lead, 512 samples with
                // 256-frame buffers. The seek and the play below then share this time.
                if (t >= at) at = isOffline() ? t : t + 2 * configuration_.bufferFrames;
                const auto snapshot = coreLocked().deckStates().read();
                const DeckRenderState& ms = snapshot[static_cast<std::size_t>(*masterDeck_)];
                const DeckRenderState& ds = snapshot[static_cast<std::size_t>(deck)];
                const BeatGrid& mg = *master.track->grid;
                const double srm = master.track->sampleRate;
                double bm = 0;
                if (mg.bpm > 0) {
                    // Moves the master forward to the start time, turning engine samples into its
                    // track frames. 512 samples at 48000 Hz with a 44100 Hz track at rate 1 add
                    // 470.4 frames.
                    const double projected = ms.position + ms.rate * double(std::max<std::int64_t>(at - t, 0)) * srm /
                                                               coreLocked().sampleRate();
                    bm = mg.bpm * (projected / srm - mg.firstBeatSeconds) / 60.0;
                }
                const BeatGrid& g = *m.track->grid;
                const double b = g.bpm * (ds.position / m.track->sampleRate - g.firstBeatSeconds) / 60.0;
                // Takes the shortest way to the master's beat phase. With the master at beat 10.9
                // and this deck at 4.1, the remainder 0.8 becomes -0.2, so the deck steps back a
                // fifth of a beat. fmod keeps the sign, hence both corrections.
                double d = std::fmod(bm - b, 1.0);
                if (d > 0.5) d -= 1;
                if (d < -0.5) d += 1;
                double target = ds.position + d * *F;
                // A step back near the track's start can fall below frame 0; adding one whole beat
                // keeps the phase.
                if (target < 0) target += *F;
                applySeekShadow(deck, target, at);
                pushDeck(EventKind::seek, deck, target, at, false);
            }
        }
        m.playing = true;
        pushDeck(EventKind::play, deck, 0, at, tracked);
    }
    // Emitted once this function's own guard is released, and after the event has been pushed.
    emit({EngineEvent::deckEvent(deck, "play")});
    return std::nullopt;
}

void DJEngine::pause(int deck, std::int64_t at, bool tracked) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!validDeck(deck) || !decks_[static_cast<std::size_t>(deck)].playing) return;
        decks_[static_cast<std::size_t>(deck)].playing = false;
        pushDeck(EventKind::pause, deck, 0, at, tracked);
    }
    emit({EngineEvent::deckEvent(deck, "pause")});
}

// pause returns early on a deck that is not playing, but the rewind and loop exit below still run.
// The loop region itself stays in the model; only its active flag is cleared.
void DJEngine::stopDeck(int deck, std::int64_t at) {
    pause(deck, at, false);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    applySeekShadow(deck, 0, at);
    pushDeck(EventKind::seek, deck, 0, at, false);
    decks_[static_cast<std::size_t>(deck)].loopActive = false;
    pushDeck(EventKind::loopExit, deck, 0, at, false);
}

// Also works on a paused deck, which then simply returns to the cue point.
void DJEngine::cue(int deck, std::int64_t at) {
    pause(deck, at, false);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    const double target = decks_[static_cast<std::size_t>(deck)].cueFrame;
    applySeekShadow(deck, target, at);
    pushDeck(EventKind::seek, deck, target, at, false);
}

void DJEngine::setCue(int deck) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    decks_[static_cast<std::size_t>(deck)].cueFrame = snap(deck, livePosition(deck));
}

void DJEngine::seek(int deck, double seconds, std::int64_t at, bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || !std::isfinite(seconds)) return;
    const DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.track) return;
    // Only the lower bound is applied here; DeckVoice::seek clamps to the track's length.
    const double target = std::max(seconds, 0.0) * m.track->sampleRate;
    applySeekShadow(deck, target, at);
    pushDeck(EventKind::seek, deck, target, at, tracked);
}

void DJEngine::jump(int deck, double beats, std::int64_t at, bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || !std::isfinite(beats)) return;
    const DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.track) return;
    // Without a usable grid a beat is measured by the clock's tempo, held to at least 20 BPM so
    // the division stays bounded. Starting from livePosition lets immediate jumps add up: two
    // jumps of 4 beats within one buffer read the first one's shadow and move 8.
    const double F = framesPerBeat(deck).value_or(m.track->sampleRate * 60.0 / std::max(clockBPM_, 20.0));
    const double target = std::clamp(livePosition(deck) + beats * F, 0.0, double(m.frames));
    applySeekShadow(deck, target, at);
    pushDeck(EventKind::seek, deck, target, at, tracked);
}

// The model's playing flag stays set here, since the deck goes on sounding while it slows down.
void DJEngine::brake(int deck, double seconds, std::int64_t at) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || !decks_[static_cast<std::size_t>(deck)].playing) return;
    pushDeck(EventKind::brake, deck, seconds, at, false);
}

void DJEngine::togglePlay(int deck) {
    bool playing = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // An invalid deck reads as not playing and goes on to play, which rejects it.
        playing = validDeck(deck) && decks_[static_cast<std::size_t>(deck)].playing;
    }
    if (playing) {
        pause(deck, 0, false);
    } else {
        (void)play(deck, 0, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Track loading

bool DJEngine::load(int deck, std::shared_ptr<const TrackBuffer> buffer, LoadedTrack info,
                    std::optional<double> cuePointSeconds, const std::vector<std::optional<double>>& hotcueSeconds) {
    if (!buffer) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!validDeck(deck) || decks_[static_cast<std::size_t>(deck)].playing) return false;
        DeckModel& m = decks_[static_cast<std::size_t>(deck)];
        // A tempo no grid may hold loads as a track without a grid.
        if (info.grid && !BeatGrid::isTempo(info.grid->bpm)) info.grid.reset();
        void* address = generation_->retained.lend(std::const_pointer_cast<TrackBuffer>(buffer));
        m.frames = buffer->frameCount();
        m.playing = false;
        // A synced deck keeps its rate across tracks; any other deck starts again at 1.0. The rate
        // event below sends whichever applies.
        if (!m.sync) m.rate = 1.0;
        m.syncBend = 1.0;
        // The default cue is the first beat: 0.5 s at 44100 Hz is frame 22050. No grid, or a first
        // beat before the start, gives 0.
        m.cueFrame = (info.grid && info.grid->firstBeatSeconds >= 0) ? buffer->sampleRate() * info.grid->firstBeatSeconds : 0.0;
        m.hotcues = {};
        m.loop.reset();
        m.loopActive = false;
        m.loopIn.reset();
        m.track = std::move(info);
        ControlEvent setTrack = ControlEvent::make(EventKind::setTrack, deck);
        setTrack.pointer = address;
        // The event carries a raw address, so the loan is taken before the push. If the queue
        // refuses the event, the loan is withdrawn again.
        if (!coreLocked().events().push(setTrack)) {
            droppedEvents_ += 1;
            generation_->retained.cancelLend(address);
        }
        // Stored without a due check, so the new start is reported at once instead of the former
        // track's position. The seek must follow setTrack, because DeckVoice::setTrack sets the
        // position to 0 and seeks clamp to the length of the track held.
        m.seekShadow = SeekShadow{m.cueFrame, now()};
        pushDeck(EventKind::seek, deck, m.cueFrame, 0, false);
        pushDeck(EventKind::rate, deck, m.rate, 0, false);
        // The deck still starts at the first beat; the stored cue point is only where CUE returns.
        restore(deck, cuePointSeconds, hotcueSeconds);
    }
    emit({EngineEvent::deckEvent(deck, "loaded")});
    return true;
}

bool DJEngine::unload(int deck) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || decks_[static_cast<std::size_t>(deck)].playing) return false;
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    m.track.reset();
    m.frames = 0;
    m.loop.reset();
    m.loopActive = false;
    pushDeck(EventKind::setTrack, deck, 0, 0, false);
    return true;
}

// An absent or non-finite cue leaves the current one. Listed hot cues overwrite their slots, with
// absent or non-finite entries clearing them; slots past the list's end are untouched and entries
// beyond 8 are ignored.
void DJEngine::restore(int deck, std::optional<double> cuePointSeconds,
                       const std::vector<std::optional<double>>& hotcueSeconds) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.track) return;
    const double sr = m.track->sampleRate;
    if (cuePointSeconds && std::isfinite(*cuePointSeconds)) m.cueFrame = *cuePointSeconds * sr;
    const std::size_t n = std::min<std::size_t>(hotcueSeconds.size(), 8);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& h = hotcueSeconds[i];
        m.hotcues[i] = (h && std::isfinite(*h)) ? std::optional<double>(*h * sr) : std::nullopt;
    }
}

// No grid removes the current one, whereas a grid with an unacceptable tempo is refused and the
// current one stays. Cue and loop frames are not moved.
void DJEngine::setGrid(int deck, std::optional<BeatGrid> grid) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    if (grid && !BeatGrid::isTempo(grid->bpm)) return;
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (m.track) m.track->grid = grid;
}

}  // namespace kova
