#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// Three modulated delay voices per channel (9, 14 and 20 ms, a third of a cycle apart; the right
// channel a quarter cycle later). Free-running in hertz.
// Parameters: 0 "rate" (Hz, read per block), 1 "depth" (excursion up to 3.5 ms, smaller above 1 Hz).
class ChorusEffect final : public EffectUnit {
public:
    explicit ChorusEffect(double sampleRate);
    void reset() noexcept override;

    float excursionTarget() const noexcept { return excursion_.target; }
    std::int64_t lineCapacity() const noexcept { return lineL_.capacity(); }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;
    // Keeps the lines filled with recent input so switching on starts from real audio.
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;

private:
    float excursionFor() const noexcept;

    // Frames whose modulation is computed ahead of the delay loop.
    static constexpr int stretchFrames = 64;

    DelayLine lineL_;
    DelayLine lineR_;
    float phase_ = 0.0f;
    OnePoleSmoother excursion_;  // modulation depth in samples
    // The sample rate keeps every voice's delay between two frames and the ring's end less a
    // stretch, so a stretch may be written before it is read.
    bool bulkReads_ = false;
};

}  // namespace kova
