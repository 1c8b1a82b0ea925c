/*
 * Holds the vocabulary of the script language as static tables: parameters, actions, events,
 * builtins, keywords and curve names, with the lookups over them. Each fixed table is a
 * function-local static built on first use, and the key indexes hold pointers and string views
 * into those tables, so rows must not move or change once built. Effect parameters are derived
 * from EffectCatalog by fxParams and cached per effect for lookups. definition routes an address
 * to the index of its area, and completionPaths walks the tables to list paths for one deck.
 */
#include "script/values/ScriptSchema.h"

#include "script/values/FormatNumber.h"

#include <array>
#include <cassert>
#include <unordered_map>
#include <unordered_set>

namespace kova {

// Describes the accepted values as display text, chosen by the parameter's type. The numeric span
// is formatted up front and goes unused by the boolean, text and rangeless kinds.
std::string ParamDef::rangeText() const {
    auto fmt = [](double x) { return formatNumber(x, 3); };
    const std::string span = fmt(min) + " \u2026 " + fmt(max);
    switch (type.kind()) {
        case ScriptType::Kind::number:
            // Percent parameters store fractions, so both bounds are multiplied by 100 for
            // display: a stored range of 0 to 1 is shown as 0 to 100, with the sign after each
            // bound.
            if (unit == "%") return fmt(min * 100) + " % \u2026 " + fmt(max * 100) + " %";
            return unit.empty() ? span : span + " " + unit;
        case ScriptType::Kind::duration:
            return span + (durationUnit == DurationUnit::beats ? " beats" : " ms");
        case ScriptType::Kind::gain: return span + " dB";
        case ScriptType::Kind::frequency: return span + " Hz";
        case ScriptType::Kind::bool_: return "true / false";
        case ScriptType::Kind::string: {
            // An empty allowed list means free text. Otherwise the choices are quoted and joined,
            // as in "smooth" / "linear" / "cut" for the crossfader curve.
            if (allowed.empty()) return "text";
            std::string text;
            for (std::size_t i = 0; i < allowed.size(); ++i) {
                if (i > 0) text += " / ";
                text += "\"" + allowed[i] + "\"";
            }
            return text;
        }
        // These kinds have no range to show. They are listed instead of being left to a default
        // label, so the compiler can warn when a new kind is not handled.
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array: return "";
    }
    return "";
}

// Builds the call form shown to users, such as play() for an action without parameters. The
// question mark follows the type, so the optional parameter of sync appears as "on: " plus its
// type and "?".
std::string ActionDef::signature() const {
    std::string text = name + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) text += ", ";
        text += params[i].name + ": " + params[i].type.description();
        if (params[i].optional) text += "?";
    }
    return text + ")";
}

namespace ScriptSchema {
namespace {

using T = ScriptType;

// Two separate enums rather than two booleans, so the table rows read as words and swapping the
// two arguments does not compile.
enum Access { readOnly, writable };
enum Ramp { fixed, rampable };

// Builds one parameter row from positional arguments. Rows without a meaningful range pass 0 for
// both bounds, and duration rows that are not in beats must name their unit, since beats is the
// default. To supply a list of allowed texts, a row has to pass the duration unit before it, even
// when it is not a duration.
ParamDef row(std::string key, ScriptType type, double min, double max, Value def, Access access,
             Ramp ramp, std::string unit, std::string doc,
             DurationUnit durationUnit = DurationUnit::beats, std::vector<std::string> allowed = {}) {
    ParamDef d;
    d.key = std::move(key);
    d.type = std::move(type);
    d.min = min;
    d.max = max;
    d.defaultValue = std::move(def);
    d.writable = access == writable;
    d.rampable = ramp == rampable;
    d.unit = std::move(unit);
    d.durationUnit = durationUnit;
    d.allowed = std::move(allowed);
    d.doc = std::move(doc);
    return d;
}

ActionDef action(std::string name, std::string doc, std::vector<ActionParamDef> params = {}) {
    return ActionDef{std::move(name), std::move(params), std::move(doc)};
}

// Indexes rows by key without copying them. The map's views and pointers refer into the given
// vector, so it must outlive the table and must not be resized or edited afterwards; passing a
// temporary would leave them dangling.
template <typename Table>
Table keyed(const std::vector<ParamDef>& rows) {
    Table table;
    for (const auto& r : rows) {
        // The insertion stays outside the assert because the assert's expression disappears in
        // builds with NDEBUG. In such a build a repeated key is not reported and the first row
        // keeps its place.
        [[maybe_unused]] bool inserted = table.emplace(r.key, &r).second;
        assert(inserted && "repeated key in a schema table");
    }
    return table;
}

using ParamTable = std::unordered_map<std::string_view, const ParamDef*>;

// Calling deckParams() inside the initializer makes sure the rows exist before they are indexed.
// The mixer and master indexes below follow the same pattern.
const ParamTable& deckParamTable() {
    static const ParamTable table = keyed<ParamTable>(deckParams());
    return table;
}
const ParamTable& mixerParamTable() {
    static const ParamTable table = keyed<ParamTable>(mixerParams());
    return table;
}
const ParamTable& masterParamTable() {
    static const ParamTable table = keyed<ParamTable>(masterParams());
    return table;
}

// Keeps the generated effect rows next to the indexes that point into them, since fxParams returns
// a temporary vector that could not be indexed on its own. Both arrays are indexed by the numeric
// value of the EffectKind, so each kind's value must stay below the size of allEffectKinds.
struct FxTables {
    std::array<std::vector<ParamDef>, allEffectKinds.size()> rows;
    std::array<ParamTable, allEffectKinds.size()> byKey;
};

// Generates the parameters of each effect once, then serves lookups and completion from the same
// rows.
const FxTables& fxParamTable() {
    static const FxTables tables = [] {
        FxTables t;
        for (EffectKind kind : allEffectKinds) {
            auto i = static_cast<std::size_t>(kind);
            t.rows[i] = fxParams(kind);
        }
        // Each index is built after its rows have reached their final vector. Returning the struct
        // moves the vectors at most, which keeps their elements in place, so the pointers remain
        // valid; a copy would leave them aimed at the old rows.
        for (std::size_t i = 0; i < allEffectKinds.size(); ++i) t.byKey[i] = keyed<ParamTable>(t.rows[i]);
        return t;
    }();
    return tables;
}

// An unknown key gives null. A hit points to a row in static storage, so callers may keep the
// pointer but do not own it.
const ParamDef* find(const ParamTable& table, std::string_view key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

// A linear search in table order with an exact, case-sensitive comparison. Names are not checked
// for repeats as parameter keys are, so the first match would win.
const ActionDef* findAction(const std::vector<ActionDef>& actions, std::string_view name) {
    for (const auto& a : actions) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

}  // namespace

// Parameters of a deck, in the order used for completion and name suggestions. In this table the
// writable rows are rampable unless they are booleans, and read-only rows are fixed. Bounds of 0
// and 0 mark rows without a range, such as title or playing; level is read-only yet keeps its
// meter range of -60 to 6.
const std::vector<ParamDef>& deckParams() {
    static const std::vector<ParamDef> rows = [] {
        // Passed as the last argument by position, remaining and duration, whose values are in
        // seconds rather than the default beats.
        const auto secs = DurationUnit::seconds;
        return std::vector<ParamDef>{
            row("volume", T::gain(), -60, 0, Value::gain(0), writable, rampable, "",
                "Channel fader. -60 dB is silence. A plain number or percentage is taken as a linear fader position."),
            row("gain", T::gain(), -24, 12, Value::gain(0), writable, rampable, "", "Input trim before the EQ."),
            row("eq.low", T::gain(), -26, 6, Value::gain(0), writable, rampable, "",
                "Low band of the channel EQ (-26 dB is a full kill)."),
            row("eq.mid", T::gain(), -26, 6, Value::gain(0), writable, rampable, "", "Mid band of the channel EQ."),
            row("eq.high", T::gain(), -26, 6, Value::gain(0), writable, rampable, "", "High band of the channel EQ."),
            row("filter", T::number(), -1, 1, Value::number(0), writable, rampable, "",
                "Bipolar filter knob: negative closes a low-pass, positive opens a high-pass, 0 is off."),
            row("filter.highpass", T::frequency(), 20, 20000, Value::frequency(20), writable, rampable, "",
                "Channel high-pass corner. 20 Hz is off."),
            row("filter.lowpass", T::frequency(), 20, 20000, Value::frequency(20000), writable, rampable, "",
                "Channel low-pass corner. 20 kHz is off."),
            row("filter.resonance", T::number(), 0.5, 10, Value::number(0.9), writable, rampable, "",
                "Resonance (Q) of the channel filters."),
            row("rate", T::number(), 0.5, 2, Value::number(1), writable, rampable, "",
                "Playback speed factor (1 = original tempo)."),
            row("bpm", T::number(), 20, 400, Value::number(120), writable, rampable, "BPM",
                "Effective tempo of the deck. Writing it changes the playback rate; needs an analysed track."),
            row("keyShift", T::number(), -12, 12, Value::number(0), writable, rampable, "st",
                "Pitch shift in semitones, independent of tempo."),
            row("keylock", T::boolean(), 0, 0, Value::boolean(false), writable, fixed, "",
                "Keeps the musical key when the tempo changes (time stretching)."),
            row("sync", T::boolean(), 0, 0, Value::boolean(false), writable, fixed, "",
                "Follows the tempo and beat phase of the master deck."),
            row("quantize", T::boolean(), 0, 0, Value::boolean(true), writable, fixed, "",
                "Snaps cues, loops and jumps to the beat grid."),
            row("reverse", T::boolean(), 0, 0, Value::boolean(false), writable, fixed, "", "Plays the track backwards."),
            row("cue", T::boolean(), 0, 0, Value::boolean(false), writable, fixed, "",
                "Sends the channel to the headphone cue bus."),
            row("trackBpm", T::number(), 0, 0, Value::number(0), readOnly, fixed, "BPM",
                "Analysed tempo of the loaded track at original speed (0 when unknown)."),
            row("position", T::duration(), 0, 0, Value::seconds(0), readOnly, fixed, "", "Playhead position.", secs),
            row("remaining", T::duration(), 0, 0, Value::seconds(0), readOnly, fixed, "",
                "Time left until the end of the track.", secs),
            row("duration", T::duration(), 0, 0, Value::seconds(0), readOnly, fixed, "", "Length of the loaded track.",
                secs),
            row("beat", T::number(), 0, 0, Value::number(0), readOnly, fixed, "",
                "Fractional beat index of the playhead on the track's beat grid."),
            row("playing", T::boolean(), 0, 0, Value::boolean(false), readOnly, fixed, "", "True while the deck is playing."),
            row("loaded", T::boolean(), 0, 0, Value::boolean(false), readOnly, fixed, "", "True when a track is loaded."),
            row("looping", T::boolean(), 0, 0, Value::boolean(false), readOnly, fixed, "", "True while a loop is active."),
            row("level", T::gain(), -60, 6, Value::gain(-60), readOnly, fixed, "", "Post-fader peak level of the channel."),
            row("key", T::string(), 0, 0, Value::string(""), readOnly, fixed, "",
                "Estimated musical key of the loaded track (\"8A\" notation), empty when unknown."),
            row("title", T::string(), 0, 0, Value::string(""), readOnly, fixed, "", "Title of the loaded track."),
        };
    }();
    return rows;
}

// Actions of a deck. The fields of a parameter entry are name, type, whether it may be omitted,
// and help text, so true in the third place makes signature() add the question mark.
const std::vector<ActionDef>& deckActions() {
    static const std::vector<ActionDef> rows = [] {
        // Produces a fresh parameter list for each of the three hot cue actions, which keeps their
        // wording identical. The limit of 1 to 8 is carried here as help text, as the entry has no
        // field for bounds.
        auto index = [] { return std::vector<ActionParamDef>{{"index", T::number(), false, "1 to 8."}}; };
        return std::vector<ActionDef>{
            action("play", "Starts playback (on the next beat of the master clock when quantize and sync are on)."),
            action("pause", "Pauses playback."),
            action("toggle", "Plays when paused, pauses when playing."),
            action("stop", "Pauses and returns to the start of the track."),
            action("cue", "Jumps to the cue point and pauses."),
            action("setCue", "Stores the current position as the cue point."),
            action("seek", "Moves the playhead.",
                   {{"position", T::duration(), false,
                     "Beats count from the first beat of the grid, seconds from the start of the file."}}),
            action("jump", "Beat jump relative to the playhead.",
                   {{"amount", T::duration(), false, "Signed distance, e.g. 4beats or -1bar."}}),
            action("loop", "Starts a loop of the given length at the playhead.",
                   {{"length", T::duration(), false, "Loop length, e.g. 4beats."}}),
            action("loopIn", "Marks the loop start at the playhead."),
            action("loopOut", "Marks the loop end at the playhead and starts looping."),
            action("loopExit", "Leaves the active loop."),
            action("reloop", "Re-enters the last loop."),
            action("loopHalve", "Halves the active loop length."),
            action("loopDouble", "Doubles the active loop length."),
            action("hotcue", "Jumps to a hot cue and plays.", index()),
            action("setHotcue", "Stores the playhead in a hot cue.", index()),
            action("clearHotcue", "Deletes a hot cue.", index()),
            action("sync", "Turns tempo and phase sync on or off.", {{"on", T::boolean(), true, "Defaults to true."}}),
            action("brake", "Tape-stop: slows the deck to a halt, then pauses.",
                   {{"length", T::duration(), true, "Time to stop, default 1beat."}}),
            action("load", "Loads the best matching library track.",
                   {{"title", T::string(), false, "Title, or part of it, of a library track."}}),
            action("loadNext", "Loads the next track of the Auto DJ queue."),
            action("eject", "Unloads the track (only while paused)."),
        };
    }();
    return rows;
}

// Events raised by a single deck. Some names also occur elsewhere with another meaning: beat here
// follows the grid of the loaded track, while the global event of the same name follows the master
// clock.
const std::vector<EventDef>& deckEvents() {
    static const std::vector<EventDef> rows{
        {"trackEnd", "The playhead reached the end of the track."},
        {"play", "The deck started playing."},
        {"pause", "The deck paused."},
        {"loaded", "A track finished loading."},
        {"beat", "The playhead crossed a beat of the track's grid."},
    };
    return rows;
}

// Events not tied to a deck. The trigger entry includes its argument in the name for display, so
// comparing a bare "trigger" with these names finds no match.
const std::vector<EventDef>& globalEvents() {
    static const std::vector<EventDef> rows{
        {"beat", "Every beat of the master clock."},
        {"bar", "Every bar of the master clock."},
        {"trigger(n)", "Automation trigger n (1 to 16) fired from a MIDI mapping, the keyboard or the console."},
    };
    return rows;
}

// Mixer-wide parameters, including the master output and headphone settings. The dotted keys are
// plain strings: "master.volume" is looked up whole in the mixer table and has nothing to do with
// the rows of masterParams(). The curve row copies its choices from crossfaderCurves(), so its
// default, "smooth", has to stay in that list.
const std::vector<ParamDef>& mixerParams() {
    static const std::vector<ParamDef> rows{
        row("crossfader", T::number(), 0, 1, Value::number(0.5), writable, rampable, "",
            "Crossfader position: 0 is the A side, 1 is the B side."),
        row("curve", T::string(), 0, 0, Value::string("smooth"), writable, fixed, "", "Crossfader curve.",
            DurationUnit::beats, crossfaderCurves()),
        row("master.volume", T::gain(), -60, 6, Value::gain(0), writable, rampable, "", "Master output level."),
        row("master.limiter", T::boolean(), 0, 0, Value::boolean(true), writable, fixed, "", "Master peak limiter."),
        row("master.level", T::gain(), -60, 6, Value::gain(-60), readOnly, fixed, "", "Master output peak level."),
        row("cue.mix", T::number(), 0, 1, Value::number(0), writable, rampable, "",
            "Headphone blend: 0 is cue only, 1 is master only."),
        row("cue.volume", T::gain(), -60, 6, Value::gain(0), writable, rampable, "", "Headphone level."),
    };
    return rows;
}

// Maps the name used after mixer.channel and a deck letter to the deck parameter it stands for, so
// mixer.channel.A.volume means deck.A.volume. Each target must be a key of deckParams(). Alias and
// key are equal in these entries, but callers should use the mapped value so that the two may
// differ.
const std::map<std::string, std::string>& mixerChannelAliases() {
    static const std::map<std::string, std::string> aliases{
        {"volume", "volume"}, {"gain", "gain"}, {"eq.low", "eq.low"}, {"eq.mid", "eq.mid"},
        {"eq.high", "eq.high"}, {"filter", "filter"}, {"cue", "cue"},   {"level", "level"},
    };
    return aliases;
}

// Parameters of the master clock. Keys such as bpm and beat also exist for decks; they don't clash
// because each area has its own table and index.
const std::vector<ParamDef>& masterParams() {
    // The master clock's tempo is writable but never ramped: it follows the master deck.
    static const std::vector<ParamDef> rows{
        row("bpm", T::number(), 20, 400, Value::number(120), writable, fixed, "BPM",
            "Tempo of the master clock. It follows the master deck while one is playing; writing it sets the "
            "free-running tempo."),
        row("beat", T::number(), 0, 0, Value::number(0), readOnly, fixed, "", "Beat counter of the master clock."),
        row("bar", T::number(), 0, 0, Value::number(0), readOnly, fixed, "",
            "Bar counter of the master clock (4 beats per bar)."),
        row("deck", T::string(), 0, 0, Value::string(""), readOnly, fixed, "",
            "Letter of the deck currently driving the master clock, empty when free-running."),
    };
    return rows;
}

// Parameters added to every effect. Their positions matter: fxParams takes index 0 as mix and
// index 1 as enabled, so reordering these rows would give the effect's default mix to the wrong
// parameter.
const std::vector<ParamDef>& fxCommonParams() {
    static const std::vector<ParamDef> rows{
        row("mix", T::number(), 0, 1, Value::number(1), writable, rampable, "",
            "Wet/dry balance: 0 is dry, 1 is fully wet."),
        row("enabled", T::boolean(), 0, 0, Value::boolean(false), writable, fixed, "",
            "True while the effect is switched on."),
    };
    return rows;
}

// Actions shared by all effects. None takes a parameter, and completionPaths relies on that by
// appending "()" to the name; an action with parameters would need signature() there.
const std::vector<ActionDef>& fxActions() {
    static const std::vector<ActionDef> rows{
        action("enable", "Adds the effect to the rack when needed and switches it on."),
        action("disable", "Switches the effect off (it stays in the rack)."),
        action("toggle", "Switches the effect on or off."),
    };
    return rows;
}

// Builtin functions as name, signature and help text. The signature is handwritten display text,
// so a change to a function's arguments has to be repeated here by hand.
const std::vector<BuiltinDef>& builtins() {
    static const std::vector<BuiltinDef> rows{
        {"min", "min(a, b) -> same type", "Smaller of two values of the same type."},
        {"max", "max(a, b) -> same type", "Larger of two values of the same type."},
        {"clamp", "clamp(x, low, high) -> same type", "Limits x to the range low\u2026high."},
        {"abs", "abs(x: number) -> number", "Absolute value."},
        {"round", "round(x: number) -> number", "Nearest integer."},
        {"floor", "floor(x: number) -> number", "Largest integer not above x."},
        {"ceil", "ceil(x: number) -> number", "Smallest integer not below x."},
        {"lerp", "lerp(a, b, t: number) -> same type", "Linear interpolation between a and b."},
        {"random", "random() -> number",
         "Pseudo-random number in 0\u20261. The sequence is the same on every run of an automation."},
        {"len", "len(a: array) -> number", "Number of elements of an array."},
        {"db", "db(x: number) -> gain", "Makes a gain from a number of decibels."},
        {"hz", "hz(x: number) -> frequency", "Makes a frequency from a number of hertz."},
        {"beats", "beats(x: number) -> duration", "Makes a musical duration from a number of beats."},
        {"bars", "bars(x: number) -> duration", "Makes a musical duration from a number of bars."},
        {"seconds", "seconds(x: number) -> duration", "Makes an absolute duration from a number of seconds."},
        {"toBeats", "toBeats(d: duration) -> number", "Length of a duration in beats at the current tempo."},
        {"toSeconds", "toSeconds(d: duration) -> number", "Length of a duration in seconds at the current tempo."},
        {"toNumber", "toNumber(x: gain | frequency) -> number", "Plain number of decibels or hertz."},
        {"print", "print(values\u2026)", "Writes the values to the automation console."},
    };
    return rows;
}

// Words of the language in a fixed order. Several also name members elsewhere: stop is a deck
// action, quantize a deck parameter, and beats a builtin. Being a keyword therefore does not rule
// out a word as a member or function name.
const std::vector<std::string>& keywords() {
    static const std::vector<std::string> words{
        "automation", "quantize", "let",   "var",   "fn",     "return",   "if",      "else",  "repeat",
        "for",        "in",       "while", "limit", "every",  "wait",     "until",   "at",    "over",
        "curve",      "on",       "once",  "stop",  "break",  "continue", "true",    "false", "and",
        "or",         "not",      "bar",   "beat",  "bars",   "beats",    "nextBeat", "nextBar", "deck",
        "mixer",      "fx",       "master", "trigger", "none",
    };
    return words;
}

// Exact, case-sensitive test; an empty word is not a keyword. The set is built on the first call
// and stores views of the strings in keywords(), which stay valid because that vector is static
// and constant.
bool isKeyword(std::string_view word) {
    static const std::unordered_set<std::string_view> set = [] {
        std::unordered_set<std::string_view> s;
        for (const auto& w : keywords()) s.insert(w);
        return s;
    }();
    return set.count(word) != 0;
}

// The same five names, in the same order, as toString gives for allRampCurves. The list is
// separate from that enum, so adding or renaming a curve means changing both.
const std::vector<std::string>& rampCurves() {
    static const std::vector<std::string> curves{"linear", "easeIn", "easeOut", "smooth", "exp"};
    return curves;
}

// Choices for the mixer's curve parameter. "smooth" and "linear" are also ramp curve names, but
// the two lists are independent and "cut" exists only here.
const std::vector<std::string>& crossfaderCurves() {
    static const std::vector<std::string> curves{"smooth", "linear", "cut"};
    return curves;
}

// Translates an effect's catalog entry into script parameters: the effect's own ones in catalog
// order, then mix and enabled. Each call builds new rows and the caller owns them, so pointers
// into the result last no longer than that vector. Use fxParam for a pointer that stays valid.
std::vector<ParamDef> fxParams(EffectKind kind) {
    const EffectDescriptor& descriptor = EffectCatalog::descriptor(kind);
    std::vector<ParamDef> rows;
    // The two extra places are for the common parameters appended at the end.
    rows.reserve(descriptor.params.size() + 2);
    for (const EffectParamSpec& spec : descriptor.params) {
        // The catalog holds 32-bit floats; widening keeps their exact value (0.95f stays
        // 0.949999988079071), so the engine and the scripts clamp to the same bound.
        const double lo = spec.min;
        const double hi = spec.max;
        const double def = spec.defaultValue;
        ParamDef d;
        d.key = spec.id;
        d.min = lo;
        d.max = hi;
        d.writable = true;
        d.doc = spec.doc;
        // The catalog unit decides the script type, how the default is wrapped and whether ramps
        // are allowed. Only the frequency, gain and plain number cases set rampable; durations and
        // toggles leave it at its initial value. There is no default label, so a new unit needs
        // its own case or the row keeps its initial type.
        switch (spec.unit) {
            case EffectParamUnit::hertz:
                d.type = T::frequency();
                d.defaultValue = Value::frequency(def);
                d.rampable = true;
                break;
            case EffectParamUnit::decibels:
                d.type = T::gain();
                d.defaultValue = Value::gain(def);
                d.rampable = true;
                break;
            case EffectParamUnit::beats:
                d.type = T::duration();
                d.defaultValue = Value::beats(def);
                d.doc += " Seconds are converted with the current tempo.";
                break;
            case EffectParamUnit::milliseconds:
                d.type = T::duration();
                // The default becomes a duration in seconds, while min and max stay in
                // milliseconds as durationUnit records. A catalog default of 350 is stored as 0.35
                // s, so it must be converted before it is compared with the bounds.
                d.defaultValue = Value::seconds(def / 1000.0);
                d.durationUnit = DurationUnit::milliseconds;
                break;
            case EffectParamUnit::toggle:
                d.type = T::boolean();
                // Clears the catalog's numeric bounds so that toggles look like the other boolean
                // rows, which carry no range.
                d.min = 0;
                d.max = 0;
                // The catalog stores toggles as numbers; 0 becomes false and 1 becomes true, with
                // the split at 0.5.
                d.defaultValue = Value::boolean(def >= 0.5);
                break;
            case EffectParamUnit::ratio:
            case EffectParamUnit::number:
                d.type = T::number();
                d.defaultValue = Value::number(def);
                d.rampable = true;
                break;
        }
        rows.push_back(std::move(d));
    }
    // Works on a copy because the default mix differs by effect and the shared row must stay as it
    // is. A catalog parameter with the id mix or enabled would repeat a key and trip the assert in
    // keyed.
    ParamDef mix = fxCommonParams()[0];
    mix.defaultValue = Value::number(static_cast<double>(descriptor.defaultMix));
    rows.push_back(std::move(mix));
    rows.push_back(fxCommonParams()[1]);
    return rows;
}

const ParamDef* deckParam(std::string_view key) { return find(deckParamTable(), key); }
const ParamDef* mixerParam(std::string_view key) { return find(mixerParamTable(), key); }
const ParamDef* masterParam(std::string_view key) { return find(masterParamTable(), key); }

// Looks in the cached tables rather than calling fxParams, so no rows are rebuilt after the first
// use and the returned pointer outlives the call.
const ParamDef* fxParam(EffectKind kind, std::string_view key) {
    return find(fxParamTable().byKey[static_cast<std::size_t>(kind)], key);
}

const ActionDef* deckAction(std::string_view name) { return findAction(deckActions(), name); }
const ActionDef* fxAction(std::string_view name) { return findAction(fxActions(), name); }

// Finds the row that describes an address, or null when its key is unknown in that area. Channel
// aliases are not resolved here: a mixer address with the key eq.low finds nothing, so the alias
// has to be turned into a deck address first.
const ParamDef* definition(const ParamAddress& address) {
    switch (address.area) {
        case SchemaArea::deck: return deckParam(address.key);
        case SchemaArea::mixer: return mixerParam(address.key);
        case SchemaArea::master: return masterParam(address.key);
        // An effect address needs to say which effect it means; without one there is no table to
        // search, and the result is null.
        case SchemaArea::fx: return address.effect ? fxParam(*address.effect, address.key) : nullptr;
    }
    return nullptr;
}

// Lists completion entries as path, short detail and help text. The deck text is inserted
// unchanged and not checked, so "A" gives deck.A.volume. Entries come grouped by area: deck,
// mixer, channel aliases, master, then each effect in the order of allEffectKinds.
std::vector<CompletionPath> completionPaths(std::string_view deck) {
    const std::string d(deck);
    auto detail = [](const ParamDef& p) {
        return p.type.description() + (p.writable ? "" : " (read-only)");
    };
    std::vector<CompletionPath> rows;
    // A capacity guess that saves reallocations; the list may grow beyond it.
    rows.reserve(256);
    for (const auto& p : deckParams()) rows.push_back({"deck." + d + "." + p.key, detail(p), p.doc});
    // Uses the full signature, so the entry shows the parameters as well as the name.
    for (const auto& a : deckActions()) rows.push_back({"deck." + d + "." + a.signature(), "action", a.doc});
    for (const auto& e : deckEvents()) rows.push_back({"deck." + d + "." + e.name, "event", e.doc});
    for (const auto& p : mixerParams()) rows.push_back({"mixer." + p.key, detail(p), p.doc});
    // Aliases come in the map's sorted order, and their help text points to the deck parameter
    // instead of repeating its description.
    for (const auto& [alias, key] : mixerChannelAliases()) {
        rows.push_back({"mixer.channel." + d + "." + alias, "alias", "Same as deck." + d + "." + key + "."});
    }
    for (const auto& p : masterParams()) rows.push_back({"master." + p.key, detail(p), p.doc});
    for (EffectKind kind : allEffectKinds) {
        const std::string prefix = "fx." + std::string(toString(kind)) + ".";
        // Reads the cached rows instead of generating them again. The read-only suffix is not
        // needed here, since fxParams marks its own rows writable and both common rows are
        // writable too.
        for (const auto& p : fxParamTable().rows[static_cast<std::size_t>(kind)]) {
            rows.push_back({prefix + p.key, p.type.description(), p.doc});
        }
        for (const auto& a : fxActions()) rows.push_back({prefix + a.name + "()", "action", a.doc});
    }
    return rows;
}

}  // namespace ScriptSchema
}  // namespace kova
