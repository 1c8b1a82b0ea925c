/*
 * Estimates the musical key of a mono signal in two steps. chroma() lowers the sample rate,
 * collects spectral peaks into a histogram of tenths of a semitone, finds the tuning offset and
 * reduces the histogram to 12 pitch classes. estimate() then correlates such a chroma with a major
 * and a minor template at all 12 tonics and derives the confidence from the best two matches.
 */
#include "analysis/KeyEstimator.h"

#include "analysis/LargeBuffer.h"
#include "analysis/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kova::KeyEstimator {

namespace {

// Low-pass FIR (Hamming-windowed ideal low-pass at 0.45/D cycles per sample) decimating by D.
LargeBuffer decimate(std::span<const float> x, std::size_t D) {
    const std::size_t M = 12 * D;
    const double fc = 0.45 / static_cast<double>(D);
    std::vector<float> taps(M + 1);
    double sum = 0;
    for (std::size_t i = 0; i <= M; ++i) {
        const double n = static_cast<double>(i) - static_cast<double>(M) / 2.0;
        // At n = 0 the sinc formula would divide 0 by 0, so its limit 2 * fc is used.
        const double ideal = n == 0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * n) / (std::numbers::pi * n);
        const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(M));
        taps[i] = static_cast<float>(ideal * window);
        sum += taps[i];
    }
    // Scaled to a sum of 1, so a constant signal keeps its level.
    for (float& t : taps) t = static_cast<float>(t / sum);
    // Counts only positions where all M + 1 taps fit. x must hold at least M + 1 samples, or the
    // unsigned subtraction wraps; chroma() checks this before calling.
    const std::size_t count = (x.size() - (M + 1)) / D + 1;
    LargeBuffer out(count);
    float* o = out.data();
    for (std::size_t k = 0; k < count; ++k) {
        const float* src = x.data() + k * D;
        float s = 0;
        for (std::size_t p = 0; p <= M; ++p) s += src[p] * taps[p];
        o[k] = s;
    }
    return out;
}

}  // namespace

std::optional<Chroma> chroma(std::span<const float> mono, double sampleRate, const AnalysisCheck& check) {
    if (mono.empty()) return std::nullopt;
    auto D = static_cast<std::size_t>(sampleRate / 5000.0);
    // Declared out here because signal may point into it until the end of the function.
    LargeBuffer decimated(0);
    std::span<const float> signal = mono;
    if (D < 2) {
        D = 1;
    } else {
        if (mono.size() < 12 * D + 1 + D) return std::nullopt;
        decimated = decimate(mono, D);
        signal = decimated.span();
    }
    if (check) check();

    const double fs = sampleRate / static_cast<double>(D);
    // The power of two nearest to 0.74 s on a log scale. At 44100 Hz, D is 8 and fs 5512.5, so
    // 0.74 * fs is about 4079 and N is 4096.
    const std::size_t N = std::max<std::size_t>(std::size_t{1} << static_cast<int>(std::round(std::log2(0.74 * fs))), 256);
    const std::size_t H = N / 4;
    const std::size_t len = signal.size();
    if (len < H) return std::nullopt;

    const double b = fs / static_cast<double>(N);
    const auto L = static_cast<std::size_t>(std::max(2.0, std::ceil(55.0 / b)));
    // Together with L being at least 2, this limit keeps the neighbours k - 1 and k + 1 of each
    // tested bin inside the spectrum. The bins cover about 55 to 2000 Hz.
    const auto U = std::min(N / 2 - 2, static_cast<std::size_t>(2000.0 / b));
    if (L + 2 >= U) return std::nullopt;

    // A signal shorter than N still gets one frame, padded with zeros below.
    const std::size_t F = (len > N ? (len - N) / H : 0) + 1;
    std::array<double, 120> hist{};

    std::vector<float> window(N);
    for (std::size_t i = 0; i < N; ++i)
        window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(N))));
    std::vector<float> frame(N);
    std::vector<float> m(N / 2);
    std::vector<double> logm(N / 2);
    RealFFT fft(N);
    for (std::size_t f = 0; f < F; ++f) {
        if (f % 64 == 0 && check) check();
        const std::size_t start = f * H;
        for (std::size_t i = 0; i < N; ++i) frame[i] = start + i < len ? signal[start + i] * window[i] : 0.0f;
        fft.magnitudes(frame, m);
        const float largest = *std::max_element(m.begin() + static_cast<std::ptrdiff_t>(L), m.begin() + static_cast<std::ptrdiff_t>(U) + 1);
        // A nearly silent frame has no usable peaks and adds nothing.
        if (!(largest > 1e-6f)) continue;
        for (std::size_t k = 0; k < N / 2; ++k) logm[k] = std::log(std::max(static_cast<double>(m[k]), 1e-12));
        const float floor = 0.03f * largest;
        for (std::size_t k = L; k <= U; ++k) {
            // Strict on the left and not on the right, so two equal neighbouring bins count as one
            // peak.
            if (!(m[k] > floor && m[k] > m[k - 1] && m[k] >= m[k + 1])) continue;
            const double a = logm[k - 1];
            const double c = logm[k + 1];
            const double den = a - 2.0 * logm[k] + c;
            // Refines the peak between bins with a parabola through the log magnitudes; a flat top
            // stays on the bin.
            const double delta = den >= -1e-12 ? 0.0 : std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
            const double freq = b * (static_cast<double>(k) + delta);
            // Pitch in tenths of a semitone, with 440 Hz at 690. Modulo 120 drops the octave, so
            // every A in tune lands in bin 90.
            const auto pitch = static_cast<long>(std::round(10.0 * (69.0 + 12.0 * std::log2(freq / 440.0))));
            const long bin = ((pitch % 120) + 120) % 120;
            // The square root keeps a few loud peaks from outweighing many quiet ones.
            hist[static_cast<std::size_t>(bin)] += std::sqrt(static_cast<double>(m[k]));
        }
    }
    double total = 0;
    for (double v : hist) total += v;
    if (!(total > 0)) return std::nullopt;

    const auto at = [&](long i) { return hist[static_cast<std::size_t>(((i % 120) + 120) % 120)]; };
    long bestJ = 0;
    double bestScore = -1;
    // Tries the ten offsets within a semitone and keeps the one whose 12 bins, with half the
    // weight of their neighbours, hold the most.
    for (long j = 0; j < 10; ++j) {
        double score = 0;
        for (long s = 0; s < 12; ++s) score += at(10 * s + j) + 0.5 * (at(10 * s + j - 1) + at(10 * s + j + 1));
        if (score > bestScore) { bestScore = score; bestJ = j; }
    }
    // Offsets from 5 up are read as flat: 7 becomes -3, which is -30 cents.
    const long t = bestJ < 5 ? bestJ : bestJ - 10;
    Chroma out;
    out.tuningCents = 10.0 * static_cast<double>(t);
    for (long p = 0; p < 12; ++p) {
        double v = 0;
        for (long d = -4; d <= 4; ++d) {
            // Squared cosine weights fall from 1 at the centre to about 0.1 at d = ±4, so energy
            // midway between two semitones counts little.
            const double w = std::cos(std::numbers::pi * static_cast<double>(d) / 10.0);
            v += w * w * at(10 * p + t + d);
        }
        out.values[static_cast<std::size_t>(p)] = v;
    }
    return out;
}

// Spreads each profile note over its first six harmonics, each 0.45 times the one before.
// Harmonics 1, 2 and 4 stay on the note, 3 and 6 land a fifth up and 5 a major third up. A lone 1
// at index 0 gives about 1.54 at 0, 0.22 at 7 and 0.04 at 4.
std::array<double, 12> harmonicTemplate(const std::array<double, 12>& profile) {
    std::array<double, 12> out{};
    for (std::size_t i = 0; i < 12; ++i) {
        const double v = profile[i];
        double weight = 1.0;
        for (int k = 1; k <= 6; ++k) {
            std::size_t target = i;
            if (k == 3 || k == 6) target = (i + 7) % 12;
            else if (k == 5) target = (i + 4) % 12;
            out[target] += v * weight;
            weight *= 0.45;
        }
    }
    return out;
}

// Pearson correlation with the chroma rotated so that pitch class shift meets templ[0]. If either
// side is flat the result is 0.
double correlation(const std::array<double, 12>& chroma, const std::array<double, 12>& templ, int shift) {
    double mc = 0, mt = 0;
    for (std::size_t i = 0; i < 12; ++i) { mc += chroma[i]; mt += templ[i]; }
    mc /= 12.0;
    mt /= 12.0;
    double gh = 0, gg = 0, hh = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        const double g = chroma[(static_cast<std::size_t>(((shift % 12) + 12) % 12) + i) % 12] - mc;
        const double h = templ[i] - mt;
        gh += g * h;
        gg += g * g;
        hh += h * h;
    }
    const double d = gg * hh;
    return d > 0 ? gh / std::sqrt(d) : 0.0;
}

std::optional<KeyEstimate> estimate(const std::array<double, 12>& chroma) {
    static const std::array<double, 12> major = harmonicTemplate(kMajorProfile);
    static const std::array<double, 12> minor = harmonicTemplate(kMinorProfile);
    struct Candidate {
        double r;
        int tonic;
        KeyMode mode;
    };
    std::vector<Candidate> list;
    list.reserve(24);
    for (int t = 0; t < 12; ++t) {
        list.push_back({correlation(chroma, major, t), t, KeyMode::major});
        list.push_back({correlation(chroma, minor, t), t, KeyMode::minor});
    }
    // Equal scores keep their list order: the lower tonic first, and major before minor.
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.r > b.r; });
    const Candidate& best = list[0];
    const Candidate& second = list[1];
    if (!(best.r > 0)) return std::nullopt;
    // A lead of 0.15 or more counts as full separation. With 0.81 against 0.75 it is 0.4, and the
    // confidence is 0.4 * sqrt(0.81) = 0.36.
    const double separation = std::min(std::max(best.r - second.r, 0.0) / 0.15, 1.0);
    return KeyEstimate(best.tonic, best.mode, separation * std::sqrt(std::min(best.r, 1.0)));
}

}  // namespace kova::KeyEstimator
