#pragma once

#include "script/values/ScriptType.h"
#include "script/values/TimeSpan.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kova {

// A typed script value. Values compare by case and payload with ordinary floating-point
// equality (a NaN payload is unequal to itself); a number never equals a gain or a frequency
// of the same magnitude. Values have no JSON form.
class Value {
public:
    // The cases, in the order of the storage variant's alternatives.
    enum class Kind { number, duration, gain, frequency, bool_, string, deck, array, void_ };

    struct Number { double value; bool operator==(const Number&) const = default; };
    struct Duration { TimeSpan span; bool operator==(const Duration&) const = default; };
    struct Gain { double decibels; bool operator==(const Gain&) const = default; };
    struct Frequency { double hertz; bool operator==(const Frequency&) const = default; };
    struct Bool { bool value; bool operator==(const Bool&) const = default; };
    struct String { std::string value; bool operator==(const String&) const = default; };
    struct Deck { int index; bool operator==(const Deck&) const = default; };
    struct Array {
        std::vector<Value> elements;
        bool operator==(const Array& other) const;
    };
    struct Void { bool operator==(const Void&) const = default; };

    using Storage = std::variant<Number, Duration, Gain, Frequency, Bool, String, Deck, Array, Void>;

    Value() : storage_(Void{}) {}  // void
    Value(Storage storage) : storage_(std::move(storage)) {}

    static Value number(double x) { return Value(Number{x}); }
    static Value duration(TimeSpan span) { return Value(Duration{span}); }
    static Value beats(double b) { return duration(TimeSpan::beats(b)); }
    static Value seconds(double s) { return duration(TimeSpan::seconds(s)); }
    static Value gain(double decibels) { return Value(Gain{decibels}); }
    static Value frequency(double hertz) { return Value(Frequency{hertz}); }
    static Value boolean(bool b) { return Value(Bool{b}); }
    static Value string(std::string text) { return Value(String{std::move(text)}); }
    static Value deck(int index) { return Value(Deck{index}); }
    static Value array(std::vector<Value> elements) { return Value(Array{std::move(elements)}); }
    static Value voidValue() { return Value(Void{}); }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    const Storage& storage() const { return storage_; }

    // The type of the value; an array takes the type of its first element, an empty array is
    // an array of number.
    ScriptType type() const;

    // The payload when the value has exactly that case, else absent (numberValue only for
    // plain numbers, not for gains, frequencies or durations).
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    std::optional<std::string> stringValue() const;
    std::optional<int> deckIndex() const;
    std::optional<TimeSpan> durationValue() const;
    std::optional<double> gainValue() const;
    std::optional<double> frequencyValue() const;
    const std::vector<Value>* arrayElements() const;  // null unless an array

    // The plain number of a number, gain or frequency; a duration's stored magnitude; 1 or 0
    // for a bool; absent for strings, decks, arrays and void.
    std::optional<double> scalar() const;

    // The source text a script would write: 4beats, 250ms, -6dB, 1.5kHz, "a\"b", deck.A.
    std::string description() const;
    // The text shown beside a parameter whose definition has the given unit text.
    std::string display(std::string_view unit) const;

    bool operator==(const Value& other) const { return storage_ == other.storage_; }

private:
    Storage storage_;
};

}  // namespace kova
