#pragma once

#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// tanh overdrive with automatic level compensation and a one-pole tone low-pass.
// Parameters: 0 "drive" (dB), 1 "tone" (Hz). Drive and tone glide with 20 ms smoothers.
class DistortionEffect final : public EffectUnit {
public:
    explicit DistortionEffect(double sampleRate);
    void reset() noexcept override;

    float driveGain() const noexcept { return drive_.value; }
    float toneCoefficient() const noexcept { return tone_.value; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    float toneTarget() const noexcept;

    OnePoleSmoother drive_;  // linear drive gain
    OnePoleSmoother tone_;   // low-pass coefficient
    float lpL_ = 0.0f;
    float lpR_ = 0.0f;
    // tanh of the drive is recomputed only when the drive moves.
    float compensationDrive_ = -1.0f;
    float compensation_ = 1.0f;
};

}  // namespace kova
