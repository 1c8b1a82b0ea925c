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

void DistortionEffect::processWet(float* left, float* right, int frames) noexcept {
    // Locals for everything the loop carries, so the stores into the output do not make the
    // compiler reload them every sample.
    OnePoleSmoother drive = drive_;
    OnePoleSmoother tone = tone_;
    float compensationDrive = compensationDrive_;
    float compensation = compensation_;
    float lpL = lpL_, lpR = lpR_;
    // A stretch at a time: the drive and its compensation first, then the saturation of the
    // whole stretch four samples at a time, then the serial tone filter with its values in
    // registers.
    constexpr int stretch = 64;
    float yLane[2][stretch], compLane[stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            const float g = drive.next();
            if (g != compensationDrive) {
                compensationDrive = g;
                compensation = 0.5f / std::tanh(0.5f * g);
            }
            compLane[j] = compensation;
            yLane[0][j] = g * guardSample(left[i]);
            yLane[1][j] = g * guardSample(right[i]);
        }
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
    drive_ = drive;
    tone_ = tone;
    compensationDrive_ = compensationDrive;
    compensation_ = compensation;
    lpL_ = flushTiny(lpL);
    lpR_ = flushTiny(lpR);
}

}  // namespace kova
