/*
 * Keeps the state of four decks and answers reads, writes and actions against it. A read looks at
 * the live deck and clock state first, then at the store of written values, then at the schema
 * default, so a write to a live key has to change the model and not the store. Actions change a
 * deck and may queue an event stamped with the master beat. step() moves the playing decks
 * relative to the clock tempo, which comes from the master deck or, without one, from the free
 * tempo. Code that starts or stops a deck must call updateMaster() afterwards, because the clock
 * depends on it.
 */
#include "script/runtime/SimulatedRig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <utf8proc.h>

#include "script/values/FormatNumber.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "script/values/ValueAccess.h"

namespace kova {

using namespace std::string_view_literals;

namespace {

double atLeast20(double bpm) { return bpm >= 20 ? bpm : 20.0; }   // a NaN tempo counts as 20

// Case-folded text for case-insensitive matching of titles in any script.
std::string folded(const std::string& text) {
    // utf8proc allocates this buffer with malloc and returns its length, or a negative code on
    // failure, as for text that is not valid UTF-8.
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()), &out,
                     static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    // Text that cannot be folded is still matched: ASCII letters are lowered and other bytes stay
    // as they are.
    if (length < 0) {
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return lower;
    }
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    std::free(out);
    return result;
}

// A hot cue number: the argument truncated to an integer. A number that is not finite or does
// not fit an int names no hot cue.
std::optional<int> hotcueNumber(std::span<const Value> args) {
    if (args.empty()) return std::nullopt;
    const std::optional<double> n = numberOf(args[0]);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    // Truncation goes toward zero, so 2.9 names hot cue 2 and -0.5 names hot cue 0.
    const double truncated = std::trunc(*n);
    // Checked before the cast, because converting a double outside the range of int is undefined
    // behaviour.
    if (truncated < std::numeric_limits<int>::min() || truncated > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(truncated);
}

}  // namespace

// Copies the configured decks and fills up to four with empty ones, so an index from 0 to 3 is
// valid afterwards. Throws before any deck is built if there are too many.
SimulatedRig::SimulatedRig(const SimulationConfig& config) : freeBPM_(config.bpm) {
    if (config.decks.size() > SimulationBounds::maxDecks) {
        throw SimulationConfigError("A simulation has at most 4 decks (A to D); the configuration has " +
                                    std::to_string(config.decks.size()) + ".");
    }
    for (const SimulatedDeckConfig& c : config.decks) {
        Deck deck;
        deck.loaded = c.loaded;
        // A configured deck without a track cannot start in play, which keeps the rule that a
        // playing deck is loaded.
        deck.playing = c.loaded && c.playing;
        deck.trackBPM = c.bpm;
        deck.lengthBeats = c.lengthBeats;
        deck.positionBeats = c.positionBeats;
        deck.title = c.title;
        deck.key = c.key;
        decks_.push_back(std::move(deck));
    }
    while (decks_.size() < 4) decks_.push_back(Deck{});
    // The first playing deck becomes master. Decks that start in play raise no event.
    for (std::size_t i = 0; i < decks_.size(); ++i) {
        if (decks_[i].playing) {
            masterDeck_ = static_cast<int>(i);
            break;
        }
    }
}

// The master deck sets the clock with its effective tempo: a 120 BPM track at rate 1.05 gives 126.
// With no playing master, or a master without a tempo, the free tempo applies.
double SimulatedRig::clockBPM() const {
    if (masterDeck_) {
        const Deck& deck = decks_[static_cast<std::size_t>(*masterDeck_)];
        if (deck.playing && deck.trackBPM > 0) return deck.trackBPM * deck.rate;
    }
    return freeBPM_;
}

// The current master keeps its role while it plays, even if a deck with a lower index starts. Once
// it stops, the playing deck with the lowest index takes over, or there is no master.
void SimulatedRig::updateMaster() {
    if (masterDeck_ && decks_[static_cast<std::size_t>(*masterDeck_)].playing) return;
    masterDeck_.reset();
    for (std::size_t i = 0; i < decks_.size(); ++i) {
        if (decks_[i].playing) {
            masterDeck_ = static_cast<int>(i);
            return;
        }
    }
}

// Sets the rate once so that the track runs at the clock tempo; later tempo changes do not move it
// until the next sync. The rate is limited to 0.5 to 2: a 100 BPM track against a clock of 125
// gets 1.25, while a 50 BPM track against 128 would need 2.56 and gets 2.
void SimulatedRig::syncDeck(int index) {
    Deck& deck = decks_[static_cast<std::size_t>(index)];
    // Also rejects NaN, and keeps the division below away from zero.
    if (!(deck.trackBPM > 0)) return;
    // The master deck follows the free tempo, since the clock is derived from its own rate and
    // would give it nothing to follow.
    const double target = !masterDeck_ || *masterDeck_ == index ? freeBPM_ : clockBPM();
    deck.rate = std::clamp(target / deck.trackBPM, 0.5, 2.0);
}

// A flag that was never written matches neither true nor false, so the caller picks the default by
// the value it asks for: sync counts as off and quantize as on until written.
bool SimulatedRig::flagIs(int index, const char* key, bool value) const {
    auto it = values_.find(ParamAddress::deckParam(index, key));
    return it != values_.end() && it->second == Value::boolean(value);
}

// Rounds to the nearest whole track beat unless quantize was written as false: 7.4 becomes 7 and
// 7.5 becomes 8.
double SimulatedRig::quantized(int index, double trackBeat) const {
    return flagIs(index, "quantize", false) ? trackBeat : std::round(trackBeat);
}

// Reads the argument at a position counted from 1 as a number of beats. A span not in beats is
// taken as seconds at the deck's effective tempo: 2 seconds at 120 BPM are 4 beats. The floor of
// 20 BPM gives a deck without a tempo a usable answer. Empty if the argument is absent or not a
// duration.
std::optional<double> SimulatedRig::beatsArg(int index, std::span<const Value> args, std::size_t position) const {
    if (position < 1 || args.size() < position) return std::nullopt;
    const TimeSpan* span = durationOf(args[position - 1]);
    if (!span) return std::nullopt;
    if (span->isBeats()) return span->magnitude();
    const Deck& deck = decks_[static_cast<std::size_t>(index)];
    return atLeast20(deck.trackBPM * deck.rate) * span->magnitude() / 60.0;
}

void SimulatedRig::queue(int index, const char* name, double beat) {
    pendingEvents_.push_back({EventKey::deck(index, name), beat});
}

// Readies a deck for a newly loaded title. The library holds titles alone, so the deck keeps its
// tempo and length if they are positive and otherwise gets 128 BPM and 512 beats.
void SimulatedRig::reset(int index, double beat) {
    Deck& deck = decks_[static_cast<std::size_t>(index)];
    deck.positionBeats = 0;
    deck.loop.reset();
    if (!(deck.trackBPM > 0)) deck.trackBPM = 128;
    if (!(deck.lengthBeats > 0)) deck.lengthBeats = 512;
    queue(index, "loaded", beat);
}

// A break leads on to the store and the schema default at the end; a return inside the switch
// means the model itself has the answer. A deck address outside the rig yields nothing.
std::optional<Value> SimulatedRig::read(const ParamAddress& address) {
    switch (address.area) {
        case SchemaArea::deck: {
            if (!address.deck || *address.deck < 0 || static_cast<std::size_t>(*address.deck) >= decks_.size()) return std::nullopt;
            const int index = *address.deck;
            const Deck& deck = decks_[static_cast<std::size_t>(index)];
            // Compared as views: the length decides most mismatches without touching the text.
            const std::string_view key = address.key;
            if (key == "bpm"sv) return Value::number(deck.trackBPM * deck.rate);
            if (key == "trackBpm"sv) return Value::number(deck.trackBPM);
            if (key == "rate"sv) return Value::number(deck.rate);
            // Track time at the track's own tempo, whatever the rate: beat 64 of a 128 BPM track
            // is at 30 seconds.
            if (key == "position"sv) return Value::seconds(deck.trackBPM > 0 ? deck.positionBeats * 60.0 / deck.trackBPM : 0.0);
            if (key == "remaining"sv) {
                // Time left does depend on the rate: 256 beats at 128 BPM take 120 seconds at rate
                // 1 and 60 at rate 2.
                const double tempo = deck.trackBPM * deck.rate;
                return Value::seconds(tempo > 0 ? std::max(deck.lengthBeats - deck.positionBeats, 0.0) * 60.0 / tempo : 0.0);
            }
            if (key == "duration"sv) return Value::seconds(deck.trackBPM > 0 ? deck.lengthBeats * 60.0 / deck.trackBPM : 0.0);
            if (key == "beat"sv) return Value::number(deck.positionBeats);
            if (key == "playing"sv) return Value::boolean(deck.playing);
            if (key == "loaded"sv) return Value::boolean(deck.loaded);
            if (key == "looping"sv) return Value::boolean(deck.loop.has_value());
            if (key == "key"sv) return Value::string(deck.key);
            if (key == "title"sv) return Value::string(deck.title);
            if (key == "level"sv) {
                if (deck.playing) {
                    // Read through the normal path, so a written volume wins over the schema
                    // default. The level is 6 dB below the volume and at least -60: a volume of -3
                    // dB reads as -9.
                    const std::optional<Value> volume = read(ParamAddress::deckParam(index, "volume"));
                    if (const std::optional<double> db = volume ? gainOf(*volume) : std::nullopt) {
                        return Value::gain(std::max(*db - 6.0, -60.0));
                    }
                }
                // A stopped deck, or one whose volume is not a gain, is at the floor.
                return Value::gain(-60);
            }
            break;
        }
        case SchemaArea::mixer:
            if (address.key == "master.level"sv) {
                // Depends just on whether a deck plays; volumes do not enter into it.
                const bool anyPlaying = std::any_of(decks_.begin(), decks_.end(), [](const Deck& d) { return d.playing; });
                return Value::gain(anyPlaying ? -6.0 : -60.0);
            }
            break;
        case SchemaArea::master:
            if (address.key == "bpm"sv) return Value::number(clockBPM());
            if (address.key == "beat"sv) return Value::number(beat_);
            // Four beats to a bar, counted from 0: beat 7 is in bar 1.
            if (address.key == "bar"sv) return Value::number(std::floor(beat_ * 0.25));
            if (address.key == "deck"sv) {
                return Value::string(masterDeck_ ? std::string(deckLetter(*masterDeck_)) : std::string());
            }
            return std::nullopt;
        case SchemaArea::fx: break;
    }
    // Keys the model does not compute end up here; a written value hides the default.
    if (auto it = values_.find(address); it != values_.end()) return it->second;
    if (const ParamDef* def = ScriptSchema::definition(address)) return def->defaultValue;
    return std::nullopt;
}

// Numeric writes to the master tempo and to a deck's rate and tempo go into the model and return
// early, because read() computes those keys and would not look at the store.
void SimulatedRig::write(const ParamAddress& address, const Value& value, double, double) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    const bool onDeck = address.area == SchemaArea::deck && address.deck && *address.deck >= 0 &&
                        static_cast<std::size_t>(*address.deck) < decks_.size();
    const std::optional<double> number = numberOf(value);
    if (address.area == SchemaArea::master && address.key == "bpm" && number) {
        freeBPM_ = *number;
        return;
    }
    // The rate is taken as given, without the limits that a tempo write or a sync applies.
    if (onDeck && number && address.key == "rate") {
        decks_[static_cast<std::size_t>(*address.deck)].rate = *number;
        return;
    }
    // The track's own tempo is fixed, so a deck tempo is reached through the rate: 110 on a 100
    // BPM track gives 1.1. On a deck without a tempo the write has no effect.
    if (onDeck && number && address.key == "bpm") {
        Deck& deck = decks_[static_cast<std::size_t>(*address.deck)];
        if (deck.trackBPM > 0) deck.rate = std::clamp(*number / deck.trackBPM, 0.5, 2.0);
        return;
    }
    // Turning sync on adjusts the rate now, and the value is stored as well so that a later play
    // syncs again. Turning it off leaves the rate where it is.
    if (onDeck && address.key == "sync" && value == Value::boolean(true)) syncDeck(*address.deck);
    values_[address] = value;
}

// Returns nothing on success and a message for the script on failure.
std::optional<std::string> SimulatedRig::perform(const ActionAddress& action, std::span<const Value> args, double beat) {
    if (action.area == SchemaArea::deck && action.deck && *action.deck >= 0 &&
        static_cast<std::size_t>(*action.deck) < decks_.size()) {
        return performDeck(*action.deck, action.name, args, beat);
    }
    if (action.area == SchemaArea::fx) {
        // The address carries both deck and effect, so the flag belongs to that one effect, and
        // read() finds it in the store.
        const ParamAddress flag{SchemaArea::fx, action.deck, action.effect, "enabled"};
        if (action.name == "enable" || action.name == "disable") {
            values_[flag] = Value::boolean(action.name == "enable");
            return std::nullopt;
        }
        if (action.name == "toggle") {
            auto it = values_.find(flag);
            // A flag not yet written counts as off, so the first toggle turns the effect on.
            const bool on = it != values_.end() && it->second == Value::boolean(true);
            values_[flag] = Value::boolean(!on);
            return std::nullopt;
        }
        return "Unknown effect action '" + action.name + "'.";
    }
    return "Unknown action '" + ParamAddress{action.area, action.deck, action.effect, action.name}.description() + "'.";
}

// Every check comes before the first change, so an action that returns a message leaves the deck
// as it was. Keep that order when adding actions.
std::optional<std::string> SimulatedRig::performDeck(int index, const std::string& name, std::span<const Value> args,
                                                     double beat) {
    Deck& deck = decks_[static_cast<std::size_t>(index)];
    const std::string letter(deckLetter(index));
    const std::optional<std::string> noTrack =
        deck.loaded ? std::nullopt : std::optional<std::string>("Deck " + letter + " has no track loaded.");

    if (name == "play") {
        if (noTrack) return noTrack;
        // Playing a deck that already plays succeeds without a second event.
        if (!deck.playing) {
            deck.playing = true;
            // Syncing at each start picks up the clock tempo of that moment.
            if (flagIs(index, "sync", true)) syncDeck(index);
            updateMaster();
            queue(index, "play", beat);
        }
        return std::nullopt;
    }
    if (name == "pause") {
        if (deck.playing) {
            deck.playing = false;
            updateMaster();
            queue(index, "pause", beat);
        }
        return std::nullopt;
    }
    if (name == "toggle") return performDeck(index, deck.playing ? "pause" : "play", {}, beat);
    // Needs no track. It clears the active loop but not the last one, so reloop can still bring it
    // back.
    if (name == "stop") {
        if (deck.playing) {
            deck.playing = false;
            queue(index, "pause", beat);
        }
        deck.positionBeats = 0;
        deck.loop.reset();
        updateMaster();
        return std::nullopt;
    }
    // Stops the deck and returns it to its cue point, which is beat 0 until setCue moves it.
    if (name == "cue") {
        if (noTrack) return noTrack;
        if (deck.playing) {
            deck.playing = false;
            queue(index, "pause", beat);
            updateMaster();
        }
        deck.positionBeats = deck.cueBeats;
        return std::nullopt;
    }
    if (name == "setCue") {
        deck.cueBeats = quantized(index, deck.positionBeats);
        return std::nullopt;
    }
    if (name == "seek") {
        if (noTrack) return noTrack;
        const TimeSpan* span = args.size() == 1 ? durationOf(args[0]) : nullptr;
        if (!span) return std::string("seek() needs a position.");
        // An absolute time is converted at the track's own tempo, to agree with what read() gives
        // as position: 30 seconds at 128 BPM is beat 64.
        const double target = span->isBeats() ? span->magnitude() : atLeast20(deck.trackBPM) * span->magnitude() / 60.0;
        deck.positionBeats = std::clamp(target, 0.0, deck.lengthBeats);
        return std::nullopt;
    }
    if (name == "jump") {
        if (noTrack) return noTrack;
        // The distance may be negative; the clamp below keeps the deck within the track.
        const std::optional<double> distance = beatsArg(index, args, 1);
        if (!distance) return std::string("jump() needs a distance.");
        deck.positionBeats = std::clamp(deck.positionBeats + *distance, 0.0, deck.lengthBeats);
        return std::nullopt;
    }
    if (name == "loop") {
        if (noTrack) return noTrack;
        const std::optional<double> length = beatsArg(index, args, 1);
        // The length must be positive because step() divides by it when wrapping. The negated test
        // also rejects NaN.
        if (!length || !(*length > 0)) return std::string("loop() needs a length.");
        // Rounding can put the start ahead of the deck: a 4 beat loop set at 7.6 runs from 8 to
        // 12, and the deck plays into it.
        deck.loop = Loop{quantized(index, deck.positionBeats), *length};
        deck.lastLoop = deck.loop;
        return std::nullopt;
    }
    if (name == "loopIn") {
        deck.loopInBeat = quantized(index, deck.positionBeats);
        return std::nullopt;
    }
    if (name == "loopOut") {
        if (!deck.loopInBeat) return "Deck " + letter + ": call loopIn() before loopOut().";
        const double in = *deck.loopInBeat;
        const double out = quantized(index, deck.positionBeats);
        // Rounding can also collapse a short loop: marks at 8.2 and 8.4 both become 8 and are
        // refused.
        if (!(in < out)) return "Deck " + letter + ": the loop end must be after the loop start.";
        deck.loop = Loop{in, out - in};
        deck.lastLoop = deck.loop;
        // Playback goes back to the start at once. The start mark stays, so another loopOut can
        // reuse it.
        deck.positionBeats = in;
        return std::nullopt;
    }
    if (name == "loopExit") {
        deck.loop.reset();
        return std::nullopt;
    }
    if (name == "reloop") {
        if (!deck.lastLoop) return "Deck " + letter + " has no previous loop.";
        deck.loop = deck.lastLoop;
        deck.positionBeats = deck.lastLoop->start;
        return std::nullopt;
    }
    if (name == "loopHalve") {
        // A loop of 1/32 beat is not halved further; one of 1/16 still goes to 1/32.
        if (deck.loop && deck.loop->length > 1.0 / 32.0) {
            deck.loop->length *= 0.5;
            deck.lastLoop = deck.loop;
        }
        return std::nullopt;
    }
    if (name == "loopDouble") {
        // Doubling stops once the length has reached 128, so 64 becomes 128 and stays there.
        if (deck.loop && deck.loop->length < 128) {
            deck.loop->length *= 2;
            deck.lastLoop = deck.loop;
        }
        return std::nullopt;
    }
    if (name == "hotcue") {
        if (noTrack) return noTrack;
        const std::optional<int> n = hotcueNumber(args);
        if (!n) return std::string("hotcue() needs an index.");
        auto it = deck.hotcues.find(*n);
        // An unset number is an error, and the deck neither moves nor starts.
        if (it == deck.hotcues.end()) return "Deck " + letter + ": hot cue " + std::to_string(*n) + " is not set.";
        deck.positionBeats = it->second;
        if (!deck.playing) {
            deck.playing = true;
            queue(index, "play", beat);
            updateMaster();
        }
        return std::nullopt;
    }
    if (name == "setHotcue") {
        const std::optional<int> n = hotcueNumber(args);
        if (!n) return std::string("setHotcue() needs an index.");
        deck.hotcues[*n] = quantized(index, deck.positionBeats);
        return std::nullopt;
    }
    if (name == "clearHotcue") {
        const std::optional<int> n = hotcueNumber(args);
        if (!n) return std::string("clearHotcue() needs an index.");
        deck.hotcues.erase(*n);
        return std::nullopt;
    }
    if (name == "sync") {
        const std::optional<bool> flag = args.empty() ? std::nullopt : boolOf(args[0]);
        // Without an argument, or with one that is not a boolean, sync is turned on.
        const bool on = flag.value_or(true);
        values_[ParamAddress::deckParam(index, "sync")] = Value::boolean(on);
        if (on) syncDeck(index);
        return std::nullopt;
    }
    if (name == "brake") {
        // Arms a countdown, 1 beat by default. step() runs it down while the deck plays, at an
        // unchanged rate, and then stops the deck.
        deck.brakeRemaining = beatsArg(index, args, 1).value_or(1.0);
        return std::nullopt;
    }
    if (name == "load") {
        const std::string* wanted = args.empty() ? nullptr : stringOf(args[0]);
        if (!wanted) return std::string("load() needs a title.");
        const std::string needle = folded(*wanted);
        // Takes the first title in library order that contains the text: "night" finds "Night
        // Drive", and "track" finds "Track A" before "Track B".
        auto match = std::find_if(library.begin(), library.end(),
                                  [&](const std::string& title) { return folded(title).find(needle) != std::string::npos; });
        if (match == library.end()) return "No library track matches \"" + *wanted + "\".";
        if (deck.playing) return "Deck " + letter + " is playing; pause it before loading.";
        deck.loaded = true;
        deck.title = *match;
        reset(index, beat);
        return std::nullopt;
    }
    if (name == "loadNext") {
        if (deck.playing) return "Deck " + letter + " is playing; pause it before loading.";
        // An empty library has no next track: the deck stays as it is.
        if (library.empty()) return "No library track matches \"" + deck.title + "\".";
        auto current = std::find(library.begin(), library.end(), deck.title);
        // A title not in the library leads to the first entry, and the last wraps round: index 4
        // of 5 gives (4 + 1) % 5 = 0.
        const std::size_t next =
            current == library.end() ? 0 : (static_cast<std::size_t>(current - library.begin()) + 1) % library.size();
        deck.loaded = true;
        deck.title = library[next];
        reset(index, beat);
        return std::nullopt;
    }
    if (name == "eject") {
        // Refusing here is what keeps a playing deck loaded.
        if (deck.playing) return "Deck " + letter + " is playing; pause it before ejecting.";
        deck.loaded = false;
        deck.title.clear();
        return std::nullopt;
    }
    return "Unknown deck action '" + name + "'.";
}

void SimulatedRig::step(double d) {
    // Taken once, before any deck moves, so that a deck stopping during this step does not change
    // the tempo for those after it. The floor of 20 keeps the divisor positive.
    const double clock = atLeast20(clockBPM());
    const double end = beat_ + d;
    for (std::size_t i = 0; i < decks_.size(); ++i) {
        Deck& deck = decks_[i];
        if (!deck.playing) continue;
        const int index = static_cast<int>(i);
        const double p = deck.positionBeats;
        // A deck moves by its tempo relative to the clock: with the clock at 128, a deck at 64 BPM
        // covers half a track beat in one master beat.
        double q = p + d * deck.rate * deck.trackBPM / clock;
        if (deck.loop) {
            const double s = deck.loop->start;
            const double n = deck.loop->length;
            // Wraps when this step reaches the loop end; a deck already past the end plays on. The
            // small tolerance still catches a deck that rounding left right at the end. The
            // remainder covers steps longer than the loop: with start 8 and length 4, position 17
            // becomes 8 + 1 = 9.
            if (p < s + n + 1e-9 && q >= s + n) q = s + std::fmod(q - s, n);
        }
        // At most one beat event per deck and step, however many beats the step covers, stamped
        // with the end of the step.
        if (std::floor(p) < std::floor(q)) queue(index, "beat", end);
        if (deck.brakeRemaining) {
            // The countdown is in master beats, so it is reduced by the step itself and not by the
            // distance the deck moved.
            const double remaining = *deck.brakeRemaining - d;
            if (remaining <= 0) {
                deck.brakeRemaining.reset();
                deck.playing = false;
                queue(index, "pause", end);
            } else {
                deck.brakeRemaining = remaining;
            }
        }
        // The deck rests exactly at the track's end, and trackEnd is queued before pause.
        if (q >= deck.lengthBeats) {
            q = deck.lengthBeats;
            deck.playing = false;
            queue(index, "trackEnd", end);
            queue(index, "pause", end);
        }
        deck.positionBeats = q;
    }
    // Done after the loop, once it is settled which decks still play.
    updateMaster();
    beat_ = end;
}

std::vector<SimulatedRig::QueuedEvent> SimulatedRig::drainEvents() {
    std::vector<QueuedEvent> events;
    drainEvents(events);
    return events;
}

void SimulatedRig::drainEvents(std::vector<QueuedEvent>& into) {
    // Emptied first, so that the queue takes over a buffer with no events in it but with its
    // capacity. Whatever the caller had in it is dropped.
    into.clear();
    into.swap(pendingEvents_);
}

}  // namespace kova
