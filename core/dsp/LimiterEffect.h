#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EffectUnit.h"

#include <cstdint>
#include <vector>

namespace kova {

// 5 ms look-ahead peak limiter: the smallest gain any frame of the window needs (sliding-window
// minimum), held with instant attack and exponential release, smoothed by a moving average over
// the window, applied to the delayed signal and finished by a hard clamp at the ceiling.
// Parameters: 0 "ceiling" (dB, applied at once), 1 "release" (ms).
// Also the engine's master limiter; the detector keeps running while bypassed.
class LimiterEffect final : public EffectUnit {
public:
    explicit LimiterEffect(double sampleRate);
    void reset() noexcept override;

    // Smallest gain applied during the last block (1 for an empty block). Render thread.
    float lastMinimumGain() const noexcept { return lastMinimumGain_; }
    // Window in frames; the look-ahead is window - 1.
    std::int64_t window() const noexcept { return window_; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;

private:
    // Detector for one frame of guarded input: returns the smoothed gain and advances the state.
    float detect(float xL, float xR) noexcept;

    std::int64_t window_;
    DelayLine lineL_;
    DelayLine lineR_;
    std::vector<float> dequeValue_;
    std::vector<std::int64_t> dequeIndex_;
    std::int64_t dequeMask_;
    std::vector<float> average_;
    std::int64_t head_ = 0;
    std::int64_t tail_ = 0;
    std::int64_t index_ = 0;
    std::int64_t averagePosition_ = 0;
    double sum_;
    float held_ = 1.0f;
    float ceiling_ = 1.0f;
    float release_ = 0.0f;
    float lastMinimumGain_ = 1.0f;
};

}  // namespace kova
