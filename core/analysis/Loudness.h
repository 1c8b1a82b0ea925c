#pragma once

#include "analysis/AnalysisCheck.h"

#include <array>
#include <span>

namespace kova {

// Integrated loudness by the gating method of ITU-R BS.1770 and the sample peak of a stereo track.
// Departures from a literal BS.1770 meter, kept on purpose: gating blocks sit on a fixed 100 ms
// grid from the first sample, a signal shorter than 400 ms is measured ungated, the result is
// floored at −70 LUFS, the peak is a sample peak, and a dual-mono signal counts twice.
namespace Loudness {

struct Measurement {
    double integratedLUFS = -70.0;
    double peakDBFS = -120.0;
};

// Only the first min(left, right) frames are used. When both spans share storage the signal is
// dual mono. Rethrows what `check` throws.
Measurement measure(std::span<const float> left, std::span<const float> right, double sampleRate,
                    const AnalysisCheck& check);

// The two K-weighting biquads for this rate, each (b0, b1, b2, a1, a2) of the normalised form
// y = b0·x + b1·x₋₁ + b2·x₋₂ − a1·y₋₁ − a2·y₋₂.
std::array<double, 10> kWeighting(double sampleRate);

}  // namespace Loudness

}  // namespace kova
