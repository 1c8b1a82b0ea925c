/*
 * Checks the biquad filter designs by computing them twice, once through the code under test and
 * once through a double-precision set of textbook formulas, and comparing coefficients and
 * magnitude responses. One table of shapes and settings drives both sides through a shared enum,
 * so they receive the same arguments. Separate tests pin gains that can be worked out by hand at
 * corners and band edges, and the handling of out-of-range frequency, Q and shelf slope. The
 * filters are only evaluated as transfer functions; no audio runs through them.
 */
#include "dsp/BiquadCoefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace kova {
namespace {

// The RBJ audio EQ cookbook, written out here independently of the code under test.
struct Reference {
    // Coefficients as the formulas give them, with a0 not divided out. A comparison with the
    // normalised coefficients under test has to divide by a0 first.
    double b0, b1, b2, a0, a1, a2;

    // Evaluates the transfer function on the unit circle, with z1 standing for one sample of delay
    // at frequency f. The ratio cancels a0, so no normalising is needed. At f = 0, z1 is 1 and a
    // low-pass gives 2(1 - cw) / (2 - 2cw) = 1.
    double magnitude(double f, double fs) const {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
        const std::complex<double> h = (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
        return std::abs(h);
    }
};

enum class Shape { lowpass, highpass, bandpass, peaking, lowShelf, highShelf, allpass };

// Shelf rows pass q = 0, which makes alpha infinite. That does no harm because the shelf branches
// read only shelfAlpha, through sa. In the same way slope and shelfAlpha do not matter to the
// other shapes.
Reference cookbook(Shape shape, double f0, double q, double gainDB, double slope, double fs) {
    const double w0 = 2.0 * std::numbers::pi * f0 / fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    // The divisor is 40, not 20, so A is the square root of the linear gain. At the peaking centre
    // the response is A / (1 / A) = A squared: 6 dB gives A = 1.4125 and a gain of 1.995.
    const double A = std::pow(10.0, gainDB / 40.0);
    const double alpha = sw / (2.0 * q);
    // A slope of 1 cancels the gain term and leaves sw / 2 * sqrt(2) whatever the gain.
    const double shelfAlpha = sw / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt(A) * shelfAlpha;
    switch (shape) {
        case Shape::lowpass: return {(1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
        case Shape::highpass: return {(1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha};
        case Shape::bandpass: return {alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha};
        case Shape::peaking: return {1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A};
        case Shape::lowShelf:
            return {A * ((A + 1) - (A - 1) * cw + sa), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sa),
                    (A + 1) + (A - 1) * cw + sa, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sa};
        case Shape::highShelf:
            return {A * ((A + 1) + (A - 1) * cw + sa), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sa),
                    (A + 1) - (A - 1) * cw + sa, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sa};
        case Shape::allpass: return {1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha};
    }
    // Every enumerator returns inside the switch; this only gives the function a value on the
    // remaining path.
    return {};
}

// Passes on only the arguments a design takes. Shelves drop q and the other shapes drop slope, so
// the zeros in unused table columns do not reach the code under test.
BiquadCoefficients make(Shape shape, float f0, float q, float gainDB, float slope, float fs) {
    switch (shape) {
        case Shape::lowpass: return BiquadCoefficients::lowpass(f0, q, fs);
        case Shape::highpass: return BiquadCoefficients::highpass(f0, q, fs);
        case Shape::bandpass: return BiquadCoefficients::bandpass(f0, q, fs);
        case Shape::peaking: return BiquadCoefficients::peaking(f0, q, gainDB, fs);
        case Shape::lowShelf: return BiquadCoefficients::lowShelf(f0, gainDB, slope, fs);
        case Shape::highShelf: return BiquadCoefficients::highShelf(f0, gainDB, slope, fs);
        case Shape::allpass: return BiquadCoefficients::allpass(f0, q, fs);
    }
    return {};
}

TEST(BiquadCoefficients, MagnitudesMatchTheCookbookAcrossTheSpectrum) {
    struct Case { Shape shape; float f0; float q; float gainDB; float slope; };
    const Case cases[] = {
        {Shape::lowpass, 1000, 0.707f, 0, 1},   {Shape::lowpass, 80, 4.0f, 0, 1},
        {Shape::highpass, 200, 0.707f, 0, 1},   {Shape::highpass, 5000, 2.0f, 0, 1},
        {Shape::bandpass, 1000, 1.2f, 0, 1},    {Shape::peaking, 2500, 1.0f, 6, 1},
        {Shape::peaking, 300, 0.5f, -12, 1},    {Shape::lowShelf, 250, 0, 9, 1},
        {Shape::lowShelf, 250, 0, -6, 0.5f},    {Shape::highShelf, 6000, 0, 4, 1},
        {Shape::highShelf, 3000, 0, -18, 0.7f}, {Shape::allpass, 800, 0.707f, 0, 1},
    };
    const float fs = 48000.0f;
    const double probes[] = {20, 50, 100, 250, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000};
    for (const auto& c : cases) {
        const auto coefficients = make(c.shape, c.f0, c.q, c.gainDB, c.slope, fs);
        const auto reference = cookbook(c.shape, c.f0, c.q, c.gainDB, c.slope, fs);
        // Only b0 and a2 are compared directly. Errors in b1, b2 or a1 show up in the magnitude
        // probes below.
        EXPECT_NEAR(coefficients.b0, reference.b0 / reference.a0, 1e-6)
            << static_cast<int>(c.shape) << " at " << c.f0;
        EXPECT_NEAR(coefficients.a2, reference.a2 / reference.a0, 1e-6)
            << static_cast<int>(c.shape) << " at " << c.f0;
        // 32-bit coefficients near a sharp low resonance move |H| by a few hundredths of a dB.
        for (double f : probes) {
            const double expected = reference.magnitude(f, fs);
            // The relative part follows the size of the response, while the fixed 1e-6 takes over
            // deep in a stop band. The 5000 Hz high-pass is down to roughly 3e-5 at 20 Hz, where
            // 1e-3 of the value would be too tight for float.
            EXPECT_NEAR(coefficients.magnitude(static_cast<float>(f), fs), expected, 1e-3 * expected + 1e-6)
                << static_cast<int>(c.shape) << " at " << f << " Hz";
        }
    }
}

TEST(BiquadCoefficients, AnalyticGainsAtTheCornerAndTheEdges) {
    const float fs = 48000.0f;
    EXPECT_NEAR(BiquadCoefficients::lowpass(1000, 3.0f, fs).magnitude(1000, fs), 3.0, 1e-4);  // |H(f0)| = Q
    EXPECT_NEAR(BiquadCoefficients::highpass(1000, 0.5f, fs).magnitude(1000, fs), 0.5, 1e-4);
    EXPECT_NEAR(BiquadCoefficients::bandpass(1000, 5.0f, fs).magnitude(1000, fs), 1.0, 1e-4);
    EXPECT_NEAR(BiquadCoefficients::peaking(1000, 1.0f, 6.0f, fs).magnitude(1000, fs), std::pow(10.0, 6.0 / 20), 1e-4);
    // A shelf reaches its full gain only at the far end of its band, so the low shelf is probed
    // near 0 Hz and the high shelf at 24000 Hz, half the sample rate.
    EXPECT_NEAR(BiquadCoefficients::lowShelf(300, 6.0f, 1.0f, fs).magnitude(1, fs), std::pow(10.0, 6.0 / 20), 1e-3);
    EXPECT_NEAR(BiquadCoefficients::highShelf(3000, -6.0f, 1.0f, fs).magnitude(24000, fs), std::pow(10.0, -6.0 / 20), 1e-4);
    for (double f : {30.0, 800.0, 15000.0})
        EXPECT_NEAR(BiquadCoefficients::allpass(800, 0.707f, fs).magnitude(static_cast<float>(f), fs), 1.0, 1e-5);
}

// Compares whole coefficient sets for exact equality, since a clamped input must lead to the same
// calculation as the limit itself. The upper limit of 23520 Hz is 0.49 * 48000, the lower one is
// 10 Hz, and NaN lands on the lower one. Q has a floor of 0.05.
TEST(BiquadCoefficients, ClampsFrequencyAndQ) {
    const float fs = 48000.0f;
    EXPECT_EQ(BiquadCoefficients::lowpass(30000, 0.707f, fs), BiquadCoefficients::lowpass(23520, 0.707f, fs));
    EXPECT_EQ(BiquadCoefficients::lowpass(2, 0.707f, fs), BiquadCoefficients::lowpass(10, 0.707f, fs));
    EXPECT_EQ(BiquadCoefficients::lowpass(std::nanf(""), 0.707f, fs), BiquadCoefficients::lowpass(10, 0.707f, fs));
    EXPECT_EQ(BiquadCoefficients::bandpass(1000, 0, fs), BiquadCoefficients::bandpass(1000, 0.05f, fs));
    EXPECT_EQ(BiquadCoefficients::highpass(1000, -3, fs), BiquadCoefficients::highpass(1000, 0.05f, fs));
    EXPECT_EQ(BiquadCoefficients::identity(), BiquadCoefficients{});
    EXPECT_EQ(BiquadCoefficients{}.b0, 1.0f);
    // A shelf slope that is not a positive number would divide by zero: it acts as 1.
    for (float bad : {0.0f, -1.0f, std::nanf("")}) {
        const auto c = BiquadCoefficients::lowShelf(200, 6, bad, fs);
        EXPECT_EQ(c, BiquadCoefficients::lowShelf(200, 6, 1, fs)) << bad;
    }
    // A slope so steep that the root would go negative is floored at 0 and stays finite.
    const auto steep = BiquadCoefficients::highShelf(2000, 12, 50, fs);
    // With 12 dB, A + 1/A is about 2.496, and a slope of 50 makes the term under the root 2.496 *
    // (0.02 - 1) + 2 = -0.45. Without the floor its root would be NaN and spread into the
    // coefficients.
    for (float v : {steep.b0, steep.b1, steep.b2, steep.a1, steep.a2}) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace kova
