#pragma once

#include <optional>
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

std::optional<StaticExtent> staticExtent(const PBody& statements, const std::vector<PFunction>& functions,
                                         int depth = 0);

// The larger of cursor and extent, or nothing.
std::optional<double> staticLengthBeats(const PBody& statements, const std::vector<PFunction>& functions);

}  // namespace kova
