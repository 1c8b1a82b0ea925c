#pragma once

#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// Feed-forward, stereo-linked peak compressor with a 6 dB quadratic soft knee and make-up gain.
// Parameters: 0 "threshold" (dB), 1 "ratio", 2 "attack" (ms), 3 "release" (ms), 4 "makeup" (dB).
// The detector rests while bypassed.
class CompressorEffect final : public EffectUnit {
public:
    explicit CompressorEffect(double sampleRate);
    void reset() noexcept override;

    // Current gain change in dB (0 or negative).
    float reductionDB() const noexcept { return reduction_; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    // The units' serial envelope and gain chains advance side by side, so the processor overlaps
    // them; the maths library's calls stay one unit at a time.
    void processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                         int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    // Frames per pass of the detector, the gain computer and the maths library.
    static constexpr int stretchFrames = 64;

    float timeCoefficient(float ms) const noexcept;

    float envelope_ = 0.0f;   // linear peak envelope
    float reduction_ = 0.0f;  // dB
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float envelopeDecay_;  // 10 ms peak fall
    OnePoleSmoother makeup_;  // dB
};

}  // namespace kova
