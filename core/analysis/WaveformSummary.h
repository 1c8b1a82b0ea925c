#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace kova {

// The compact picture of a track the screens draw: per column (1/150 s as built), one byte of
// full-band peak (linear) and one byte each for the low, mid and high bands (square-root scale).
struct WaveformSummary {
    double columnsPerSecond = 150;
    std::vector<std::uint8_t> low;
    std::vector<std::uint8_t> mid;
    std::vector<std::uint8_t> high;
    std::vector<std::uint8_t> peak;

    // Number of columns: the length of `peak`.
    std::size_t count() const { return peak.size(); }

    // Pools the summary down to at most `columns` columns by taking each range's largest byte;
    // a row whose length differs from `peak` comes back empty.
    WaveformSummary overview(int columns) const;

    friend bool operator==(const WaveformSummary&, const WaveformSummary&) = default;
};

// Keys "columnsPerSecond", "low", "mid", "high", "peak"; bytes are integers 0–255.
void to_json(nlohmann::json& j, const WaveformSummary& w);
void to_json(nlohmann::ordered_json& j, const WaveformSummary& w);
void from_json(const nlohmann::json& j, WaveformSummary& w);
void from_json(const nlohmann::ordered_json& j, WaveformSummary& w);

}  // namespace kova
