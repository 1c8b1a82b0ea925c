/*
 * Turns the studio's values into display texts, symbols and colours, keeping no state between
 * calls. Lengths and positions are built on the plain number format, which also serves parameters
 * without a definition; defined ones are worded by the script value types. Run states and trace
 * kinds map to a fixed symbol and palette colour, with a fallback after the switch for a kind it
 * does not list.
 */
#include "features/automation/StudioFormat.h"

#include <cmath>

#include "design/ScreenText.h"
#include "script/values/ScriptSchema.h"
#include "script/values/Value.h"

namespace kova::StudioFormat {

std::string number(double value, int decimals) {
    const double whole = std::round(value);  // halves away from zero
    // NaN fails the equality and the infinities fail the bound, so none of them reaches the
    // integer cast, which is undefined for them.
    if (whole == value && std::fabs(value) < 1e9) {
        // Below 1e9 the integer fits a long long exactly; -0 prints as 0.
        return std::to_string(static_cast<long long>(whole));
    }
    // With 2 decimals, 2.5 becomes "2.50" and ends as "2.5", while 3.999 becomes "4.00" and ends
    // as "4".
    std::string text = ScreenText::fixed(value, decimals < 0 ? 0 : decimals);
    // Only digits after a point are trailing zeros: with no decimals, 1e10 keeps its zeros.
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// A bar is four beats here. Each noun looks at its own number: 4 gives "4 beats (1 bar)" and 6
// gives "6 beats (1.5 bars)".
std::string length(double beats) {
    const double bars = beats / 4;
    return number(beats, 2) + " beat" + (beats == 1 ? "" : "s") + " (" + number(bars, 2) + " bar" +
           (bars == 1 ? "" : "s") + ")";
}

std::string position(double beat) {
    const double p = (std::isnan(beat) || beat < 0) ? 0 : beat;
    // Kept in floating point: a huge beat has no integer type to fit in.
    const double bar = std::trunc(p / 4);
    // Both counts start at 1 in the text. Beat 9.5 has two whole bars before it, so it shows bar
    // 3, and 9.5 - 8 + 1 gives beat 2.5.
    return "bar " + number(bar + 1, 0) + " \u00B7 beat " + number(p - 4 * bar + 1, 2);
}

std::string value(double v, const ParamAddress& address) {
    const ParamDef* def = ScriptSchema::definition(address);
    if (def == nullptr) return number(v, 2);
    switch (def->type.kind()) {
        // An on/off parameter arrives as a number too, split at 0.5.
        case ScriptType::Kind::bool_: return v >= 0.5 ? "on" : "off";
        case ScriptType::Kind::duration:
            // The same number reads as beats or as seconds, depending on the unit in the
            // definition.
            return (def->durationUnit == DurationUnit::beats ? Value::beats(v) : Value::seconds(v)).display("");
        case ScriptType::Kind::gain: return Value::gain(v).display("");
        case ScriptType::Kind::frequency: return Value::frequency(v).display("");
        case ScriptType::Kind::number:
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array: return Value::number(v).display(def->unit);
    }
    return number(v, 2);
}

StateLabel state(const AutomationState& state, bool timedOut) {
    // A time-out relabels only a run that is still alive; one that has ended keeps its real
    // outcome.
    if (timedOut && state.isAlive()) return {"Timed out", "clock.badge.exclamationmark", KOVA::Palette::warning};
    switch (state.kind()) {
        case AutomationState::Kind::running: return {"Running", "play.fill", KOVA::Palette::success};
        case AutomationState::Kind::paused: return {"Paused", "pause.fill", KOVA::Palette::warning};
        case AutomationState::Kind::finished: return {"Finished", "checkmark.circle.fill", KOVA::Palette::success};
        case AutomationState::Kind::stopped: return {"Stopped", "stop.circle.fill", KOVA::Palette::textSecondary};
        case AutomationState::Kind::failed: return {"Failed", "xmark.octagon.fill", KOVA::Palette::danger};
    }
    return {"Failed", "xmark.octagon.fill", KOVA::Palette::danger};
}

TraceMark trace(TraceKind kind) {
    namespace P = KOVA::Palette;
    switch (kind) {
        case TraceKind::start: return {"flag", P::textSecondary};
        case TraceKind::write: return {"slider.horizontal.3", P::accentSecondary};
        case TraceKind::action: return {"bolt.fill", P::accent};
        case TraceKind::wait: return {"hourglass", P::textTertiary};
        case TraceKind::spawn: return {"arrow.triangle.branch", P::textSecondary};
        case TraceKind::ramp: return {"line.diagonal.arrow", P::accentSecondary};
        case TraceKind::rampEnd: return {"arrow.right.to.line", P::textTertiary};
        case TraceKind::handler: return {"antenna.radiowaves.left.and.right", P::accent};
        case TraceKind::event: return {"antenna.radiowaves.left.and.right", P::accent};
        case TraceKind::print: return {"text.bubble", P::textPrimary};
        case TraceKind::warning: return {"exclamationmark.triangle.fill", P::warning};
        case TraceKind::error: return {"xmark.octagon.fill", P::danger};
        case TraceKind::finish: return {"flag.checkered", P::success};
        case TraceKind::breakpoint: return {"pause.circle", P::warning};
    }
    return {"flag", P::textSecondary};
}

}  // namespace kova::StudioFormat
