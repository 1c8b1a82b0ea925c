#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kova {

// One constant tempo, the time of beat 0 and the beat that starts a bar (bars have 4 beats).
// A bpm of 0 or below means "no usable tempo": every operation then answers with its fallback.
struct BeatGrid {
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

// Keys "bpm", "firstBeatSeconds", "downbeatIndex"; ordered_json keeps them in that order.
void to_json(nlohmann::json& j, const BeatGrid& grid);
void to_json(nlohmann::ordered_json& j, const BeatGrid& grid);
void from_json(const nlohmann::json& j, BeatGrid& grid);
void from_json(const nlohmann::ordered_json& j, BeatGrid& grid);

}  // namespace kova
