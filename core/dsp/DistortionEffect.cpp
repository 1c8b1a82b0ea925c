#include "dsp/DistortionEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

DistortionEffect::DistortionEffect(double sampleRate)
    : EffectUnit(EffectKind::distortion, sampleRate),
      drive_(0.0f, 20.0f, static_cast<float>(sampleRate)),
      tone_(0.0f, 20.0f, static_cast<float>(sampleRate)) {
    drive_.snap(std::pow(10.0f, values()[0] / 20.0f));
    tone_.snap(toneTarget());
}

float DistortionEffect::toneTarget() const noexcept {
    const float sr = sampleRate();
    return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * std::min(values()[1], 0.45f * sr) / sr);
}

void DistortionEffect::parameterChanged(int index) noexcept {
    if (index == 0) drive_.target = std::pow(10.0f, values()[0] / 20.0f);
    else tone_.target = toneTarget();
}

void DistortionEffect::reset() noexcept { lpL_ = lpR_ = 0.0f; }

void DistortionEffect::processWet(float* left, float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        const float g = drive_.next();
        if (g != compensationDrive_) {
            compensationDrive_ = g;
            compensation_ = 0.5f / std::tanh(0.5f * g);
        }
        const float yL = std::tanh(g * guardSample(left[i]));
        const float yR = std::tanh(g * guardSample(right[i]));
        const float c = tone_.next();
        lpL_ += c * (compensation_ * yL - lpL_);
        lpR_ += c * (compensation_ * yR - lpR_);
        left[i] = lpL_;
        right[i] = lpR_;
    }
    lpL_ = flushTiny(lpL_);
    lpR_ = flushTiny(lpR_);
}

}  // namespace kova
