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
    // Locals for everything the loop carries, so the stores into the output do not make the
    // compiler reload the filter states every sample.
    float coef[2] = {coefL_, coefR_};
    float last[2] = {lastL_, lastR_};
    float st[2][6];
    for (int ch = 0; ch < 2; ++ch)
        for (int stage = 0; stage < 6; ++stage) st[ch][stage] = state_[static_cast<std::size_t>(6 * ch + stage)];
    OnePoleSmoother feedback = feedback_;
    for (int start = 0; start < frames; start += chunkFrames) {
        const int n = std::min(chunkFrames, frames - start);
        phase_ += increment * static_cast<float>(n);
        if (phase_ >= 1.0f) phase_ -= std::floor(phase_);
        const float d = depth_.advance(n);
        const float targets[2] = {coefficientFor(800.0f * std::exp2(2.0f * d * std::sin(twoPi * phase_))),
                                  coefficientFor(800.0f * std::exp2(2.0f * d * std::sin(twoPi * (phase_ + 0.25f))))};
        const float steps[2] = {(targets[0] - coef[0]) / static_cast<float>(n),
                                (targets[1] - coef[1]) / static_cast<float>(n)};
        for (int i = start; i < start + n; ++i) {
            const float fb = feedback.next();
            for (int ch = 0; ch < 2; ++ch) {
                float x = guardSample(channels[ch][i]) + 2.0f * fb * softClip(0.5f * last[ch]);
                coef[ch] += steps[ch];
                const float a = coef[ch];
                for (int stage = 0; stage < 6; ++stage) {
                    const float y = a * x + st[ch][stage];
                    st[ch][stage] = x - a * y;
                    x = y;
                }
                x = flushTiny(x);
                last[ch] = x;
                channels[ch][i] = x;
            }
        }
        // Land exactly on the chunk targets.
        coef[0] = targets[0];
        coef[1] = targets[1];
    }
    coefL_ = coef[0];
    coefR_ = coef[1];
    lastL_ = last[0];
    lastR_ = last[1];
    feedback_ = feedback;
    for (int ch = 0; ch < 2; ++ch)
        for (int stage = 0; stage < 6; ++stage) state_[static_cast<std::size_t>(6 * ch + stage)] = flushTiny(st[ch][stage]);
}

}  // namespace kova
