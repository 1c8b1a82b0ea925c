// The finishing steps of the tempo stage: fine grid alignment, downbeat and stability.
#include "analysis/TempoEstimator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kova::TempoEstimator {

// Refines a grid of period b seconds with a beat at c, over a signal R of rho samples per second
// lasting T seconds. Each of 81 trial periods adds up the windows around its beats; the trial with
// the highest smoothed peak gives the period, and the place of that peak gives the time shift.
// Returns none when fewer than 4 beats fit, R is no longer than one window, rho is below 50, or
// the peak does not stand out.
std::optional<Alignment> alignFine(std::span<const float> R, double rho, double b, double c, double T) {
    const auto w = static_cast<std::ptrdiff_t>(rho * 0.02);
    const auto k0 = static_cast<long long>(std::ceil(-c / b));
    const auto k1 = static_cast<long long>(std::floor((T - c) / b));
    const auto length = static_cast<std::ptrdiff_t>(R.size());
    if (k1 - k0 + 1 < 4 || 2 * w + 1 >= length || w < 1) return std::nullopt;

    // The largest relative tempo change tried. It moves the grid by 0.04 s over the whole length,
    // so by 0.02 s at either end seen from the middle, which the 20 ms half-window still covers.
    // The cap of 0.003 takes over below about 13.3 s.
    const double delta = T >= 1 ? std::min(0.04 / T, 0.003) : 0.003;
    const long long t = (k0 + k1) / 2;
    // Trial periods turn about the middle beat, so a change of period shifts both ends about
    // equally.
    const double pivot = c + b * static_cast<double>(t);

    const auto width = static_cast<std::size_t>(2 * w + 1);
    std::vector<float> acc(width);
    std::vector<double> s(width, 0.0);
    double bestF = -1;
    double bestPeriod = b;
    double bestMean = 0;
    double bestOffset = 0;
    for (int A = -40; A <= 40; ++A) {
        const double g = b / (delta * A / 40.0 + 1.0);
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (long long i = k0; i <= k1; ++i) {
            // Taking off 0.5 treats sample p as centred on (p + 0.5) / rho seconds.
            const auto p = static_cast<std::ptrdiff_t>(std::round(rho * (pivot + g * static_cast<double>(i - t)) - 0.5));
            if (p - w < 0 || p + w >= length) continue;
            const float* src = R.data() + (p - w);
            for (std::size_t k = 0; k < width; ++k) acc[k] += src[k];
        }
        double F = -std::numeric_limits<double>::infinity();
        std::size_t E = 1;
        double sum = 0;
        for (std::size_t k = 1; k + 1 < width; ++k) {
            // Smoothing needs both neighbours, so s[0] and the last element stay 0. The
            // interpolation below therefore skips a peak that touches either of them.
            s[k] = 0.25 * acc[k - 1] + 0.5 * acc[k] + 0.25 * acc[k + 1];
            sum += s[k];
            if (s[k] > F) { F = s[k]; E = k; }
        }
        if (F > bestF) {
            double h = 0;
            if (E >= 2 && E + 2 < width) {  // 2 ≤ E < 2w − 1
                const double den = s[E - 1] - 2.0 * s[E] + s[E + 1];
                // Vertex of the parabola through the three points, in samples from E. Values 1, 3,
                // 2 give den = -3 and h = 0.5 * (1 - 2) / -3, about 0.17 towards the larger
                // neighbour.
                if (den < -1e-12) h = std::clamp(0.5 * (s[E - 1] - s[E + 1]) / den, -0.5, 0.5);
            }
            bestPeriod = g;
            bestMean = sum / static_cast<double>(width - 2);
            bestOffset = (h + static_cast<double>(E) - static_cast<double>(w)) / rho;
            bestF = F;
        }
    }
    // The peak must reach 2.5 times the mean of its own smoothed window. The negated comparisons
    // also turn a NaN into none.
    if (!(bestF > 0) || !(bestF >= 2.5 * bestMean)) return std::nullopt;
    // Takes t periods off again, so the returned time belongs to beat 0 in the numbering of c and
    // not to the middle beat.
    return Alignment{bestPeriod, pivot + bestOffset - bestPeriod * static_cast<double>(t)};
}

// Scores each of the four phases j % 4 by how far its mean lies above the mean of the other three,
// in units of its standard error. For 1,0,0,0,1,0,0,0 the variance is 0.1875, so phase 0 scores 1
// / sqrt(0.1875 / 2), about 3.27, and the others about -1.09. Empty or constant input scores 0
// throughout.
std::array<double, 4> contrast(std::span<const double> v) {
    std::array<double, 4> out{};
    const std::size_t n = v.size();
    if (n == 0) return out;
    const double m = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(n);
    double variance = 0;
    for (double x : v) variance += (x - m) * (x - m);
    variance /= static_cast<double>(n);
    if (!(variance > 1e-12)) return out;
    std::array<double, 4> sums{};
    std::array<std::size_t, 4> counts{};
    for (std::size_t j = 0; j < n; ++j) {
        sums[j % 4] += v[j];
        ++counts[j % 4];
    }
    std::array<double, 4> mu{};
    for (std::size_t p = 0; p < 4; ++p) mu[p] = sums[p] / static_cast<double>(std::max<std::size_t>(counts[p], 1));
    const double total = mu[0] + mu[1] + mu[2] + mu[3];
    for (std::size_t p = 0; p < 4; ++p)
        out[p] = (mu[p] - (total - mu[p]) / 3.0) / std::sqrt(variance / static_cast<double>(std::max<std::size_t>(counts[p], 1)));
    return out;
}

// Measures an attack and a spectral change for each beat, then picks the phase of four where both
// stand out most. Here a is the time of beat 0 and b the period, in seconds. Fewer than 8 beats
// give the default result. f.low is indexed with limits taken from f.full, so it must be at least
// as long.
Downbeat downbeat(const OnsetFeatures& f, double a, double b, double T) {
    const double fr = f.frameRate;
    const double lambda = f.latency;
    const auto K = static_cast<std::size_t>(std::max(f.bandCount, 0));
    const auto nF = static_cast<std::ptrdiff_t>(f.full.size());
    const double beats = std::floor((T - a) / b);
    if (!(beats >= 8) || nF == 0) return {};
    const auto nb = static_cast<std::size_t>(beats);
    const bool haveBands = K > 0 && f.bandSpectrum.size() >= static_cast<std::size_t>(nF) * K;

    std::vector<double> attack(nb, 0.0);
    std::vector<double> change(nb, 0.0);
    std::vector<double> previous(K, 0.0);
    std::vector<double> current(K, 0.0);
    const auto clampFrame = [&](double x) { return static_cast<std::ptrdiff_t>(std::clamp<double>(x, 0.0, static_cast<double>(nF - 1))); };
    for (std::size_t j = 0; j < nb; ++j) {
        const double x = fr * (a + b * static_cast<double>(j) - lambda);
        const double m = std::round(x);
        float largest = -std::numeric_limits<float>::infinity();
        for (std::ptrdiff_t i = clampFrame(m - 2); i <= clampFrame(m + 2); ++i) largest = std::max(largest, f.low[static_cast<std::size_t>(i)]);
        attack[j] = std::max(static_cast<double>(largest), 0.0);

        // The spectrum is averaged from 10% to 90% of the beat, which keeps the neighbouring
        // beats' edges out. As v is at most nF - 1 and the end at least v + 1, count is never 0.
        const std::ptrdiff_t v = clampFrame(std::trunc(x + 0.1 * b * fr));
        const auto endRaw = static_cast<std::ptrdiff_t>(std::max(std::trunc(x + 0.9 * b * fr), static_cast<double>(v + 1)));
        const std::ptrdiff_t end = std::min(endRaw, nF);
        std::fill(current.begin(), current.end(), 0.0);
        if (haveBands) {
            for (std::ptrdiff_t fi = v; fi < end; ++fi) {
                const float* row = &f.bandSpectrum[static_cast<std::size_t>(fi) * K];
                for (std::size_t i = 0; i < K; ++i) current[i] += row[i];
            }
            const auto count = static_cast<double>(end - v);
            for (std::size_t i = 0; i < K; ++i) current[i] /= count;
        }
        if (j >= 1) {
            double d = 0;
            for (std::size_t i = 0; i < K; ++i) d += std::fabs(current[i] - previous[i]);
            change[j] = d;
        }
        // This beat becomes the reference for the next one; the old buffer is cleared before
        // reuse.
        std::swap(current, previous);
    }
    // Beat 0 has no predecessor. Giving it the mean of the others keeps phase 0 from being marked
    // down for a missing value.
    change[0] = std::accumulate(change.begin() + 1, change.end(), 0.0) / static_cast<double>(nb - 1);

    const auto ca = contrast(attack);
    const auto cc = contrast(change);
    std::array<double, 4> score{};
    // Without band data every change is 0 and so is its contrast, which leaves the attacks to
    // decide alone.
    for (std::size_t p = 0; p < 4; ++p) score[p] = ca[p] + cc[p];
    std::array<int, 4> order{0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return score[static_cast<std::size_t>(x)] > score[static_cast<std::size_t>(y)]; });
    const double d = score[static_cast<std::size_t>(order[0])] - score[static_cast<std::size_t>(order[1])];
    // Confidence grows with the lead over the runner-up: a tie gives 0 and a lead of 4 gives 1 -
    // exp(-1), about 0.63. On a tie the stable sort keeps the lower phase.
    return Downbeat{order[0], d >= 0 ? 1.0 - std::exp(-0.25 * d) : 0.0};
}

// Tells how steadily x, at fr samples per second, repeats at the beat period of P samples.
// Half-overlapping windows of up to 10 s are autocorrelated near a multiple of P, and their scores
// are averaged by energy, so loud passages count more.
double stability(std::span<const float> x, double fr, double P) {
    const std::size_t n = x.size();
    const auto W = static_cast<std::size_t>(fr * 10.0);
    const std::size_t N = std::min(n / 2, W);
    if (std::trunc(4.0 * P) >= static_cast<double>(N)) return 0.0;
    const double halfWindow = static_cast<double>(N) / 2.0;
    // Uses the longest of 4, 2 or 1 beats that fits half a window with 10% to spare. With fr = 100
    // and P = 50, N is 1000 for a long input, h is 4 and the lags searched run from about 184 to
    // 216.
    const double h = halfWindow >= 1.1 * 4.0 * P ? 4.0 : (halfWindow >= 1.1 * 2.0 * P ? 2.0 : 1.0);
    const double ell = P * h;
    const auto L0 = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(0.92 * ell), 1);
    const auto L1 = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(N) - 2, static_cast<std::ptrdiff_t>(std::ceil(1.08 * ell)));
    if (L0 + 2 >= L1) return 0.0;

    const std::size_t lags = static_cast<std::size_t>(L1 - L0 + 1);
    std::vector<double> q(lags);
    const std::size_t step = std::max<std::size_t>(N, 2) / 2;
    double totalEnergy = 0;
    double weighted = 0;
    for (std::size_t s = 0; s + N <= n; s += step) {
        const float* w = x.data() + s;
        double C = 0;
        for (std::size_t i = 0; i < N; ++i) C += static_cast<double>(w[i]) * w[i];
        if (!(C > 0)) continue;
        for (std::size_t li = 0; li < lags; ++li) {
            const auto L = static_cast<std::size_t>(L0) + li;
            double sum = 0;
            for (std::size_t i = 0; i + L < N; ++i) sum += static_cast<double>(w[i]) * w[i + L];
            // Longer lags sum fewer products, so dividing by their number keeps short lags from
            // being favoured.
            q[li] = sum / static_cast<double>(N - L);
        }
        const auto E = static_cast<std::size_t>(std::max_element(q.begin(), q.end()) - q.begin());
        // Starting at 0.08 makes the weight 0. A window whose peak is weak or lies on the edge of
        // the search range thus still adds its energy and lowers the result.
        double G = 0.08;
        if (E > 0 && E + 1 < lags && q[E] / (C / static_cast<double>(N)) > 0.05) {
            const double den = q[E - 1] - 2.0 * q[E] + q[E + 1];
            const double o = den >= -1e-12 ? 0.0 : std::clamp(0.5 * (q[E - 1] - q[E + 1]) / den, -0.5, 0.5);
            G = std::fabs((o + static_cast<double>(E) + static_cast<double>(L0)) / ell - 1.0);
        }
        // A lag 1% off scores 0.75, and one 4% or more off scores 0.
        const double weight = std::max(1.0 - G / 0.04, 0.0);
        totalEnergy += C;
        weighted += weight * C;
    }
    if (!(totalEnergy > 0)) return 0.0;
    return std::clamp(weighted / totalEnergy, 0.0, 1.0);
}

}  // namespace kova::TempoEstimator
