/*
 * Names musical keys, places them on the Camelot wheel, compares and transposes them, and reads
 * and writes them as JSON. Names and wheel numbers both start from the tonic reduced to a pitch
 * class, so they also hold for a tonic set by hand. Compatibility builds on the wheel number, and
 * transposing relies on the constructor to wrap the tonic.
 */
#include "analysis/KeyEstimate.h"

#include "analysis/JsonRead.h"

#include <array>
#include <cstdlib>

namespace kova {

namespace {

constexpr std::array<const char*, 12> kMajorNames{"C", "D\u266D", "D", "E\u266D", "E", "F", "F\u266F", "G", "A\u266D", "A", "B\u266D", "B"};
// The spelling depends on the mode: pitch classes 1 and 8 are flats in major but sharps in minor.
constexpr std::array<const char*, 12> kMinorNames{"C", "C\u266F", "D", "E\u266D", "E", "F", "F\u266F", "G", "G\u266F", "A", "B\u266D", "B"};

int normalised(int pitchClass) {
    // The remainder keeps the sign of the dividend, so -1 gives -1 here and becomes 11 below.
    const int r = pitchClass % 12;
    return r < 0 ? r + 12 : r;
}

// The fields are public, so a tonic set by hand may lie outside 0–11: index the tables with its
// pitch class, never with the raw value.
const char* noteName(int tonic, KeyMode mode) {
    const auto index = static_cast<std::size_t>(normalised(tonic));
    switch (mode) {
        case KeyMode::major: return kMajorNames[index];
        case KeyMode::minor: return kMinorNames[index];
    }
    // Reached only by a mode value outside the enumerators; toString falls back to major as well.
    return kMajorNames[index];
}

template <class J>
void writeKey(J& j, const KeyEstimate& k) {
    // Built aside and moved in at the end: a value that cannot be written throws before the
    // target is touched, and nothing half-built is left behind.
    J out = J::object();
    out["tonic"] = k.tonic;
    out["mode"] = std::string(toString(k.mode));
    out["confidence"] = jsonread::finite(k.confidence, "confidence");
    j = std::move(out);
}

template <class J>
void readKey(const J& j, KeyEstimate& k) {
    const std::int64_t tonic = jsonread::integer(j, "tonic");
    // Checked while still 64 bits wide, so a huge number cannot wrap into 0–11 when narrowed to
    // int.
    if (tonic < 0 || tonic > 11) throw AnalysisFormatError("\"tonic\" must be a pitch class 0-11");
    const auto& modeValue = jsonread::required(j, "mode");
    if (!modeValue.is_string()) throw AnalysisFormatError("\"mode\" must be a string");
    const auto mode = keyModeFromString(modeValue.template get<std::string>());
    if (!mode) throw AnalysisFormatError("\"mode\" must be \"major\" or \"minor\"");
    const double confidence = jsonread::number(j, "confidence");
    KeyEstimate out;
    out.tonic = static_cast<int>(tonic);
    out.mode = *mode;
    out.confidence = confidence;
    k = out;
}

}  // namespace

std::string_view toString(KeyMode mode) {
    switch (mode) {
        case KeyMode::major: return "major";
        case KeyMode::minor: return "minor";
    }
    return "major";
}

// The match is exact, including case; any other text gives none.
std::optional<KeyMode> keyModeFromString(std::string_view text) {
    if (text == "major") return KeyMode::major;
    if (text == "minor") return KeyMode::minor;
    return std::nullopt;
}

KeyEstimate::KeyEstimate(int t, KeyMode m, double c) : tonic(normalised(t)), mode(m), confidence(c) {}

std::string KeyEstimate::name() const { return std::string(noteName(tonic, mode)) + " " + std::string(toString(mode)); }

std::string KeyEstimate::shortName() const {
    std::string s = noteName(tonic, mode);
    if (mode == KeyMode::minor) s += "m";
    return s;
}

// A minor key takes the number of its relative major, 3 semitones up. Multiplying by 7 turns
// semitone steps into steps of a fifth, which are neighbours on the wheel. C major gives (0 + 7) %
// 12 + 1 = 8, and A minor (tonic 9) maps to 0 and also gives 8.
int KeyEstimate::camelotNumber() const {
    const int t = normalised(tonic);
    int r = t;
    switch (mode) {
        case KeyMode::major: r = t; break;
        case KeyMode::minor: r = t < 9 ? t + 3 : t - 9; break;
    }
    return ((r * 7 + 7) % 12) + 1;
}

std::string KeyEstimate::camelot() const {
    return std::to_string(camelotNumber()) + (mode == KeyMode::minor ? "A" : "B");
}

bool KeyEstimate::isCompatible(const KeyEstimate& other) const {
    const int a = camelotNumber();
    const int b = other.camelotNumber();
    // Equal numbers cover the relative major and minor, so this comes before the test of the mode.
    if (a == b) return true;
    if (mode != other.mode) return false;
    const int d = std::abs(a - b);
    // A difference of 11 is the step between 12 and 1, where the wheel closes.
    return d == 1 || d == 11;
}

// The sum may leave 0–11 either way: 11 + 2 = 13 becomes 1 in the constructor.
KeyEstimate KeyEstimate::transposed(int semitones) const { return KeyEstimate(tonic + semitones, mode, confidence); }

void to_json(nlohmann::json& j, const KeyEstimate& k) { writeKey(j, k); }
void to_json(nlohmann::ordered_json& j, const KeyEstimate& k) { writeKey(j, k); }
void from_json(const nlohmann::json& j, KeyEstimate& k) { readKey(j, k); }
void from_json(const nlohmann::ordered_json& j, KeyEstimate& k) { readKey(j, k); }

}  // namespace kova
