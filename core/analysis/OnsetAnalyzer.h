#pragma once

#include "analysis/AnalysisCheck.h"

#include <span>
#include <vector>

namespace kova {

// Envelopes of one track's mono mix that the tempo, phase and downbeat stages read.
struct OnsetFeatures {
    double frameRate = 0;           // envelope frames per second (sampleRate / hop)
    double latency = 0;             // seconds from a frame's time to the attack it reports
    std::vector<float> full;        // low + mid + high
    std::vector<float> low;         // spectral flux below the 200 Hz edge
    std::vector<float> mid;         // 200 Hz … 2500 Hz
    std::vector<float> high;        // 2500 Hz … half the FFT size
    int bandCount = 1;              // log-spaced bands per frame in bandSpectrum
    std::vector<float> bandSpectrum;  // frames × bandCount mean compressed magnitudes
    double fineRate = 0;            // fine frames per second (about 2000)
    std::vector<float> fineRise;    // per fine frame, the level rise over the previous 20 ms
};

namespace OnsetAnalyzer {

// Rethrows what `check` throws. The span must have storage.
OnsetFeatures analyze(std::span<const float> mono, double sampleRate, const AnalysisCheck& check);

// The envelope minus its one-second moving mean, floored at 0.
std::vector<float> detrended(std::span<const float> envelope, double frameRate);

// Times in seconds of the strongest attacks (at most `limit`), ascending.
std::vector<float> transients(const OnsetFeatures& features, std::span<const float> detrended, std::size_t limit);

}  // namespace OnsetAnalyzer

}  // namespace kova
