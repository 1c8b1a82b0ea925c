/*
 * Answers what a script value is, hands out its payload and writes it as text. The switches rely
 * on kind() being the variant's index, so Kind and the alternatives of Storage must stay in the
 * same order, or std::get would throw on a mismatched case. description() writes script source and
 * display() writes text to read beside a parameter; they round and choose units differently, and
 * both call themselves for the elements of an array.
 */
#include "script/values/Value.h"

#include "script/values/FormatNumber.h"
#include "script/values/ScriptLanguage.h"

#include <cmath>

namespace kova {

// Length and order count, and nested arrays compare recursively. One NaN inside makes an array
// unequal even to itself.
bool Value::Array::operator==(const Array& other) const { return elements == other.elements; }

ScriptType Value::type() const {
    switch (kind()) {
        case Kind::number: return ScriptType::number();
        case Kind::duration: return ScriptType::duration();
        case Kind::gain: return ScriptType::gain();
        case Kind::frequency: return ScriptType::frequency();
        case Kind::bool_: return ScriptType::boolean();
        case Kind::string: return ScriptType::string();
        case Kind::deck: return ScriptType::deck();
        case Kind::array: {
            const auto& elements = std::get<Array>(storage_).elements;
            // Only the first element decides, at each level: an array holding 1 and then -6dB
            // reports [number], and an array holding one empty array reports [[number]].
            return ScriptType::array(elements.empty() ? ScriptType::number() : elements.front().type());
        }
        case Kind::void_: return ScriptType::voidType();
    }
    return ScriptType::voidType();
}

std::optional<bool> Value::boolValue() const {
    if (auto* b = std::get_if<Bool>(&storage_)) return b->value;
    return std::nullopt;
}

std::optional<double> Value::numberValue() const {
    if (auto* n = std::get_if<Number>(&storage_)) return n->value;
    return std::nullopt;
}

// Copies the text; stringOf() in ValueAccess.h points at it instead.
std::optional<std::string> Value::stringValue() const {
    if (auto* s = std::get_if<String>(&storage_)) return s->value;
    return std::nullopt;
}

std::optional<int> Value::deckIndex() const {
    if (auto* d = std::get_if<Deck>(&storage_)) return d->index;
    return std::nullopt;
}

std::optional<TimeSpan> Value::durationValue() const {
    if (auto* d = std::get_if<Duration>(&storage_)) return d->span;
    return std::nullopt;
}

std::optional<double> Value::gainValue() const {
    if (auto* g = std::get_if<Gain>(&storage_)) return g->decibels;
    return std::nullopt;
}

std::optional<double> Value::frequencyValue() const {
    if (auto* f = std::get_if<Frequency>(&storage_)) return f->hertz;
    return std::nullopt;
}

// The pointer leads into this value's storage, so it lasts only until the value is destroyed or
// assigned to.
const std::vector<Value>* Value::arrayElements() const {
    if (auto* a = std::get_if<Array>(&storage_)) return &a->elements;
    return nullptr;
}

std::optional<double> Value::scalar() const {
    switch (kind()) {
        case Kind::number: return std::get<Number>(storage_).value;
        // The unit is dropped here: 4 beats and 4 seconds both give 4.
        case Kind::duration: return std::get<Duration>(storage_).span.magnitude();
        case Kind::gain: return std::get<Gain>(storage_).decibels;
        case Kind::frequency: return std::get<Frequency>(storage_).hertz;
        case Kind::bool_: return std::get<Bool>(storage_).value ? 1.0 : 0.0;
        case Kind::string:
        case Kind::deck:
        case Kind::array:
        case Kind::void_: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// The singular is chosen from the unrounded number, so only exactly 1 reads "beat"; 0, 0.5 and -1
// read "beats".
std::string beatsText(double b, std::string_view separator) {
    return formatNumber(b, 3) + std::string(separator) + (b == 1.0 ? "beat" : "beats");
}

// Escapes only the backslash and the double quote; other characters, line breaks included, pass
// through unchanged. Going byte by byte leaves UTF-8 text whole, since its multi-byte sequences
// contain neither of the two.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Room for the text and its two quotes; each escape adds one more character.
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string Value::description() const {
    switch (kind()) {
        case Kind::number: return formatNumber(std::get<Number>(storage_).value, 3);
        case Kind::duration: {
            const TimeSpan span = std::get<Duration>(storage_).span;
            if (span.isBeats()) return beatsText(span.value, "");
            const double s = span.value;
            // Lengths under a second, negative ones included, are written in milliseconds: 0.25
            // becomes 250ms. Zero is kept out of this and stays in seconds.
            if (s != 0.0 && std::fabs(s) < 1.0) return formatNumber(s * 1000.0, 3) + "ms";
            return formatNumber(s, 3) + "s";
        }
        case Kind::gain: return formatNumber(std::get<Gain>(storage_).decibels, 2) + "dB";
        case Kind::frequency: {
            const double f = std::get<Frequency>(storage_).hertz;
            // 1500 is written as 1.5kHz, while 999 stays in Hz. Negative values stay in Hz too, as
            // the test is on the signed number.
            if (f >= 1000.0) return formatNumber(f / 1000.0, 3) + "kHz";
            return formatNumber(f, 3) + "Hz";
        }
        case Kind::bool_: return std::get<Bool>(storage_).value ? "true" : "false";
        case Kind::string: return quoted(std::get<String>(storage_).value);
        case Kind::deck: return "deck." + std::string(deckLetter(std::get<Deck>(storage_).index));
        case Kind::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : std::get<Array>(storage_).elements) {
                if (!first) out += ", ";
                first = false;
                // Elements use their source form too, so strings inside an array are quoted and
                // escaped.
                out += e.description();
            }
            return out + "]";
        }
        case Kind::void_: return "void";
    }
    return "void";
}

// The unit matters only to plain numbers; the other kinds bring their own or have none.
std::string Value::display(std::string_view unit) const {
    switch (kind()) {
        case Kind::number: {
            const double x = std::get<Number>(storage_).value;
            if (unit.empty()) return formatNumber(x, 3);
            // Percentages are held as fractions, so 0.5 shows as 50 %.
            if (unit == "%") return formatNumber(x * 100.0, 1) + " %";
            if (unit == "BPM") return formatNumber(x, 2) + " BPM";
            return formatNumber(x, 3) + " " + std::string(unit);
        }
        case Kind::duration: {
            const TimeSpan span = std::get<Duration>(storage_).span;
            if (span.isBeats()) return beatsText(span.value, " ");
            // There is no switch to milliseconds here: a quarter of a second stays in seconds,
            // unlike in description().
            return formatNumber(span.value, 2) + " s";
        }
        case Kind::gain: {
            const double g = std::get<Gain>(storage_).decibels;
            // From -60 dB down the gain is shown as silence. Only the text changes: the payload is
            // kept, and description() still writes the number.
            if (g <= -60.0) return "-inf dB";
            return formatNumber(g, 1) + " dB";
        }
        case Kind::frequency: {
            const double f = std::get<Frequency>(storage_).hertz;
            if (f >= 1000.0) return formatNumber(f / 1000.0, 2) + " kHz";
            return formatNumber(f, 1) + " Hz";
        }
        case Kind::bool_: return description();
        // Shown raw, without the quotes and escapes of description().
        case Kind::string: return std::get<String>(storage_).value;
        case Kind::deck: return "Deck " + std::string(deckLetter(std::get<Deck>(storage_).index));
        case Kind::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : std::get<Array>(storage_).elements) {
                if (!first) out += ", ";
                first = false;
                // The empty unit makes numbers in an array show plain, whatever unit the caller
                // passed.
                out += e.display("");
            }
            return out + "]";
        }
        case Kind::void_: return "void";
    }
    return "void";
}

}  // namespace kova
