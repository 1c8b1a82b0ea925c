#include "dsp/DistortionEffect.h"

#include "dsp/Decibels.h"
#include "dsp/TanhBlock.h"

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

void DistortionEffect::saturationInputs(const float* left, const float* right, int n, float* yL, float* yR,
                                        float* compensationLane) noexcept {
    // Locals for everything the loop carries, so the stores into the lanes do not make the
    // compiler reload them every sample.
    OnePoleSmoother drive = drive_;
    float compensationDrive = compensationDrive_;
    float compensation = compensation_;
    for (int j = 0; j < n; ++j) {
        const float g = drive.next();
        if (g != compensationDrive) {
            compensationDrive = g;
            compensation = 0.5f / std::tanh(0.5f * g);
        }
        compensationLane[j] = compensation;
        yL[j] = g * guardSample(left[j]);
        yR[j] = g * guardSample(right[j]);
    }
    drive_ = drive;
    compensationDrive_ = compensationDrive;
    compensation_ = compensation;
}

void DistortionEffect::processWet(float* left, float* right, int frames) noexcept {
    OnePoleSmoother tone = tone_;
    float lpL = lpL_, lpR = lpR_;
    // A stretch at a time: the drive and its compensation first, then the saturation of the
    // whole stretch eight samples at a time, then the serial tone filter with its values in
    // registers.
    constexpr int stretch = stretchFrames;
    float yLane[2][stretch], compLane[stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        saturationInputs(left + start, right + start, n, yLane[0], yLane[1], compLane);
        for (auto& lane : yLane) tanhBlock(lane, lane, n);
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            const float c = tone.next();
            lpL += c * (compLane[j] * yLane[0][j] - lpL);
            lpR += c * (compLane[j] * yLane[1][j] - lpR);
            left[i] = lpL;
            right[i] = lpR;
        }
    }
    tone_ = tone;
    lpL_ = flushTiny(lpL);
    lpR_ = flushTiny(lpR);
}

void DistortionEffect::processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights,
                                       int count, int frames) noexcept {
    // The tone filters of all maxGroup slots advance side by side (the compiler unrolls the loop
    // over the slots and keeps the filters in registers); slots without a unit filter silence
    // into scratch.
    constexpr int G = maxGroup;
    constexpr int stretch = stretchFrames;
    DistortionEffect* unit[G] = {};
    OnePoleSmoother tone[G];
    float lpL[G] = {}, lpR[G] = {};
    for (int k = 0; k < count; ++k) {
        unit[k] = static_cast<DistortionEffect*>(units[k]);
        tone[k] = unit[k]->tone_;
        lpL[k] = unit[k]->lpL_;
        lpR[k] = unit[k]->lpR_;
    }
    float yLane[G][2][stretch] = {};
    float compLane[G][stretch] = {};
    float scratch[2][stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        float* outL[G];
        float* outR[G];
        for (int k = 0; k < G; ++k) {
            outL[k] = k < count ? lefts[k] + start : scratch[0];
            outR[k] = k < count ? rights[k] + start : scratch[1];
        }
        for (int k = 0; k < count; ++k) {
            unit[k]->saturationInputs(outL[k], outR[k], n, yLane[k][0], yLane[k][1], compLane[k]);
            for (auto& lane : yLane[k]) tanhBlock(lane, lane, n);
        }
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < G; ++k) {
                const float c = tone[k].next();
                lpL[k] += c * (compLane[k][j] * yLane[k][0][j] - lpL[k]);
                lpR[k] += c * (compLane[k][j] * yLane[k][1][j] - lpR[k]);
                outL[k][j] = lpL[k];
                outR[k][j] = lpR[k];
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        unit[k]->tone_ = tone[k];
        unit[k]->lpL_ = flushTiny(lpL[k]);
        unit[k]->lpR_ = flushTiny(lpR[k]);
    }
}

}  // namespace kova
