#pragma once

#include "dsp/BeatPhase.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// Beat-locked amplitude modulation from sine (shape 0) to near-square (shape 1); each cycle
// starts at full level and reaches 1 - depth half-way.
// Parameters: 0 "rate" (beats per cycle), 1 "depth", 2 "shape".
class TremoloEffect final : public EffectUnit {
public:
    explicit TremoloEffect(double sampleRate);

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    OnePoleSmoother depth_;
    OnePoleSmoother gain_;  // applied gain, 1 ms
    BeatPhase phase_;
};

}  // namespace kova
