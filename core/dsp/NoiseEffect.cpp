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
    // Generators and level in locals, so the stores into the buffers do not make the compiler
    // reload them every sample.
    NoiseGenerator genL = generatorL_, genR = generatorR_;
    float* noiseL = noiseL_.data();
    float* noiseR = noiseR_.data();
    for (int i = 0; i < frames; ++i) {
        noiseL[i] = genL.next();
        noiseR[i] = genR.next();
    }
    generatorL_ = genL;
    generatorR_ = genR;
    filter_.process(noiseL, noiseR, frames);
    OnePoleSmoother level = level_;
    for (int i = 0; i < frames; ++i) {
        const float g = level.next();
        // The input passes through, but a non-finite input must not reach the output.
        left[i] = guardSample(left[i]) + g * noiseL[i];
        right[i] = guardSample(right[i]) + g * noiseR[i];
    }
    level_ = level;
}

}  // namespace kova
