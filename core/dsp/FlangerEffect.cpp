#include "dsp/FlangerEffect.h"

#include "dsp/Decibels.h"

#include <cmath>
#include <numbers>

namespace kova {

FlangerEffect::FlangerEffect(double sampleRate)
    : EffectUnit(EffectKind::flanger, sampleRate),
      lineL_(static_cast<std::int64_t>(std::floor(sampleRate * 0.02))),
      lineR_(static_cast<std::int64_t>(std::floor(sampleRate * 0.02))),
      depth_(values()[1], 30.0f, static_cast<float>(sampleRate)),
      feedback_(values()[2], 20.0f, static_cast<float>(sampleRate)) {}

void FlangerEffect::parameterChanged(int index) noexcept {
    if (index == 1) depth_.target = values()[1];
    else if (index == 2) feedback_.target = values()[2];
}

void FlangerEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
    phase_ = 0.0f;
}

void FlangerEffect::observeBypassed(const float* left, const float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        lineL_.write(guardSample(left[i]));
        lineR_.write(guardSample(right[i]));
    }
}

void FlangerEffect::processWet(float* left, float* right, int frames) noexcept {
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    const float sr = sampleRate();
    const float increment = values()[0] / sr;
    const float base = sr * 0.0008f;
    for (int i = 0; i < frames; ++i) {
        const float sweep = sr * 0.006f * depth_.next();
        const float delayL = base + (0.5f - 0.5f * std::cos(twoPi * phase_)) * sweep;
        const float delayR = base + (0.5f - 0.5f * std::cos(twoPi * (phase_ + 0.25f))) * sweep;
        const float wetL = lineL_.readDelaySamples(delayL);
        const float wetR = lineR_.readDelaySamples(delayR);
        const float fb = feedback_.next();
        lineL_.write(flushTiny(guardSample(left[i]) + 2.0f * fb * softClip(0.5f * wetL)));
        lineR_.write(flushTiny(guardSample(right[i]) + 2.0f * fb * softClip(0.5f * wetR)));
        left[i] = wetL;
        right[i] = wetR;
        phase_ += increment;
        if (phase_ >= 1.0f) phase_ -= 1.0f;
    }
}

}  // namespace kova
