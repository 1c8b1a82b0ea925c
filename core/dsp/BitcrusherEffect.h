#pragma once

#include "dsp/EffectUnit.h"

#include <cstdint>

namespace kova {

// Bit-depth quantiser with sample-and-hold rate reduction. Parameters: 0 "bits" (levels =
// 2^(bits - 1), fractional depths allowed), 1 "downsample" (hold, rounded, at least 1 frame).
// The hold pattern runs on across block boundaries.
class BitcrusherEffect final : public EffectUnit {
public:
    explicit BitcrusherEffect(double sampleRate);
    void reset() noexcept override;

protected:
    void processWet(float* left, float* right, int frames) noexcept override;

private:
    std::int64_t counter_ = 0;  // frames left before the next sample is taken
    float heldL_ = 0.0f;
    float heldR_ = 0.0f;
};

}  // namespace kova
