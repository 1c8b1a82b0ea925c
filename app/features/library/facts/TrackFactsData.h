#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/WaveformSummary.h"
#include "library/HistoryRecords.h"

namespace kova {

// What the track inspector read of one track off the main thread.
struct LibraryInspectorData {
    std::int64_t trackID = 0;
    std::optional<std::vector<std::uint8_t>> artwork;
    std::optional<WaveformSummary> waveform;  // at most 900 columns
    std::vector<HistoryEntry> plays;          // newest first, at most 6
    std::vector<std::string> crateNames;      // in crate display order

    // The waveforms compare by their peak columns only: the bands follow from the same analysis.
    friend bool operator==(const LibraryInspectorData& a, const LibraryInspectorData& b) {
        const bool sameWave = a.waveform.has_value() == b.waveform.has_value() &&
                              (!a.waveform || a.waveform->peak == b.waveform->peak);
        return a.trackID == b.trackID && a.artwork == b.artwork && sameWave && a.plays == b.plays &&
               a.crateNames == b.crateNames;
    }
};

}  // namespace kova
