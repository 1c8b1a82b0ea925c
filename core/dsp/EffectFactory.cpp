#include "dsp/EffectFactory.h"

namespace kova {

namespace {
// Stands in for kinds whose class is not built yet: the base with no processing of its own.
class PassThroughEffect final : public EffectUnit {
public:
    PassThroughEffect(EffectKind kind, double sampleRate) : EffectUnit(kind, sampleRate) {}
};
}  // namespace

std::unique_ptr<EffectUnit> EffectFactory::make(EffectKind kind, double sampleRate) {
    return std::make_unique<PassThroughEffect>(kind, sampleRate);
}

}  // namespace kova
