#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kova {

// One constant tempo, the time of beat 0 and the beat that starts a bar (bars have 4 beats).
// A bpm of 0 or below means "no usable tempo": every operation then answers with its fallback.
struct BeatGrid {
    // The tempi a grid may hold, in BPM: from minimumBPM up to, but not including, maximumBPM
    // (the tag reader's ceiling). Wide enough for any hand correction of a real tempo, narrow
    // enough that a beat's length, a tempo ratio and a beat count stay ordinary numbers. Wherever
    // a tempo enters a grid (analysis, tags, the library, the grid row, tap, the engine) a value
    // outside it is no grid.
    static constexpr double minimumBPM = 1;
    static constexpr double maximumBPM = 1000;
    static constexpr bool isTempo(double value) noexcept { return value >= minimumBPM && value < maximumBPM; }

    double bpm = 0;
    double firstBeatSeconds = 0;
    std::int64_t downbeatIndex = 0;

    double beatDuration() const;
    // Fractional, signed beat number at a time in seconds.
    double beat(double atSeconds) const;
    double seconds(double atBeat) const;
    double nearestBeatSeconds(double toSeconds) const;
    double barStartSeconds(double atOrBeforeSeconds) const;

    friend bool operator==(const BeatGrid&, const BeatGrid&) = default;
};

// A tempo ratio moved by whole octaves into 0.71 … 1.42 (halved while above, doubled while
// below), so a 70 BPM track follows a 140 BPM clock at 1; none for a ratio that is not a finite
// number above 0. Only the exponent changes, in constant time, so any double ends at once: safe on
// the real-time thread (no allocation, lock or throw).
std::optional<double> foldedTempoRatio(double ratio) noexcept;

// Keys "bpm", "firstBeatSeconds", "downbeatIndex"; ordered_json keeps them in that order.
void to_json(nlohmann::json& j, const BeatGrid& grid);
void to_json(nlohmann::ordered_json& j, const BeatGrid& grid);
// Reading refuses a tempo outside BeatGrid's range like any other malformed value.
void from_json(const nlohmann::json& j, BeatGrid& grid);
void from_json(const nlohmann::ordered_json& j, BeatGrid& grid);

}  // namespace kova
