#include "dsp/EffectUnit.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

EffectUnit::EffectUnit(EffectKind kind, double sampleRate)
    : descriptor_(EffectCatalog::descriptor(kind)),
      sampleRate_(static_cast<float>(sampleRate)),
      values_(std::max<std::size_t>(descriptor_.params.size(), 1), 0.0f),
      mix_(descriptor_.defaultMix),
      dryL_(maxBlock, 0.0f),
      dryR_(maxBlock, 0.0f),
      rampPerSample_(static_cast<float>(1.0 / (sampleRate * 0.012))) {
    for (std::size_t i = 0; i < descriptor_.params.size(); ++i) values_[i] = descriptor_.params[i].defaultValue;
}

void EffectUnit::render(float* left, float* right, int frames) noexcept {
    const int n = std::clamp(frames, 0, maxBlock);
    const Pass pass = beginPass(left, right, n);
    if (pass == Pass::bypassed) return;
    processWet(left, right, n);
    if (pass == Pass::mixed) finishMixedPass(left, right, n);
}

void EffectUnit::renderGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                             int frames) noexcept {
    bool grouped = count >= 2 && count <= maxGroup;
    for (int k = 0; grouped && k < count; ++k) {
        grouped = units[k]->kind() == units[0]->kind();
        for (int j = 0; grouped && j < k; ++j) grouped = units[j] != units[k];
    }
    if (!grouped) {
        for (int k = 0; k < count; ++k) units[k]->render(lefts[k], rights[k], frames);
        return;
    }
    const int n = std::clamp(frames, 0, maxBlock);
    // The units that process, with their buffers and passes, in the group's order.
    EffectUnit* wet[maxGroup];
    float* wetL[maxGroup];
    float* wetR[maxGroup];
    Pass passes[maxGroup];
    int m = 0;
    for (int k = 0; k < count; ++k) {
        const Pass pass = units[k]->beginPass(lefts[k], rights[k], n);
        if (pass == Pass::bypassed) continue;
        wet[m] = units[k];
        wetL[m] = lefts[k];
        wetR[m] = rights[k];
        passes[m] = pass;
        ++m;
    }
    if (m == 1) wet[0]->processWet(wetL[0], wetR[0], n);
    else if (m > 1) wet[0]->processWetGroup(wet, wetL, wetR, m, n);
    for (int k = 0; k < m; ++k)
        if (passes[k] == Pass::mixed) wet[k]->finishMixedPass(wetL[k], wetR[k], n);
}

EffectUnit::Pass EffectUnit::beginPass(float* left, float* right, int n) noexcept {
    const float target = enabled_ ? mix_ : 0.0f;
    if (target == 0.0f && wetGain_ == 0.0f) {
        observeBypassed(left, right, n);
        return Pass::bypassed;
    }
    // Fully wet and staying so: the dry share is zero and needs no copy.
    if (target == 1.0f && wetGain_ == 1.0f) return Pass::fullyWet;
    // The dry copy is conditioned like every effect input, so a NaN or a wild value arriving
    // from upstream cannot leak around the effect through the dry share of the mix.
    float* channels[2] = {left, right};
    float* dry[2] = {dryL_.data(), dryR_.data()};
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i) dry[ch][i] = guardSample(channels[ch][i]);
    return Pass::mixed;
}

void EffectUnit::finishMixedPass(float* left, float* right, int n) noexcept {
    const float target = enabled_ ? mix_ : 0.0f;
    float* channels[2] = {left, right};
    float* dry[2] = {dryL_.data(), dryR_.data()};
    float gain = wetGain_;
    if (gain == target && gain == 1.0f) {
        // Fully wet: the buffers already hold the output (and a limiter's clamp stays exact).
    } else if (gain == target) {
        for (int ch = 0; ch < 2; ++ch) {
            float* out = channels[ch];
            const float* d = dry[ch];
            for (int i = 0; i < n; ++i) out[i] = d[i] + gain * (out[i] - d[i]);
        }
    } else {
        // The ramp is computed once per frame and shared by both channels. A step that ends
        // within a rounding error of the target lands on it, so 576 steps of 1/576 reach 1.
        const float snap = rampPerSample_ * 0.05f;
        for (int i = 0; i < n; ++i) {
            if (gain < target) {
                gain += rampPerSample_;
                if (gain >= target - snap) gain = target;
            } else if (gain > target) {
                gain -= rampPerSample_;
                if (gain <= target + snap) gain = target;
            }
            for (int ch = 0; ch < 2; ++ch) channels[ch][i] = dry[ch][i] + gain * (channels[ch][i] - dry[ch][i]);
        }
    }
    wetGain_ = gain;
    if (!enabled_ && wetGain_ == 0.0f) didFadeOut();
}

void EffectUnit::setParameter(int index, float value) noexcept {
    if (index < 0 || index >= parameterCount() || !std::isfinite(value)) return;
    const auto& spec = descriptor_.params[static_cast<std::size_t>(index)];
    values_[static_cast<std::size_t>(index)] = clampf(value, spec.min, spec.max);
    parameterChanged(index);
}

void EffectUnit::setMix(float mix) noexcept {
    if (!std::isfinite(mix)) return;
    mix_ = clampf(mix, 0.0f, 1.0f);
}

void EffectUnit::setEnabled(bool enabled) noexcept {
    if (enabled && !enabled_) willEnable();
    enabled_ = enabled;
}

void EffectUnit::setTransport(double bpm, double beatPosition) noexcept {
    if (std::isfinite(bpm) && bpm > 20.0 && bpm < 400.0) bpm_ = static_cast<float>(bpm);
    beatPosition_ = beatPosition;
}

void EffectUnit::processWet(float*, float*, int) noexcept {}
void EffectUnit::processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                                 int frames) noexcept {
    for (int k = 0; k < count; ++k) units[k]->processWet(lefts[k], rights[k], frames);
}
void EffectUnit::parameterChanged(int) noexcept {}
void EffectUnit::observeBypassed(const float*, const float*, int) noexcept {}
void EffectUnit::willEnable() noexcept {}
void EffectUnit::didFadeOut() noexcept {}

}  // namespace kova
