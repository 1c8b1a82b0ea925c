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
    // The units' serial tone filters run side by side, so the processor overlaps them.
    void processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                         int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    // Frames per pass of the drive, the saturation and the tone filter.
    static constexpr int stretchFrames = 64;

    // For n frames: the drive's glide, its level compensation per frame, and the saturation's
    // arguments drive * input.
    void saturationInputs(const float* left, const float* right, int n, float* yL, float* yR,
                          float* compensationLane) noexcept;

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
