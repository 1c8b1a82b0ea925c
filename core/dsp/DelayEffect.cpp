/*
 * Runs stereo input through two delay lines with feedback and outputs only the delayed signal.
 * Each frame reads both taps, advances the shared tap once, then writes, so a delay of d returns
 * the sample of d frames ago and both channels share one crossfade position. Bypassing only sets a
 * flag, which makes the next processWet clear the lines.
 */
#include "dsp/DelayEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

DelayEffect::DelayEffect(double sampleRate)
    : EffectUnit(EffectKind::delay, sampleRate),
      maxDelay_(static_cast<std::int64_t>(std::floor(sampleRate * 4.0))),
      lineL_(maxDelay_ + 8),
      lineR_(maxDelay_ + 8),
      feedback_(values()[1], 20.0f, static_cast<float>(sampleRate)),
      pingPong_(values()[2] >= 0.5f ? 1.0f : 0.0f, 20.0f, static_cast<float>(sampleRate)) {
    tap_ = CrossfadeTap(delaySamples(), sampleRate);
}

std::int64_t DelayEffect::delaySamples() const noexcept {
    // One beat at 120 bpm and 48000 Hz gives 1 * 60 / 120 * 48000 = 24000 frames.
    const double frames = std::round(static_cast<double>(values()[0]) * 60.0 / static_cast<double>(bpm()) *
                                     static_cast<double>(sampleRate()));
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(frames), 1, std::max<std::int64_t>(maxDelay_, 1));
}

void DelayEffect::parameterChanged(int index) noexcept {
    if (index == 1) feedback_.target = values()[1];
    else if (index == 2) pingPong_.target = values()[2] >= 0.5f ? 1.0f : 0.0f;
}

void DelayEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
}

void DelayEffect::observeBypassed(const float*, const float*, int) noexcept { stale_ = true; }

void DelayEffect::processWet(float* left, float* right, int frames) noexcept {
    if (stale_) {
        reset();
        stale_ = false;
    }
    tap_.retarget(delaySamples());
    auto tapL = [this](std::int64_t d) { return lineL_.readDelayInt(d); };
    auto tapR = [this](std::int64_t d) { return lineR_.readDelayInt(d); };
    for (int i = 0; i < frames; ++i) {
        const float xL = guardSample(left[i]);
        const float xR = guardSample(right[i]);
        const float tL = tap_.read(tapL);
        const float tR = tap_.read(tapR);
        tap_.advance();
        const float p = pingPong_.next();
        const float fb = feedback_.next();
        // At p = 0 each line feeds back into itself. At p = 1 the left line takes the mono sum and
        // the right tap, the right line only the left tap, so echoes alternate.
        lineL_.write(flushTiny(xL + p * ((xL + xR) * 0.5f - xL) + fb * (tL + p * (tR - tL))));
        lineR_.write(flushTiny((1.0f - p) * xR + fb * (tR + p * (tL - tR))));
        left[i] = tL;
        right[i] = tR;
    }
}

}  // namespace kova
