#pragma once

#include "analysis/AnalysisCheck.h"
#include "analysis/BeatGrid.h"
#include "analysis/OnsetAnalyzer.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace kova {

struct BpmRange {
    double lower = 72.0;
    double upper = 180.0;
};

// One constant tempo for a whole track, the placement of beat 0 and of the bar, and the
// stage's own ratings of itself.
namespace TempoEstimator {

struct Estimate {
    BeatGrid grid;
    double confidence = 0;
    double stability = 0;
    double downbeatConfidence = 0;
};

struct Fold {
    double phase = 0;  // frames into the period where the envelope peaks
    double mean = 0;   // the peak's height per period
};

struct Alignment {
    double beat = 0;    // period in seconds
    double anchor = 0;  // time of beat 0 in seconds
};

struct Downbeat {
    int index = 0;
    double confidence = 0;
};

// Nothing when the track is too short (under about three seconds of frames), silent, or
// without a clear periodicity. Rethrows what `check` throws.
std::optional<Estimate> estimate(const OnsetFeatures& features, std::span<const float> detrended, double duration,
                                 BpmRange range, const AnalysisCheck& check);

// Sub-BPM refinement of a tempo on a long magnitude spectrum of the envelope.
double refine(std::span<const float> envelope, double frameRate, double bpm);

// Whether, at this beat period (frames), both beats of every pair carry on their off-beat a
// snare: an attack (low and mid bands) nearly as strong as the strongest, with a good share of
// the snare band (`mid`) and clearly less bass (`low`) than the strongest bass attack, the kick.
// Snares half a beat from the kick are a backbeat at twice the tempo. The envelopes are folded
// over two beats, so that a kick that comes on only one beat of the pair counts in full.
bool offBeatBackbeat(const OnsetFeatures& features, double period);

std::vector<float> weightedEnvelope(const OnsetFeatures& features, float low, float mid, float high);
std::vector<double> foldProfile(std::span<const float> envelope, double period);
Fold foldPeak(std::span<const float> envelope, double period);

// Places the grid to a fraction of a millisecond on the fine rise envelope and corrects the
// period by at most 0.3 %; nothing when the track has fewer than four beats or no clear alignment.
std::optional<Alignment> alignFine(std::span<const float> rise, double rate, double beat, double anchor, double duration);

// Which of the four beats of a bar comes first, counted from the first beat.
Downbeat downbeat(const OnsetFeatures& features, double firstBeat, double beatSeconds, double duration);

// How steady the beat period stays over the track, 0…1.
double stability(std::span<const float> envelope, double frameRate, double period);

// Per-phase contrast of a sequence against the other three phases of a 4-beat bar.
std::array<double, 4> contrast(std::span<const double> values);

// Linear interpolation of a at the fractional position x (single precision), clamped to the ends.
float interpolated(std::span<const float> a, double x);

}  // namespace TempoEstimator

}  // namespace kova
