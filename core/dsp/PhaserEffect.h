#pragma once

#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

#include <array>

namespace kova {

// Six first-order all-pass stages per channel swept +-2*depth octaves around 800 Hz, with
// saturated feedback; the right channel sweeps a quarter cycle ahead. Coefficients are computed
// per 16-frame chunk and stepped linearly inside it.
// Parameters: 0 "rate" (Hz, read per block), 1 "depth", 2 "feedback".
class PhaserEffect final : public EffectUnit {
public:
    static constexpr int chunkFrames = 16;

    explicit PhaserEffect(double sampleRate);
    void reset() noexcept override;

    float coefficientLeft() const noexcept { return coefL_; }
    float coefficientRight() const noexcept { return coefR_; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    // The units' twelve-stage chains run in the lanes of one vector per stage, so a rack of
    // phasers on four decks costs little more than one.
    void processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                         int frames) noexcept override;
    void parameterChanged(int index) noexcept override;

private:
    float coefficientFor(float frequency) const noexcept;
    // The next chunk's coefficient targets: advances the sweep and the depth by n frames.
    void chunkTargets(int n, float& left, float& right) noexcept;

    std::array<float, 12> state_{};  // six left stages, then six right
    float phase_ = 0.0f;
    float coefL_ = 0.0f;
    float coefR_ = 0.0f;
    float lastL_ = 0.0f;
    float lastR_ = 0.0f;
    OnePoleSmoother depth_;
    OnePoleSmoother feedback_;
};

}  // namespace kova
