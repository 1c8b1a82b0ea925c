/*
 * Rates a track against a reference deck by key and tempo, words the result for the library table,
 * and finds key names for Camelot codes. The measures come from AutoDJPlanner: between gathers
 * both, and keyWords and tempoWords give a missing one its own "unknown" text. The key names come
 * from a table built on first use.
 */
#include "features/library/table/TrackCompatibility.h"

#include <utility>
#include <vector>

#include "analysis/KeyEstimate.h"
#include "features/library/shared/LibraryText.h"
#include "session/AutoDJPlanner.h"

namespace kova {

// The library's column shows the very measures the Auto DJ planner orders by.
std::optional<int> TrackCompatibility::keyDistanceOf(const std::optional<std::string>& a,
                                                     const std::optional<std::string>& b) {
    return AutoDJPlanner::keyDistance(a, b);
}

std::optional<double> TrackCompatibility::tempoChangeOf(const std::optional<double>& from,
                                                        const std::optional<double>& to) {
    return AutoDJPlanner::tempoChange(from, to);
}

TrackCompatibility TrackCompatibility::between(const HarmonicReference& reference,
                                               const std::optional<std::string>& camelot,
                                               const std::optional<double>& bpm) {
    // The reference BPM is a plain double, so it arrives as a present value even when it is 0;
    // only the track's BPM can be missing.
    return TrackCompatibility{keyDistanceOf(reference.camelot, camelot),
                              tempoChangeOf(reference.bpm, bpm)};
}

std::string TrackCompatibility::keyWords() const {
    if (!keyDistance) return "key unknown";
    if (*keyDistance == 0) return "same key";
    if (*keyDistance == 1) return "neighbour";
    // Distances from 2 to 7 all end here.
    return "clash";
}

std::string TrackCompatibility::tempoWords() const {
    if (!tempoChange) return "tempo unknown";
    return LibraryText::fixed(*tempoChange, 1) + " %";
}

std::optional<std::string> LibraryKeyNames::musicalName(const std::optional<std::string>& camelot) {
    if (!camelot) return std::nullopt;
    // Made once: the table's key cells ask for every row they paint.
    static const std::vector<std::pair<std::string, std::string>> names = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (int tonic = 0; tonic < 12; ++tonic) {
            for (const KeyMode mode : {KeyMode::minor, KeyMode::major}) {
                const KeyEstimate estimate(tonic, mode, 0);
                // Code and name come from the same estimate, so the pair always belongs together.
                out.emplace_back(estimate.camelot(), estimate.name());
            }
        }
        return out;
    }();
    // The match is exact: "8A" is found, "8a" is not.
    for (const auto& [code, name] : names)
        if (code == *camelot) return name;
    return std::nullopt;
}

}  // namespace kova
