/*
 * Carries out what a run asks of the engine: parameters are read and written and actions
 * performed, with beats turned into sample times on the way. write() and perform() hold the host
 * lock throughout, because their conversions use currentBPM_, which tick() updates under that
 * lock. perform() switches effects itself and hands deck actions to performDeck(), which relies on
 * the lock already being held. A refusal leaves in one of two ways: perform() returns its text,
 * with nullopt when there is none, while write() and the hot-cue edits pass it to refuse() and let
 * the run go on.
 */
#include "session/AutomationHost.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "script/values/ScriptLanguage.h"

namespace kova {

namespace {

// The tempo floor of every conversion between beats and seconds on the live rig.
constexpr double minimumBPM = 20;

// Looks at the first argument only and returns a pointer into it, so the result must not outlive
// args. An empty list or a value of another type gives null.
const TimeSpan* durationArg(std::span<const Value> args) {
    if (args.empty()) return nullptr;
    if (const auto* d = std::get_if<Value::Duration>(&args[0].storage())) return &d->span;
    return nullptr;
}

// A hot-cue number cut toward zero; anything that is not a finite number within the integer
// range counts as no number.
std::optional<long long> cueNumberArg(std::span<const Value> args) {
    if (args.empty()) return std::nullopt;
    const std::optional<double> x = args[0].numberValue();
    if (!x || !std::isfinite(*x)) return std::nullopt;
    const double n = std::trunc(*x);
    // Tested before the cast, which would be undefined for a huge double. The bounds are those of
    // int, although the result is wider, so that cueIndex() can narrow it again. 2.9 passes as 2.
    if (n < double(std::numeric_limits<int>::min()) || n > double(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<long long>(n);
}

// Index n − 1 for the engine; one below the integer range stays out of range for it.
int cueIndex(long long number) {
    // Subtracting in long long keeps the lowest int from overflowing; the clamp then returns it to
    // that lowest value. Cue 1 becomes index 0.
    return static_cast<int>(std::max<long long>(number - 1, std::numeric_limits<int>::min()));
}

}  // namespace

std::int64_t AutomationHost::sampleTimeOfBeat(double beat) const {
    return engine_.sampleTimeForBeat(beat);
}

std::optional<Value> AutomationHost::read(const ParamAddress& address) {
    return engine_.value(address);
}

void AutomationHost::write(const ParamAddress& address, const Value& value, double atBeat, double rampBeats) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::int64_t t = sampleTimeOfBeat(atBeat);
    // The ramp's length is fixed from the tempo known now, not the one at atBeat: 8 beats at 120
    // BPM last 8 * 60 / 120 = 4 seconds. The floor keeps a zero tempo from dividing, so a beat
    // counts for at most 3 seconds.
    const double rampSeconds = rampBeats * 60.0 / std::max(currentBPM_, minimumBPM);
    // Only a jump is tracked for lateness: a glide has no single moment to be late for.
    const bool tracked = rampBeats == 0;
    // The run goes on; its log, and the console line that asked, say what was refused.
    if (const auto error = engine_.set(address, value, t, rampSeconds, tracked)) {
        refuse(atBeat, address.description() + ": " + *error);
    }
}

double AutomationHost::clockBPM() const {
    // tick() writes currentBPM_ on the scheduler thread, hence the lock; as it is recursive, a run
    // may also ask from within a tick.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return currentBPM_;
}

std::optional<std::string> AutomationHost::perform(const ActionAddress& action, std::span<const Value> args,
                                                   double atBeat) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::int64_t t = sampleTimeOfBeat(atBeat);
    if (action.area == SchemaArea::fx) {
        if (!action.effect) return std::string("No effect named.");
        const ParamAddress flag = ParamAddress::fx(*action.effect, action.deck, "enabled");
        bool on = false;
        if (action.name == "enable") {
            on = true;
        } else if (action.name == "disable") {
            on = false;
        } else if (action.name == "toggle") {
            // Flips the value read at the time of the call, not the one at atBeat. A missing or
            // non-boolean value counts as off, so the effect is switched on.
            const std::optional<Value> current = engine_.value(flag);
            const std::optional<bool> b = current ? current->boolValue() : std::nullopt;
            on = b ? !*b : true;
        } else {
            return "Unknown effect action '" + action.name + "'.";
        }
        // Enable, disable and toggle all end in this one write, without a ramp and tracked for
        // lateness like a jump in write().
        return engine_.set(flag, Value::boolean(on), t, 0, true);
    }
    // performDeck() uses the deck index without checking it, so the range is tested here; a deck
    // outside it ends in the unknown-action answer below.
    if (action.area == SchemaArea::deck && action.deck && *action.deck >= 0 &&
        *action.deck < DJEngine::deckCount) {
        return performDeck(*action.deck, action.name, args, t, atBeat);
    }
    return "Unknown action '" +
           ParamAddress{action.area, action.deck, action.effect, action.name}.description() + "'.";
}

std::optional<std::string> AutomationHost::performDeck(int deck, const std::string& name,
                                                       std::span<const Value> args, std::int64_t at,
                                                       double beat) {
    // A snapshot taken once, at the call. The checks below on playing, track and hot cues
    // therefore describe the deck now, not at the scheduled time.
    const DeckStatus status = engine_.deckStatus(deck);
    const std::string L(deckLetter(deck));
    const std::string noTrack = "Deck " + L + " has no track loaded.";
    const std::string playingRefusal = "Deck " + L + " is playing; pause it before loading.";
    // loop() and brake() convert with deckTempo, jump() with trackTempo. Each falls back to the
    // host's tempo when the deck reports none and is then held at the floor, so the divisions
    // below cannot meet zero. With a track tempo of 120, a jump of 10 seconds is 10 * 120 / 60 =
    // 20 beats.
    const double deckTempo = std::max(status.bpm > 0 ? status.bpm : currentBPM_, minimumBPM);
    const double trackTempo = std::max(status.trackBPM > 0 ? status.trackBPM : currentBPM_, minimumBPM);

    if (name == "play") return engine_.play(deck, at, true);
    if (name == "pause") {
        engine_.pause(deck, at, true);
        return std::nullopt;
    }
    if (name == "toggle") {
        if (status.playing) {
            engine_.pause(deck, at, true);
            return std::nullopt;
        }
        return engine_.play(deck, at, true);
    }
    if (name == "stop") {
        engine_.stopDeck(deck, at);
        return std::nullopt;
    }
    if (name == "cue") {
        if (!status.track) return noTrack;
        engine_.cue(deck, at);
        return std::nullopt;
    }
    if (name == "setCue") {
        engine_.setCue(deck);
        return std::nullopt;
    }
    if (name == "seek") {
        if (!status.track) return noTrack;
        const TimeSpan* span = durationArg(args);
        if (!span) return std::string("seek() needs a position.");
        double seconds = span->magnitude();
        // A position in beats counts from the grid's first beat, not from the start of the track:
        // with the first beat at 0.5 seconds and a grid of 120 BPM, beat 16 is 0.5 + 16 * 60 / 120
        // = 8.5 seconds. A grid without a positive tempo leads to its first beat.
        if (span->isBeats()) {
            const std::optional<BeatGrid>& grid = status.track->grid;
            if (!grid) return "Deck " + L + " has no beat grid; seek with seconds instead.";
            seconds = grid->firstBeatSeconds;
            if (grid->bpm > 0) seconds += span->magnitude() * 60.0 / grid->bpm;
        }
        engine_.seek(deck, seconds, at, true);
        return std::nullopt;
    }
    if (name == "jump") {
        if (!status.track) return noTrack;
        const TimeSpan* span = durationArg(args);
        if (!span) return std::string("jump() needs a distance.");
        const double beats = span->isBeats() ? span->magnitude() : span->magnitude() * trackTempo / 60.0;
        engine_.jump(deck, beats, at, true);
        return std::nullopt;
    }
    if (name == "loop") {
        const TimeSpan* span = durationArg(args);
        if (!span) return std::string("loop() needs a length.");
        const double beats = span->isBeats() ? span->magnitude() : span->magnitude() * deckTempo / 60.0;
        return engine_.loop(deck, beats, at, true);
    }
    if (name == "loopIn") {
        engine_.loopIn(deck);
        return std::nullopt;
    }
    if (name == "loopOut") return engine_.loopOut(deck, at);
    if (name == "loopExit") {
        engine_.loopExit(deck, at);
        return std::nullopt;
    }
    if (name == "reloop") return engine_.reloop(deck, at);
    if (name == "loopHalve" || name == "loopDouble") {
        engine_.scaleLoop(deck, name == "loopHalve" ? 0.5 : 2.0, at);
        return std::nullopt;
    }
    if (name == "hotcue") {
        const std::optional<long long> n = cueNumberArg(args);
        if (!n) return std::string("hotcue() needs an index.");
        return engine_.hotcue(deck, cueIndex(*n), at, true);
    }
    if (name == "setHotcue" || name == "clearHotcue") {
        if (const std::optional<long long> n = cueNumberArg(args)) {
            // The engine leaves a cue it cannot set or clear as it is and says nothing. The run
            // goes on, as for a refused write, but is not told it was done.
            const std::string path = "deck." + L + "." + name + ": ";
            // The bounds apply to the number as written, which starts at 1, before cueIndex()
            // shifts it: with 8 slots, 1 to 8 pass and reach indexes 0 to 7.
            if (*n < 1 || *n > static_cast<long long>(status.hotcues.size())) {
                refuse(beat, path + "No such hot cue.");
            } else if (name == "setHotcue") {
                if (status.track) {
                    engine_.setHotcue(deck, cueIndex(*n));
                } else {
                    refuse(beat, path + noTrack);
                }
            } else {
                engine_.clearHotcue(deck, cueIndex(*n));
            }
        }
        return std::nullopt;
    }
    if (name == "sync") {
        // Only an explicit false turns sync off; a missing argument, or one that yields no
        // boolean, turns it on.
        const bool on = !(!args.empty() && args[0].boolValue() == std::optional<bool>(false));
        return engine_.set(ParamAddress::deckParam(deck, "sync"), Value::boolean(on), at, 0, false);
    }
    if (name == "brake") {
        // A deck that is not playing has nothing to slow down, so this counts as done and not as a
        // refusal.
        if (!status.playing) return std::nullopt;
        double seconds = 60.0 / deckTempo;  // one beat
        if (const TimeSpan* span = durationArg(args)) {
            // Beats are converted at the deck's tempo: 2 beats at 120 BPM brake over 1 second.
            seconds = span->isSeconds() ? span->magnitude() : span->magnitude() * 60.0 / deckTempo;
        }
        engine_.brake(deck, seconds, at);
        return std::nullopt;
    }
    if (name == "load" || name == "loadNext") {
        std::optional<std::string> title;
        if (name == "load") {
            // loadNext reaches the handler with an empty title, load never does, so the handler
            // can tell the two apart by that alone.
            title = args.empty() ? std::nullopt : args[0].stringValue();
            if (!title) return std::string("load() needs a title.");
        }
        if (status.playing) return playingRefusal;
        const DJEngine::LoadHandler handler = engine_.loadHandler();
        if (!handler) return std::string("No music library is available.");
        // Runs with the host lock held. As the lock is recursive, a handler that starts a run on
        // this same thread does not deadlock.
        return handler(deck, title);
    }
    if (name == "eject") {
        // A false from unload() is taken to mean that the deck is playing.
        if (engine_.unload(deck)) return std::nullopt;
        return "Deck " + L + " is playing; pause it before ejecting.";
    }
    return "Unknown deck action '" + name + "'.";
}

}  // namespace kova
