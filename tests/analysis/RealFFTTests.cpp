/*
 * Checks a fixed-size real-input transform against values worked out directly: sinusoids on exact
 * bins, an alternating signal and a circular autocorrelation summed term by term. magnitudes fills
 * n / 2 bins, autocorrelation all n lags.
 */
#include "analysis/RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kova {
namespace {

TEST(RealFFT, magnitudesAreThoseOfTheUnscaledForwardTransform) {
    const std::size_t n = 64;
    RealFFT fft(n);
    EXPECT_EQ(fft.half(), 32u);
    EXPECT_EQ(fft.log2n(), 6u);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(0.25 + std::cos(2 * std::numbers::pi * 5.0 * static_cast<double>(i) / n) +
                                  0.5 * std::sin(2 * std::numbers::pi * 9.0 * static_cast<double>(i) / n));
    std::vector<float> m(n / 2);
    fft.magnitudes(x, m);
    // |X[k]| = amplitude × n / 2 for a sinusoid on bin k, and mean × n at DC.
    EXPECT_NEAR(m[0], 0.25 * n, 1e-4);
    EXPECT_NEAR(m[5], n / 2.0, 1e-4);
    EXPECT_NEAR(m[9], 0.5 * n / 2.0, 1e-4);
    EXPECT_NEAR(m[7], 0.0, 1e-4);
}

TEST(RealFFT, nyquistTermIsDropped) {
    RealFFT fft(8);
    const std::vector<float> alternating{1, -1, 1, -1, 1, -1, 1, -1};
    std::vector<float> m(4);
    fft.magnitudes(alternating, m);
    // The alternating signal has all its energy at bin n / 2 = 4, one past the output. Packed real
    // transforms commonly keep that term beside DC, so a leak would show in m[0].
    for (float v : m) EXPECT_NEAR(v, 0.0f, 1e-6f);
}

TEST(RealFFT, autocorrelationIsProportionalToTheCircularOne) {
    const std::size_t n = 16;
    RealFFT fft(n);
    std::vector<float> x(n, 0.0f);
    x[0] = 1;
    x[3] = 2;
    x[4] = -1;
    std::vector<float> acf(n);
    fft.autocorrelation(x, acf);
    for (std::size_t k = 0; k < n; ++k) {
        double direct = 0;
        for (std::size_t i = 0; i < n; ++i) direct += x[i] * x[(i + k) % n];
        // Lag 0 sums to 1 + 4 + 1 = 6; dividing both sides by their lag 0 cancels the transform's
        // scale.
        EXPECT_NEAR(acf[k] / acf[0], direct / 6.0, 1e-5) << k;
    }
}

TEST(RealFFTDeathTest, sizesThatAreNotPowersOfTwoOfAtLeastEightAreFatal) {
    // 4 is a power of two but too small; 24 is large enough but not a power of two.
    EXPECT_DEATH(RealFFT(4), "power of two");
    EXPECT_DEATH(RealFFT(24), "power of two");
}

}  // namespace
}  // namespace kova
