/*
 * Checks the waveform summary, which reduces audio to columns of 1/150 second holding one byte
 * each for the peak and for the low, mid and high bands. Peak bytes are compared with values
 * worked out by hand, band bytes with constant levels, pure tones and a plain double-precision
 * cascade. That cascade takes its coefficients from the builder itself, so the separate response
 * test is what ties them to the Butterworth figures.
 */
#include "analysis/SignalSynth.h"
#include "analysis/WaveformBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace kova {
namespace {

WaveformSummary build(const std::vector<float>& mono, double sr) { return WaveformBuilder::build(mono, mono, mono, sr, {}); }

TEST(WaveformBuilder, columnsCoverOneHundredFiftiethOfASecondEach) {
    EXPECT_EQ(build(std::vector<float>(44100, 0.1f), 44100).count(), 150u);
    // 100 samples fill only part of a 294-sample column, and a partial column still counts.
    const auto shortOne = build(std::vector<float>(100, 0.1f), 44100);
    EXPECT_EQ(shortOne.count(), 1u);
    EXPECT_EQ(shortOne.low.size(), 1u);
    EXPECT_EQ(build({}, 44100), (WaveformSummary{150, {}, {}, {}, {}}));

    // Column 1 of 294 samples at 44.1 kHz holds samples 294 … 587 exactly.
    std::vector<float> probe(44100, 0.0f);
    // The values rise across both column borders, so a shift by one sample shows: if column 0 also
    // took sample 294, it would read 102 instead of 51.
    probe[293] = 0.2f;
    probe[294] = 0.4f;
    probe[587] = 0.6f;
    probe[588] = 0.8f;
    const auto w = build(probe, 44100);
    EXPECT_EQ(w.peak[0], 51);   // round(255 × 0.2)
    EXPECT_EQ(w.peak[1], 153);  // round(255 × 0.6)
    EXPECT_EQ(w.peak[2], 204);
}

TEST(WaveformBuilder, constantHalfLevelGivesKnownBytesPerBand) {
    const auto w = build(std::vector<float>(44100, 0.5f), 44100);
    for (auto b : w.peak) EXPECT_EQ(b, 128);  // 127.5 rounds up
    EXPECT_EQ(w.low.back(), 180);             // round(255 × √0.5) once settled
    // A constant has nothing above 0 Hz, so both high-passed bands fade to zero. Only the last
    // column is read because the jump from silence at the start excites the filters.
    EXPECT_EQ(w.high.back(), 0);
    EXPECT_EQ(w.mid.back(), 0);
}

TEST(WaveformBuilder, peakBytesSaturateAtFullScale) {
    std::vector<float> left(1000, 0.0f);
    std::vector<float> right(1000, 0.0f);
    left[10] = -1.0f;
    right[700] = 2.0f;
    const auto w = WaveformBuilder::build(left, left, right, 44100, {});
    EXPECT_EQ(w.peak[0], 255);
    // Sample 700 lies in column 2 (588 to 881). Its level of 2.0 would give 510, which has to
    // clamp to 255 and not wrap in a byte.
    EXPECT_EQ(w.peak[2], 255);
    EXPECT_EQ(w.peak[1], 0);
}

TEST(WaveformBuilder, bandRowsSeparateLowMidAndHighTones) {
    const double sr = 44100;
    struct Case {
        double hz;
        int loudRow;  // 0 low, 1 mid, 2 high
    } cases[] = {{60, 0}, {800, 1}, {8000, 2}};
    for (const Case& c : cases) {
        std::vector<float> tone(static_cast<std::size_t>(sr));
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(i) / sr));
        const auto w = build(tone, sr);
        // Column 100 begins 0.67 s in, well after the filters settle. A tone of 0.5 that passes
        // untouched gives about 180, and a byte under 60 means a level below roughly 0.055.
        const std::uint8_t rows[3] = {w.low[100], w.mid[100], w.high[100]};
        for (int r = 0; r < 3; ++r) {
            if (r == c.loudRow) EXPECT_GT(rows[r], 150) << c.hz;
            else EXPECT_LT(rows[r], 60) << c.hz << " row " << r;
        }
    }
}

// The cascade's response from its own coefficients: −3 dB at the cut-off, as an 8th-order
// Butterworth filter has, and 48 dB per octave beyond it.
double response(const std::array<double, 20>& c, double hz, double sr) {
    // This z is the one-sample delay, the inverse of the usual z, so the polynomials below use
    // rising powers.
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / sr);
    std::complex<double> h = 1;
    for (int s = 0; s < 4; ++s) {
        // Five numbers per section: three feed-forward, then two feedback, with the leading
        // feedback coefficient taken as 1.
        const double* k = &c[static_cast<std::size_t>(5 * s)];
        h *= (k[0] + k[1] * z + k[2] * z * z) / (1.0 + k[3] * z + k[4] * z * z);
    }
    return 20 * std::log10(std::abs(h));
}

TEST(WaveformBuilder, sectionsFormAnEighthOrderButterworthResponse) {
    using WaveformBuilder::FilterKind;
    const double sr = 44100;
    const auto lp = WaveformBuilder::sections(FilterKind::lowPass, 200, sr);
    const auto hp = WaveformBuilder::sections(FilterKind::highPass, 2500, sr);
    EXPECT_NEAR(response(lp, 200, sr), -3.0103, 0.01);
    EXPECT_NEAR(response(lp, 20, sr), 0.0, 0.01);
    // One octave past the cut-off, order eight gives 10·log10(1 + 2^16), about 48.16 dB of loss.
    EXPECT_NEAR(response(lp, 400, sr), -48.2, 0.5);
    EXPECT_NEAR(response(hp, 2500, sr), -3.0103, 0.01);
    EXPECT_NEAR(response(hp, 15000, sr), 0.0, 0.01);
}

TEST(WaveformBuilder, cutOffsAreLimitedBelowNyquist) {
    using WaveformBuilder::FilterKind;
    EXPECT_NE(WaveformBuilder::sections(FilterKind::lowPass, 2500, 8000), WaveformBuilder::sections(FilterKind::lowPass, 3600, 8000));
    // Nyquist is 2000 Hz here, so 2500 has to be lowered. Matching the 1800 Hz filter puts the
    // limit at 1800 or less, whereas at 8 kHz, above, 2500 and 3600 must stay distinct.
    EXPECT_EQ(WaveformBuilder::sections(FilterKind::highPass, 2500, 4000), WaveformBuilder::sections(FilterKind::highPass, 1800, 4000));
}

// Straightforward double-precision cascade, for comparison with the builder's rows.
template <class T>
std::vector<double> filtered(const std::vector<T>& x, const std::array<double, 20>& c) {
    std::vector<double> y(x.begin(), x.end());
    for (int s = 0; s < 4; ++s) {
        const double* k = &c[static_cast<std::size_t>(5 * s)];
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = k[0] * v + k[1] * x1 + k[2] * x2 - k[3] * y1 - k[4] * y2;
            // The older value moves on before the newer replaces it, and v is overwritten last
            // because x1 still needs the section's input. The next section then reads this one's
            // output from y.
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

TEST(WaveformBuilder, bandRowsMatchAPlainCascadeAcrossALongTrack) {
    using WaveformBuilder::FilterKind;
    const double sr = 44100;
    // Several seconds of a sweep: the rows are filtered in pieces, and any seam would show.
    const auto x = SignalSynth::sweep(40, 12000, 5, sr);
    const auto w = build(x, sr);
    const auto low = filtered(x, WaveformBuilder::sections(FilterKind::lowPass, 200, sr));
    const auto mid = filtered(filtered(x, WaveformBuilder::sections(FilterKind::highPass, 200, sr)),
                              WaveformBuilder::sections(FilterKind::lowPass, 2500, sr));
    const auto high = filtered(x, WaveformBuilder::sections(FilterKind::highPass, 2500, sr));
    const std::pair<const std::vector<double>*, const std::vector<std::uint8_t>*> rows[] = {{&low, &w.low}, {&mid, &w.mid}, {&high, &w.high}};
    ASSERT_EQ(w.count(), 750u);
    for (const auto& [reference, row] : rows) {
        for (std::size_t i = 0; i < w.count(); ++i) {
            double largest = 0;
            // 750 columns of 294 samples are exactly the 220500 samples of five seconds, so k
            // stays inside the reference.
            for (std::size_t k = i * 294; k < (i + 1) * 294; ++k) largest = std::max(largest, std::fabs((*reference)[k]));
            EXPECT_NEAR((*row)[i], std::min(std::round(255 * std::sqrt(largest)), 255.0), 1.0) << i;
        }
    }
}

TEST(WaveformBuilder, checkErrorPassesThrough) {
    struct Stop {};
    const std::vector<float> x(4410, 0.1f);
    // The input spans just 15 columns, so the check has to be called even on a track this short.
    EXPECT_THROW(WaveformBuilder::build(x, x, x, 44100, [] { throw Stop{}; }), Stop);
}

}  // namespace
}  // namespace kova
