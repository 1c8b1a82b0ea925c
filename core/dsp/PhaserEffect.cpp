#include "dsp/PhaserEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

PhaserEffect::PhaserEffect(double sampleRate)
    : EffectUnit(EffectKind::phaser, sampleRate),
      depth_(values()[1], 30.0f, static_cast<float>(sampleRate)),
      feedback_(values()[2], 20.0f, static_cast<float>(sampleRate)) {
    coefL_ = coefficientFor(800.0f);
    coefR_ = coefficientFor(800.0f * std::exp2(2.0f * values()[1]));
}

float PhaserEffect::coefficientFor(float frequency) const noexcept {
    const float sr = sampleRate();
    const float t = std::tan(std::numbers::pi_v<float> * std::min(frequency, 0.45f * sr) / sr);
    return (t - 1.0f) / (t + 1.0f);
}

void PhaserEffect::parameterChanged(int index) noexcept {
    if (index == 1) depth_.target = values()[1];
    else if (index == 2) feedback_.target = values()[2];
}

void PhaserEffect::reset() noexcept {
    state_.fill(0.0f);
    lastL_ = lastR_ = 0.0f;
    phase_ = 0.0f;
}

void PhaserEffect::processWet(float* left, float* right, int frames) noexcept {
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    const float increment = values()[0] / sampleRate();
    float* channels[2] = {left, right};
    float* coefs[2] = {&coefL_, &coefR_};
    float* lasts[2] = {&lastL_, &lastR_};
    for (int start = 0; start < frames; start += chunkFrames) {
        const int n = std::min(chunkFrames, frames - start);
        phase_ += increment * static_cast<float>(n);
        if (phase_ >= 1.0f) phase_ -= std::floor(phase_);
        const float d = depth_.advance(n);
        const float targetL = coefficientFor(800.0f * std::exp2(2.0f * d * std::sin(twoPi * phase_)));
        const float targetR = coefficientFor(800.0f * std::exp2(2.0f * d * std::sin(twoPi * (phase_ + 0.25f))));
        const float stepL = (targetL - coefL_) / static_cast<float>(n);
        const float stepR = (targetR - coefR_) / static_cast<float>(n);
        const float steps[2] = {stepL, stepR};
        for (int i = start; i < start + n; ++i) {
            const float fb = feedback_.next();
            for (int ch = 0; ch < 2; ++ch) {
                float x = guardSample(channels[ch][i]) + 2.0f * fb * softClip(0.5f * *lasts[ch]);
                *coefs[ch] += steps[ch];
                const float a = *coefs[ch];
                float* s = state_.data() + 6 * ch;
                for (int stage = 0; stage < 6; ++stage) {
                    const float y = a * x + s[stage];
                    s[stage] = x - a * y;
                    x = y;
                }
                x = flushTiny(x);
                *lasts[ch] = x;
                channels[ch][i] = x;
            }
        }
        // Land exactly on the chunk targets.
        coefL_ = targetL;
        coefR_ = targetR;
    }
    for (float& s : state_)
        s = flushTiny(s);
}

}  // namespace kova
