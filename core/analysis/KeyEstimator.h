#pragma once

#include "analysis/AnalysisCheck.h"
#include "analysis/KeyEstimate.h"

#include <array>
#include <optional>
#include <span>

namespace kova::KeyEstimator {

struct Chroma {
    std::array<double, 12> values{};  // pitch-class weights, index 0 = C
    double tuningCents = 0;           // a multiple of 10 from −50 to +40
};

// Krumhansl–Kessler probe-tone profiles (1982); index = semitones above the tonic.
inline constexpr std::array<double, 12> kMajorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr std::array<double, 12> kMinorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// A tuning-corrected pitch-class profile of a mono signal, or nothing when the signal is too
// short or holds no tonal peak between 55 Hz and 2 kHz. Rethrows what `check` throws.
std::optional<Chroma> chroma(std::span<const float> mono, double sampleRate, const AnalysisCheck& check);

// The best of the 24 keys by correlation with the harmonic templates; nothing when no key
// correlates positively.
std::optional<KeyEstimate> estimate(const std::array<double, 12>& chroma);

std::array<double, 12> harmonicTemplate(const std::array<double, 12>& profile);

// Pearson correlation of the chroma rotated by `shift` with the template.
double correlation(const std::array<double, 12>& chroma, const std::array<double, 12>& templ, int shift);

}  // namespace kova::KeyEstimator
