/*
 * Estimates tempo, beat positions and downbeat from onset envelopes, giving nullopt when the input
 * is too short, flat or without a clear pulse. estimate() smooths the detrended envelope, scores
 * beat lags on its autocorrelation and has refine() sharpen the winner on a spectrum. Folding the
 * envelope over a beat then settles half against double tempo and finds the phase, which a fine
 * alignment may replace together with the period. Downbeat and stability come last because they
 * need the final period. Lags and fold periods are in frames.
 */
#include "analysis/TempoEstimator.h"

#include "analysis/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kova::TempoEstimator {

namespace {

// Triangular kernel whose weights add up to 1, so smoothing keeps the level.
constexpr std::array<float, 5> kSmoothing{1.0f / 9, 2.0f / 9, 3.0f / 9, 2.0f / 9, 1.0f / 9};
constexpr std::array<double, 4> kHarmonicWeights{1.0, 1.0, 0.5, 0.5};

std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

double mean(std::span<const float> v) {
    if (v.empty()) return 0.0;
    double s = 0;
    for (float x : v) s += x;
    return s / static_cast<double>(v.size());
}

// Scores candidate beat lags on the normalised autocorrelation by their first four multiples.
struct LagScorer {
    std::span<const float> r;
    double maxLag;
    double halfLength;

    // Lags beyond half the envelope are refused, as few pairs of frames overlap there.
    bool usable(double lag) const { return lag <= maxLag - 1.0 && lag <= halfLength; }

    // Averages the autocorrelation at one to four beats. Multiples only grow, so the first
    // unusable one ends the loop; dividing by the terms counted keeps slow tempos with fewer
    // multiples comparable.
    double score(double lag) const {
        if (!usable(lag)) return 0.0;
        double sum = 0;
        int terms = 0;
        for (int h = 1; h <= 4; ++h) {
            const double x = h * lag;
            if (!usable(x)) break;
            sum += interpolated(r, x);
            ++terms;
        }
        return sum / terms;
    }
};

}  // namespace

// Linear interpolation, held at the end values outside the table: {2, 4} at 0.25 gives 2.5.
float interpolated(std::span<const float> a, double x) {
    if (a.empty()) return 0.0f;
    if (x <= 0) return a[0];
    if (x >= static_cast<double>(a.size() - 1)) return a.back();
    const auto i = static_cast<std::size_t>(x);
    return a[i] + (a[i + 1] - a[i]) * static_cast<float>(x - static_cast<double>(i));
}

std::optional<Estimate> estimate(const OnsetFeatures& features, std::span<const float> detrended, double duration,
                                 BpmRange range, const AnalysisCheck& check) {
    const double fr = features.frameRate;
    const std::size_t n = features.full.size();
    if (static_cast<double>(n) < std::trunc(3.0 * fr) || detrended.size() != n) return std::nullopt;
    const double detrendedMean = mean(detrended);
    if (!(detrendedMean > 0.000001)) return std::nullopt;

    const auto dm = static_cast<float>(detrendedMean);
    std::vector<float> e(n);
    for (std::size_t i = 0; i < n; ++i) {
        float s = 0;
        for (int k = -2; k <= 2; ++k) {
            const auto at = static_cast<std::ptrdiff_t>(i) + k;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(n)) s += kSmoothing[static_cast<std::size_t>(k + 2)] * detrended[static_cast<std::size_t>(at)];
        }
        // Removing the mean takes out the constant part, which would otherwise lift the
        // autocorrelation at every lag.
        e[i] = s - dm;
    }

    // Keeps the search within 30–320 BPM and at least 1 BPM wide, even for a reversed range: 300
    // to 200 becomes 300 to 301.
    const double lo = std::min(std::max(range.lower, 30.0), 300.0);
    const double hi = std::max(lo + 1.0, std::min(range.upper, 320.0));

    // Four beats of the slowest tempo last 240 / lo seconds; the 2 extra frames keep the fourth
    // multiple usable. At 100 frames/s and 60 BPM that makes 402.
    const auto maxLag = static_cast<std::size_t>(std::min<double>(std::trunc(fr * 240.0 / lo) + 2.0, static_cast<double>(n) - 2.0));
    std::vector<float> r(maxLag + 1);
    {
        // Zero padding stops the circular correlation from wrapping the envelope's end onto its
        // start for lags up to maxLag.
        const std::size_t size = std::max<std::size_t>(nextPowerOfTwo(n + maxLag + 1), 8);
        std::vector<float> padded(size, 0.0f);
        std::copy(e.begin(), e.end(), padded.begin());
        std::vector<float> acf(size);
        RealFFT fft(size);
        fft.autocorrelation(padded, acf);
        if (!(acf[0] > 0.0f)) return std::nullopt;
        const double zero = static_cast<double>(acf[0]) / static_cast<double>(n);
        // Longer lags sum fewer products, so each sum is divided by its n − k pairs before scaling
        // to r[0] = 1; otherwise slow tempos would score lower for that reason alone.
        for (std::size_t k = 0; k <= maxLag; ++k)
            r[k] = static_cast<float>((static_cast<double>(acf[k]) / static_cast<double>(n - k)) / zero);
    }
    if (check) check();

    const LagScorer scorer{r, static_cast<double>(maxLag), static_cast<double>(n) / 2.0};
    double bestScore = -std::numeric_limits<double>::infinity();
    double best = lo;
    for (double Z = lo; Z <= hi + 0.000000001; Z += 0.25) {
        const double lag = 60.0 * fr / Z;
        // Lags shrink as the tempo rises, so unusable ones come first. They count as score 0,
        // which later tempos must beat.
        if (!scorer.usable(lag)) {
            if (bestScore < 0) { best = Z; bestScore = 0; }
            continue;
        }
        const double s = scorer.score(lag);
        if (s > bestScore) { bestScore = s; best = Z; }
    }
    // A best tempo whose lag is unusable scores 0 and ends here too.
    if (scorer.score(60.0 * fr / best) < 0.05) return std::nullopt;

    double X = refine(e, fr, best);
    if (check) check();

    {
        const std::vector<float> env1 = weightedEnvelope(features, 1, 1, 0);
        // refine() can move the tempo slightly past the range, so candidates get 1.5 % of slack.
        const double wideLo = lo * 0.985;
        const double wideHi = hi * 1.015;
        double strongest = 0;
        std::vector<std::pair<double, double>> candidates;  // (tempo, strength)
        for (double c : {X / 2.0, X, 2.0 * X}) {
            if (c < wideLo || c > wideHi) continue;
            const double strength = foldPeak(env1, 60.0 * fr / c).mean;
            candidates.emplace_back(c, strength);
            strongest = std::max(strongest, strength);
        }
        if (!candidates.empty() && strongest > 0) {
            // Takes the fastest candidate within 85 % of the strongest: with strengths 1.0 at 87
            // BPM and 0.9 at 174, 174 wins. The strongest passes its own test, so −1 is always
            // replaced.
            double chosen = -1;
            for (const auto& [tempo, strength] : candidates)
                if (strength >= 0.85 * strongest) chosen = std::max(chosen, tempo);
            // The fold strengths average over every beat, so a kick that comes only on every
            // other beat counts half, and fast breakbeats (kick on 1, snares on 2 and 4) can
            // fold just short of the bar at their own tempo. But a backbeat falls on a beat:
            // snares on the off-beat of every slow beat, half a beat from the kick, are the
            // 2 and 4 of the double tempo. Half-time music puts its snare on a slow beat.
            const bool doubleIsCandidate = std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) {
                return c.first == 2.0 * chosen;  // exact: the candidates are X / 2, X and 2X
            });
            X = doubleIsCandidate && offBeatBackbeat(features, 60.0 * fr / chosen) ? 2.0 * chosen : chosen;
        }
    }

    // Scored again because the tempo may have changed since the search. The square root lifts low
    // scores: 0.25 becomes 0.5.
    const double M = scorer.score(60.0 * fr / X);
    const double confidence = std::sqrt(std::min(std::max(M, 0.0), 1.0));

    const std::vector<float> env2 = weightedEnvelope(features, 1, 0.5f, 0.15f);
    const double phase = foldPeak(env2, 60.0 * fr / X).phase;
    double anchor = phase / fr + features.latency;
    double period = 60.0 / X;
    // Period and anchor are replaced together, since they describe one fitted grid.
    if (auto aligned = alignFine(features.fineRise, features.fineRate, 60.0 / X, anchor, duration)) {
        period = aligned->beat;
        anchor = aligned->anchor;
    }

    // Moves the anchor by whole beats into [0, period). fmod keeps the sign, hence the added
    // period; a tiny negative value can then round to exactly one period, which the last test
    // turns into 0.
    double firstBeat = std::fmod(anchor, period);
    if (firstBeat < 0) firstBeat += period;
    if (!(firstBeat < period)) firstBeat = 0;
    if (check) check();

    const double bpm = 60.0 / period;
    const Downbeat bar = downbeat(features, firstBeat, period, duration);
    const double steadiness = stability(detrended, fr, 60.0 * fr / bpm);

    Estimate out;
    out.grid = BeatGrid{bpm, firstBeat, bar.index};
    out.confidence = confidence;
    out.stability = steadiness;
    out.downbeatConfidence = bar.confidence;
    return out;
}

// Looks for the tempo near `bpm` whose harmonics are strongest in the envelope's spectrum. Padding
// to 16 times the length, within the cap, sets the bins close together; an envelope longer than
// the cap returns `bpm` unchanged.
double refine(std::span<const float> env, double fr, double bpm) {
    const std::size_t c = env.size();
    const std::size_t F = std::min<std::size_t>(std::max<std::size_t>(nextPowerOfTwo(16 * c), 32768), 2097152);
    if (c > F) return bpm;
    std::vector<float> padded(F, 0.0f);
    std::copy(env.begin(), env.end(), padded.begin());
    std::vector<float> spectrum(F / 2);
    {
        RealFFT fft(F);
        fft.magnitudes(padded, spectrum);
    }
    padded = {};

    const double limit = static_cast<double>(F) / 2.0 - 2.0;
    const auto H = [&](double y) {
        double s = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
            const double x = static_cast<double>(k) * y;
            if (x < limit) s += kHarmonicWeights[k - 1] * interpolated(spectrum, x);
        }
        return s;
    };

    // Bins per BPM: 32768 points at 100 frames/s give 5.461, so 120 BPM lies at bin 655.36.
    const double a = static_cast<double>(F) / (60.0 * fr);
    const double b0 = bpm * a;
    // Half-bin steps covering 2.5 % either side: bin 655.36 gives h = 33, or 16.5 bins each way.
    const auto h = static_cast<long>(std::ceil(b0 * 0.025 * 2.0));
    double bestScore = -1;
    long bestI = 0;
    for (long i = -h; i <= h; ++i) {
        const double s = H(b0 + static_cast<double>(i) / 2.0);
        if (s > bestScore) { bestScore = s; bestI = i; }
    }
    const double p = b0 + static_cast<double>(bestI) / 2.0;
    const double sMinus = H(p - 0.5);
    const double sPlus = H(p + 0.5);
    // Fits a parabola through the peak and its neighbours. o counts half-bin steps, so it is
    // halved into bins and held to a quarter bin: scores 1, 3, 2 give o = 0.167 and an offset of
    // 0.083.
    const double den = sMinus - 2.0 * bestScore + sPlus;
    double offset = 0;
    if (den < -1e-12) {
        const double o = 0.5 * (sMinus - sPlus) / den;
        offset = o >= 0.5 ? 0.25 : std::max(o, -0.5) * 0.5;
    }
    return (p + offset) / a;
}

// Folds over two beats of the slower tempo. The three profiles share that period and so their bin
// count, which lets positions be compared across bands.
bool offBeatBackbeat(const OnsetFeatures& f, double period) {
    if (!(period >= 2)) return false;
    const double pair = 2.0 * period;
    const std::vector<double> attacks = foldProfile(weightedEnvelope(f, 1, 1, 0), pair);
    const std::vector<double> bass = foldProfile(f.low, pair);
    const std::vector<double> snares = foldProfile(f.mid, pair);
    const std::size_t K = bass.size();
    const double tolerance = 0.02 * f.frameRate * static_cast<double>(K) / pair;  // 20 ms, in bins
    // Strongest value around `at`, wrapping at the ends because a late kick puts its off-beats
    // past the last bin.
    const auto near = [&](const std::vector<double>& q, double at) {
        const auto bins = static_cast<long>(K);
        double out = 0;
        for (auto j = static_cast<long>(std::ceil(at - tolerance)); j <= static_cast<long>(std::floor(at + tolerance)); ++j)
            out = std::max(out, q[static_cast<std::size_t>((j % bins + bins) % bins)]);
        return out;
    };
    const auto kick = static_cast<std::size_t>(std::max_element(bass.begin(), bass.end()) - bass.begin());
    const double strongest = *std::max_element(attacks.begin(), attacks.end());
    const double loudestSnare = *std::max_element(snares.begin(), snares.end());
    if (!(bass[kick] > 0) || !(strongest > 0) || !(loudestSnare > 0)) return false;

    // Half a beat after each of the two beats: an attack at least 70 % as strong as the
    // strongest (the bar that the fold strengths set for the double tempo, 85 % of an average
    // of two), a snare rather than another kick: at least half the snare band's strongest
    // attack, and bass clearly under the kick's.
    for (const double quarter : {0.25, 0.75}) {
        // A quarter of the two-beat profile is half a beat: with 400 bins and the kick at 10, the
        // places are 110 and 310.
        const double at = static_cast<double>(kick) + quarter * static_cast<double>(K);
        if (!(near(attacks, at) >= 0.7 * strongest) || !(near(snares, at) >= 0.5 * loudestSnare) ||
            !(near(bass, at) <= 0.9 * bass[kick]))
            return false;
    }
    return true;
}

std::vector<float> weightedEnvelope(const OnsetFeatures& f, float low, float mid, float high) {
    const double mf = mean(f.full);
    std::vector<float> out(f.full.size(), 0.0f);
    if (!(mf > 0)) return out;
    bool added = false;
    const std::pair<const std::vector<float>*, float> bands[3] = {{&f.low, low}, {&f.mid, mid}, {&f.high, high}};
    for (const auto& [band, weight] : bands) {
        if (!(weight > 0)) continue;
        const double mb = mean(*band);
        // Dividing by a band's own mean lets the weights alone set its share, but a mean this
        // small would blow faint noise up to full weight.
        if (!(mb > 0.01 * mf)) continue;
        const auto scale = static_cast<float>(weight / mb);
        for (std::size_t i = 0; i < out.size() && i < band->size(); ++i) out[i] += (*band)[i] * scale;
        added = true;
    }
    if (!added) return f.full;
    return out;
}

std::vector<double> foldProfile(std::span<const float> env, double P) {
    // About two bins per frame, at least 4: P = 50 gives 100 bins.
    const double b = std::round(2.0 * P);
    const std::size_t K = b >= 5 ? static_cast<std::size_t>(b) : 4;
    std::vector<double> bins(K, 0.0);
    const double scale = static_cast<double>(K) / P;
    for (std::size_t i = 0; i < env.size(); ++i) {
        if (env[i] == 0.0f) continue;
        // A frame between two bins is shared by distance: x = 7.25 puts 0.75 in bin 7 and 0.25 in
        // bin 8.
        const double x = scale * std::fmod(static_cast<double>(i), P);
        const auto j = static_cast<std::size_t>(x);
        const double f = x - static_cast<double>(j);
        bins[j % K] += (1.0 - f) * env[i];
        bins[(j + 1) % K] += f * env[i];
    }
    // Short profiles get a narrower window, so that it never covers a bin twice.
    const std::size_t h = b < 9 ? (K - 1) / 2 : 4;
    std::vector<double> out(K, 0.0);
    for (std::size_t j = 0; j < K; ++j) {
        double s = 0;
        for (std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(h); k <= static_cast<std::ptrdiff_t>(h); ++k) {
            const std::size_t at = (j + K + static_cast<std::size_t>(k + static_cast<std::ptrdiff_t>(K))) % K;
            // Triangle weights, 1 in the centre and 1/5 at distance 4 when h is 4. They add up to
            // h + 1, not 1, so strengths compare only between profiles with the same h.
            s += bins[at] * static_cast<double>(static_cast<std::ptrdiff_t>(h) + 1 - std::abs(k)) / static_cast<double>(h + 1);
        }
        out[j] = s;
    }
    return out;
}

Fold foldPeak(std::span<const float> env, double P) {
    if (P < 2 || env.empty()) return {};
    const std::vector<double> q = foldProfile(env, P);
    const std::size_t K = q.size();
    const auto a = static_cast<std::size_t>(std::max_element(q.begin(), q.end()) - q.begin());
    const double e = q[(a + K - 1) % K];
    const double f = q[a];
    const double g = q[(a + 1) % K];
    const double den = g + e - 2.0 * f;
    double offset = 0;
    if (den < -1e-12) offset = std::clamp((e - g) * 0.5 / den, -0.5, 0.5);
    // An offset below bin 0 gives a negative phase, which belongs at the end of the beat and is
    // wrapped there.
    double phase = (static_cast<double>(a) + offset) * P / static_cast<double>(K);
    if (phase < 0) phase += P;
    else if (phase >= P) phase -= P;
    Fold out;
    out.phase = phase;
    // Strength per period rather than in total: without this, a double tempo that hits on only
    // every other beat would score as high as the true one.
    out.mean = f / std::max(static_cast<double>(env.size()) / P, 1.0);
    return out;
}

}  // namespace kova::TempoEstimator
