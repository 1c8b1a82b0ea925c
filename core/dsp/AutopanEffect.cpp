/*
 * Pans by cutting one side at a time: a sine of the beat phase, scaled by the smoothed depth,
 * becomes the target of a second smoother, whose output sets both channel gains.
 */
#include "dsp/AutopanEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

AutopanEffect::AutopanEffect(double sampleRate)
    : EffectUnit(EffectKind::autopan, sampleRate),
      depth_(values()[1], 15.0f, static_cast<float>(sampleRate)),
      pan_(0.0f, 1.0f, static_cast<float>(sampleRate)) {}

void AutopanEffect::parameterChanged(int index) noexcept {
    if (index == 1) depth_.target = values()[1];
}

void AutopanEffect::processWet(float* left, float* right, int frames) noexcept {
    phase_.begin(beatPosition(), values()[0], bpm(), sampleRate());
    for (int i = 0; i < frames; ++i) {
        const float d = depth_.next();
        pan_.target = d * std::sin(static_cast<float>(2.0 * std::numbers::pi * phase_.phase));
        const float pan = pan_.next();
        // Gain-only, but a non-finite input must not reach the output.
        left[i] = guardSample(left[i]) * std::min(1.0f - pan, 1.0f);
        // The cap at 1 means no side is ever boosted: a pan of 0.5 gives left 0.5 and right
        // min(1.5, 1) = 1.
        right[i] = guardSample(right[i]) * std::min(1.0f + pan, 1.0f);
        phase_.advance();
    }
}

}  // namespace kova
