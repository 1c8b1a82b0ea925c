// Values of the builtin functions; their compile-time rules live in BuiltinCalls.cpp.
#include <algorithm>
#include <cmath>
#include <string>

#include "script/runtime/Evaluator.h"
#include "script/syntax/TextPositions.h"
#include "script/values/ValueAccess.h"

namespace kova::Evaluator {

namespace {

// The noreturn mark lets value-returning functions such as lerp end in this call without a return
// statement.
[[noreturn]] void typeError(std::string message, SourceLocation at) {
    throw ScriptRuntimeError("E-TYPE", std::move(message), at);
}

[[noreturn]] void notApplicable(std::string_view name, SourceLocation at) {
    typeError(std::string(name) + "() cannot be applied to these values.", at);
}

// The arguments' count is guaranteed by the compiler; a short list read at run time is still a
// clean error rather than an out-of-bounds read.
const Value& argument(std::string_view name, std::span<const Value> args, std::size_t index, SourceLocation at) {
    if (index >= args.size()) notApplicable(name, at);
    return args[index];
}

double numberArgument(std::string_view name, std::span<const Value> args, std::size_t index, SourceLocation at) {
    const auto x = numberOf(argument(name, args, index, at));
    if (!x) typeError(std::string(name) + "() expects a number.", at);
    return *x;
}

// The types are tried in turn and both ends must share one. The factor is not limited to 0..1:
// from 0 to 10, 0.25 gives 2.5 and 1.5 gives 15.
Value lerp(std::span<const Value> args, double bpm, SourceLocation at) {
    const Value& a = argument("lerp", args, 0, at);
    const Value& b = argument("lerp", args, 1, at);
    const double t = numberArgument("lerp", args, 2, at);
    if (auto x = numberOf(a), y = numberOf(b); x && y) return numberValue(*x + t * (*y - *x));
    // Gains are blended in decibels, not as linear levels: halfway between -20 and 0 lies -10.
    if (auto x = gainOf(a), y = gainOf(b); x && y) return gainValue(*x + t * (*y - *x));
    if (auto x = frequencyOf(a), y = frequencyOf(b); x && y) return frequencyValue(*x + t * (*y - *x));
    if (const TimeSpan *x = durationOf(a), *y = durationOf(b); x && y) {
        // Two durations in seconds stay in seconds and do not depend on the tempo. Any other pair
        // is blended in beats: at 120 BPM, halfway between 1 second and 4 beats is (2 + 4) / 2 = 3
        // beats.
        if (!inBeats(*x) && !inBeats(*y)) {
            return durationValue(secondsSpan((1 - t) * magnitudeOf(*x) + t * magnitudeOf(*y)));
        }
        return durationValue(beatsSpan((1 - t) * beatsAt(*x, bpm) + t * beatsAt(*y, bpm)));
    }
    typeError("lerp() needs two values of the same numeric type.", at);
}

}  // namespace

// Picks the function by name and checks argument types as it goes. The tempo is needed wherever
// durations in beats and in seconds meet, including the comparisons in min, max and clamp.
Value builtin(std::string_view name, std::span<const Value> args, double bpm, SourceLocation at) {
    if (name == "min" || name == "max") {
        const Value& a = argument(name, args, 0, at);
        const Value& b = argument(name, args, 1, at);
        const std::optional<int> order = compare(a, b, bpm);
        if (!order) typeError(std::string(name) + "() needs two values of the same ordered type.", at);
        // When both compare equal, min and max return the first argument, which matters if the two
        // are written in different units.
        if (name == "min") return *order == 1 ? b : a;
        return *order == 1 ? a : b;
    }
    if (name == "clamp") {
        const Value& x = argument(name, args, 0, at);
        const Value& low = argument(name, args, 1, at);
        const Value& high = argument(name, args, 2, at);
        const std::optional<int> belowLow = compare(x, low, bpm);
        const std::optional<int> aboveHigh = compare(x, high, bpm);
        if (!belowLow || !aboveHigh) typeError("clamp() needs three values of the same ordered type.", at);
        // The lower bound is tested first, so it wins when the bounds are swapped: clamp(5, 8, 3)
        // gives 8.
        if (*belowLow < 0) return low;
        if (*aboveHigh > 0) return high;
        return x;
    }
    if (name == "abs") return numberValue(std::fabs(numberArgument(name, args, 0, at)));
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (name == "round") return numberValue(std::round(numberArgument(name, args, 0, at)));
    if (name == "floor") return numberValue(std::floor(numberArgument(name, args, 0, at)));
    if (name == "ceil") return numberValue(std::ceil(numberArgument(name, args, 0, at)));
    if (name == "lerp") return lerp(args, bpm, at);
    if (name == "len") {
        const Value& a = argument(name, args, 0, at);
        if (const auto* elements = arrayOf(a)) return numberValue(static_cast<double>(elements->size()));
        // Counts graphemes rather than bytes, so an accented letter counts as one however it is
        // encoded.
        if (const std::string* text = stringOf(a)) return numberValue(static_cast<double>(graphemeCount(*text)));
        typeError("len() expects an array or a string.", at);
    }
    if (name == "db") return gainValue(numberArgument(name, args, 0, at));
    if (name == "hz") return frequencyValue(numberArgument(name, args, 0, at));
    if (name == "beats") return durationValue(beatsSpan(numberArgument(name, args, 0, at)));
    // A bar is four beats here, so bars(2) is a duration of 8 beats.
    if (name == "bars") return durationValue(beatsSpan(4.0 * numberArgument(name, args, 0, at)));
    if (name == "seconds") return durationValue(secondsSpan(numberArgument(name, args, 0, at)));
    if (name == "toBeats" || name == "toSeconds") {
        const TimeSpan* d = durationOf(argument(name, args, 0, at));
        if (!d) notApplicable(name, at);
        return numberValue(name == "toBeats" ? beatsAt(*d, bpm) : secondsAt(*d, bpm));
    }
    if (name == "toNumber") {
        const Value& x = argument(name, args, 0, at);
        if (auto g = gainOf(x)) return numberValue(*g);
        if (auto f = frequencyOf(x)) return numberValue(*f);
        if (auto n = numberOf(x)) return numberValue(*n);
        // The number is taken in the duration's own unit, without the tempo: 2 seconds gives 2,
        // where toBeats gives 4 at 120 BPM.
        if (const TimeSpan* d = durationOf(x)) return numberValue(magnitudeOf(*d));
        if (auto b = boolOf(x)) return numberValue(*b ? 1.0 : 0.0);
        notApplicable(name, at);
    }
    if (name == "linearToGain") {
        const double level = numberArgument(name, args, 0, at);
        // A NaN level is treated as silence rather than written into a gain.
        if (!(level > 0.001)) return gainValue(-60.0);
        // Full level 1 gives 0 dB, 0.5 about -6.02 dB, and levels above 1 give positive gains. The
        // maximum holds the -60 dB floor against rounding just above the threshold.
        return gainValue(std::max(20.0 * std::log10(level), -60.0));
    }
    // Reached by a name that matched none of the functions above.
    notApplicable(name, at);
}

}  // namespace kova::Evaluator
