#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// Short modulated delay (0.8 ms plus up to 6 ms of sweep) with saturated feedback; the right
// channel sweeps a quarter cycle behind the left. Free-running in hertz.
// Parameters: 0 "rate" (Hz, read per block), 1 "depth", 2 "feedback" (negative inverts the comb).
class FlangerEffect final : public EffectUnit {
public:
    explicit FlangerEffect(double sampleRate);
    void reset() noexcept override;

    std::int64_t lineCapacity() const noexcept { return lineL_.capacity(); }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;
    // Keeps the lines filled with recent input so switching on starts from real audio.
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;

private:
    // Frames whose reads run ahead of their writes, at most the shortest delay less two.
    static constexpr int runFrames = 32;

    DelayLine lineL_;
    DelayLine lineR_;
    float phase_ = 0.0f;  // cycles 0 ... 1
    OnePoleSmoother depth_;
    OnePoleSmoother feedback_;
    // The sample rate makes the shortest delay longer than a run (from about 42.5 kHz up).
    bool bulkReads_ = false;
};

}  // namespace kova
