/*
 * Synthesises test-like audio material: plain signals, click tracks, a drum kit and pitched tones.
 * Randomness comes from a seeded generator, so equal seeds and arguments repeat the same noise.
 * Drum sounds are rendered once in the constructor from a generator passed in by the caller, which
 * they advance; tones are rendered on first request and then served from a cache. Signals are
 * built sample by sample in double precision and stored as float.
 */
#include "analysis/SignalSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/BeatGrid.h"

namespace kova::SignalSynth {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Fractions of a sample are dropped, and a negative, infinite or NaN length gives 0 instead of an
// undefined conversion.
std::size_t sampleCount(double seconds, double sampleRate) {
    const double n = std::trunc(seconds * sampleRate);
    return n > 0 && std::isfinite(n) ? static_cast<std::size_t>(n) : 0;
}

// Drum and click buffers are never empty, so an index such as n.size() - 1 cannot wrap around.
std::size_t lengthAtLeastOne(double seconds, double sampleRate) {
    return std::max<std::size_t>(sampleCount(seconds, sampleRate), 1);
}

// Uniform noise, then `highpass` first-difference passes, then a one-pole low-pass when
// lowpass < 1.
std::vector<float> noise(Generator& g, double seconds, double sr, int highpass, float lowpass) {
    // One draw per sample, so the length decides how far the shared generator moves on.
    std::vector<float> x(lengthAtLeastOne(seconds, sr));
    for (float& v : x) v = g.uniform();
    for (int pass = 0; pass < highpass; ++pass) {
        float previous = 0.0f;
        for (float& v : x) {
            const float current = v;
            // The half keeps the result within −1 to 1. A steady input cancels to 0 while one
            // alternating between 1 and −1 keeps its size, which makes the pass a high-pass.
            v = (current - previous) * 0.5f;
            previous = current;
        }
    }
    if (lowpass < 1.0f) {
        float s = 0.0f;
        for (float& v : x) {
            // Moves s a fixed share of the way to each new sample; the smaller lowpass is, the
            // duller the noise.
            s += lowpass * (v - s);
            v = s;
        }
    }
    return x;
}

// Ramps the last 2 ms down, 88 samples at 44,100 Hz. Index j counts from the end, so the final
// sample is multiplied by exactly 0.
void fadeOut(std::vector<float>& x, double sr) {
    const std::size_t m = std::min(x.size(), static_cast<std::size_t>(std::trunc(0.002 * sr)));
    for (std::size_t j = 0; j < m; ++j)
        x[x.size() - 1 - j] *= static_cast<float>(static_cast<double>(j) / static_cast<double>(m));
}

// Entry k of partials is the amplitude of harmonic k + 1, and the times are in seconds.
struct ToneShape {
    std::vector<double> partials;
    double attack;
    double decay;  // 0: none; the bass decay depends on the tone's length
    double release;
};

const ToneShape& shape(ToneCache::Kind kind) {
    static const ToneShape bass{{1, 0.5, 0.3, 0.15}, 0.004, 0, 0.01};
    static const ToneShape stab{{1, 0.5, 0.25, 0.12}, 0.003, 0.09, 0.01};
    static const ToneShape chord{{1, 0.3, 0.15}, 0.06, 0, 0.08};
    static const ToneShape pad{{1, 0.25, 0.1}, 0.35, 0, 0.3};
    static const ToneShape pluck{{1, 0.4, 0.2}, 0.002, 0.12, 0.01};
    static const ToneShape softBass{{1, 0.4, 0.2, 0.1}, 0.15, 0, 0.15};
    switch (kind) {
        case ToneCache::Kind::bass: return bass;
        case ToneCache::Kind::stab: return stab;
        case ToneCache::Kind::chord: return chord;
        case ToneCache::Kind::pad: return pad;
        case ToneCache::Kind::pluck: return pluck;
        case ToneCache::Kind::softBass: return softBass;
    }
    // Reached only for a value outside the listed kinds.
    return bass;
}

}  // namespace

// The state is advanced once here and again at the start of next, so the first output mixes seed +
// 2·kGolden. Dropping either step would change the sequence for each seed.
Generator::Generator(std::uint64_t seed) : state(seed + kGolden) {}

// The SplitMix64 step: the state only counts up by an odd constant, and the shifts and
// multiplications scramble a copy of it. Unsigned overflow is intended and wraps.
std::uint64_t Generator::next() {
    state += kGolden;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float Generator::uniform() {
    // The top 24 bits fit a float exactly. They run from 0 to 16,777,215, so the result runs from
    // −1 to just below 1.
    return static_cast<float>(next() >> 40) * (1.0f / 8388608.0f) - 1.0f;
}

std::vector<float> sine(double frequency, double seconds, double sampleRate, double amplitude) {
    std::vector<float> out(sampleCount(seconds, sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(kTwoPi * frequency * static_cast<double>(i) / sampleRate));
    return out;
}

std::vector<float> whiteNoise(double seconds, double sampleRate, double amplitude, std::uint64_t seed) {
    std::vector<float> out(sampleCount(seconds, sampleRate));
    Generator g(seed);
    const auto a = static_cast<float>(amplitude);
    for (float& v : out) v = a * g.uniform();
    return out;
}

// Sums three one-pole low-passes of white noise with staggered corners plus a little of the white
// noise itself, which approximates a fall of 3 dB per octave. The sum has no fixed range, so
// amplitude is applied at the end as the peak level.
std::vector<float> pinkNoise(double seconds, double sampleRate, double amplitude, std::uint64_t seed) {
    std::vector<float> out(sampleCount(seconds, sampleRate));
    Generator g(seed);
    float b0 = 0, b1 = 0, b2 = 0;
    for (float& v : out) {
        const float w = g.uniform();
        b0 = 0.99765f * b0 + 0.099046f * w;
        b1 = 0.963f * b1 + 0.2965164f * w;
        b2 = 0.57f * b2 + 1.0526913f * w;
        v = b0 + b1 + b2 + 0.1848f * w;
    }
    normalise(out, amplitude);
    return out;
}

// Two cosines start at their crest, so the first sample is already 0.8 and the attack is as sharp
// as it can be. After 15 ms the decay has reached e⁻⁵, under 1 percent.
std::vector<float> clickSample(double sampleRate) {
    std::vector<float> out(lengthAtLeastOne(0.015, sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        out[i] = static_cast<float>(0.8 * std::exp(-t / 0.003) *
                                    (0.7 * std::cos(kTwoPi * 1000.0 * t) + 0.3 * std::cos(kTwoPi * 3000.0 * t)));
    }
    return out;
}

std::vector<float> clickTrack(double bpm, double seconds, double sampleRate, double offsetSeconds) {
    std::vector<float> out(sampleCount(seconds, sampleRate));
    // Beats closer than any grid's would outnumber any buffer (an infinite tempo never moves on
    // from the first), and an offset that is not a number has no first beat.
    if (!BeatGrid::isTempo(bpm) || !std::isfinite(offsetSeconds) || out.empty()) return out;
    const std::vector<float> click = clickSample(sampleRate);
    // The beats before the start are stepped over at once, one early so that rounding never
    // skips a beat on 0; the count of turns is the beats that fit, so an offset far below the
    // start, where adding one beat no longer changes the time, still ends.
    const double period = 60.0 / bpm;
    // With an offset of −1.3 s at 120 bpm the period is 0.5 s and first is ceil(2.6) − 1 = 2. Beat
    // 2 falls at −0.3 s and is skipped below, and the next one sounds at 0.2 s.
    const double first = offsetSeconds < 0 ? std::max(std::ceil(-offsetSeconds / period) - 1, 0.0) : 0.0;
    const double turns = std::ceil(seconds / period) + 2;
    for (double j = 0; j < turns; ++j) {
        // Each time is worked out from the beat number instead of by adding periods, so rounding
        // errors do not pile up over a long track.
        const double t = offsetSeconds + (first + j) * 60.0 / bpm;
        if (!(t < seconds)) break;
        if (t < 0) continue;
        const auto start = static_cast<std::size_t>(std::round(t * sampleRate));
        // Clicks are added, so they overlap at fast tempos, and one that runs past the end is cut
        // off.
        for (std::size_t i = 0; i < click.size() && start + i < out.size(); ++i) out[start + i] += click[i];
    }
    return out;
}

std::vector<float> sweep(double from, double to, double seconds, double sampleRate) {
    std::vector<float> out(sampleCount(seconds, sampleRate));
    // A ratio of frequencies needs both to be positive; written as a negation, the test also sends
    // NaN to silence.
    if (!(from > 0 && to > 0 && seconds > 0)) {
        std::fill(out.begin(), out.end(), 0.0f);
        return out;
    }
    const auto n = static_cast<double>(out.size());
    double phi = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(phi));
        // The frequency moves by equal ratios in equal times: from 20 to 20,000 Hz it passes 632
        // Hz halfway. Adding up the phase keeps the wave continuous while the frequency changes.
        phi += kTwoPi * from * std::pow(to / from, static_cast<double>(i) / n) / sampleRate;
        if (phi > kTwoPi) phi -= kTwoPi;
    }
    return out;
}

// Scales in place so that the largest magnitude becomes target, up or down. Silent or empty input
// is left as it is.
void normalise(std::vector<float>& samples, double target) {
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    if (!(peak > 0)) return;
    const double scale = target / static_cast<double>(peak);
    for (float& v : samples) v = static_cast<float>(static_cast<double>(v) * scale);
}

// The noise for kick, snare, clap, hats and crash is drawn from g in that order. Changing the
// order, or the length of one draw, alters each drum that follows for the same seed, and whatever
// the caller draws from g afterwards.
DrumKit::DrumKit(double sr, Generator& g) {
    const auto timeOf = [sr](std::size_t i) { return static_cast<double>(i) / sr; };
    {
        const std::vector<float> n = noise(g, 0.3, sr, 0, 0.5f);
        kick.resize(lengthAtLeastOne(0.3, sr));
        double phi = 0;
        for (std::size_t i = 0; i < kick.size(); ++i) {
            const double t = timeOf(i);
            // The pitch drops from 158 Hz towards 48 Hz with a 30 ms time constant. The phase is
            // summed step by step because the frequency changes with time.
            phi += kTwoPi * (48.0 + 110.0 * std::exp(-t / 0.03)) / sr;
            // The rising factor starts at 0 and opens within a few milliseconds, so the body
            // begins softly while the short noise burst supplies the attack.
            kick[i] = static_cast<float>(std::exp(-t / 0.11) * (1.0 - std::exp(-t / 0.0006)) * std::sin(phi) +
                                         0.25 * std::exp(-t / 0.002) * n[std::min(i, n.size() - 1)]);
        }
    }
    {
        const std::vector<float> n = noise(g, 0.22, sr, 1, 0.6f);
        snare.resize(lengthAtLeastOne(0.22, sr));
        for (std::size_t i = 0; i < snare.size(); ++i) {
            const double t = timeOf(i);
            // A 190 Hz tone that fades in 30 ms sits under brighter noise that lasts longer, at 55
            // ms.
            snare[i] = static_cast<float>(0.5 * std::exp(-t / 0.03) * std::sin(kTwoPi * 190.0 * t) +
                                          0.9 * std::exp(-t / 0.055) * n[std::min(i, n.size() - 1)]);
        }
    }
    {
        const std::vector<float> n = noise(g, 0.2, sr, 1, 0.35f);
        clap.resize(lengthAtLeastOne(0.2, sr));
        for (std::size_t i = 0; i < clap.size(); ++i) {
            const double t = timeOf(i);
            // Three bursts, at 0, 11 and 22 ms, imitate several hands. The first two die away in 4
            // ms and the last rings with 50 ms.
            double env = std::exp(-t / 0.004);
            if (t >= 0.011) env += std::exp(-(t - 0.011) / 0.004);
            if (t >= 0.022) env += std::exp(-(t - 0.022) / 0.05);
            clap[i] = static_cast<float>(0.8 * n[std::min(i, n.size() - 1)] * env);
        }
    }
    {
        // Both hats read the same noise from its start and differ only in decay and length, so the
        // draw has to cover the longer one. Three difference passes leave mostly the highest
        // frequencies, and the gain of 2.2 makes up for the lost level.
        const std::vector<float> n = noise(g, 0.25, sr, 3, 1.0f);
        closedHat.resize(lengthAtLeastOne(0.06, sr));
        for (std::size_t i = 0; i < closedHat.size(); ++i)
            closedHat[i] = static_cast<float>(2.2 * std::exp(-timeOf(i) / 0.012) * n[std::min(i, n.size() - 1)]);
        openHat.resize(lengthAtLeastOne(0.25, sr));
        for (std::size_t i = 0; i < openHat.size(); ++i)
            openHat[i] = static_cast<float>(2.2 * std::exp(-timeOf(i) / 0.06) * n[std::min(i, n.size() - 1)]);
    }
    {
        const std::vector<float> n = noise(g, 1.6, sr, 2, 1.0f);
        crash.resize(lengthAtLeastOne(1.6, sr));
        for (std::size_t i = 0; i < crash.size(); ++i)
            crash[i] = static_cast<float>(1.6 * std::exp(-timeOf(i) / 0.45) * n[std::min(i, n.size() - 1)]);
    }
    softPulse.resize(lengthAtLeastOne(0.4, sr));
    for (std::size_t i = 0; i < softPulse.size(); ++i) {
        const double t = timeOf(i);
        // Uses no noise and so leaves g alone. The factor multiplying t slides from 100 down to
        // 60.
        softPulse[i] = static_cast<float>(std::exp(-t / 0.09) * (1.0 - std::exp(-t / 0.004)) *
                                          std::sin(kTwoPi * t * (60.0 + 40.0 * std::exp(-t / 0.05))));
    }
    // The decays have not reached 0 when the buffers end: the crash is still at e^(−1.6/0.45),
    // about 3 percent of its starting envelope. The fade keeps that step from being heard as a
    // click.
    for (auto* drum : {&kick, &snare, &clap, &closedHat, &openHat, &crash, &softPulse}) fadeOut(*drum, sr);
}

// Adds sine harmonics of f0 under a product of linear attack, exponential decay and linear
// release; a time of 0 turns that part off. A negative length gives an empty result.
std::vector<float> ToneCache::render(long length, const std::vector<double>& partials, double f0, double sr,
                                     double attack, double decay, double release) {
    std::vector<float> out(static_cast<std::size_t>(std::max(length, 0L)));
    const double T = static_cast<double>(length) / sr;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / sr;
        double sum = 0;
        for (std::size_t k = 1; k <= partials.size(); ++k) {
            const double f = static_cast<double>(k) * f0;
            // Harmonics near or above half the sample rate would fold back as false tones. They
            // rise with k, so the first one over the limit, 19,845 Hz at 44,100 Hz, ends the sum.
            if (f > 0.45 * sr) break;
            sum += partials[k - 1] * std::sin(kTwoPi * f * t);
        }
        double env = 1.0;
        if (attack > 0) env *= std::min(std::max(t / attack, 0.0), 1.0);
        if (decay > 0) env *= std::exp(-t / decay);
        // The release counts back from the end of the tone. When the tone is shorter than attack
        // plus release the two ramps overlap, so it never reaches full level.
        if (release > 0) env *= std::min(std::max((T - t) / release, 0.0), 1.0);
        out[i] = static_cast<float>(sum * env);
    }
    return out;
}

// Length is part of the key because the release, and for the bass also the decay, depends on it; a
// longer tone cannot simply be cut to serve a shorter one.
const std::vector<float>& ToneCache::tone(Kind kind, int midi, int cents, long length) {
    const Key key{static_cast<int>(kind), midi, cents, length};
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const ToneShape& s = shape(kind);
    // Equal temperament around note 69 at 440 Hz: note 57 gives 220 Hz, and note 69 with 50 cents
    // gives about 452.9 Hz.
    const double f0 = 440.0 * std::pow(2.0, (midi - 69 + cents / 100.0) / 12.0);
    // A bass tone of 0.5 s decays with 0.35 s; below about 0.114 s the floor of 0.08 s takes over.
    const double decay = kind == Kind::bass ? std::max(0.7 * static_cast<double>(length) / sampleRate, 0.08) : s.decay;
    return cache.emplace(key, render(length, s.partials, f0, sampleRate, s.attack, decay, s.release)).first->second;
}

}  // namespace kova::SignalSynth
