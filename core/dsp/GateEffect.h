#pragma once

#include "dsp/BeatPhase.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

namespace kova {

// Rhythmic gate: each cycle opens on the beat grid and closes after the duty fraction, with a
// 1 ms edge. Parameters: 0 "rate" (beats per cycle), 1 "duty", 2 "depth" (closed level 1 - depth).
class GateEffect final : public EffectUnit {
public:
    explicit GateEffect(double sampleRate);

protected:
    void processWet(float* left, float* right, int frames) noexcept override;

private:
    OnePoleSmoother gain_;
    BeatPhase phase_;
};

}  // namespace kova
