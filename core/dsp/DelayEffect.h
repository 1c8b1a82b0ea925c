#pragma once

#include "dsp/CrossfadeTap.h"
#include "dsp/DelayLine.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

#include <cstdint>

namespace kova {

// Clean tempo-synced stereo delay with optional ping-pong; a time or tempo change crossfades the
// read position over 30 ms. After a full bypass it starts again with empty lines.
// Parameters: 0 "time" (beats, read per block, at most 4 s), 1 "feedback", 2 "pingpong" (toggle).
class DelayEffect final : public EffectUnit {
public:
    explicit DelayEffect(double sampleRate);
    void reset() noexcept override;

    // round(time * 60 / bpm * sampleRate), 1 ... maxDelay frames.
    std::int64_t delaySamples() const noexcept;
    std::int64_t maxDelay() const noexcept { return maxDelay_; }
    const CrossfadeTap& tap() const noexcept { return tap_; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;

private:
    std::int64_t maxDelay_;
    DelayLine lineL_;
    DelayLine lineR_;
    CrossfadeTap tap_;
    OnePoleSmoother feedback_;
    OnePoleSmoother pingPong_;  // 0 or 1, gliding
    bool stale_ = false;
};

}  // namespace kova
