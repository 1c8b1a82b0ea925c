/*
 * Takes a new quantised pair of samples each time the counter runs out and repeats it until the
 * next one, with both channels sharing one counter.
 */
#include "dsp/BitcrusherEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

BitcrusherEffect::BitcrusherEffect(double sampleRate) : EffectUnit(EffectKind::bitcrusher, sampleRate) {}

void BitcrusherEffect::reset() noexcept {
    counter_ = 0;
    heldL_ = heldR_ = 0.0f;
}

void BitcrusherEffect::processWet(float* left, float* right, int frames) noexcept {
    const float levels = std::exp2(values()[0] - 1.0f);
    const auto hold = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(values()[1])), 1);
    // The range is lopsided, like signed integers: 4 bits give 8 levels per side, codes -8 to 7,
    // so an input of 1.0 comes out as 0.875.
    const float lowest = std::ceil(-levels);
    const float highest = std::floor(levels - 1.0f);
    const float step = 1.0f / levels;
    auto quantise = [&](float x) { return std::clamp(std::round(levels * guardSample(x)), lowest, highest) * step; };
    for (int i = 0; i < frames; ++i) {
        if (counter_ <= 0) {
            heldL_ = quantise(left[i]);
            heldR_ = quantise(right[i]);
            counter_ = hold;
        }
        left[i] = heldL_;
        right[i] = heldR_;
        counter_ -= 1;
    }
}

}  // namespace kova
