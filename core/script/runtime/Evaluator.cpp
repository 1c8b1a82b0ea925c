/*
 * Applies the script's operators to runtime values and tells the type checker which operand types
 * an operator accepts. An operation tries the value kinds in turn, unwraps both operands, computes
 * on doubles and wraps the result again; a pair that fits no case ends in a thrown E-TYPE error.
 * Tempo arrives as an argument and matters only where beats and seconds have to meet. The static
 * table and the evaluating code spell out the operator rules separately, so a change to an
 * operator has to be made in both.
 */
#include "script/runtime/Evaluator.h"

#include <cmath>
#include <string>

#include "script/syntax/TextPositions.h"
#include "script/values/ValueAccess.h"

namespace kova::Evaluator {

namespace {

// Counted in graphemes, not bytes. The E-LIMIT message below spells the number out, so the two
// have to change together.
constexpr std::size_t kMaxStringCharacters = 2048;

[[noreturn]] void fail(std::string_view code, std::string message, SourceLocation at) {
    throw ScriptRuntimeError(std::string(code), std::move(message), at);
}

[[noreturn]] void cannotCombine(std::string_view op, const Value& left, const Value& right, SourceLocation at) {
    fail("E-TYPE", "Operator '" + std::string(op) + "' cannot combine " + typeText(left) + " and " +
                       typeText(right) + ".", at);
}

// Lets a result through only if it is finite. This is how zero divisors are caught without testing
// for them: 5 / 0 gives infinity, while 0 / 0 and 5 % 0 give NaN. An overflowing product ends here
// too.
double finite(std::string_view op, double result, SourceLocation at) {
    if (!std::isfinite(result)) {
        fail("E-MATH", "The result of '" + std::string(op) + "' is not a finite number (division by zero?).", at);
    }
    return result;
}

bool isArithmetic(std::string_view op) { return op == "+" || op == "-"; }

double applyAdditive(std::string_view op, double x, double y) { return op == "+" ? x + y : x - y; }

// Two lengths in seconds stay in seconds, so the sum keeps following the clock when the tempo
// changes. Once either is in beats, both are converted at this tempo and the sum is in beats: 1
// beat + 1 s at 120 BPM is 1 + 2 = 3 beats.
Value addDurations(std::string_view op, const TimeSpan& a, const TimeSpan& b, double bpm) {
    if (!inBeats(a) && !inBeats(b)) return durationValue(secondsSpan(applyAdditive(op, magnitudeOf(a), magnitudeOf(b))));
    return durationValue(beatsSpan(applyAdditive(op, beatsAt(a, bpm), beatsAt(b, bpm))));
}

// Keeps the unit of the span, so no tempo is needed: 2 s times 3 is 6 s at whatever BPM.
TimeSpan scaled(const TimeSpan& span, double factor) {
    return inBeats(span) ? beatsSpan(magnitudeOf(span) * factor) : secondsSpan(magnitudeOf(span) * factor);
}

bool sameValue(const Value& a, const Value& b) { return a == b; }

}  // namespace

std::optional<ScriptType> binaryType(std::string_view op, const ScriptType& left, const ScriptType& right) {
    const bool same = left == right;
    if (op == "+" || op == "-") {
        if (same && isNumericType(left)) return left;
        if (op == "+" && same && left == stringType()) return left;
        return std::nullopt;
    }
    if (op == "*") {
        if (left == numberType() && right == numberType()) return left;
        if (isNumericType(left) && right == numberType()) return left;
        if (left == numberType() && isNumericType(right)) return right;
        return std::nullopt;
    }
    if (op == "/") {
        if (isNumericType(left) && right == numberType()) return left;
        // A ratio of two like quantities has no unit, so 4 beats / 2 beats is typed as a plain
        // number.
        if (same && (left == durationType() || left == frequencyType())) return numberType();
        return std::nullopt;
    }
    if (op == "%") {
        if (left == numberType() && right == numberType()) return left;
        return std::nullopt;
    }
    if (op == "==" || op == "!=") {
        // Arrays and void have no equality in the type rules, even against their own type.
        if (same && left != voidType() && !isArrayType(left)) return boolType();
        return std::nullopt;
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        if (same && isNumericType(left)) return boolType();
        return std::nullopt;
    }
    if (op == "&&" || op == "||") {
        if (left == boolType() && right == boolType()) return boolType();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> compare(const Value& left, const Value& right, double bpm) {
    double x = 0;
    double y = 0;
    if (auto a = numberOf(left), b = numberOf(right); a && b) {
        x = *a, y = *b;
    } else if (auto a = gainOf(left), b = gainOf(right); a && b) {
        x = *a, y = *b;
    } else if (auto a = frequencyOf(left), b = frequencyOf(right); a && b) {
        x = *a, y = *b;
    } else if (const TimeSpan *a = durationOf(left), *b = durationOf(right); a && b) {
        // Durations meet in beats, so 1 s and 2 beats compare as equal at 120 BPM but not at 60.
        x = beatsAt(*a, bpm), y = beatsAt(*b, bpm);
    } else {
        return std::nullopt;
    }
    if (x < y) return -1;
    if (y < x) return 1;
    return 0;
}

Value unary(std::string_view op, const Value& operand, SourceLocation at) {
    if (op == "+") return operand;
    if (op == "-") {
        if (auto x = numberOf(operand)) return numberValue(-*x);
        if (auto x = gainOf(operand)) return gainValue(-*x);
        if (auto x = frequencyOf(operand)) return frequencyValue(-*x);
        // Negation keeps the kind and, for a duration, also the unit. Operands that match none of
        // these tests drop out of the branch to the E-TYPE failure at the end.
        if (const TimeSpan* d = durationOf(operand)) return durationValue(scaled(*d, -1.0));
    } else if (op == "!") {
        if (auto b = boolOf(operand)) return boolValue(!*b);
    }
    fail("E-TYPE", "Operator '" + std::string(op) + "' cannot be applied to " + typeText(operand) + ".", at);
}

Value binary(std::string_view op, const Value& left, const Value& right, double bpm, SourceLocation at) {
    if (op == "==" || op == "!=") {
        bool equal = sameValue(left, right);
        // Values that differ as stored can still be equal in meaning, such as 1 s and 2 beats at
        // 120 BPM, so an ordering of 0 counts as equal as well. Kinds without an ordering simply
        // stay unequal; nothing is thrown here.
        if (!equal) {
            const std::optional<int> order = compare(left, right, bpm);
            equal = order && *order == 0;
        }
        return boolValue(op == "==" ? equal : !equal);
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        const std::optional<int> order = compare(left, right, bpm);
        if (!order) cannotCombine(op, left, right, at);
        if (op == "<") return boolValue(*order < 0);
        if (op == "<=") return boolValue(*order < 1);
        if (op == ">") return boolValue(*order > 0);
        return boolValue(*order >= 0);
    }
    if (op == "&&" || op == "||") {
        // Both operands are already computed at this point. Skipping the right one is up to the
        // caller, which has to decide before evaluating it.
        const auto x = boolOf(left);
        const auto y = boolOf(right);
        if (!x || !y) cannotCombine(op, left, right, at);
        return boolValue(op == "&&" ? (*x && *y) : (*x || *y));
    }

    const auto xNumber = numberOf(left);
    const auto yNumber = numberOf(right);
    if (isArithmetic(op)) {
        if (xNumber && yNumber) return numberValue(finite(op, applyAdditive(op, *xNumber, *yNumber), at));
        if (const TimeSpan *a = durationOf(left), *b = durationOf(right); a && b) return addDurations(op, *a, *b, bpm);
        if (auto a = gainOf(left), b = gainOf(right); a && b) return gainValue(applyAdditive(op, *a, *b));
        if (auto a = frequencyOf(left), b = frequencyOf(right); a && b) return frequencyValue(applyAdditive(op, *a, *b));
        if (op == "+") {
            if (const std::string *a = stringOf(left), *b = stringOf(right); a && b) {
                // Checked before the joined string is built, on the sum of the two counts: 2000 +
                // 48 characters pass, 2000 + 49 fail.
                if (graphemeCount(*a) + graphemeCount(*b) > kMaxStringCharacters) {
                    fail("E-LIMIT", "String longer than 2048 characters.", at);
                }
                return stringValue(*a + *b);
            }
        }
        cannotCombine(op, left, right, at);
    }
    if (op == "*") {
        if (xNumber && yNumber) return numberValue(finite(op, *xNumber * *yNumber, at));
        // The number may stand on either side, so this block and the next mirror each other.
        if (xNumber) {
            if (const TimeSpan* d = durationOf(right)) return durationValue(scaled(*d, *xNumber));
            if (auto g = gainOf(right)) return gainValue(*xNumber * *g);
            if (auto f = frequencyOf(right)) return frequencyValue(*xNumber * *f);
        }
        if (yNumber) {
            if (const TimeSpan* d = durationOf(left)) return durationValue(scaled(*d, *yNumber));
            if (auto g = gainOf(left)) return gainValue(*g * *yNumber);
            if (auto f = frequencyOf(left)) return frequencyValue(*f * *yNumber);
        }
        cannotCombine(op, left, right, at);
    }
    if (op == "/") {
        if (xNumber && yNumber) return numberValue(finite(op, *xNumber / *yNumber, at));
        if (yNumber) {
            if (const TimeSpan* d = durationOf(left)) {
                // The check is on the reciprocal, which rejects a zero divisor before the span is
                // scaled: 4 beats / 2 becomes 4 * 0.5 = 2 beats.
                const double reciprocal = finite(op, 1.0 / *yNumber, at);
                return durationValue(scaled(*d, reciprocal));
            }
            if (auto g = gainOf(left)) return gainValue(finite(op, *g / *yNumber, at));
            if (auto f = frequencyOf(left)) return frequencyValue(finite(op, *f / *yNumber, at));
        }
        if (const TimeSpan *a = durationOf(left), *b = durationOf(right); a && b) {
            // Converting both to beats allows mixed units: 4 beats / 1 s at 120 BPM is 4 / 2 = 2.
            // A divisor of zero length fails in finite().
            return numberValue(finite(op, beatsAt(*a, bpm) / beatsAt(*b, bpm), at));
        }
        if (auto a = frequencyOf(left), b = frequencyOf(right); a && b) return numberValue(finite(op, *a / *b, at));
        cannotCombine(op, left, right, at);
    }
    if (op == "%") {
        // fmod accepts fractions and takes the sign of the left operand: 5.5 % 2 is 1.5 and -5 % 3
        // is -2.
        if (xNumber && yNumber) return numberValue(finite(op, std::fmod(*xNumber, *yNumber), at));
        cannotCombine(op, left, right, at);
    }
    cannotCombine(op, left, right, at);
}

}  // namespace kova::Evaluator
