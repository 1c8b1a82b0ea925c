#pragma once

#include "dsp/EffectUnit.h"
#include "dsp/SmoothedSVF.h"

namespace kova {

// The resonant filters: one smoothed state-variable filter whose cutoff glides in ln f, so a
// knob, controller or script sweep never clicks. Parameters: 0 "cutoff" (Hz), 1 "resonance" (Q).
// The filter keeps its state while bypassed and resumes from it when switched on again.
class FilterEffect : public EffectUnit {
public:
    const SmoothedSVF& filter() const noexcept { return filter_; }
    void reset() noexcept override;

protected:
    FilterEffect(EffectKind kind, SmoothedSVF::Mode mode, double sampleRate);
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    SmoothedSVF filter_;
};

class HighpassEffect final : public FilterEffect {
public:
    explicit HighpassEffect(double sampleRate);
};

class LowpassEffect final : public FilterEffect {
public:
    explicit LowpassEffect(double sampleRate);
};

// Band output scaled by 1/Q: unity gain at the centre frequency.
class BandpassEffect final : public FilterEffect {
public:
    explicit BandpassEffect(double sampleRate);
};

}  // namespace kova
