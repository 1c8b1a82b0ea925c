#include "dsp/ChorusEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

ChorusEffect::ChorusEffect(double sampleRate)
    : EffectUnit(EffectKind::chorus, sampleRate),
      lineL_(static_cast<std::int64_t>(std::floor(sampleRate * 0.05))),
      lineR_(static_cast<std::int64_t>(std::floor(sampleRate * 0.05))),
      excursion_(0.0f, 40.0f, static_cast<float>(sampleRate)) {
    excursion_.snap(excursionFor());
}

float ChorusEffect::excursionFor() const noexcept {
    const float rate = values()[0];
    const float s = rate <= 0.01f ? 1.0f : std::min(1.0f / rate, 1.0f);
    return values()[1] * 0.0035f * sampleRate() * s;
}

void ChorusEffect::parameterChanged(int) noexcept { excursion_.target = excursionFor(); }

void ChorusEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
    phase_ = 0.0f;
}

void ChorusEffect::observeBypassed(const float* left, const float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        lineL_.write(guardSample(left[i]));
        lineR_.write(guardSample(right[i]));
    }
}

void ChorusEffect::processWet(float* left, float* right, int frames) noexcept {
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    // sin(theta + k * 2pi/3) by rotation from sin and cos of theta: one sine and one cosine per
    // channel instead of three sines.
    const float c3 = std::cos(twoPi / 3.0f);
    const float s3 = std::sin(twoPi / 3.0f);
    const float sr = sampleRate();
    const float bases[3] = {sr * 0.009f, sr * 0.014f, sr * 0.02f};
    const float increment = values()[0] / sr;
    // Locals for everything the loop carries, so the stores into the lines and the output do not
    // make the compiler reload them every sample.
    DelayLine::Cursor lineL = lineL_.cursor();
    DelayLine::Cursor lineR = lineR_.cursor();
    OnePoleSmoother excursion = excursion_;
    float phase = phase_;
    // The sine and cosine of each frame come first, a stretch at a time: with no call to the
    // maths library inside the delay loop, its values stay in registers.
    constexpr int stretch = 64;
    float sinLane[stretch], cosLane[stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        for (int j = 0; j < n; ++j) {
            const float theta = twoPi * phase;
            sinLane[j] = std::sin(theta);
            cosLane[j] = std::cos(theta);
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            lineL.write(guardSample(left[i]));
            lineR.write(guardSample(right[i]));
            const float e = excursion.next();
            const float sinL = sinLane[j], cosL = cosLane[j];
            // theta + pi/2 for the right channel: sin -> cos, cos -> -sin.
            const float sinR = cosL, cosR = -sinL;
            const float modL[3] = {sinL, sinL * c3 + cosL * s3, sinL * c3 - cosL * s3};
            const float modR[3] = {sinR, sinR * c3 + cosR * s3, sinR * c3 - cosR * s3};
            float sumL = 0.0f, sumR = 0.0f;
            for (int v = 0; v < 3; ++v) {
                sumL += lineL.readDelaySamples(bases[v] + e * modL[v]);
                sumR += lineR.readDelaySamples(bases[v] + e * modR[v]);
            }
            left[i] = sumL * 0.57735f;
            right[i] = sumR * 0.57735f;
        }
    }
    lineL_.commit(lineL);
    lineR_.commit(lineR);
    excursion_ = excursion;
    phase_ = phase;
}

}  // namespace kova
