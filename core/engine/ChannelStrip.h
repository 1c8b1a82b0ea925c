#pragma once

#include <cstdint>
#include <utility>

#include "dsp/LinearRamp.h"
#include "dsp/StereoBiquad.h"

namespace kova {

// One deck's channel of the mixer: trim, three- or four-band EQ with kill, one-knob filter
// plus high- and low-pass corners with a shared resonance, cue send, fader and crossfader side.
// Render thread only (inside the render core); every parameter glides on a LinearRamp.
struct ChannelStrip {
    LinearRamp gain{1.0f};        // linear trim
    LinearRamp volume{1.0f};      // linear fader
    LinearRamp eqLow{0.0f};       // dB
    LinearRamp eqMid{0.0f};       // dB
    LinearRamp eqHigh{0.0f};      // dB
    LinearRamp eqLowMid{0.0f};    // dB, four-band mode only
    LinearRamp filterKnob{0.0f};  // -1 low-pass ... 0 off ... 1 high-pass
    LinearRamp highpass{20.0f};   // Hz
    LinearRamp lowpass{20000.0f}; // Hz
    LinearRamp resonance{0.9f};   // Q of hp and lp
    StereoBiquad low;
    StereoBiquad lowMid;
    StereoBiquad mid;
    StereoBiquad high;
    StereoBiquad hp;
    StereoBiquad lp;
    bool hpActive = false;
    bool lpActive = false;
    bool eqActive = false;
    bool dirty = true;            // coefficients must be recomputed at the next update
    bool cue = false;             // pre-fader headphone send
    std::int64_t assign = 0;      // crossfader side 0, 1, or 2 = not on the crossfader
    float peak = 0;               // post-fader meters
    float rms = 0;

    // Advances the filter ramps by count frames and recomputes coefficients while one glides
    // and once after a parameter was set.
    void updateFilters(std::int64_t count, bool fourBand, float sampleRate) noexcept;
    // Trim, EQ, hp and lp on the deck buffers (filters must be updated for this chunk).
    void processPreRack(float* left, float* right, std::int64_t count, bool fourBand) noexcept;
};

// Band gain after the kill mapping: lows and highs at or below -25.9 dB become -80 dB, mids
// -40 dB.
float killedBandGainDB(float db, bool isMidBand) noexcept;

// Side gains (side 0, side 1) of the crossfader at position x for a curve 0 smooth (and any
// unknown value), 1 linear, 2 cut.
std::pair<float, float> crossfaderGains(std::int64_t curve, float x) noexcept;

// Multiplies count frames of both channels by a gain gliding linearly from `from` to `to`
// (frame i gets from + i * (to - from) / count).
void applyGainRamp(float* left, float* right, std::int64_t count, float from, float to) noexcept;

}  // namespace kova
