/*
 * Measures peak level and gated loudness in one pass per channel. Each channel runs through two
 * filter sections in 100 ms sub-blocks, and only the energy of each sub-block is kept, so
 * overlapping 400 ms blocks are later built by adding four neighbours instead of filtering again.
 * Two gates then drop quiet blocks before the mean is turned into LUFS. The filter state must run
 * on from one sub-block to the next but be cleared between channels.
 */
#include "analysis/Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kova::Loudness {

namespace {

float largestMagnitude(const float* x, std::size_t n) {
    float p = 0.0f;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// Two direct-form-I sections in double precision; the state is carried across sub-blocks.
struct KCascade {
    // Same order as kWeighting returns: five coefficients for the first section, then five for the
    // second.
    std::array<double, 10> c{};
    std::array<double, 8> s{};  // per section: x1, x2, y1, y2

    void reset() { s.fill(0.0); }

    // Filters n samples and returns the sum of squares of the output.
    double energy(const float* x, std::size_t n) {
        double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        double d0 = c[5], d1 = c[6], d2 = c[7], e1 = c[8], e2 = c[9];
        double x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
        double u1 = s[4], u2 = s[5], v1 = s[6], v2 = s[7];
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double in = static_cast<double>(x[i]);
            const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = in; y2 = y1; y1 = y;
            // The second section takes the first one's output y as input, so u1 and u2 hold past
            // values of y.
            const double v = d0 * y + d1 * u1 + d2 * u2 - e1 * v1 - e2 * v2;
            u2 = u1; u1 = y; v2 = v1; v1 = v;
            sum += v * v;
        }
        s = {x1, x2, y1, y2, u1, u2, v1, v2};
        return sum;
    }
};

}  // namespace

// Both sections are derived from analogue prototypes through K = tan(π·f/fs), which puts the
// corner at the right frequency for any rate instead of relying on a table for 48 kHz. The first
// section is a high shelf of about +4 dB, the second a high-pass near 38 Hz.
std::array<double, 10> kWeighting(double fs) {
    std::array<double, 10> out{};
    {
        const double K = std::tan(std::numbers::pi * 1681.974450955533 / fs);
        const double Vh = std::pow(10.0, 3.999843853973347 / 20.0);
        const double Vb = std::pow(Vh, 0.4996667741545416);
        const double Q = 0.7071752369554196;
        const double a0 = 1.0 + K / Q + K * K;
        out[0] = (Vh + Vb * K / Q + K * K) / a0;
        out[1] = 2.0 * (K * K - Vh) / a0;
        out[2] = (Vh - Vb * K / Q + K * K) / a0;
        out[3] = 2.0 * (K * K - 1.0) / a0;
        out[4] = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan(std::numbers::pi * 38.13547087602444 / fs);
        const double Q = 0.5003270373238773;
        const double d = 1.0 + K / Q + K * K;
        out[5] = 1.0;
        out[6] = -2.0;
        out[7] = 1.0;
        out[8] = 2.0 * (K * K - 1.0) / d;
        out[9] = (1.0 - K / Q + K * K) / d;
    }
    return out;
}

Measurement measure(std::span<const float> left, std::span<const float> right, double sampleRate,
                    const AnalysisCheck& check) {
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames < 1 || left.data() == nullptr || right.data() == nullptr) return {};
    // Sharing is detected by address, so two separate buffers with equal content take the
    // two-channel path and reach the same loudness.
    const bool dualMono = left.data() == right.data();

    Measurement m;
    float p = largestMagnitude(left.data(), frames);
    if (!dualMono) p = std::max(p, largestMagnitude(right.data(), frames));
    m.peakDBFS = p > 0.0f ? std::max(20.0 * std::log10(static_cast<double>(p)), -120.0) : -120.0;

    KCascade filter;
    filter.c = kWeighting(sampleRate);

    // At 44,100 Hz a sub-block is 4,410 samples; the lower bound of 1 keeps the division below
    // valid at tiny rates.
    const std::size_t S = std::max<std::size_t>(static_cast<std::size_t>(std::max(std::round(0.1 * sampleRate), 1.0)), 1);
    const std::size_t N = frames / S;
    std::vector<double> E(N, 0.0);
    double T = 0.0;

    const float* channels[2] = {left.data(), right.data()};
    const int channelCount = dualMono ? 1 : 2;
    for (int ch = 0; ch < channelCount; ++ch) {
        filter.reset();
        std::size_t k = 0;
        for (std::size_t start = 0; start < frames; start += S, ++k) {
            // Polls once per 64 sub-blocks, about every 6.4 seconds of audio, and again at the
            // start of each channel.
            if (k % 64 == 0 && check) check();
            const std::size_t n = std::min(S, frames - start);
            double e = filter.energy(channels[ch] + start, n);
            // Doubling the energy stands for the second, identical channel, which adds about 3 dB.
            if (dualMono) e *= 2.0;
            // A trailing partial sub-block has no slot in E and counts only in T, which the
            // ungated path uses.
            if (k < N) E[k] += e;
            T += e;
        }
    }

    double loudness = -std::numeric_limits<double>::infinity();
    if (N > 3) {
        // This is −70 LUFS as a mean square: −0.691 + 10·log10(1.1725e-7) = −70.
        const double absoluteGate = 1.1724653045822981e-7;
        std::vector<double> z;
        z.reserve(N - 3);
        const double blockSamples = 4.0 * static_cast<double>(S);
        // Blocks are four sub-blocks long and advance by one, so neighbours overlap by 75 percent.
        for (std::size_t j = 0; j + 3 < N; ++j) {
            const double v = (E[j] + E[j + 1] + E[j + 2] + E[j + 3]) / blockSamples;
            if (v > absoluteGate) z.push_back(v);
        }
        if (!z.empty()) {
            double sum = 0.0;
            for (double v : z) sum += v;
            // One tenth of the mean energy is 10 dB below the level of the blocks that passed the
            // absolute gate.
            const double relativeGate = 0.1 * (sum / static_cast<double>(z.size()));
            double kept = 0.0;
            std::size_t count = 0;
            for (double v : z)
                if (v > relativeGate) { kept += v; ++count; }
            if (count > 0) loudness = -0.691 + 10.0 * std::log10(kept / static_cast<double>(count));
        }
    } else if (T > 0.0) {
        loudness = -0.691 + 10.0 * std::log10(T / static_cast<double>(frames));
    }
    // Silence leaves minus infinity in loudness, and the floor turns it into −70.
    m.integratedLUFS = std::max(loudness, -70.0);
    return m;
}

}  // namespace kova::Loudness
