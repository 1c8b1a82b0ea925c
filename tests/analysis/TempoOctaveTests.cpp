// Which octave of the tempo the estimator settles on for drum patterns of known tempo and bar:
// fast breakbeats, half-time grooves and four-on-the-floor. Every expectation comes from the
// pattern as written: its tempo, and its bar starting on the kick of step 0.
#include "analysis/OnsetAnalyzer.h"
#include "analysis/SignalSynth.h"
#include "analysis/TempoEstimator.h"
#include "analysis/TrackAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kova {
namespace {

constexpr double kRate = 44100;
constexpr double kSeconds = 24;
constexpr double kFirstBar = 0.12;  // time of the first bar's step 0

struct Kit {
    std::vector<float> kick;
    std::vector<float> snare;
    std::vector<float> clap;
    std::vector<float> closedHat;
    std::vector<float> openHat;
};

Kit synthKit() {
    SignalSynth::Generator g(5);
    SignalSynth::DrumKit k(kRate, g);
    return {k.kick, k.snare, k.clap, k.closedHat, k.openHat};
}

// A second, plainer kit so that no expectation leans on one set of drum sounds: a clickless
// falling sine kick, a two-tone snare over a long noise tail, and hats of differenced noise.
Kit plainKit() {
    SignalSynth::Generator g(9);
    const auto seconds = [](double s) { return static_cast<std::size_t>(s * kRate); };
    const auto noise = [&](std::size_t n, double decay, bool bright) {
        std::vector<float> out(n);
        float previous = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float white = g.uniform();
            const float v = bright ? white - previous : white;
            previous = white;
            out[i] = static_cast<float>(std::exp(-static_cast<double>(i) / kRate / decay)) * v;
        }
        return out;
    };
    Kit k;
    k.kick.resize(seconds(0.35));
    double phase = 0;
    for (std::size_t i = 0; i < k.kick.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2 * std::numbers::pi * (45.0 + 75.0 * std::exp(-t / 0.04)) / kRate;
        k.kick[i] = static_cast<float>(std::exp(-t / 0.15) * std::sin(phase));
    }
    k.snare = noise(seconds(0.3), 0.12, true);
    for (std::size_t i = 0; i < k.snare.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        k.snare[i] = static_cast<float>(0.6 * k.snare[i] + std::exp(-t / 0.05) *
                                                               (0.5 * std::sin(2 * std::numbers::pi * 230 * t) +
                                                                0.3 * std::sin(2 * std::numbers::pi * 410 * t)));
    }
    k.clap = noise(seconds(0.2), 0.04, false);
    k.closedHat = noise(seconds(0.06), 0.015, true);
    k.openHat = noise(seconds(0.3), 0.08, true);
    return k;
}

enum class Drum { kick, snare, clap, closedHat, openHat };

struct Hit {
    Drum drum;
    int step;  // sixteenth of the bar, 0–15
    double gain;
};

std::vector<Hit> withHats(std::vector<Hit> hits, int every) {
    for (int s = 0; s < 16; s += every) hits.push_back({Drum::closedHat, s, 0.2});
    return hits;
}

// Drum and bass: kick on 1, snare on the backbeat (2 and 4), hats on eighths or sixteenths.
std::vector<Hit> breakbeat(double snareGain, int hatEvery) {
    return withHats({{Drum::kick, 0, 1.0}, {Drum::snare, 4, snareGain}, {Drum::snare, 12, snareGain}}, hatEvery);
}

// Half time: kick on 1, snare on 3.
std::vector<Hit> halfTime(int hatEvery) {
    return withHats({{Drum::kick, 0, 1.0}, {Drum::snare, 8, 0.8}}, hatEvery);
}

// Kicks on 1 and 3 and on the "and" of 2 and of 4, the one on 3 soft; snares on 2 and 4.
std::vector<Hit> syncopatedKicks(int hatEvery) {
    return withHats({{Drum::kick, 0, 1.0},
                     {Drum::kick, 6, 1.0},
                     {Drum::kick, 8, 0.6},
                     {Drum::kick, 14, 1.0},
                     {Drum::snare, 4, 0.8},
                     {Drum::snare, 12, 0.8}},
                    hatEvery);
}

// Kick on every beat, the first one accented; clap on 2 and 4, open hat on the off-beats.
std::vector<Hit> fourOnTheFloor() {
    std::vector<Hit> hits{{Drum::kick, 0, 1.0}, {Drum::kick, 4, 0.7}, {Drum::kick, 8, 0.7}, {Drum::kick, 12, 0.7},
                          {Drum::clap, 4, 0.5}, {Drum::clap, 12, 0.5}};
    for (int s = 2; s < 16; s += 4) hits.push_back({Drum::openHat, s, 0.15});
    return withHats(std::move(hits), 4);
}

std::vector<float> render(const Kit& kit, double bpm, const std::vector<Hit>& hits) {
    std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate), 0.0f);
    const double step = 15.0 / bpm;
    for (double bar = kFirstBar; bar < kSeconds; bar += 16 * step) {
        for (const Hit& h : hits) {
            const std::vector<float>* sample = &kit.kick;
            switch (h.drum) {
                case Drum::kick: sample = &kit.kick; break;
                case Drum::snare: sample = &kit.snare; break;
                case Drum::clap: sample = &kit.clap; break;
                case Drum::closedHat: sample = &kit.closedHat; break;
                case Drum::openHat: sample = &kit.openHat; break;
            }
            const auto start = static_cast<std::size_t>(std::round((bar + h.step * step) * kRate));
            for (std::size_t i = 0; i < sample->size() && start + i < out.size(); ++i)
                out[start + i] += static_cast<float>(h.gain) * (*sample)[i];
        }
    }
    return out;
}

std::optional<TempoEstimator::Estimate> estimate(const std::vector<float>& mono, BpmRange range) {
    const OnsetFeatures f = OnsetAnalyzer::analyze(mono, kRate, {});
    const std::vector<float> detrended = OnsetAnalyzer::detrended(f.full, f.frameRate);
    return TempoEstimator::estimate(f, detrended, kSeconds, range, {});
}

TEST(TempoOctave, breakbeatsKeepTheirFastTempoWhileHalfTimeAndFourOnTheFloorStay) {
    const Kit synth = synthKit();
    const Kit plain = plainKit();
    const BpmRange usual = AnalysisOptions{}.bpmRange;
    struct Case {
        const char* what;
        const Kit* kit;
        double bpm;
        std::vector<Hit> hits;
        BpmRange range;
    } cases[] = {
        // Snares as loud as the kick or louder, where the kick on 1 alone used to leave the fast
        // tempo's fold just short of the slow one's.
        {"breakbeat", &synth, 165, breakbeat(1.0, 2), usual},
        {"breakbeat", &plain, 170, breakbeat(1.3, 1), usual},
        {"breakbeat", &synth, 172, breakbeat(1.0, 1), usual},
        {"breakbeat", &plain, 172, breakbeat(1.0, 2), usual},
        {"breakbeat", &synth, 174, breakbeat(1.6, 1), usual},
        {"breakbeat", &synth, 178, breakbeat(1.3, 2), usual},
        {"breakbeat", &plain, 178, breakbeat(1.6, 1), usual},
        // Softer snares, which the fold strength alone already doubles.
        {"breakbeat", &synth, 174, breakbeat(0.6, 2), usual},
        // 70 BPM lies below the usual range, whose edge would double it.
        {"half time", &synth, 70, halfTime(2), {60, 180}},
        {"half time", &plain, 75, halfTime(1), usual},
        {"half time", &synth, 80, halfTime(1), usual},
        {"half time", &plain, 84, halfTime(2), usual},
        {"half time", &synth, 86, halfTime(2), usual},
        {"half time", &plain, 88, halfTime(1), usual},
        {"four on the floor", &synth, 120, fourOnTheFloor(), usual},
        {"four on the floor", &plain, 125, fourOnTheFloor(), usual},
        {"four on the floor", &synth, 130, fourOnTheFloor(), usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << " at " << c.bpm << " BPM (" << (c.kit == &synth ? "synth" : "plain") << " kit)");
        const auto e = estimate(render(*c.kit, c.bpm, c.hits), c.range);
        ASSERT_TRUE(e.has_value());
        EXPECT_NEAR(e->grid.bpm, c.bpm, 0.05);
        const double bar = 240.0 / c.bpm;
        const double downbeat = e->grid.firstBeatSeconds + static_cast<double>(e->grid.downbeatIndex) * e->grid.beatDuration();
        const double off = std::remainder(downbeat - kFirstBar, bar);
        EXPECT_NEAR(off, 0.0, 0.02) << "downbeat at " << downbeat << " s";
    }
}

// Here the strongest bass attacks in a pair of beats are the off-beat kicks, and half a beat
// from them lie the kick on 1 and the snare on 2. The off-beat test must see that one of those
// is another kick and keep the tempo of the backbeat. (The bar itself is a matter for the
// downbeat stage, which the kicks on 1 and 3 leave in doubt.)
TEST(TempoOctave, offBeatKicksDoNotDoubleTheTempo) {
    for (const Kit& kit : {synthKit(), plainKit()}) {
        for (const double bpm : {84.0, 90.0}) {
            const auto e = estimate(render(kit, bpm, syncopatedKicks(2)), AnalysisOptions{}.bpmRange);
            ASSERT_TRUE(e.has_value());
            EXPECT_NEAR(e->grid.bpm, bpm, 0.05);
        }
    }
}

// Hand-made envelopes at 100 frames per second with a beat of 70 frames: a kick (bass) at frame
// 0 of every pair of beats, hats every half beat in the high band, which the test ignores, and
// the attacks of each case half a beat (35 frames) or a whole beat (70) from the kick.
TEST(TempoOctave, offBeatBackbeatNeedsSnaresOnBothOffBeats) {
    struct Attack {
        int frame;  // within the pair of beats
        float low;
        float mid;
    };
    struct Case {
        const char* what;
        std::vector<Attack> attacks;
        bool expected;
    } cases[] = {
        {"snares on both off-beats", {{0, 1, 0}, {35, 0.3f, 1}, {105, 0.3f, 1}}, true},
        {"snares on the beat after the kick", {{0, 1, 0}, {70, 0.3f, 1}}, false},
        {"a snare after one beat of the two", {{0, 1, 0}, {35, 0.3f, 1}}, false},
        {"kicks on both off-beats", {{0, 1, 0.2f}, {35, 0.95f, 0.2f}, {105, 0.95f, 0.2f}}, false},
        {"softer kicks on the off-beats, snare on the beat", {{0, 1, 0}, {35, 0.85f, 0.05f}, {70, 0, 0.15f}, {105, 0.85f, 0.05f}}, false},
        {"off-beat snares far weaker than the kick", {{0, 1, 1}, {35, 0.05f, 0.3f}, {105, 0.05f, 0.3f}}, false},
    };
    for (const Case& c : cases) {
        OnsetFeatures f;
        f.frameRate = 100;
        f.low.assign(3000, 0.0f);
        f.mid.assign(3000, 0.0f);
        f.high.assign(3000, 0.0f);
        for (std::size_t pair = 0; pair + 140 <= 3000; pair += 140) {
            for (const Attack& a : c.attacks) {
                f.low[pair + static_cast<std::size_t>(a.frame)] += a.low;
                f.mid[pair + static_cast<std::size_t>(a.frame)] += a.mid;
            }
            for (std::size_t hat = 0; hat < 140; hat += 35) f.high[pair + hat] += 5.0f;
        }
        f.full.resize(3000);
        for (std::size_t i = 0; i < 3000; ++i) f.full[i] = f.low[i] + f.mid[i] + f.high[i];
        EXPECT_EQ(TempoEstimator::offBeatBackbeat(f, 70), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace kova
