/*
 * Shapes a channel's stereo samples in place, one chunk at a time. For each chunk updateFilters()
 * runs first: it moves the parameter ramps on and rebuilds the biquad coefficients and the active
 * flags. processPreRack() then applies the trim and runs only the filters those flags enable, so
 * both need the same count and fourBand. The crossfader and gain helpers keep no state.
 */
#include "engine/ChannelStrip.h"

#include <algorithm>
#include <cmath>

#include "dsp/BiquadCoefficients.h"

namespace kova {

float killedBandGainDB(float db, bool isMidBand) noexcept {
    if (db <= -25.9f) return isMidBand ? -40.0f : -80.0f;
    return db;
}

std::pair<float, float> crossfaderGains(std::int64_t curve, float x) noexcept {
    switch (curve) {
        case 1:
            // Both sides are at full gain in the centre; at x = 0.75 side 0 has fallen to 0.5
            // while side 1 stays at 1.
            return {std::min(2.0f * (1.0f - x), 1.0f), std::min(2.0f * x, 1.0f)};
        case 2:
            // Both sides stay full between 0.05 and 0.95 and fade only in the outer twentieth: x =
            // 0.975 leaves side 0 at 0.5.
            return {x < 0.95f ? 1.0f : (1.0f - x) / 0.05f, x > 0.05f ? 1.0f : x / 0.05f};
        default: {
            // Equal power: the squares of the two gains add up to 1, with both near 0.707 at the
            // centre.
            const float halfPi = static_cast<float>(3.14159265358979323846) * 0.5f;
            return {std::cos(x * halfPi), std::sin(x * halfPi)};
        }
    }
}

void applyGainRamp(float* left, float* right, std::int64_t count, float from, float to) noexcept {
    if (count <= 0) return;
    if (from == to) {
        if (from == 1.0f) return;
        for (std::int64_t i = 0; i < count; ++i) {
            left[i] *= from;
            right[i] *= from;
        }
        return;
    }
    // Dividing by count stops the last frame one step short of `to`, where the next chunk begins:
    // 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75.
    const float step = (to - from) / static_cast<float>(count);
    for (std::int64_t i = 0; i < count; ++i) {
        const float g = from + static_cast<float>(i) * step;
        left[i] *= g;
        right[i] *= g;
    }
}

void ChannelStrip::updateFilters(std::int64_t count, bool fourBand, float sampleRate) noexcept {
    LinearRamp* ramps[] = {&eqLow, &eqMid, &eqHigh, &eqLowMid, &filterKnob, &highpass, &lowpass, &resonance};
    bool moving = false;
    for (LinearRamp* r : ramps) {
        r->advance(count);
        moving = moving || r->isRamping();
    }
    if (!moving && !dirty) return;
    // Staying dirty during a glide forces one more pass after the ramps settle, so the
    // coefficients end on the final values.
    dirty = moving;

    const float lowDB = killedBandGainDB(eqLow.value, false);
    const float midDB = killedBandGainDB(eqMid.value, true);
    const float highDB = killedBandGainDB(eqHigh.value, false);
    const float lowMidDB = killedBandGainDB(eqLowMid.value, true);
    if (fourBand) {
        low.c = BiquadCoefficients::lowShelf(100.0f, lowDB, 1.0f, sampleRate);
        lowMid.c = BiquadCoefficients::peaking(400.0f, 0.9f, lowMidDB, sampleRate);
        mid.c = BiquadCoefficients::peaking(2000.0f, 0.9f, midDB, sampleRate);
        high.c = BiquadCoefficients::highShelf(8000.0f, highDB, 1.0f, sampleRate);
    } else {
        low.c = BiquadCoefficients::lowShelf(200.0f, lowDB, 1.0f, sampleRate);
        mid.c = BiquadCoefficients::peaking(1000.0f, 0.7f, midDB, sampleRate);
        high.c = BiquadCoefficients::highShelf(3000.0f, highDB, 1.0f, sampleRate);
    }
    eqActive = eqLow.value != 0.0f || eqMid.value != 0.0f || eqHigh.value != 0.0f ||
               (fourBand && eqLowMid.value != 0.0f);

    float hpCorner = highpass.value;
    float lpCorner = lowpass.value;
    const float k = filterKnob.value;
    // Within 0.02 of centre the knob does nothing. Beyond that its sweep competes with the set
    // corner and the stricter one wins: k = 0.5 asks for about 447 Hz high-pass, k = -0.5 for
    // about 1414 Hz low-pass.
    if (k > 0.02f) hpCorner = std::max(hpCorner, 20.0f * std::pow(500.0f, k));
    if (k < -0.02f) lpCorner = std::min(lpCorner, 20000.0f * std::pow(0.005f, -k));
    const float q = resonance.value;
    if (hpCorner > 20.5f) {
        hp.c = BiquadCoefficients::highpass(hpCorner, q, sampleRate);
    } else if (hpActive) {
        // hpActive still holds the previous update's answer here, so the reset happens once, on
        // the change from on to off; the flags must be reassigned only after both checks.
        hp.reset();
    }
    if (lpCorner < 19900.0f) {
        lp.c = BiquadCoefficients::lowpass(lpCorner, q, sampleRate);
    } else if (lpActive) {
        lp.reset();
    }
    hpActive = hpCorner > 20.5f;
    lpActive = lpCorner < 19900.0f;
}

void ChannelStrip::processPreRack(float* left, float* right, std::int64_t count, bool fourBand) noexcept {
    // Read before advance() moves the ramp, so the trim glides across this chunk instead of
    // jumping.
    const float s = gain.value;
    const float e = gain.advance(count);
    applyGainRamp(left, right, count, s, e);
    const int n = static_cast<int>(count);
    if (eqActive) {
        low.process(left, right, n);
        mid.process(left, right, n);
        high.process(left, right, n);
        if (fourBand) lowMid.process(left, right, n);
    }
    if (hpActive) hp.process(left, right, n);
    if (lpActive) lp.process(left, right, n);
}

}  // namespace kova
