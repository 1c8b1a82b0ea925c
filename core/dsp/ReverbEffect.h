#pragma once

#include "dsp/CrossfadeTap.h"
#include "dsp/DelayLine.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kova {

// Freeverb-style network behind a pre-delay: 8 damped feedback combs and 4 series all-passes per
// channel. After a full bypass the next wet block starts from an empty tail.
// Parameters: 0 "size", 1 "damping", 2 "predelay" (ms, crossfaded over 30 ms), 3 "width".
class ReverbEffect final : public EffectUnit {
public:
    static constexpr int bufferCount = 24;  // 0-7 left combs, 8-15 right combs, 16-19 / 20-23 all-passes

    explicit ReverbEffect(double sampleRate);
    void reset() noexcept override;

    std::int64_t bufferLength(int index) const noexcept { return length_[static_cast<std::size_t>(index)]; }
    float feedbackTarget() const noexcept { return feedback_.target; }
    float dampingTarget() const noexcept { return damp_.target; }
    const CrossfadeTap& preDelayTap() const noexcept { return preTap_; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;

private:
    std::int64_t preDelaySamples() const noexcept;
    void runCombs(const float* input, const float* fbLane, const float* dampLane, float* sumL, float* sumR,
                  int frames) noexcept;

    std::vector<float> memory_;
    std::int64_t memoryCount_ = 0;
    std::array<std::int64_t, bufferCount> offset_{};
    std::array<std::int64_t, bufferCount> length_{};
    std::array<std::int64_t, bufferCount> position_{};
    std::array<float, 16> store_{};
    std::vector<float> scratch_;  // 5 lanes of maxBlock: input, feedback, damping, left sum, right sum
    DelayLine pre_;
    CrossfadeTap preTap_;
    OnePoleSmoother feedback_;
    OnePoleSmoother damp_;
    OnePoleSmoother width_;
    bool stale_ = false;
};

}  // namespace kova
