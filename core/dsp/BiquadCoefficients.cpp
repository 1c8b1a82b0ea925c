/*
 * Turns filter settings into five coefficients. Each maker first passes its inputs through
 * prepare, which bounds them and supplies the angle terms, then builds numerator and denominator
 * in double precision and hands them to normalised for scaling and narrowing to float. The shelves
 * take their bandwidth term from shelfAlpha instead of Q. The magnitude method goes the other way
 * and evaluates the response of finished coefficients.
 */
#include "dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

namespace {

struct Prepared {
    double w0;
    double cosw;
    double sinw;
    double q;
};

Prepared prepare(float frequency, float q, float sampleRate) noexcept {
    // Staying below half the sample rate keeps sin(w0) above zero, so alpha stays positive and the
    // poles stay inside the unit circle. At 48000 Hz a request for 30000 becomes 23520.
    const double upper = 0.49 * static_cast<double>(sampleRate);
    double f = frequency;
    if (!(f > 10.0)) f = std::min(10.0, upper);  // also catches NaN
    f = std::min(f, upper);
    const double qq = q >= 0.05f ? q : 0.05f;  // also catches NaN
    const double w0 = 2.0 * std::numbers::pi * f / static_cast<double>(sampleRate);
    return {w0, std::cos(w0), std::sin(w0), qq};
}

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) noexcept {
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

// Shelf alpha with slope S; the value under the root is floored at 0. A slope that is not a
// positive number would divide by zero, so it falls back to 1 (the steepest monotone shelf).
double shelfAlpha(double sinw, double A, float slope) noexcept {
    double s = slope;
    if (!(s > 0.0) || !std::isfinite(s)) s = 1.0;
    // Steep slopes can push this below zero: A = 2 and slope 10 give 2.5 * -0.9 + 2 = -0.25, which
    // becomes 0 so the root is defined.
    const double under = std::max((A + 1.0 / A) * (1.0 / s - 1.0) + 2.0, 0.0);
    return sinw / 2.0 * std::sqrt(under);
}

}  // namespace

BiquadCoefficients BiquadCoefficients::lowpass(float frequency, float q, float sampleRate) noexcept {
    const auto p = prepare(frequency, q, sampleRate);
    const double alpha = p.sinw / (2.0 * p.q);
    // The numerator sum equals the denominator sum, 2 * (1 - cos w0), so the gain at 0 Hz is
    // exactly 1 before rounding.
    return normalised((1.0 - p.cosw) / 2.0, 1.0 - p.cosw, (1.0 - p.cosw) / 2.0, 1.0 + alpha, -2.0 * p.cosw,
                      1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::highpass(float frequency, float q, float sampleRate) noexcept {
    const auto p = prepare(frequency, q, sampleRate);
    const double alpha = p.sinw / (2.0 * p.q);
    return normalised((1.0 + p.cosw) / 2.0, -(1.0 + p.cosw), (1.0 + p.cosw) / 2.0, 1.0 + alpha, -2.0 * p.cosw,
                      1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::bandpass(float frequency, float q, float sampleRate) noexcept {
    const auto p = prepare(frequency, q, sampleRate);
    const double alpha = p.sinw / (2.0 * p.q);
    return normalised(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * p.cosw, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::peaking(float frequency, float q, float gainDB, float sampleRate) noexcept {
    const auto p = prepare(frequency, q, sampleRate);
    const double alpha = p.sinw / (2.0 * p.q);
    // Divides by 40, not 20, because A is applied twice: the centre gain is (alpha * A) / (alpha /
    // A) = A * A. For 12 dB, A is about 2 and the gain about 4. At 0 dB numerator and denominator
    // match and the signal passes unchanged.
    const double A = std::pow(10.0, static_cast<double>(gainDB) / 40.0);
    return normalised(1.0 + alpha * A, -2.0 * p.cosw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * p.cosw,
                      1.0 - alpha / A);
}

BiquadCoefficients BiquadCoefficients::lowShelf(float frequency, float gainDB, float slope, float sampleRate) noexcept {
    // The Q given here is a filler; only the sine and cosine are used below.
    const auto p = prepare(frequency, 1.0f, sampleRate);
    const double A = std::pow(10.0, static_cast<double>(gainDB) / 40.0);
    const double alpha = shelfAlpha(p.sinw, A, slope);
    const double r = 2.0 * std::sqrt(A) * alpha;
    const double c = p.cosw;
    // At 0 Hz the sums reduce to a gain of A * A, and at half the sample rate to 1, so only the
    // low side is shifted.
    return normalised(A * ((A + 1.0) - (A - 1.0) * c + r), 2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                      A * ((A + 1.0) - (A - 1.0) * c - r), (A + 1.0) + (A - 1.0) * c + r,
                      -2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - r);
}

BiquadCoefficients BiquadCoefficients::highShelf(float frequency, float gainDB, float slope, float sampleRate) noexcept {
    const auto p = prepare(frequency, 1.0f, sampleRate);
    const double A = std::pow(10.0, static_cast<double>(gainDB) / 40.0);
    const double alpha = shelfAlpha(p.sinw, A, slope);
    const double r = 2.0 * std::sqrt(A) * alpha;
    const double c = p.cosw;
    return normalised(A * ((A + 1.0) + (A - 1.0) * c + r), -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                      A * ((A + 1.0) + (A - 1.0) * c - r), (A + 1.0) - (A - 1.0) * c + r,
                      2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - r);
}

BiquadCoefficients BiquadCoefficients::allpass(float frequency, float q, float sampleRate) noexcept {
    const auto p = prepare(frequency, q, sampleRate);
    const double alpha = p.sinw / (2.0 * p.q);
    // The numerator is the denominator in reverse order, which makes the magnitude 1 at every
    // frequency and changes only the phase.
    return normalised(1.0 - alpha, -2.0 * p.cosw, 1.0 + alpha, 1.0 + alpha, -2.0 * p.cosw, 1.0 - alpha);
}

float BiquadCoefficients::magnitude(float frequency, float sampleRate) const noexcept {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(frequency) / static_cast<double>(sampleRate);
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    // H(z) with z^-1 = e^{-jw}.
    const double numRe = b0 + b1 * c1 + b2 * c2;
    const double numIm = -(b1 * s1 + b2 * s2);
    // The feedback terms are added here, so a filter running these coefficients has to subtract a1
    // and a2 times its past outputs.
    const double denRe = 1.0 + a1 * c1 + a2 * c2;
    const double denIm = -(a1 * s1 + a2 * s2);
    const double num = numRe * numRe + numIm * numIm;
    // The floor avoids a division by zero when a pole lies on the unit circle at this frequency.
    const double den = std::max(denRe * denRe + denIm * denIm, 1e-30);
    return static_cast<float>(std::sqrt(num / den));
}

}  // namespace kova
