#include "dsp/NoiseEffect.h"

#include "dsp/Decibels.h"

namespace kova {

NoiseEffect::NoiseEffect(double sampleRate)
    : EffectUnit(EffectKind::noise, sampleRate),
      filter_(SmoothedSVF::Mode::bandpass, static_cast<float>(sampleRate), values()[1], values()[2]),
      level_(dbToLinear(values()[0]), 20.0f, static_cast<float>(sampleRate)),
      noiseL_(static_cast<std::size_t>(maxBlock), 0.0f),
      noiseR_(static_cast<std::size_t>(maxBlock), 0.0f) {}

void NoiseEffect::parameterChanged(int index) noexcept {
    if (index == 0) level_.target = dbToLinear(values()[0]);
    else filter_.setTargets(values()[1], values()[2]);
}

void NoiseEffect::reset() noexcept { filter_.resetStates(); }

void NoiseEffect::processWet(float* left, float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        noiseL_[static_cast<std::size_t>(i)] = generatorL_.next();
        noiseR_[static_cast<std::size_t>(i)] = generatorR_.next();
    }
    filter_.process(noiseL_.data(), noiseR_.data(), frames);
    for (int i = 0; i < frames; ++i) {
        const float g = level_.next();
        // The input passes through, but a non-finite input must not reach the output.
        left[i] = guardSample(left[i]) + g * noiseL_[static_cast<std::size_t>(i)];
        right[i] = guardSample(right[i]) + g * noiseR_[static_cast<std::size_t>(i)];
    }
}

}  // namespace kova
