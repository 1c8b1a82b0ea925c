/*
 * Runs a stereo echo one block at a time. Each sample is read from the delay line through a
 * crossfading tap and low-passed; the result is the output and also feeds the value written back
 * into the line. The delay length is worked out again per block, while feedback and tone glide
 * through smoothers. A bypass only marks the lines as stale, and the next wet block clears them.
 */
#include "dsp/EchoEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

EchoEffect::EchoEffect(double sampleRate)
    : EffectUnit(EffectKind::echo, sampleRate),
      maxDelay_(static_cast<std::int64_t>(std::floor(sampleRate * 4.0))),
      lineL_(maxDelay_ + 8),
      lineR_(maxDelay_ + 8),
      feedback_(values()[1], 20.0f, static_cast<float>(sampleRate)),
      tone_(0.0f, 20.0f, static_cast<float>(sampleRate)) {
    tone_.snap(toneFor());
    tap_ = CrossfadeTap(delaySamples(), sampleRate);
}

// One-pole coefficient: 4000 Hz at a 48000 Hz sample rate gives 1 - exp(-0.524), about 0.41. The
// cap matters at low rates: 12000 Hz at 22050 Hz counts as 9922.5 Hz.
float EchoEffect::toneFor() const noexcept {
    const float sr = sampleRate();
    return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * std::min(values()[2], 0.45f * sr) / sr);
}

// 0.75 beats at 120 bpm and 48000 Hz is 18000 frames. Slow tempos stop at maxDelay_, four seconds
// of frames.
std::int64_t EchoEffect::delaySamples() const noexcept {
    const double frames = std::round(static_cast<double>(values()[0]) * 60.0 / static_cast<double>(bpm()) *
                                     static_cast<double>(sampleRate()));
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(frames), 1, std::max<std::int64_t>(maxDelay_, 1));
}

// Index 0 needs no work here, because processWet asks delaySamples for the time on every block.
void EchoEffect::parameterChanged(int index) noexcept {
    if (index == 1) feedback_.target = values()[1];
    else if (index == 2) tone_.target = toneFor();
}

void EchoEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
    lpL_ = lpR_ = 0.0f;
}

void EchoEffect::observeBypassed(const float*, const float*, int) noexcept { stale_ = true; }

void EchoEffect::processWet(float* left, float* right, int frames) noexcept {
    // Must run before the locals below are taken: they are stored back at the end and would undo
    // the reset.
    if (stale_) {
        reset();
        stale_ = false;
    }
    tap_.retarget(delaySamples());
    // Locals for everything the loop carries, so the stores into the lines and the output do not
    // make the compiler reload them every sample.
    DelayLine::Cursor lineL = lineL_.cursor();
    DelayLine::Cursor lineR = lineR_.cursor();
    CrossfadeTap tap = tap_;
    OnePoleSmoother tone = tone_;
    OnePoleSmoother feedback = feedback_;
    float lpL = lpL_, lpR = lpR_;
    auto tapL = [&lineL](std::int64_t d) { return lineL.readDelayInt(d); };
    auto tapR = [&lineR](std::int64_t d) { return lineR.readDelayInt(d); };
    for (int i = 0; i < frames; ++i) {
        const float tL = tap.read(tapL);
        const float tR = tap.read(tapR);
        // One advance per frame, after both reads, keeps left and right at the same point of a
        // crossfade.
        tap.advance();
        const float c = tone.next();
        lpL += c * (tL - lpL);
        const float fb = feedback.next();
        lineL.write(flushTiny(withFeedback(left[i], fb, lpL)));
        lpR += c * (tR - lpR);
        lineR.write(flushTiny(withFeedback(right[i], fb, lpR)));
        left[i] = lpL;
        right[i] = lpR;
    }
    lineL_.commit(lineL);
    lineR_.commit(lineR);
    tap_ = tap;
    tone_ = tone;
    feedback_ = feedback;
    lpL_ = flushTiny(lpL);
    lpR_ = flushTiny(lpR);
}

}  // namespace kova
