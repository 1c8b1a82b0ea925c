// What the runtime hands the target: resolved addresses, values conformed to a parameter's
// definition, durations in beats and positions as absolute beats.

#include <algorithm>
#include <cmath>

#include "script/runtime/AutomationInstance.h"
#include "script/runtime/AutomationInternals.h"
#include "script/values/FormatNumber.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ValueAccess.h"

namespace kova {

// Asks the target on each call, so conversions follow tempo changes during the run. The lower
// bound of 20 keeps the divisions by BPM in this file away from zero.
double AutomationInstance::tempo() const {
    const double bpm = target_->clockBPM();
    return bpm >= 20 ? bpm : 20.0;   // also turns a NaN tempo into 20
}

// Builds the address from the compiled path, evaluating the deck expression anew each time, so one
// path can reach different decks on different passes. A path without a deck leaves that field
// empty.
ParamAddress AutomationInstance::address(const PPath& path, Frame& frame, SourceLocation at) {
    std::optional<int> deck;
    if (path.deck) {
        deck = deckOf(eval(*path.deck, frame, 0));
        if (!deck) runtimeFail("E-TYPE", "Expected a deck.", at);
    }
    return ParamAddress{path.area, deck, path.effect, path.key};
}

// Fits a value to what the parameter accepts. The kinds must match, as nothing is converted
// between them; a case that breaks out of the switch ends in the E-TYPE failure at the bottom.
// Only durations change form, into the unit the definition asks for.
Value AutomationInstance::conform(const Value& value, const ParamDef& def, SourceLocation at) {
    // Non-finite values become the minimum without counting; out-of-range ones are clamped
    // and counted.
    auto clamped = [&](double x) {
        // Has to come first: NaN fails both comparisons below and would pass through unchanged,
        // and positive infinity would be clamped to the maximum and counted.
        if (!std::isfinite(x)) return def.min;
        if (x < def.min) {
            stats_.clampedValues += 1;
            return def.min;
        }
        if (x > def.max) {
            stats_.clampedValues += 1;
            return def.max;
        }
        return x;
    };
    const ScriptType::Kind type = def.type.kind();
    switch (value.kind()) {
        case Value::Kind::number:
            if (type == ScriptType::Kind::number) return Value::number(clamped(*numberOf(value)));
            break;
        case Value::Kind::gain:
            if (type == ScriptType::Kind::gain) return Value::gain(clamped(*gainOf(value)));
            break;
        case Value::Kind::frequency:
            if (type == ScriptType::Kind::frequency) return Value::frequency(clamped(*frequencyOf(value)));
            break;
        case Value::Kind::duration: {
            if (type != ScriptType::Kind::duration) break;
            const TimeSpan span = *durationOf(value);
            const double bpm = tempo();
            switch (def.durationUnit) {
                case DurationUnit::beats: {
                    // The limits are in beats here, so seconds are converted before clamping: 2 s
                    // at 120 BPM is 4 beats.
                    const double beats = span.isBeats() ? span.magnitude() : span.magnitude() * bpm / 60.0;
                    return Value::beats(clamped(beats));
                }
                case DurationUnit::milliseconds: {
                    // The limits are in milliseconds, but the value handed on is in seconds. One
                    // beat at 120 BPM is 500 ms; with a maximum of 400 it leaves as 0.4 s.
                    const double ms = span.isBeats() ? span.magnitude() * 60.0 / bpm * 1000.0 : span.magnitude() * 1000.0;
                    return Value::seconds(clamped(ms) / 1000.0);
                }
                case DurationUnit::seconds: {
                    // Not clamped, but a non-finite length never reaches the target: it becomes
                    // the minimum as in the other units.
                    const double seconds = span.isBeats() ? span.magnitude() * 60.0 / bpm : span.magnitude();
                    return Value::seconds(std::isfinite(seconds) ? seconds : def.min);
                }
            }
            break;
        }
        case Value::Kind::bool_:
            if (type == ScriptType::Kind::bool_) return value;
            break;
        case Value::Kind::string:
            if (type == ScriptType::Kind::string) {
                const std::string& text = *stringOf(value);
                // An empty list accepts every string; otherwise the text must match an entry
                // exactly, including case.
                if (def.allowed.empty() || std::find(def.allowed.begin(), def.allowed.end(), text) != def.allowed.end()) {
                    return value;
                }
                runtimeFail("E-RANGE", "\"" + text + "\" is not accepted here (" + def.rangeText() + ").", at);
            }
            break;
        case Value::Kind::deck:
        case Value::Kind::array:
        case Value::Kind::void_: break;
    }
    runtimeFail("E-TYPE", "Expected " + def.type.description() + ", got " + value.type().description() + ".", at);
}

// Evaluates a length and fixes it in beats at the present tempo; a later tempo change does not
// alter the number returned. Unlike conform(), it rejects values out of range instead of clamping
// them.
double AutomationInstance::beatsOf(const PExpr& expr, Frame& frame, const char* label, SourceLocation at) {
    const Value value = eval(expr, frame, 0);
    const TimeSpan* span = durationOf(value);
    if (!span) runtimeFail("E-TYPE", std::string(label) + " is not a duration.", at);
    const double beats = span->isBeats() ? span->magnitude() : span->magnitude() * tempo() / 60.0;
    // The finite test is needed beside the sign test because NaN < 0 is false.
    if (!std::isfinite(beats) || beats < 0) runtimeFail("E-RANGE", std::string(label) + " must be zero or more.", at);
    if (beats > limits_.maxSpanBeats) {
        runtimeFail("E-LIMIT", std::string(label) + " cannot exceed " + formatNumber(std::floor(limits_.maxSpanBeats), 0) + " beats.", at);
    }
    return beats;
}

double AutomationInstance::anchorBeat(const PAnchor& anchor, Frame& frame, SourceLocation at) {
    if (const auto* a = std::get_if<panchor::OffsetBeats>(&anchor)) {
        const std::optional<double> offset = numberOf(eval(*a->beats, frame, 0));
        if (!offset || !std::isfinite(*offset) || *offset < 0) runtimeFail("E-RANGE", "Bars and beats count from 1.", at);
        // The offset is counted from the start beat, so 0 is the start itself. One that is too
        // large is cut to the span limit, whereas a duration in the next branch fails with
        // E-LIMIT.
        return startBeat_ + std::min(*offset, limits_.maxSpanBeats);
    }
    if (const auto* a = std::get_if<panchor::Offset>(&anchor)) {
        return startBeat_ + beatsOf(*a->duration, frame, "The position", at);
    }
    // Rounds up on the absolute beat grid, not relative to the start beat. A beat that is already
    // whole is returned as it is: 8.25 gives 9, 8 gives 8.
    if (std::holds_alternative<panchor::NextBeat>(anchor)) return std::ceil(currentBeat_);
    // The same rounding in whole bars, for the anchor kind left over. With four beats to a bar,
    // beat 9.5 gives ceil(2.375) * 4 = 12, and beat 8 stays 8.
    return std::ceil(currentBeat_ / KOVAScriptLanguage::beatsPerBar) * KOVAScriptLanguage::beatsPerBar;
}

}  // namespace kova
