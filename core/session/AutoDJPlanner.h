#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/AutoDJRecords.h"

namespace kova {

// How the planner sees one library track.
struct AutoDJCandidate {
    std::int64_t id = 0;
    std::optional<double> bpm;           // analysed tempo
    std::optional<std::string> camelot;  // "8A", "12B", …

    friend bool operator==(const AutoDJCandidate&, const AutoDJCandidate&) = default;
};

// An order worked out before, with what it was worked out from: the Auto DJ screen's preview,
// which a start takes instead of ordering the same candidates with the same settings again.
struct AutoDJPlannedOrder {
    std::vector<AutoDJCandidate> candidates;  // the planner's input
    AutoDJSettings settings;
    std::vector<AutoDJCandidate> order;  // its answer
};

// Pure planning functions of Auto DJ: how well one track follows another, the play order, when
// a transition has to start and the text of the transition. No state; any thread.
namespace AutoDJPlanner {

// Steps around the Camelot wheel plus one for a change of letter: 0…7. Nothing when either
// code is missing or not a code ("8a", "0A", " 8A" are not).
std::optional<int> keyDistance(const std::optional<std::string>& a, const std::optional<std::string>& b);

// |r − 1| × 100 for the ratio from → to folded into 0.71…1.42 (double and half time count as
// the same tempo). Nothing when either tempo is missing or not above 0.
std::optional<double> tempoChange(std::optional<double> from, std::optional<double> to);

// Lower is a better step from a to b: tempo change (6 when unknown, +20 above the setting's
// maximum) plus the key term (3 when unknown). Not symmetric.
double cost(const AutoDJCandidate& a, const AutoDJCandidate& b, const AutoDJSettings& settings);

// Greedy nearest neighbour from the first candidate, which never moves; among equal costs the
// earliest wins. The input unchanged when smartOrder is off or there are fewer than three.
// Looks only at the candidates that can still beat the best step found so far: about n log n
// cost evaluations for a library's worth of analysed tracks instead of n(n − 1) / 2.
std::vector<AutoDJCandidate> order(const std::vector<AutoDJCandidate>& candidates, const AutoDJSettings& settings);

// The same order, or nothing once `cancelled` is set: a newer request has superseded this one.
// The flag is looked at every few dozen steps, so a long ordering ends within milliseconds.
std::optional<std::vector<AutoDJCandidate>> order(const std::vector<AutoDJCandidate>& candidates,
                                                  const AutoDJSettings& settings, const std::atomic<bool>& cancelled);

// The greedy order by its definition: every step costs the current track against every track
// left. `order` returns exactly this; tests and benchmarks compare the two.
std::vector<AutoDJCandidate> orderByFullScan(const std::vector<AutoDJCandidate>& candidates,
                                             const AutoDJSettings& settings);

// Seconds before the end of the playing track at which the transition starts: the
// transition's bars (1 for a cut, otherwise the setting as stored) plus three bars, at the
// tempo taken as at least 60 BPM (also when it is not a number).
double leadSeconds(const AutoDJSettings& settings, double bpm);

// The source of the one automation that mixes deck `from` into deck `to` in the settings'
// style. Part of the user interface: the text is fixed character for character.
std::string transitionScript(std::string_view from, std::string_view to, const AutoDJSettings& settings);

}  // namespace AutoDJPlanner

}  // namespace kova
