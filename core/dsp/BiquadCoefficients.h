#pragma once

namespace kova {

// Normalised (a0 = 1) second-order section coefficients from the RBJ audio EQ cookbook.
// The makers clamp the frequency to 10 Hz ... 0.49 * sampleRate and floor Q at 0.05.
// They compute transcendental functions: call them once per block, not per sample.
struct BiquadCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    static constexpr BiquadCoefficients identity() noexcept { return {}; }

    static BiquadCoefficients lowpass(float frequency, float q, float sampleRate) noexcept;
    static BiquadCoefficients highpass(float frequency, float q, float sampleRate) noexcept;
    // Constant 0 dB peak gain.
    static BiquadCoefficients bandpass(float frequency, float q, float sampleRate) noexcept;
    static BiquadCoefficients peaking(float frequency, float q, float gainDB, float sampleRate) noexcept;
    static BiquadCoefficients lowShelf(float frequency, float gainDB, float slope, float sampleRate) noexcept;
    static BiquadCoefficients highShelf(float frequency, float gainDB, float slope, float sampleRate) noexcept;
    static BiquadCoefficients allpass(float frequency, float q, float sampleRate) noexcept;

    // |H| at the given frequency (not clamped).
    float magnitude(float frequency, float sampleRate) const noexcept;

    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

}  // namespace kova
