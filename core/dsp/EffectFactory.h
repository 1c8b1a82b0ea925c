#pragma once

#include "dsp/EffectCatalog.h"
#include "dsp/EffectUnit.h"

#include <memory>

namespace kova {

// The one place that turns a kind into a working unit: off, wet gain 0, catalog defaults, the
// kind's default mix, 120 bpm at beat 0. Control threads only: construction allocates every
// buffer the unit will use. Cannot fail; every kind has a class.
namespace EffectFactory {
std::unique_ptr<EffectUnit> make(EffectKind kind, double sampleRate);
}  // namespace EffectFactory

}  // namespace kova
