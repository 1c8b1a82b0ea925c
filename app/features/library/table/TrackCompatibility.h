#pragma once

#include <optional>
#include <string>

namespace kova {

// The deck the table's compatibility column compares tracks against.
struct HarmonicReference {
    int deck = 0;  // 0–3
    std::optional<std::string> camelot;
    double bpm = 0;

    friend bool operator==(const HarmonicReference&, const HarmonicReference&) = default;
};

// One track compared with the reference deck.
struct TrackCompatibility {
    std::optional<int> keyDistance;     // Camelot steps, 0–7
    std::optional<double> tempoChange;  // percent

    static TrackCompatibility between(const HarmonicReference& reference,
                                      const std::optional<std::string>& camelot,
                                      const std::optional<double>& bpm);

    // "key unknown", "same key", "neighbour" or "clash".
    std::string keyWords() const;
    // "tempo unknown" or the change with one decimal, a space and "%" ("3.1 %").
    std::string tempoWords() const;

    // The Auto DJ planner's measures (AutoDJPlanner::keyDistance and tempoChange).
    static std::optional<int> keyDistanceOf(const std::optional<std::string>& a,
                                            const std::optional<std::string>& b);
    static std::optional<double> tempoChangeOf(const std::optional<double>& from,
                                               const std::optional<double>& to);
};

// Key names from Camelot codes.
namespace LibraryKeyNames {
// "A minor" for "8A"; none for no code or a code that is not exactly one of the 24.
std::optional<std::string> musicalName(const std::optional<std::string>& camelot);
}  // namespace LibraryKeyNames

}  // namespace kova
