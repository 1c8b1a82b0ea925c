/*
 * Passes the wet signal, parameter changes and resets straight to one SmoothedSVF; the three
 * subclasses differ only in the kind and the filter mode they hand to the shared base.
 */
#include "dsp/FilterEffects.h"

namespace kova {

// EffectUnit is constructed first, so values() already holds the catalog defaults when the filter
// reads them.
FilterEffect::FilterEffect(EffectKind kind, SmoothedSVF::Mode mode, double sampleRate)
    : EffectUnit(kind, sampleRate),
      filter_(mode, static_cast<float>(sampleRate), values()[0], values()[1]) {}

void FilterEffect::processWet(float* left, float* right, int frames) noexcept { filter_.process(left, right, frames); }

// Both targets go out together, so the changed index is not needed.
void FilterEffect::parameterChanged(int) noexcept { filter_.setTargets(values()[0], values()[1]); }

void FilterEffect::reset() noexcept { filter_.resetStates(); }

HighpassEffect::HighpassEffect(double sampleRate)
    : FilterEffect(EffectKind::highpass, SmoothedSVF::Mode::highpass, sampleRate) {}
LowpassEffect::LowpassEffect(double sampleRate)
    : FilterEffect(EffectKind::lowpass, SmoothedSVF::Mode::lowpass, sampleRate) {}
BandpassEffect::BandpassEffect(double sampleRate)
    : FilterEffect(EffectKind::bandpass, SmoothedSVF::Mode::bandpass, sampleRate) {}

}  // namespace kova
