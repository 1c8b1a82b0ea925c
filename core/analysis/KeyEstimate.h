#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kova {

enum class KeyMode { major, minor };

std::string_view toString(KeyMode mode);
std::optional<KeyMode> keyModeFromString(std::string_view text);

// A musical key: tonic pitch class (C = 0 … B = 11), mode and the estimator's confidence.
struct KeyEstimate {
    int tonic = 0;
    KeyMode mode = KeyMode::major;
    double confidence = 0;

    KeyEstimate() = default;
    // Normalises the tonic into 0–11; the confidence is kept as given.
    KeyEstimate(int tonic, KeyMode mode, double confidence);

    // "F♯ minor", "A♭ major".
    std::string name() const;
    // "D♭", "C♯m": the key text the library stores.
    std::string shortName() const;
    int camelotNumber() const;
    // "8B", "12A".
    std::string camelot() const;
    // Same Camelot number, or same mode and neighbouring numbers around the wheel.
    bool isCompatible(const KeyEstimate& with) const;
    KeyEstimate transposed(int semitones) const;

    friend bool operator==(const KeyEstimate&, const KeyEstimate&) = default;
};

// Keys "tonic", "mode", "confidence". Reading rejects a tonic outside 0–11 rather than keeping a
// value that the note-name tables cannot name.
void to_json(nlohmann::json& j, const KeyEstimate& key);
void to_json(nlohmann::ordered_json& j, const KeyEstimate& key);
void from_json(const nlohmann::json& j, KeyEstimate& key);
void from_json(const nlohmann::ordered_json& j, KeyEstimate& key);

}  // namespace kova
