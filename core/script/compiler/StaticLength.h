#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "script/compiler/CompiledPlan.h"

namespace kova {

// How far a planned statement list reaches in time, when that can be known before running.
// Only folded constant durations in beats count; seconds, computed durations and waits for the
// next beat or bar make the length unknown.
struct StaticExtent {
    double cursor = 0;   // how far the list's own sequential timeline advances
    double extent = 0;   // the furthest beat anything the list starts may reach (>= cursor)
};

inline constexpr int kMaxStaticLengthDepth = 32;

// The extent of each procedure body met at each depth. A procedure that calls the next one
// twice, thirty levels down, is reached along 2^30 paths; remembering each body's result makes
// the walk cost one visit per procedure and depth. Valid while the function bodies stay as they
// are: one compile shares one memo over all its automations.
struct StaticExtentMemo {
    std::unordered_map<std::uint64_t, std::optional<StaticExtent>> byFunctionAndDepth;
};

std::optional<StaticExtent> staticExtent(const PBody& statements, const std::vector<PFunction>& functions,
                                         int depth = 0, StaticExtentMemo* memo = nullptr);

// The larger of cursor and extent, or nothing.
std::optional<double> staticLengthBeats(const PBody& statements, const std::vector<PFunction>& functions,
                                        StaticExtentMemo* memo = nullptr);

}  // namespace kova
