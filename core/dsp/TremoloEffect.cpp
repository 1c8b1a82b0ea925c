/*
 * Multiplies both channels by one shared gain per sample, drawn from a clipped cosine of the beat
 * phase; rate and shape are read once per call, while depth and the gain itself are smoothed.
 */
#include "dsp/TremoloEffect.h"

#include "dsp/Decibels.h"

#include <cmath>
#include <numbers>

namespace kova {

TremoloEffect::TremoloEffect(double sampleRate)
    : EffectUnit(EffectKind::tremolo, sampleRate),
      depth_(values()[1], 15.0f, static_cast<float>(sampleRate)),
      gain_(1.0f, 1.0f, static_cast<float>(sampleRate)) {}

void TremoloEffect::parameterChanged(int index) noexcept {
    if (index == 1) depth_.target = values()[1];
}

void TremoloEffect::processWet(float* left, float* right, int frames) noexcept {
    phase_.begin(beatPosition(), values()[0], bpm(), sampleRate());
    // Shape 0 gives k = 1, a plain cosine; shape 1 gives 50, so the clamp flattens nearly the
    // whole cycle.
    const float k = 1.0f / (1.0f - 0.98f * values()[2]);
    for (int i = 0; i < frames; ++i) {
        const float d = depth_.next();
        const float u = clampf(k * std::cos(static_cast<float>(2.0 * std::numbers::pi * phase_.phase)), -1.0f, 1.0f);
        const float lfo = 0.5f + 0.5f * u;
        // With depth 0.6 the target runs from 1 at lfo 1 down to 0.4 at lfo 0.
        gain_.target = 1.0f - d * (1.0f - lfo);
        const float g = gain_.next();
        // Gain-only, but a non-finite input must not reach the output.
        left[i] = guardSample(left[i]) * g;
        right[i] = guardSample(right[i]) * g;
        phase_.advance();
    }
}

}  // namespace kova
