/*
 * Turns an effect kind into a newly allocated effect object, handed out through the common base
 * class so that callers need not know the concrete types. Each kind maps to one class, and the
 * sample rate is passed straight to its constructor. An invalid kind ends the program, so callers
 * get no null result to handle.
 */
#include "dsp/EffectFactory.h"

#include "dsp/AutopanEffect.h"
#include "dsp/BeatRepeatEffect.h"
#include "dsp/BitcrusherEffect.h"
#include "dsp/ChorusEffect.h"
#include "dsp/CompressorEffect.h"
#include "dsp/DelayEffect.h"
#include "dsp/DistortionEffect.h"
#include "dsp/EchoEffect.h"
#include "dsp/FilterEffects.h"
#include "dsp/FlangerEffect.h"
#include "dsp/GateEffect.h"
#include "dsp/LimiterEffect.h"
#include "dsp/NoiseEffect.h"
#include "dsp/PhaserEffect.h"
#include "dsp/ReverbEffect.h"
#include "dsp/TremoloEffect.h"

#include <cstdio>
#include <cstdlib>

namespace kova {

// The caller becomes the sole owner of the unit. Units are built for one sample rate: an echo, for
// example, sizes its delay lines from it, so a new rate calls for a new unit.
std::unique_ptr<EffectUnit> EffectFactory::make(EffectKind kind, double sampleRate) {
    // There is deliberately no default label: compilers can then warn when a new EffectKind has no
    // case here.
    switch (kind) {
        case EffectKind::reverb: return std::make_unique<ReverbEffect>(sampleRate);
        case EffectKind::delay: return std::make_unique<DelayEffect>(sampleRate);
        case EffectKind::echo: return std::make_unique<EchoEffect>(sampleRate);
        case EffectKind::flanger: return std::make_unique<FlangerEffect>(sampleRate);
        case EffectKind::phaser: return std::make_unique<PhaserEffect>(sampleRate);
        case EffectKind::chorus: return std::make_unique<ChorusEffect>(sampleRate);
        case EffectKind::distortion: return std::make_unique<DistortionEffect>(sampleRate);
        case EffectKind::bitcrusher: return std::make_unique<BitcrusherEffect>(sampleRate);
        case EffectKind::highpass: return std::make_unique<HighpassEffect>(sampleRate);
        case EffectKind::lowpass: return std::make_unique<LowpassEffect>(sampleRate);
        case EffectKind::bandpass: return std::make_unique<BandpassEffect>(sampleRate);
        case EffectKind::tremolo: return std::make_unique<TremoloEffect>(sampleRate);
        case EffectKind::autopan: return std::make_unique<AutopanEffect>(sampleRate);
        case EffectKind::gate: return std::make_unique<GateEffect>(sampleRate);
        case EffectKind::compressor: return std::make_unique<CompressorEffect>(sampleRate);
        case EffectKind::limiter: return std::make_unique<LimiterEffect>(sampleRate);
        case EffectKind::beatrepeat: return std::make_unique<BeatRepeatEffect>(sampleRate);
        case EffectKind::noise: return std::make_unique<NoiseEffect>(sampleRate);
    }
    // Only a value cast from outside the enumeration gets here: a programming error.
    std::fprintf(stderr, "EffectFactory::make: invalid effect kind %d\n", static_cast<int>(kind));
    // Stops here because the function has no unit to return, and running off its end would be
    // undefined behaviour.
    std::abort();
}

}  // namespace kova
