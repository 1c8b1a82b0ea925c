#pragma once

#include <cmath>

namespace kova {

// The floor of every decibel conversion, in decibels.
inline constexpr float silenceFloorDB = -60.0f;

// Safe on the render thread. 0 for any level at or below the floor (and for NaN).
float dbToLinear(float db) noexcept;
// Safe on the render thread. The floor for any gain at or below 0.001 (and for NaN).
float linearToDB(float linear) noexcept;

// max(value, lower), then min(that, upper); a NaN value passes through unchanged.
inline float clampf(float value, float lower, float upper) noexcept {
    float v = value < lower ? lower : value;
    return upper < v ? upper : v;
}

// Input conditioning of the filtering, delaying, saturating and level-measuring effects:
// NaN becomes 0 and the magnitude is limited to 32, so nothing unbounded enters their state.
inline float guardSample(float x) noexcept {
    if (std::isnan(x)) return 0.0f;
    if (x > 32.0f) return 32.0f;
    if (x < -32.0f) return -32.0f;
    return x;
}

// Recursive states (feedback lines, one-pole memories, envelopes) below this magnitude are set
// to 0, so a decaying tail never turns into denormals in a feedback path.
// Written with fabs so that loops using it still vectorise.
inline float flushTiny(float x) noexcept { return std::fabs(x) < 1e-15f ? 0.0f : x; }

// Rational saturator: slope 1 at 0, reaches exactly +-1 at +-3 and stays there.
inline float softClip(float x) noexcept {
    if (x >= 3.0f) return 1.0f;
    if (x <= -3.0f) return -1.0f;
    const float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

// What a feedback path feeds its line or filter: the conditioned input plus the fed-back signal
// `wet` scaled by `fb`, saturated so that the loop stays bounded at any feedback (the term never
// exceeds 2 fb in magnitude).
inline float withFeedback(float input, float fb, float wet) noexcept {
    return guardSample(input) + 2.0f * fb * softClip(0.5f * wet);
}

}  // namespace kova
