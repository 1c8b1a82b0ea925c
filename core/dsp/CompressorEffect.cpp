#include "dsp/CompressorEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

namespace {
// The gain computer: the reduction in dB wanted for a level `over` dB past the threshold, with a
// 6 dB soft knee; `slope` is 1 / ratio - 1.
inline float wantedReduction(float over, float slope) noexcept {
    if (over >= 3.0f) return slope * over;
    if (over > -3.0f) return slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
    return 0.0f;
}
}  // namespace

CompressorEffect::CompressorEffect(double sampleRate)
    : EffectUnit(EffectKind::compressor, sampleRate),
      envelopeDecay_(static_cast<float>(std::exp(-1.0 / (sampleRate * 0.01)))),
      makeup_(values()[4], 20.0f, static_cast<float>(sampleRate)) {
    attack_ = timeCoefficient(values()[2]);
    release_ = timeCoefficient(values()[3]);
}

float CompressorEffect::timeCoefficient(float ms) const noexcept {
    return std::exp(-1.0f / std::max(ms * 0.001f * sampleRate(), 1.0f));
}

void CompressorEffect::parameterChanged(int index) noexcept {
    if (index == 2) attack_ = timeCoefficient(values()[2]);
    else if (index == 3) release_ = timeCoefficient(values()[3]);
    else if (index == 4) makeup_.target = values()[4];
}

void CompressorEffect::reset() noexcept { envelope_ = reduction_ = 0.0f; }

void CompressorEffect::processWet(float* left, float* right, int frames) noexcept {
    const float threshold = values()[0];
    const float slope = 1.0f / std::max(values()[1], 1.0f) - 1.0f;
    // Locals for everything the loop carries, so the stores into the output do not make the
    // compiler reload them every sample.
    const float decay = envelopeDecay_;
    const float attack = attack_;
    const float release = release_;
    float envelope = envelope_;
    float reduction = reduction_;
    OnePoleSmoother makeup = makeup_;
    // A stretch at a time, in passes: the serial envelope and gain computer run without calls,
    // and the logarithms and exponentials run in loops of their own, so that no state has to be
    // saved around every call to the maths library.
    constexpr int stretch = stretchFrames;
    float lane[stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        float* l = left + start;
        float* r = right + start;
        for (int j = 0; j < n; ++j) {
            const float xL = guardSample(l[j]);
            const float xR = guardSample(r[j]);
            l[j] = xL;
            r[j] = xR;
            const float peak = std::max(std::fabs(xL), std::fabs(xR));
            envelope = std::max(peak, decay * envelope);
            lane[j] = envelope;
        }
        for (int j = 0; j < n; ++j) lane[j] = 20.0f * std::log10(std::max(lane[j], 1e-6f)) - threshold;
        for (int j = 0; j < n; ++j) {
            const float wanted = wantedReduction(lane[j], slope);
            const float c = wanted < reduction ? attack : release;
            reduction = wanted + c * (reduction - wanted);
            const float m = makeup.next();
            lane[j] = (m + reduction) * 0.115129255f;
        }
        for (int j = 0; j < n; ++j) lane[j] = std::exp(lane[j]);
        for (int j = 0; j < n; ++j) {
            l[j] *= lane[j];
            r[j] *= lane[j];
        }
    }
    makeup_ = makeup;
    envelope_ = flushTiny(envelope);
    reduction_ = std::fabs(reduction) < 1e-9f ? 0.0f : reduction;
}

void CompressorEffect::processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights,
                                       int count, int frames) noexcept {
    // Every loop over the units runs over all maxGroup slots, so the compiler unrolls it and keeps
    // the chains in registers; slots without a unit run on silence into scratch and are dropped.
    constexpr int G = maxGroup;
    constexpr int stretch = stretchFrames;
    CompressorEffect* unit[G] = {};
    float threshold[G] = {}, slope[G] = {}, decay[G] = {}, attack[G] = {}, release[G] = {};
    float envelope[G] = {}, reduction[G] = {};
    OnePoleSmoother makeup[G];
    for (int k = 0; k < count; ++k) {
        CompressorEffect& c = *static_cast<CompressorEffect*>(units[k]);
        unit[k] = &c;
        threshold[k] = c.values()[0];
        slope[k] = 1.0f / std::max(c.values()[1], 1.0f) - 1.0f;
        decay[k] = c.envelopeDecay_;
        attack[k] = c.attack_;
        release[k] = c.release_;
        envelope[k] = c.envelope_;
        reduction[k] = c.reduction_;
        makeup[k] = c.makeup_;
    }
    float scratchL[stretch], scratchR[stretch];
    float lane[G][stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        float* l[G];
        float* r[G];
        for (int k = 0; k < G; ++k) {
            l[k] = k < count ? lefts[k] + start : scratchL;
            r[k] = k < count ? rights[k] + start : scratchR;
        }
        std::fill_n(scratchL, n, 0.0f);
        std::fill_n(scratchR, n, 0.0f);
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < G; ++k) {
                const float xL = guardSample(l[k][j]);
                const float xR = guardSample(r[k][j]);
                l[k][j] = xL;
                r[k][j] = xR;
                const float peak = std::max(std::fabs(xL), std::fabs(xR));
                envelope[k] = std::max(peak, decay[k] * envelope[k]);
                lane[k][j] = envelope[k];
            }
        }
        for (int k = 0; k < count; ++k)
            for (int j = 0; j < n; ++j) lane[k][j] = 20.0f * std::log10(std::max(lane[k][j], 1e-6f)) - threshold[k];
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < G; ++k) {
                const float wanted = wantedReduction(lane[k][j], slope[k]);
                const float c = wanted < reduction[k] ? attack[k] : release[k];
                reduction[k] = wanted + c * (reduction[k] - wanted);
                const float m = makeup[k].next();
                lane[k][j] = (m + reduction[k]) * 0.115129255f;
            }
        }
        for (int k = 0; k < count; ++k) {
            for (int j = 0; j < n; ++j) lane[k][j] = std::exp(lane[k][j]);
            for (int j = 0; j < n; ++j) {
                l[k][j] *= lane[k][j];
                r[k][j] *= lane[k][j];
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        unit[k]->makeup_ = makeup[k];
        unit[k]->envelope_ = flushTiny(envelope[k]);
        unit[k]->reduction_ = std::fabs(reduction[k]) < 1e-9f ? 0.0f : reduction[k];
    }
}

}  // namespace kova
