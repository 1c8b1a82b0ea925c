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

float EchoEffect::toneFor() const noexcept {
    const float sr = sampleRate();
    return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * std::min(values()[2], 0.45f * sr) / sr);
}

std::int64_t EchoEffect::delaySamples() const noexcept {
    const double frames = std::round(static_cast<double>(values()[0]) * 60.0 / static_cast<double>(bpm()) *
                                     static_cast<double>(sampleRate()));
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(frames), 1, std::max<std::int64_t>(maxDelay_, 1));
}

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
    if (stale_) {
        reset();
        stale_ = false;
    }
    tap_.retarget(delaySamples());
    auto tapL = [this](std::int64_t d) { return lineL_.readDelayInt(d); };
    auto tapR = [this](std::int64_t d) { return lineR_.readDelayInt(d); };
    for (int i = 0; i < frames; ++i) {
        const float tL = tap_.read(tapL);
        const float tR = tap_.read(tapR);
        tap_.advance();
        const float c = tone_.next();
        lpL_ += c * (tL - lpL_);
        const float fb = feedback_.next();
        lineL_.write(flushTiny(guardSample(left[i]) + 2.0f * fb * softClip(0.5f * lpL_)));
        lpR_ += c * (tR - lpR_);
        lineR_.write(flushTiny(guardSample(right[i]) + 2.0f * fb * softClip(0.5f * lpR_)));
        left[i] = lpL_;
        right[i] = lpR_;
    }
    lpL_ = flushTiny(lpL_);
    lpR_ = flushTiny(lpR_);
}

}  // namespace kova
