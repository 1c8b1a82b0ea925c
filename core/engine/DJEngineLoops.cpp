// DJEngine: loops and hot cues.

#include <cmath>
#include <string>

#include "engine/DJEngine.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

namespace {
// Starts, leaves, resizes and re-enters loops on a deck, and stores or jumps to hot cues. Each
// method takes lock_, checks the deck number and then changes the deck's model, with positions
// kept in frames. Storing a point with loopIn or setHotcue touches the model alone; loopOut and
// hotcue later turn the stored frame into control events. Loop bounds outlive loopExit, which lets
// reloop bring them back. Where a method returns text it is the reason for refusal, and nullopt
// means success.
std::string letter(int deck) { return std::string(deckLetters[static_cast<std::size_t>(deck)]); }
}  // namespace

std::optional<std::string> DJEngine::loop(int deck, double beats, std::int64_t at, bool tracked) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return "No such deck.";
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.track) return "Deck " + letter(deck) + " has no track loaded.";
    // The negated comparison makes NaN fail as well, and isfinite turns away infinity.
    if (!(beats > 0) || !std::isfinite(beats)) return "A loop needs a positive length.";
    const double sr = m.track->sampleRate;
    // With no beat length for the deck, the clock tempo stands in: 48000 Hz at 120 BPM gives 24000
    // frames a beat. The floor of 20 keeps the divisor above zero.
    const double F = framesPerBeat(deck).value_or(sr * 60.0 / std::max(clockBPM_, 20.0));
    double start = livePosition(deck);
    if (m.quantize && m.track->grid) {
        const BeatGrid& g = *m.track->grid;
        double t = g.firstBeatSeconds;
        if (g.bpm > 0) {
            const double e = g.bpm * (start / sr - t) / 60.0;
            // Takes the beat already under way, unless the last eighth of it has been reached,
            // when the coming beat is meant. With 120 BPM and a first beat at 0.5 s, 2.2 s is beat
            // 3.4 and snaps back to 2.0 s, while 2.45 s is beat 3.9 and snaps on to 2.5 s.
            const double n = e - std::floor(e) > 0.875 ? std::ceil(e) : std::floor(e);
            t += n * 60.0 / g.bpm;
        }
        // Beats before the first one have negative numbers and may land before frame 0.
        start = std::max(sr * t, 0.0);
    }
    // A loop running past the track is shortened to its end, and refused only if 32 frames or
    // fewer remain.
    const double end = std::min(start + beats * F, double(m.frames));
    if (!(end > start + 32)) return "The loop does not fit before the end of the track.";
    m.loop = LoopBounds{start, end};
    m.loopActive = true;
    ControlEvent e = ControlEvent::make(EventKind::loop, deck, start, end, at);
    e.tracked = tracked;
    push(e);
    return std::nullopt;
}

// Pushes no event, as the point has no effect until loopOut pairs it with an end.
void DJEngine::loopIn(int deck) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    decks_[static_cast<std::size_t>(deck)].loopIn = snap(deck, livePosition(deck));
}

std::optional<std::string> DJEngine::loopOut(int deck, std::int64_t at) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return "No such deck.";
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.loopIn) return "Deck " + letter(deck) + ": set a loop start first.";
    const double end = snap(deck, livePosition(deck));
    if (!(end > *m.loopIn + 32)) return "Deck " + letter(deck) + ": the loop end must be after the loop start.";
    // loopIn stays set, so a later loopOut can close a new loop from the same start.
    m.loop = LoopBounds{*m.loopIn, end};
    m.loopActive = true;
    push(ControlEvent::make(EventKind::loop, deck, *m.loopIn, end, at));
    applySeekShadow(deck, *m.loopIn, at);
    pushDeck(EventKind::seek, deck, *m.loopIn, at, false);
    return std::nullopt;
}

void DJEngine::loopExit(int deck, std::int64_t at) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return;
    decks_[static_cast<std::size_t>(deck)].loopActive = false;
    pushDeck(EventKind::loopExit, deck, 0, at, false);
}

std::optional<std::string> DJEngine::reloop(int deck, std::int64_t at) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck)) return "No such deck.";
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.loop) return "Deck " + letter(deck) + " has no previous loop.";
    m.loopActive = true;
    push(ControlEvent::make(EventKind::loop, deck, m.loop->start, m.loop->end, at));
    applySeekShadow(deck, m.loop->start, at);
    pushDeck(EventKind::seek, deck, m.loop->start, at, false);
    return std::nullopt;
}

// Keeps the start and moves the end, so a factor of 0.5 turns 88200 frames into 44100. The new end
// is stored, and reloop will use it.
void DJEngine::scaleLoop(int deck, double factor, std::int64_t at) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || !std::isfinite(factor)) return;
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.loopActive || !m.loop) return;
    const double length = factor * (m.loop->end - m.loop->start);
    // Zero, negative and tiny factors fail the 64 frame minimum. Unlike loop(), a result that
    // overruns the track is refused, not clipped.
    if (!(length >= 64) || m.loop->start + length > double(m.frames)) return;
    m.loop->end = m.loop->start + length;
    push(ControlEvent::make(EventKind::loop, deck, m.loop->start, m.loop->end, at));
}

std::optional<std::string> DJEngine::hotcue(int deck, int index, std::int64_t at, bool tracked) {
    bool wasPlaying = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!validDeck(deck) || index < 0 || index >= 8) return "No such hot cue.";
        DeckModel& m = decks_[static_cast<std::size_t>(deck)];
        const auto& cue = m.hotcues[static_cast<std::size_t>(index)];
        if (!cue) return "Deck " + letter(deck) + ": hot cue " + std::to_string(index + 1) + " is not set.";
        double target = *cue;
        wasPlaying = m.playing;
        const auto F = framesPerBeat(deck);
        if (m.playing && m.quantize && m.track && m.track->grid && F) {
            const BeatGrid& g = *m.track->grid;
            const double e = g.bpm * (livePosition(deck) / m.track->sampleRate - g.firstBeatSeconds) / 60.0;
            // Carries the current fraction of a beat over to the cue, so the jump keeps its place
            // within the beat. A quarter of the way through a 22050 frame beat, the target moves
            // 5512.5 frames past the cue.
            target += (e - std::floor(e)) * *F;
        }
        applySeekShadow(deck, target, at);
        pushDeck(EventKind::seek, deck, target, at, tracked);
    }
    // A playing deck needs only the seek; a stopped one is started from the cue.
    if (wasPlaying) return std::nullopt;
    return play(deck, at, false);
}

void DJEngine::setHotcue(int deck, int index) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || index < 0 || index >= 8) return;
    DeckModel& m = decks_[static_cast<std::size_t>(deck)];
    if (!m.track) return;
    m.hotcues[static_cast<std::size_t>(index)] = snap(deck, livePosition(deck));
}

void DJEngine::clearHotcue(int deck, int index) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!validDeck(deck) || index < 0 || index >= 8) return;
    decks_[static_cast<std::size_t>(deck)].hotcues[static_cast<std::size_t>(index)].reset();
}

}  // namespace kova
