#pragma once

#include "dsp/EffectUnit.h"
#include "dsp/NoiseGenerator.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/SmoothedSVF.h"

#include <vector>

namespace kova {

// Band-passed white noise added to the signal, for risers and sweeps: the wet signal is the input
// plus the noise, so the mix scales only the noise. Left and right noise are uncorrelated and the
// same for every new unit (fixed seeds).
// Parameters: 0 "level" (dB; -60 is silence), 1 "cutoff" (Hz), 2 "resonance".
class NoiseEffect final : public EffectUnit {
public:
    explicit NoiseEffect(double sampleRate);
    void reset() noexcept override;

    const SmoothedSVF& filter() const noexcept { return filter_; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    NoiseGenerator generatorL_{0x12345678u};
    NoiseGenerator generatorR_{0x9E3779B9u};
    SmoothedSVF filter_;
    OnePoleSmoother level_;  // linear
    std::vector<float> noiseL_;
    std::vector<float> noiseR_;
};

}  // namespace kova
