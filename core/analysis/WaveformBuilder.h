#pragma once

#include "analysis/AnalysisCheck.h"
#include "analysis/WaveformSummary.h"

#include <array>
#include <span>

namespace kova::WaveformBuilder {

enum class FilterKind { lowPass, highPass };

// Pole-pair Q values of an 8th-order Butterworth filter, in cascade order.
inline constexpr std::array<double, 4> kButterworthQ{0.5097955791041592, 0.6013448869350453,
                                                     0.8999762231364156, 2.562915447741506};

// Builds the 150-columns-per-second summary. frames = mono.size(); the channels are at least as
// long. Rethrows what `check` throws.
WaveformSummary build(std::span<const float> mono, std::span<const float> left, std::span<const float> right,
                      double sampleRate, const AnalysisCheck& check);

// Four cookbook biquads, each (b0, b1, b2, a1, a2), cascading into an 8th-order Butterworth
// response; the cut-off is limited to 0.45 × sampleRate.
std::array<double, 20> sections(FilterKind kind, double frequency, double sampleRate);

}  // namespace kova::WaveformBuilder
