#pragma once

#include "dsp/CrossfadeTap.h"
#include "dsp/DelayLine.h"
#include "dsp/EffectUnit.h"
#include "dsp/OnePoleSmoother.h"

#include <cstdint>

namespace kova {

// Tempo-synced tape-style echo: every repeat passes a one-pole low-pass and a saturator in the
// feedback path, so repeats get darker and stay bounded. After a full bypass it starts again with
// empty lines. Parameters: 0 "time" (beats, read per block), 1 "feedback", 2 "tone" (Hz).
class EchoEffect final : public EffectUnit {
public:
    explicit EchoEffect(double sampleRate);
    void reset() noexcept override;

    std::int64_t delaySamples() const noexcept;
    float toneCoefficient() const noexcept { return tone_.value; }

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void parameterChanged(int index) noexcept override;
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;

private:
    float toneFor() const noexcept;

    std::int64_t maxDelay_;
    DelayLine lineL_;
    DelayLine lineR_;
    CrossfadeTap tap_;
    OnePoleSmoother feedback_;
    OnePoleSmoother tone_;  // low-pass coefficient
    float lpL_ = 0.0f;
    float lpR_ = 0.0f;
    bool stale_ = false;
};

}  // namespace kova
