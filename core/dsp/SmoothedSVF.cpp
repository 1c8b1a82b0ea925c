/*
 * Filters two channels in place as lowpass, highpass or bandpass while cutoff and Q glide.
 * setTargets() just records the targets and marks them dirty; process() cuts the buffer into
 * chunks, and beginChunk() turns the smoothed values into a linear ramp of g and k for each. Both
 * channels share these coefficients but keep separate integrator states, which carry over between
 * calls.
 */
#include "dsp/SmoothedSVF.h"

#include "dsp/Decibels.h"

#include <cmath>
#include <numbers>

namespace kova {

SmoothedSVF::SmoothedSVF(Mode mode_, float sampleRate_, float frequency, float q_) noexcept
    : mode(mode_),
      sampleRate(sampleRate_),
      logF(std::log(frequency), 15.0f, sampleRate_),
      q(q_, 15.0f, sampleRate_) {
    snap();
}

void SmoothedSVF::setTargets(float frequency, float q_) noexcept {
    // The floor keeps the logarithm finite and at 0 or above; gFor() later lifts anything under 10
    // Hz to 10 Hz.
    logF.target = std::log(std::max(frequency, 1.0f));
    q.target = q_ < 0.05f ? 0.05f : q_;
    dirty = true;
}

float SmoothedSVF::gFor(float logFrequency) const noexcept {
    // The upper limit stays below half the sample rate, where the tangent blows up: at 48 kHz it
    // is 23520 Hz, giving a g of about 31.8.
    const float f = clampf(std::exp(logFrequency), 10.0f, 0.49f * sampleRate);
    return std::tan(std::numbers::pi_v<float> * f / sampleRate);
}

namespace {
// The trapezoidal integrators' coefficients for a cutoff g and damping k; process() derives them
// into locals during a glide, so the formula lives here once.
inline void deriveCoefficients(float g, float k, float& a1, float& a2, float& a3) noexcept {
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}
}  // namespace

void SmoothedSVF::updateDerived() noexcept { deriveCoefficients(g, k, a1, a2, a3); }

void SmoothedSVF::snap() noexcept {
    logF.value = logF.target;
    q.value = q.target;
    g = gTarget = gFor(logF.value);
    k = kTarget = 1.0f / q.value;
    gStep = kStep = 0.0f;
    dirty = false;
    moving = false;
    updateDerived();
}

void SmoothedSVF::beginChunk(int n) noexcept {
    if (moving) {
        // Landing on the exact targets drops the rounding error that up to 32 additions left in g
        // and k.
        g = gTarget;
        k = kTarget;
        updateDerived();
    }
    if (!dirty) {
        moving = false;
        return;
    }
    // This close counts as arrived: 1e-5 in ln f is about 0.01 Hz at 1 kHz. One last ramp still
    // runs to the exact values, and the chunk after it clears moving.
    if (std::fabs(logF.value - logF.target) < 1e-5f && std::fabs(q.value - q.target) < 1e-5f) {
        logF.value = logF.target;
        q.value = q.target;
        dirty = false;
    } else {
        logF.advance(n);
        q.advance(n);
    }
    gTarget = gFor(logF.value);
    kTarget = 1.0f / q.value;
    gStep = (gTarget - g) / static_cast<float>(n);
    kStep = (kTarget - k) / static_cast<float>(n);
    moving = true;
}

void SmoothedSVF::process(float* left, float* right, int frames) noexcept {
    // The states live in locals for the whole call and the coefficients for each chunk, so the
    // stores into the buffers do not make the compiler reload them every sample.
    float* channels[2] = {left, right};
    float ic[2][2] = {{l1, l2}, {r1, r2}};
    for (int start = 0; start < frames; start += chunkFrames) {
        // 70 frames give chunks of 32, 32 and 6; the steps are divided by n, so a short chunk also
        // ends on its target.
        const int n = std::min(chunkFrames, frames - start);
        beginChunk(n);
        float cg = g, ck = k, c1 = a1, c2 = a2, c3 = a3;
        const bool glide = moving;
        const float sg = gStep, sk = kStep;
        for (int i = start; i < start + n; ++i) {
            if (glide) {
                cg += sg;
                ck += sk;
                deriveCoefficients(cg, ck, c1, c2, c3);
            }
            for (int ch = 0; ch < 2; ++ch) {
                float& ic1 = ic[ch][0];
                float& ic2 = ic[ch][1];
                const float s = guardSample(channels[ch][i]);
                const float t = s - ic2;
                const float bp = c1 * ic1 + c2 * t;
                const float lp = ic2 + c2 * ic1 + c3 * t;
                ic1 = 2.0f * bp - ic1;
                ic2 = 2.0f * lp - ic2;
                float out = lp;
                switch (mode) {
                    case Mode::lowpass: out = lp; break;
                    case Mode::highpass: out = s - ck * bp - lp; break;
                    // Scaling by k = 1/Q holds the peak at unity gain for any settled Q.
                    case Mode::bandpass: out = ck * bp; break;
                }
                channels[ch][i] = out;
            }
        }
        g = cg;
        k = ck;
        a1 = c1;
        a2 = c2;
        a3 = c3;
    }
    l1 = flushTiny(ic[0][0]);
    l2 = flushTiny(ic[0][1]);
    r1 = flushTiny(ic[1][0]);
    r2 = flushTiny(ic[1][1]);
}

}  // namespace kova
