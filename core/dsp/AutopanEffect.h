#pragma once

#include "dsp/BeatPhase.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// Beat-locked left/right panning; each cycle starts centred and moves right first.
// Parameters: 0 "rate" (beats per cycle), 1 "depth".
class AutopanEffect final : public EffectUnit {
public:
    explicit AutopanEffect(double sampleRate);

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    OnePoleSmoother depth_;
    OnePoleSmoother pan_;  // -1 ... 1, 1 ms; positive attenuates the left channel
    BeatPhase phase_;
};

}  // namespace kova
