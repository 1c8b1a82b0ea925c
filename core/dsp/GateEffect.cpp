/*
 * Multiplies both channels by one smoothed gain, whose target switches between open and closed as
 * the beat phase passes the duty fraction.
 */
#include "dsp/GateEffect.h"

#include "dsp/Decibels.h"

namespace kova {

GateEffect::GateEffect(double sampleRate)
    : EffectUnit(EffectKind::gate, sampleRate), gain_(1.0f, 1.0f, static_cast<float>(sampleRate)) {}

void GateEffect::processWet(float* left, float* right, int frames) noexcept {
    phase_.begin(beatPosition(), values()[0], bpm(), sampleRate());
    const double duty = values()[1];
    // A depth of 0.75 leaves a closed gain of 0.25.
    const float closed = 1.0f - values()[2];
    for (int i = 0; i < frames; ++i) {
        // Only the target jumps; the smoother shapes the edge.
        gain_.target = phase_.phase < duty ? 1.0f : closed;
        const float g = gain_.next();
        // Gain-only, but a non-finite input must not reach the output.
        left[i] = guardSample(left[i]) * g;
        right[i] = guardSample(right[i]) * g;
        phase_.advance();
    }
}

}  // namespace kova
