/*
 * Builds the table of mappable control ids, resolves an id to its table row or to a parameter
 * address, and converts between parameter values and 0–1 positions. The table and its name index
 * are function-local statics: a lookup by id builds the index, which in turn builds the table.
 * Address lookup bypasses both and works on the id's text against the script schema. The scaling
 * half is a pair of inverse functions that switch on the parameter's type, so a change to a curve
 * in one has to be mirrored in the other.
 */
#include "session/ControlTargets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "dsp/EffectCatalog.h"
#include "script/values/ScriptLanguage.h"
#include "session/ConsoleText.h"

namespace kova {

std::string_view toString(ControlTargetKind kind) noexcept {
    switch (kind) {
        case ControlTargetKind::value: return "value";
        case ControlTargetKind::toggle: return "toggle";
        case ControlTargetKind::trigger: return "trigger";
    }
    return "value";
}

// Inverse of toString() by exact, case-sensitive match. A kind left out of this list would be
// written by toString() but not read back.
std::optional<ControlTargetKind> controlTargetKindFromString(std::string_view text) noexcept {
    for (ControlTargetKind kind : {ControlTargetKind::value, ControlTargetKind::toggle, ControlTargetKind::trigger})
        if (toString(kind) == text) return kind;
    return std::nullopt;
}

namespace ControlTargets {

namespace {

// The push order is the order of all(). Nothing in here may call all() or target(): that would
// re-enter the static initialisation still in progress, which is undefined.
std::vector<ControlTarget> buildAll() {
    using K = ControlTargetKind;
    std::vector<ControlTarget> out;
    // A capacity hint only; a longer table reallocates and stays correct. Each deck contributes 37
    // rows: 20 fixed, 5 loops, 4 jumps and 8 hot cues.
    out.reserve(206);
    struct Row {
        const char* suffix;
        const char* name;
        K kind;
    };
    // address() hands the text after the deck letter to the schema as the key, so renaming a
    // suffix changes which parameter, if any, its id reaches.
    static const Row deckRows[] = {
        {"play", "Play / pause", K::trigger},     {"cue", "Cue", K::trigger},
        {"setCue", "Set cue point", K::trigger},  {"sync", "Sync", K::toggle},
        {"keylock", "Key lock", K::toggle},       {"quantize", "Quantize", K::toggle},
        {"reverse", "Reverse", K::toggle},        {"cueMonitor", "Headphone cue", K::toggle},
        {"volume", "Channel fader", K::value},    {"gain", "Trim", K::value},
        {"eq.high", "EQ high", K::value},         {"eq.mid", "EQ mid", K::value},
        {"eq.low", "EQ low", K::value},           {"filter", "Filter", K::value},
        {"tempo", "Tempo fader (±8 %)", K::value}, {"keyShift", "Key shift", K::value},
        {"loopExit", "Exit loop", K::trigger},    {"loopHalve", "Halve loop", K::trigger},
        {"loopDouble", "Double loop", K::trigger}, {"brake", "Tape stop", K::trigger},
    };
    for (std::string_view letterView : deckLetters) {
        const std::string letter(letterView);
        const std::string prefix = "deck." + letter + ".";
        const std::string group = "Deck " + letter;
        for (const Row& row : deckRows) out.push_back({prefix + row.suffix, row.name, group, row.kind});
        for (int n : {1, 2, 4, 8, 16}) {
            out.push_back({prefix + "loop." + std::to_string(n),
                           "Loop " + std::to_string(n) + (n == 1 ? " beat" : " beats"), group, K::trigger});
        }
        // The sign is part of the id's last piece, as in "deck.A.jump.-4". Only the shown name
        // gets a "+", since to_string() writes the minus itself.
        for (int n : {-4, -1, 1, 4}) {
            out.push_back({prefix + "jump." + std::to_string(n),
                           "Beat jump " + std::string(n >= 1 ? "+" : "") + std::to_string(n), group, K::trigger});
        }
        for (int n = 1; n <= 8; ++n)
            out.push_back({prefix + "hotcue." + std::to_string(n), "Hot cue " + std::to_string(n), group, K::trigger});
    }
    out.push_back({"mixer.crossfader", "Crossfader", "Mixer", K::value});
    out.push_back({"mixer.master.volume", "Master volume", "Mixer", K::value});
    out.push_back({"mixer.cue.mix", "Cue / master blend", "Mixer", K::value});
    out.push_back({"mixer.cue.volume", "Headphone volume", "Mixer", K::value});
    out.push_back({"mixer.master.limiter", "Limiter", "Mixer", K::toggle});
    // The middle piece is the text of the effect's kind, which address() parses back with
    // effectKindFromString(); the two have to agree.
    for (const EffectDescriptor& effect : EffectCatalog::all()) {
        const std::string kind(toString(effect.kind));
        out.push_back({"fx." + kind + ".enabled", effect.displayName + " on / off", "Master effects", K::toggle});
        out.push_back({"fx." + kind + ".mix", effect.displayName + " mix", "Master effects", K::value});
    }
    for (int n = 1; n <= 16; ++n) {
        out.push_back({"automation.trigger." + std::to_string(n), "Automation trigger " + std::to_string(n),
                       "Automation", K::trigger});
    }
    out.push_back({"automation.panic", "Emergency stop", "Automation", K::trigger});
    return out;
}

// Maps each id to its position in all(). emplace() keeps the first entry, so a duplicate id would
// leave the later row unreachable by name.
const std::unordered_map<std::string, std::size_t>& targetIndexByName() {
    static const std::unordered_map<std::string, std::size_t> table = [] {
        std::unordered_map<std::string, std::size_t> map;
        const auto& targets = all();
        for (std::size_t i = 0; i < targets.size(); ++i) map.emplace(targets[i].id, i);
        return map;
    }();
    return table;
}

// Rebuilds a dotted key from its pieces: "deck.A.eq.high" joined from 2 gives "eq.high".
std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += '.';
        out += parts[i];
    }
    return out;
}

std::optional<int> deckIndex(std::string_view letter) {
    for (std::size_t i = 0; i < deckLetters.size(); ++i)
        if (deckLetters[i] == letter) return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

const std::vector<ControlTarget>& all() {
    static const std::vector<ControlTarget> targets = buildAll();
    return targets;
}

const ControlTarget* target(std::string_view id) {
    const auto& map = targetIndexByName();
    auto it = map.find(std::string(id));
    // The pointer refers into the static table, which never changes, so it stays valid for callers
    // to keep while the program runs.
    return it == map.end() ? nullptr : &all()[it->second];
}

std::vector<std::string> pieces(std::string_view id) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With no dot left, `dot` becomes the id's size and `start` passes it, which ends the loop. An
    // empty id makes one pass and yields no pieces.
    while (start <= id.size()) {
        std::size_t dot = id.find('.', start);
        if (dot == std::string_view::npos) dot = id.size();
        if (dot > start) out.emplace_back(id.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

std::optional<ParamAddress> address(std::string_view id) {
    const std::vector<std::string> parts = pieces(id);
    if (parts.size() < 2) return std::nullopt;
    if (parts[0] == "deck") {
        if (parts.size() < 3) return std::nullopt;
        const auto deck = deckIndex(parts[1]);
        if (!deck) return std::nullopt;
        std::string key = joined(parts, 2);
        // The target's suffix and the schema key differ here; without this line
        // "deck.A.cueMonitor" would be looked up under "cueMonitor".
        if (key == "cueMonitor") key = "cue";
        if (!ScriptSchema::deckParam(key)) return std::nullopt;
        return ParamAddress::deckParam(*deck, std::move(key));
    }
    if (parts[0] == "mixer") {
        std::string key = joined(parts, 1);
        if (!ScriptSchema::mixerParam(key)) return std::nullopt;
        return ParamAddress::mixer(std::move(key));
    }
    if (parts[0] == "fx") {
        if (parts.size() < 3) return std::nullopt;
        const auto kind = effectKindFromString(parts[1]);
        if (!kind) return std::nullopt;
        std::string key = joined(parts, 2);
        if (!ScriptSchema::fxParam(*kind, key)) return std::nullopt;
        return ParamAddress::fx(*kind, std::nullopt, std::move(key));
    }
    // Other prefixes have no parameter behind them, such as "automation.trigger.1".
    return std::nullopt;
}

}  // namespace ControlTargets

namespace ParamScale {

namespace {

// Guards the logarithmic formulas: log(hi / lo) needs a positive lo, and equal ends would divide
// by zero. A NaN end fails the comparisons too.
bool logRange(double lo, double hi) { return lo > 0 && hi > lo && std::isfinite(hi); }

// Not clamped: 15 in a range of 0 to 10 gives 1.5. An empty or reversed range gives 0 instead of
// dividing by it.
double linear(double v, double lo, double hi) { return lo < hi ? (v - lo) / (hi - lo) : 0.0; }

}  // namespace

const std::vector<double>& musicalLengths() {
    static const std::vector<double> lengths{1.0 / 32, 1.0 / 16, 1.0 / 8, 3.0 / 16, 1.0 / 4, 3.0 / 8, 1.0 / 2,
                                             3.0 / 4,  1.0,      1.5,     2.0,      3.0,      4.0,      8.0};
    return lengths;
}

double normalized(const ParamDef& def, const Value& value) {
    const double lo = def.min;
    const double hi = def.max;
    switch (def.type.kind()) {
        case ScriptType::Kind::number: {
            const auto v = value.numberValue();
            return v ? linear(*v, lo, hi) : 0.0;
        }
        case ScriptType::Kind::duration: {
            const auto span = value.durationValue();
            if (!span) return 0.0;
            const double a = span->magnitude();
            if (def.durationUnit == DurationUnit::beats) {
                // A beat range that does not start above 0 has no logarithmic scale; it is
                // read linearly instead.
                if (!logRange(lo, hi)) return linear(a, lo, hi);
                // Equal ratios take equal travel: from 1/4 to 4 beats, 1 beat is log 4 / log 16 =
                // 0.5. Raising `a` to lo keeps shorter lengths at 0; longer ones than hi go above
                // 1.
                return std::log(std::max(a, lo) / lo) / std::log(hi / lo);
            }
            // The magnitude is in seconds and the definition's range in milliseconds: 0.5 s in 0
            // to 1000 gives 0.5.
            return linear(a * 1000.0, lo, hi);
        }
        case ScriptType::Kind::gain: {
            const auto v = value.gainValue();
            if (!v) return 0.0;
            // A floor this low selects the fader curve, 40 dB per tenfold change of position: with
            // hi at 0, -40 dB sits at 0.1. The floor itself is pinned to 0, where the curve alone
            // would put -60 dB at about 0.03.
            if (lo <= -59) {
                if (*v <= lo) return 0.0;
                return std::clamp(std::pow(10.0, (*v - hi) / 40.0), 0.0, 1.0);
            }
            // Other gains are centred on 0 dB at 0.5, each half with its own slope: for -12 to 12,
            // -6 gives 0.25 and 6 gives 0.75. Without a positive hi there is no upper half, and
            // values from 0 up stay at 0.5.
            if (*v < 0) return (1.0 - *v / lo) * 0.5;
            return hi > 0 ? *v / hi * 0.5 + 0.5 : 0.5;
        }
        case ScriptType::Kind::frequency: {
            const auto v = value.frequencyValue();
            if (!v) return 0.0;
            if (!logRange(lo, hi)) return linear(*v, lo, hi);
            return std::log(std::max(*v, lo) / lo) / std::log(hi / lo);
        }
        case ScriptType::Kind::bool_: {
            const auto b = value.boolValue();
            return b && *b ? 1.0 : 0.0;
        }
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array:
            return 0.0;
    }
    return 0.0;
}

Value value(const ParamDef& def, double normalizedPosition) {
    // NaN is caught first because clamp() would pass it through.
    const double p = std::isnan(normalizedPosition) ? 0.0 : std::clamp(normalizedPosition, 0.0, 1.0);
    const double lo = def.min;
    const double hi = def.max;
    switch (def.type.kind()) {
        case ScriptType::Kind::duration: {
            if (def.durationUnit != DurationUnit::beats) return Value::seconds((lo + p * (hi - lo)) / 1000.0);
            const double t = logRange(lo, hi) ? lo * std::pow(hi / lo, p) : lo + p * (hi - lo);
            // The snapping below takes log(c / t), so a length that is not above 0 is returned
            // unsnapped.
            if (!(t > 0)) return Value::beats(t);
            std::optional<double> best;
            double bestDistance = 0;
            for (double c : musicalLengths()) {
                // Keeps snapping inside the parameter's range; the small tolerance still admits a
                // length equal to an end that was rounded.
                if (c < lo - 1e-9 || c > hi + 1e-9) continue;
                // Distance is by ratio, matching the logarithmic travel: 5.8 beats snaps to 8
                // (factor 1.38) rather than 4 (factor 1.45), though 4 is nearer by subtraction. A
                // tie keeps the shorter length, as the list ascends.
                const double distance = std::abs(std::log(c / t));
                if (!best || distance < bestDistance) {
                    best = c;
                    bestDistance = distance;
                }
            }
            // A range that holds no musical length, such as 5 to 7 beats, keeps the unsnapped
            // value.
            return Value::beats(best ? *best : t);
        }
        case ScriptType::Kind::gain:
            if (lo <= -59) {
                // Keeps log10() away from 0. Above this point max() still holds the curve at the
                // floor: with -60 to 0 dB, positions up to about 0.03 give -60.
                if (p <= 0.001) return Value::gain(lo);
                return Value::gain(std::max(lo, 40.0 * std::log10(p) + hi));
            }
            return Value::gain(p < 0.5 ? (1.0 - 2.0 * p) * lo : (p - 0.5) * hi * 2.0);
        case ScriptType::Kind::frequency:
            return Value::frequency(logRange(lo, hi) ? lo * std::pow(hi / lo, p) : lo + p * (hi - lo));
        case ScriptType::Kind::bool_:
            return Value::boolean(p >= 0.5);
        // Kinds without a scale share the linear number mapping here, while normalized() reads
        // them as 0.
        case ScriptType::Kind::number:
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array:
            return Value::number(lo + p * (hi - lo));
    }
    return Value::number(lo + p * (hi - lo));
}

// The round trip exposes snapping: for 1/4 to 4 beats, 0.55 becomes about 1.15 beats, snaps to 1
// and shows at 0.5.
double shownPosition(const ParamDef& def, double position) { return normalized(def, value(def, position)); }

std::string beatLabel(double x) {
    // Ascending denominators give the lowest terms: 3/16 fails at 2, 4 and 8 and matches at 16.
    // Requiring n < d leaves 1.5 to the decimal form and whole beats from 1 up to the branch
    // below.
    for (int d : {2, 4, 8, 16, 32}) {
        const double scaled = x * d;
        const double n = std::round(scaled);
        if (std::abs(scaled - n) < 1e-6 && n < d && n > -1e15)
            return std::to_string(static_cast<long long>(n)) + "/" + std::to_string(d);
    }
    // The bound stays under the largest long long, as casting a larger double is undefined.
    if (std::isfinite(x) && x == std::floor(x) && std::abs(x) < 9.2e18)
        return std::to_string(static_cast<long long>(x));
    return ConsoleText::fixed(x, 2);
}

}  // namespace ParamScale

}  // namespace kova
