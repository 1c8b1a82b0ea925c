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
    // The voices reach from 9 ms less the largest excursion (3.5 ms) to 20 ms plus it.
    const double shortest = std::floor(sampleRate * 0.009) - std::ceil(sampleRate * 0.0035) - 1.0;
    const double longest = std::ceil(sampleRate * 0.02) + std::ceil(sampleRate * 0.0035) + 1.0;
    bulkReads_ = shortest >= 2.0 && longest + stretchFrames + 4 < static_cast<double>(lineL_.capacity() - 3);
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
    constexpr int stretch = stretchFrames;
    float sinLane[stretch], cosLane[stretch], excursionLane[stretch];
    float modLane[2][3][stretch], delayLane[2][stretch], voiceLane[2][3][stretch];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        for (int j = 0; j < n; ++j) {
            const float theta = twoPi * phase;
            sinLane[j] = std::sin(theta);
            cosLane[j] = std::cos(theta);
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        if (bulkReads_) {
            // Every read of the stretch lies behind the frame it belongs to (delays of at least
            // two frames) and ahead of anything the stretch overwrites (delays well short of the
            // ring), so the stretch's samples go in first and its reads all run afterwards.
            const std::int64_t firstL = lineL.writeIndex;
            const std::int64_t firstR = lineR.writeIndex;
            for (int j = 0; j < n; ++j) {
                lineL.write(guardSample(left[start + j]));
                lineR.write(guardSample(right[start + j]));
                excursionLane[j] = excursion.next();
            }
            // Each voice's reads for the stretch in one block, then the voices add up per frame
            // in voice order from 0, as the loop below does. Right after writing frame j the
            // write position is first + j + 1.
            for (int j = 0; j < n; ++j) {
                const float sinL = sinLane[j], cosL = cosLane[j];
                const float sinR = cosL, cosR = -sinL;
                modLane[0][0][j] = sinL;
                modLane[0][1][j] = sinL * c3 + cosL * s3;
                modLane[0][2][j] = sinL * c3 - cosL * s3;
                modLane[1][0][j] = sinR;
                modLane[1][1][j] = sinR * c3 + cosR * s3;
                modLane[1][2][j] = sinR * c3 - cosR * s3;
            }
            for (int v = 0; v < 3; ++v) {
                for (int ch = 0; ch < 2; ++ch)
                    for (int j = 0; j < n; ++j) delayLane[ch][j] = bases[v] + excursionLane[j] * modLane[ch][v][j];
                DelayLine::readInterpolatedRun(lineL.buffer, lineL.mask, firstL + 1, delayLane[0], voiceLane[0][v], n);
                DelayLine::readInterpolatedRun(lineR.buffer, lineR.mask, firstR + 1, delayLane[1], voiceLane[1][v], n);
            }
            for (int j = 0; j < n; ++j) {
                left[start + j] = (((0.0f + voiceLane[0][0][j]) + voiceLane[0][1][j]) + voiceLane[0][2][j]) * 0.57735f;
                right[start + j] = (((0.0f + voiceLane[1][0][j]) + voiceLane[1][1][j]) + voiceLane[1][2][j]) * 0.57735f;
            }
            continue;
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
