/*
 * Reads payloads out of a value, and wraps the factories of Value, TimeSpan and ScriptType as free
 * functions. A reader answers only for its exact case and converts nothing: a gain is not a number
 * here. Spans, strings and arrays come back as pointers into the value, which must outlive them,
 * while numbers, bools and deck indices come back as copies.
 */
#pragma once

// Short, allocation-free accessors over Value, ScriptType and TimeSpan used throughout the
// compiler and the evaluator, so the arithmetic reads like the rules it implements.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "script/values/ScriptType.h"
#include "script/values/TimeSpan.h"
#include "script/values/Value.h"

namespace kova {

inline std::optional<double> numberOf(const Value& v) {
    if (const auto* x = std::get_if<Value::Number>(&v.storage())) return x->value;
    return std::nullopt;
}
inline std::optional<double> gainOf(const Value& v) {
    if (const auto* x = std::get_if<Value::Gain>(&v.storage())) return x->decibels;
    return std::nullopt;
}
inline std::optional<double> frequencyOf(const Value& v) {
    if (const auto* x = std::get_if<Value::Frequency>(&v.storage())) return x->hertz;
    return std::nullopt;
}
// Null for other kinds. The parameter also binds to a temporary, whose span is gone at the end of
// the full expression, so keep the value in a variable before keeping the pointer.
inline const TimeSpan* durationOf(const Value& v) {
    if (const auto* x = std::get_if<Value::Duration>(&v.storage())) return &x->span;
    return nullptr;
}
// The optional tests true even when it holds false, so check its content and not just its
// presence.
inline std::optional<bool> boolOf(const Value& v) {
    if (const auto* x = std::get_if<Value::Bool>(&v.storage())) return x->value;
    return std::nullopt;
}
// Avoids the copy that Value::stringValue() makes; the pointer is bound to v as in durationOf().
inline const std::string* stringOf(const Value& v) {
    if (const auto* x = std::get_if<Value::String>(&v.storage())) return &x->value;
    return nullptr;
}
inline std::optional<int> deckOf(const Value& v) {
    if (const auto* x = std::get_if<Value::Deck>(&v.storage())) return x->index;
    return std::nullopt;
}
// An empty array gives a pointer to an empty vector, not null.
inline const std::vector<Value>* arrayOf(const Value& v) { return v.arrayElements(); }

// These build a value, whereas the members of Value with the same names read one.
inline Value numberValue(double x) { return Value::number(x); }
inline Value gainValue(double x) { return Value::gain(x); }
inline Value frequencyValue(double x) { return Value::frequency(x); }
inline Value durationValue(TimeSpan span) { return Value::duration(span); }
inline Value boolValue(bool b) { return Value::boolean(b); }
inline Value stringValue(std::string text) { return Value::string(std::move(text)); }

inline bool inBeats(const TimeSpan& span) { return span.isBeats(); }
// Says nothing of the unit, so compare two magnitudes only when inBeats() agrees for both.
inline double magnitudeOf(const TimeSpan& span) { return span.magnitude(); }
inline double beatsAt(const TimeSpan& span, double bpm) { return span.beatsAtBPM(bpm); }
// The tempo is floored at 1 BPM here but not in beatsAt(), so below that the two are not inverses:
// at 0 BPM one beat lasts 60 s, yet 60 s hold 0 beats.
inline double secondsAt(const TimeSpan& span, double bpm) { return span.secondsAtBPM(bpm); }
inline TimeSpan beatsSpan(double b) { return TimeSpan::beats(b); }
inline TimeSpan secondsSpan(double s) { return TimeSpan::seconds(s); }

inline ScriptType numberType() { return ScriptType::number(); }
inline ScriptType durationType() { return ScriptType::duration(); }
inline ScriptType gainType() { return ScriptType::gain(); }
inline ScriptType frequencyType() { return ScriptType::frequency(); }
inline ScriptType boolType() { return ScriptType::boolean(); }
inline ScriptType stringType() { return ScriptType::string(); }
inline ScriptType deckType() { return ScriptType::deck(); }
inline ScriptType voidType() { return ScriptType::voidType(); }

// True for the kinds whose payload is a quantity. Bool is left out although Value::scalar() turns
// it into 1 or 0, and an array of numbers is not numeric either.
inline bool isNumericType(const ScriptType& t) {
    switch (t.kind()) {
        case ScriptType::Kind::number:
        case ScriptType::Kind::duration:
        case ScriptType::Kind::gain:
        case ScriptType::Kind::frequency: return true;
        case ScriptType::Kind::bool_:
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array: return false;
    }
    return false;
}
inline bool isArrayType(const ScriptType& t) { return t.isArray(); }

// An array is named after its first element, and an empty one reads "[number]".
inline std::string typeText(const Value& v) { return v.type().description(); }

}  // namespace kova
