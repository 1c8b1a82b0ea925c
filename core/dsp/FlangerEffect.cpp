#include "dsp/FlangerEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

FlangerEffect::FlangerEffect(double sampleRate)
    : EffectUnit(EffectKind::flanger, sampleRate),
      lineL_(static_cast<std::int64_t>(std::floor(sampleRate * 0.02))),
      lineR_(static_cast<std::int64_t>(std::floor(sampleRate * 0.02))),
      depth_(values()[1], 30.0f, static_cast<float>(sampleRate)),
      feedback_(values()[2], 20.0f, static_cast<float>(sampleRate)) {
    // The shortest delay is the 0.8 ms base; the longest, base and the full 6 ms sweep, stays far
    // inside the ring (20 ms).
    bulkReads_ = std::floor(sampleRate * 0.0008) - 1.0 >= runFrames + 1.0;
}

void FlangerEffect::parameterChanged(int index) noexcept {
    if (index == 1) depth_.target = values()[1];
    else if (index == 2) feedback_.target = values()[2];
}

void FlangerEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
    phase_ = 0.0f;
}

void FlangerEffect::observeBypassed(const float* left, const float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        lineL_.write(guardSample(left[i]));
        lineR_.write(guardSample(right[i]));
    }
}

void FlangerEffect::processWet(float* left, float* right, int frames) noexcept {
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    const float sr = sampleRate();
    const float increment = values()[0] / sr;
    const float base = sr * 0.0008f;
    // Locals for everything the loop carries (see ChorusEffect).
    DelayLine::Cursor lineL = lineL_.cursor();
    DelayLine::Cursor lineR = lineR_.cursor();
    OnePoleSmoother depth = depth_;
    OnePoleSmoother feedback = feedback_;
    float phase = phase_;
    // The two cosines of each frame come first, a stretch at a time: with no call to the maths
    // library inside the delay loop, its values stay in registers.
    constexpr int stretch = 64;
    float shapeL[stretch], shapeR[stretch];
    float delayL[runFrames], delayR[runFrames], fbLane[runFrames];
    for (int start = 0; start < frames; start += stretch) {
        const int n = std::min(stretch, frames - start);
        for (int j = 0; j < n; ++j) {
            shapeL[j] = std::cos(twoPi * phase);
            shapeR[j] = std::cos(twoPi * (phase + 0.25f));
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        if (bulkReads_) {
            // Runs shorter than the shortest delay: their reads need no sample the run writes, so
            // they all go first, then the writes with the feedback they carry.
            for (int r0 = 0; r0 < n; r0 += runFrames) {
                const int m = std::min(runFrames, n - r0);
                for (int j = 0; j < m; ++j) {
                    const float sweep = sr * 0.006f * depth.next();
                    delayL[j] = base + (0.5f - 0.5f * shapeL[r0 + j]) * sweep;
                    delayR[j] = base + (0.5f - 0.5f * shapeR[r0 + j]) * sweep;
                    fbLane[j] = feedback.next();
                }
                float* outL = left + start + r0;
                float* outR = right + start + r0;
                float wetL[runFrames], wetR[runFrames];
                DelayLine::readInterpolatedRun(lineL.buffer, lineL.mask, lineL.writeIndex, delayL, wetL, m);
                DelayLine::readInterpolatedRun(lineR.buffer, lineR.mask, lineR.writeIndex, delayR, wetR, m);
                for (int j = 0; j < m; ++j) {
                    const float fb = fbLane[j];
                    lineL.write(flushTiny(withFeedback(outL[j], fb, wetL[j])));
                    lineR.write(flushTiny(withFeedback(outR[j], fb, wetR[j])));
                    outL[j] = wetL[j];
                    outR[j] = wetR[j];
                }
            }
            continue;
        }
        for (int j = 0; j < n; ++j) {
            const int i = start + j;
            const float sweep = sr * 0.006f * depth.next();
            const float delayL = base + (0.5f - 0.5f * shapeL[j]) * sweep;
            const float delayR = base + (0.5f - 0.5f * shapeR[j]) * sweep;
            const float wetL = lineL.readDelaySamples(delayL);
            const float wetR = lineR.readDelaySamples(delayR);
            const float fb = feedback.next();
            lineL.write(flushTiny(withFeedback(left[i], fb, wetL)));
            lineR.write(flushTiny(withFeedback(right[i], fb, wetR)));
            left[i] = wetL;
            right[i] = wetR;
        }
    }
    lineL_.commit(lineL);
    lineR_.commit(lineR);
    depth_ = depth;
    feedback_ = feedback;
    phase_ = phase;
}

}  // namespace kova
