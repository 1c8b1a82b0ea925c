/*
 * Both passes feed each guarded frame to detect(), which turns the peaks of the last window_
 * frames into one gain for both channels. The wet pass applies that gain to audio read window_ - 1
 * frames back, so the gain has already come down when a peak leaves the delay line. After each
 * detect() the caller must advance index_ and averagePosition_ by one.
 */
#include "dsp/LimiterEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

namespace {
std::int64_t limiterWindow(double sampleRate) {
    // At 48 kHz this gives 240 + 1 = 241 frames.
    return std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(sampleRate * 0.005)), 1) + 1;
}
// A power of two, so that size - 1 works as an index mask: a window of 241 gives 256.
std::int64_t dequeSize(std::int64_t window) {
    std::int64_t size = 16;
    while (size < window + 2) size *= 2;
    return size;
}
}  // namespace

LimiterEffect::LimiterEffect(double sampleRate)
    : EffectUnit(EffectKind::limiter, sampleRate),
      window_(limiterWindow(sampleRate)),
      lineL_(window_ + 4),
      lineR_(window_ + 4),
      dequeValue_(static_cast<std::size_t>(dequeSize(window_)), 1.0f),
      dequeIndex_(static_cast<std::size_t>(dequeSize(window_)), 0),
      dequeMask_(dequeSize(window_) - 1),
      average_(static_cast<std::size_t>(window_), 1.0f),
      sum_(static_cast<double>(window_)) {
    ceiling_ = std::pow(10.0f, values()[0] / 20.0f);
    // The floor of one sample keeps the divisor above zero.
    release_ = std::exp(-1.0f / std::max(values()[1] * 0.001f * static_cast<float>(sampleRate), 1.0f));
}

void LimiterEffect::parameterChanged(int index) noexcept {
    if (index == 0) ceiling_ = std::pow(10.0f, values()[0] / 20.0f);
    else release_ = std::exp(-1.0f / std::max(values()[1] * 0.001f * sampleRate(), 1.0f));
}

void LimiterEffect::reset() noexcept {
    lineL_.reset();
    lineR_.reset();
    std::fill(average_.begin(), average_.end(), 1.0f);
    // Must equal the total of average_, since detect() only adjusts it by differences.
    sum_ = static_cast<double>(window_);
    head_ = tail_ = index_ = averagePosition_ = 0;
    held_ = 1.0f;
}

float LimiterEffect::detect(float xL, float xR) noexcept {
    const float peak = std::max(std::fabs(xL), std::fabs(xR));
    // With a ceiling of 0.5, a peak of 2 requires a gain of 0.25. Earlier entries at or above the
    // new value can no longer be the minimum and are dropped, so values rise from head to tail.
    const float required = peak > ceiling_ ? ceiling_ / peak : 1.0f;
    while (tail_ > head_ && dequeValue_[static_cast<std::size_t>((tail_ - 1) & dequeMask_)] >= required) --tail_;
    dequeValue_[static_cast<std::size_t>(tail_ & dequeMask_)] = required;
    dequeIndex_[static_cast<std::size_t>(tail_ & dequeMask_)] = index_;
    ++tail_;
    // One entry enters per frame, so at most one expires.
    if (dequeIndex_[static_cast<std::size_t>(head_ & dequeMask_)] <= index_ - window_) ++head_;
    const float m = dequeValue_[static_cast<std::size_t>(head_ & dequeMask_)];
    // The held gain never exceeds the window minimum, so a full window of them averages to no more
    // than the peak leaving the delay requires.
    held_ = m < held_ ? m : m + release_ * (held_ - m);
    auto& slot = average_[static_cast<std::size_t>(averagePosition_)];
    sum_ += static_cast<double>(held_) - static_cast<double>(slot);
    slot = held_;
    return static_cast<float>(sum_ / static_cast<double>(window_));
}

void LimiterEffect::observeBypassed(const float* left, const float* right, int frames) noexcept {
    float minimum = 1.0f;
    for (int i = 0; i < frames; ++i) {
        const float xL = guardSample(left[i]);
        const float xR = guardSample(right[i]);
        minimum = std::min(minimum, detect(xL, xR));
        lineL_.write(xL);
        lineR_.write(xR);
        ++index_;
        if (++averagePosition_ == window_) averagePosition_ = 0;
    }
    lastMinimumGain_ = minimum;
}

void LimiterEffect::processWet(float* left, float* right, int frames) noexcept {
    float minimum = 1.0f;
    const float c = ceiling_;
    for (int i = 0; i < frames; ++i) {
        const float xL = guardSample(left[i]);
        const float xR = guardSample(right[i]);
        const float gain = detect(xL, xR);
        minimum = std::min(minimum, gain);
        const float dL = lineL_.readDelayInt(window_ - 1);
        const float dR = lineR_.readDelayInt(window_ - 1);
        lineL_.write(xL);
        lineR_.write(xR);
        // Catches what the average misses, such as gains computed before the ceiling was lowered.
        left[i] = std::clamp(dL * gain, -c, c);
        right[i] = std::clamp(dR * gain, -c, c);
        ++index_;
        if (++averagePosition_ == window_) averagePosition_ = 0;
    }
    lastMinimumGain_ = minimum;
}

}  // namespace kova
