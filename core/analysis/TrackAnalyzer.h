#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/TempoEstimator.h"

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace kova {

struct AnalysisOptions {
    // Allowed tempo range in BPM; the tempo stage widens and clamps it.
    BpmRange bpmRange{72.0, 180.0};
};

// Runs every analysis stage over one decoded track, in memory, in a fixed order.
// Stateless: calls share nothing and may run on several threads at once; the callbacks are
// called synchronously on the calling thread.
namespace TrackAnalyzer {

inline constexpr std::size_t maximumTransients = 4096;

using Progress = std::function<void(double)>;
using IsCancelled = std::function<bool()>;

// Planar channels, normally in −1…1. Reports progress 0, 0.15, 0.4, 0.7, 0.8, 1.0 (or 0 then
// 1.0 when there is nothing to analyse) and throws AnalysisCancelled when isCancelled says so;
// no other error is thrown.
AnalysisResult analyze(std::span<const float> left, std::span<const float> right, double sampleRate,
                       const AnalysisOptions& options = {}, const Progress& progress = {},
                       const IsCancelled& isCancelled = {});

AnalysisResult analyze(const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                       const AnalysisOptions& options = {}, const Progress& progress = {},
                       const IsCancelled& isCancelled = {});

}  // namespace TrackAnalyzer

}  // namespace kova
