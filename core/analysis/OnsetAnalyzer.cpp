/*
 * Turns a mono mix into onset envelopes and then into attack times. A first pass takes an FFT
 * about 100 times a second and sums the rises in compressed magnitude per frequency range; a
 * second pass follows the RMS level about 2,000 times a second. The coarse envelope tells where an
 * attack is, and the fine one tells exactly when. A caller detrends an envelope from analyze and
 * hands the result to transients together with the same features, whose rates and latency convert
 * frame numbers to seconds.
 */
#include "analysis/OnsetAnalyzer.h"

#include "analysis/RealFFT.h"
#include "analysis/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova::OnsetAnalyzer {

namespace {

// Rounds the exponent, not the value: 0.0232 · 44,100 = 1,023.1 gives 1,024. RealFFT accepts
// nothing but powers of two.
std::size_t powerOfTwoNear(double x) {
    return std::size_t{1} << static_cast<int>(std::round(std::log2(x)));
}

}  // namespace

OnsetFeatures analyze(std::span<const float> mono, double sr, const AnalysisCheck& check) {
    OnsetFeatures f;
    const std::size_t n = mono.size();
    const std::size_t hop = static_cast<std::size_t>(std::max(std::round(sr / 100.0), 1.0));
    const std::size_t size = std::max<std::size_t>(powerOfTwoNear(0.0232 * sr), 64);
    const std::size_t half = size / 2;
    // Frames are centred on multiples of hop starting at 0, hence the extra one; an empty signal
    // still yields one frame.
    const std::size_t frames = n / hop + 1;
    f.frameRate = sr / static_cast<double>(hop);
    // A quarter of the window: 1,024 samples at 44,100 Hz give 5.8 ms. An attack shows in the flux
    // while it is still in the later part of the window, so the frame's centre lies before it.
    f.latency = static_cast<double>(size) * 0.25 / sr;

    const double binWidth = sr / static_cast<double>(size);
    // First bins of the mid and high ranges. With 1,024 points at 44,100 Hz a bin is 43.07 Hz
    // wide, so L = 5 and M0 = 59. L stays at 2 or more so that the low range, which starts at bin
    // 1, is not empty.
    auto L = static_cast<std::size_t>(std::max(std::ceil(200.0 / binWidth), 0.0));
    L = L < 2 ? 2 : std::min(L, half);
    const auto M0 = std::max(static_cast<std::size_t>(std::ceil(2500.0 / binWidth)), L);
    const std::size_t M = std::min(M0, half);

    std::vector<std::size_t> edges;
    const double base = std::min(0.47 * sr, 12000.0) / 40.0;
    for (int k = 0; k <= 24; ++k) {
        double candidate = std::round(40.0 * std::pow(base, k / 24.0) / binWidth);
        candidate = std::min(std::max(candidate, 1.0), static_cast<double>(half));
        const auto e = static_cast<std::size_t>(candidate);
        // At the bottom, log-spaced edges can round to the same bin: 40 Hz and 50.7 Hz both land
        // on bin 1 at 43.07 Hz per bin. Keeping only rising edges gives each band at least one
        // bin, so the mean below never divides by zero, and bandCount may be less than 24.
        if (edges.empty() || e > edges.back()) edges.push_back(e);
    }
    f.bandCount = static_cast<int>(std::max<std::size_t>(edges.size(), 2) - 1);
    const auto bands = static_cast<std::size_t>(f.bandCount);

    f.full.assign(frames, 0.0f);
    f.low.assign(frames, 0.0f);
    f.mid.assign(frames, 0.0f);
    f.high.assign(frames, 0.0f);
    f.bandSpectrum.assign(frames * bands, 0.0f);

    std::vector<float> window(size);
    for (std::size_t i = 0; i < size; ++i)
        window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(size))));
    std::vector<float> frame(size);
    std::vector<float> current(half, 0.0f);
    std::vector<float> previous(half, 0.0f);
    // Magnitudes grow with the window length; dividing by it keeps the log compression alike
    // across FFT sizes.
    const float scale = 400.0f / static_cast<float>(size);
    RealFFT fft(size);

    for (std::size_t j = 0; j < frames; ++j) {
        if (j % 512 == 0 && check) check();
        // Half the window reaches back before the frame's time, so the first and last frames read
        // zeros outside the signal.
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(j * hop) - static_cast<std::ptrdiff_t>(half);
        for (std::size_t i = 0; i < size; ++i) {
            const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(i);
            const float x = (at >= 0 && at < static_cast<std::ptrdiff_t>(n)) ? mono[static_cast<std::size_t>(at)] : 0.0f;
            frame[i] = x * window[i];
        }
        fft.magnitudes(frame, current);
        for (std::size_t k = 0; k < half; ++k) current[k] = VectorMath::log1pNonNegative(current[k] * scale);

        float low = 0, mid = 0, high = 0;
        // Only rises count, so decaying sounds add nothing. For frame 0 the previous spectrum is
        // all zeros, so a track that starts with sound shows an onset there.
        for (std::size_t k = 1; k < L; ++k) low += std::max(current[k] - previous[k], 0.0f);
        for (std::size_t k = L; k < M; ++k) mid += std::max(current[k] - previous[k], 0.0f);
        if (M0 < half)
            for (std::size_t k = M; k < half; ++k) high += std::max(current[k] - previous[k], 0.0f);
        f.low[j] = low;
        f.mid[j] = mid;
        f.high[j] = high;
        f.full[j] = low + mid + high;

        if (edges.size() >= 2) {
            float* row = &f.bandSpectrum[j * bands];
            for (std::size_t b = 0; b < bands; ++b) {
                float sum = 0;
                for (std::size_t k = edges[b]; k < edges[b + 1]; ++k) sum += current[k];
                row[b] = sum / static_cast<float>(edges[b + 1] - edges[b]);
            }
        }
        // The spectrum just computed becomes the reference for the next frame; the other buffer is
        // overwritten by the next magnitudes call.
        std::swap(current, previous);
    }
    if (check) check();

    // At 44,100 Hz this is 22 samples, so the true fine rate is 2,004.5 and not 2,000. Later
    // conversions must use fineRate.
    const std::size_t D = std::max<std::size_t>(static_cast<std::size_t>(sr / 2000.0), 1);
    const std::size_t m = n / D;
    f.fineRate = sr / static_cast<double>(D);
    std::vector<float> rms(m);
    for (std::size_t i = 0; i < m; ++i) {
        float sum = 0;
        const float* x = mono.data() + i * D;
        for (std::size_t k = 0; k < D; ++k) sum += x[k] * x[k];
        rms[i] = std::sqrt(sum / static_cast<float>(D));
    }
    const std::size_t w = std::max<std::size_t>(static_cast<std::size_t>(f.fineRate * 0.02), 2);
    f.fineRise.assign(m, 0.0f);
    // A signal too short to fill the look-back keeps its all-zero rise, and transients then falls
    // back to coarse times.
    if (w + 1 < m) {
        for (std::size_t i = 0; i < m; ++i) {
            float before = 0.0f;
            // Comparing with the loudest of the previous frames, not their mean, means that a
            // level which merely wobbles gives little rise.
            for (std::size_t k = (i > w ? i - w : 0); k < i; ++k) before = std::max(before, rms[k]);
            f.fineRise[i] = std::max(rms[i] - before, 0.0f);
        }
    }
    return f;
}

std::vector<float> detrended(std::span<const float> env, double frameRate) {
    const std::size_t c = env.size();
    if (c == 0) return {};
    const std::size_t r = std::max<std::size_t>(static_cast<std::size_t>(frameRate * 0.5), 1);
    // prefix[i] is the sum of the first i values, so each window mean costs one subtraction. At
    // 100 frames a second r is 50 and the window spans 101 frames; near the ends it shrinks, and
    // the divisor shrinks with it.
    std::vector<double> prefix(c + 1, 0.0);
    for (std::size_t i = 0; i < c; ++i) prefix[i + 1] = prefix[i] + static_cast<double>(env[i]);
    std::vector<float> out(c);
    for (std::size_t j = 0; j < c; ++j) {
        const std::size_t lo = j > r ? j - r : 0;
        const std::size_t hi = std::min(j + r + 1, c);
        const double mean = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        out[j] = static_cast<float>(std::max(static_cast<double>(env[j]) - mean, 0.0));
    }
    return out;
}

std::vector<float> transients(const OnsetFeatures& f, std::span<const float> d, std::size_t limit) {
    const std::size_t c = d.size();
    if (c < 3) return {};
    double sum = 0;
    for (float v : d) sum += v;
    // The floor keeps an almost silent envelope from yielding peaks out of rounding noise.
    const double theta = std::max(1.5 * sum / static_cast<double>(c), 0.0001);

    struct Peak {
        float strength;
        std::size_t frame;
    };
    std::vector<Peak> peaks;
    std::ptrdiff_t last = -10;
    for (std::size_t j = 1; j + 1 < c; ++j) {
        // Strict on the left and loose on the right, so a flat top reports its first frame once.
        if (!(d[j] > theta && d[j] > d[j - 1] && d[j] >= d[j + 1])) continue;
        // Peaks up to 3 frames apart, about 30 ms, count as one attack and the stronger one wins.
        // The distance is measured from the peak that was kept.
        if (static_cast<std::ptrdiff_t>(j) - last <= 3 && !peaks.empty()) {
            if (d[j] > peaks.back().strength) {
                peaks.back() = {d[j], j};
                last = static_cast<std::ptrdiff_t>(j);
            }
        } else {
            peaks.push_back({d[j], j});
            last = static_cast<std::ptrdiff_t>(j);
        }
    }
    if (peaks.size() > limit) {
        // Stable, so among equally strong peaks the earlier ones survive the cut.
        std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.strength > b.strength; });
        peaks.resize(limit);
    }

    const auto& rise = f.fineRise;
    const auto radius = static_cast<std::ptrdiff_t>(f.fineRate * 0.015);
    std::vector<float> times;
    times.reserve(peaks.size());
    for (const Peak& p : peaks) {
        const double t = f.latency + static_cast<double>(p.frame) / f.frameRate;
        // The coarse time is refined by the steepest fine rise within 15 ms on either side, about
        // 30 fine frames.
        const auto v = static_cast<std::ptrdiff_t>(f.fineRate * t);
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(v - radius, 0);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(v + radius, static_cast<std::ptrdiff_t>(rise.size()) - 1);
        std::ptrdiff_t best = -1;
        float bestValue = 0.0f;
        for (std::ptrdiff_t i = lo; i <= hi; ++i)
            if (rise[static_cast<std::size_t>(i)] > bestValue) { bestValue = rise[static_cast<std::size_t>(i)]; best = i; }
        // The half places the time in the middle of the fine frame. Without any rise in range the
        // coarse time stands.
        const double time = best >= 0 ? (static_cast<double>(best) + 0.5) / f.fineRate : std::max(t, 0.0);
        times.push_back(static_cast<float>(time));
    }
    // Needed because the cut leaves peaks in order of strength.
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace kova::OnsetAnalyzer
