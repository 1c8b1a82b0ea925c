#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kova {

// A duration: musical (beats of the master clock) or absolute (seconds). Spans of different
// kinds are never equal, whatever the tempo.
struct TimeSpan {
    enum class Kind { beats, seconds };

    Kind kind = Kind::beats;
    double value = 0.0;

    static TimeSpan beats(double b) { return {Kind::beats, b}; }
    static TimeSpan seconds(double s) { return {Kind::seconds, s}; }

    bool isBeats() const { return kind == Kind::beats; }
    bool isSeconds() const { return kind == Kind::seconds; }

    // The stored number of either kind, unconverted.
    double magnitude() const { return value; }
    // Length in beats at a tempo (no floor on the tempo).
    double beatsAtBPM(double bpm) const;
    // Length in seconds at a tempo; a tempo of 1 BPM or less is taken as 1.
    double secondsAtBPM(double bpm) const;

    bool operator==(const TimeSpan&) const = default;
};

// JSON: {"beats":{"_0":4}} or {"seconds":{"_0":0.5}}. Decoding throws ScriptJSONError;
// encoding a non-finite number throws too.
void to_json(nlohmann::json& j, const TimeSpan& span);
void from_json(const nlohmann::json& j, TimeSpan& span);

}  // namespace kova
