// The demo-track renderer: an arrangement of synthesised drums and tones in a known key.
#include "analysis/SignalSynth.h"

#include <algorithm>
#include <cmath>

#include "analysis/BeatGrid.h"

namespace kova::SignalSynth {

namespace {

// Semitones above the tonic by scale degree, counted from 0: degree 5 is 9 semitones up in major
// and 8 in the natural minor below.
constexpr std::array<int, 7> kMajorScale{0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinorScale{0, 2, 3, 5, 7, 8, 10};
// Zero-based scale degrees of the chord roots, one per bar, repeating after four bars.
constexpr std::array<int, 4> kChordDegreeByBar{0, 5, 3, 4};
// Repeated entries weight the melody's random draw: degree 4 fills three of the eight places,
// degree 1 only one.
constexpr std::array<int, 8> kMelodyPool{0, 2, 4, 4, 0, 1, 2, 4};
// Positions within the three-note array from chord(), not semitones, so values must stay within
// 0–2.
constexpr std::array<int, 4> kAmbientArpeggio{0, 2, 1, 2};
constexpr std::array<int, 4> kHouseArpeggio{0, 1, 2, 1};
constexpr std::array<int, 4> kHouseStabSteps{2, 6, 9, 14};

// The remainder of a negative int is negative in C++, hence the added 12: −2 gives 10.
int mod12(int x) { return ((x % 12) + 12) % 12; }
// Places a pitch class in one fixed octave, MIDI 33–44: 9 gives 33, 8 gives 44. Chords (55–66) and
// leads (67–78) lie above without overlap, and chord notes may come out inverted.
int bassNote(int pc) { return 33 + mod12(pc - 9); }
int chordNote(int pc) { return 55 + mod12(pc - 7); }
int leadNote(int pc) { return 67 + mod12(pc - 7); }

using Kind = ToneCache::Kind;

// Mixes an arrangement into two caller-owned buffers, then scales them together. render() picks a
// style method per bar; these place drums through add() and tones through addTone(), which both
// end in mix(). Call render() once per object: a second call would add the parts again.
class Renderer {
public:
    Renderer(const TrackSpec& spec, double sr, std::vector<float>& left, std::vector<float>& right)
        : spec_(spec), sr_(sr), left_(left), right_(right), generator_(spec.seed), kit_(sr, generator_), tones_(sr) {
        start_ = std::max(spec.offsetSeconds, 0.0);
        step_ = 60.0 / spec.bpm / 4.0;
        // Rounded up so that a started bar is played; mix() cuts what runs past the end. At 120
        // BPM a bar lasts 2 s, so 61 s from offset 0 make 31 bars.
        const double bars = std::ceil((spec.seconds - start_) / (4.0 * 60.0 / spec.bpm));
        phraseBars_ = bars < 32 ? 4 : 8;
        // An offset at or past the end gives zero or negative bars; keeping one bar holds
        // phraseCount_ at 1 or more.
        barCount_ = std::max(static_cast<long>(bars), 1L);
        phraseCount_ = (barCount_ + phraseBars_ - 1) / phraseBars_;
        tonic_ = mod12(spec.tonic);
        scale_ = spec.mode == KeyMode::major ? &kMajorScale : &kMinorScale;
        // Drawn after kit_ has taken its noise from the same generator, so changing that order
        // changes the melody a seed gives.
        for (int& entry : melody_) entry = kMelodyPool[generator_.next() % 8];
    }

    void render() {
        for (long b = 0; b < barCount_; ++b) {
            const Section s = section(b, phraseBars_, phraseCount_);
            switch (spec_.style) {
                case TrackSpec::Style::house: house(b, s); break;
                case TrackSpec::Style::techno: techno(b, s); break;
                case TrackSpec::Style::breakbeat: breakbeat(b, s); break;
                case TrackSpec::Style::ambient: ambient(b, s); break;
            }
            if (spec_.style != TrackSpec::Style::ambient) accents(b, s);
        }
        // One peak over both channels gives one factor, which keeps the stereo balance; a factor
        // per channel would shift panned sounds.
        float peak = 0;
        for (float v : left_) peak = std::max(peak, std::fabs(v));
        for (float v : right_) peak = std::max(peak, std::fabs(v));
        if (peak > 0) {
            const float factor = 0.891f / peak;
            for (float& v : left_) v *= factor;
            for (float& v : right_) v *= factor;
        }
    }

private:
    // Time of step s (0–15) of bar b; odd steps of swung parts are delayed by `swing` steps.
    double at(long b, int s, bool swung = false) const {
        // Counted from the first bar rather than summed step by step, so rounding does not build
        // up. Bar 1, step 3 with swing 0.5 lies 19.5 steps after start_.
        const double global = static_cast<double>(16 * b + s);
        return start_ + (global + (swung && s % 2 == 1 ? spec_.swing : 0.0)) * step_;
    }

    void mix(std::vector<float>& out, const std::vector<float>& sample, long first, double gain) {
        // Drops the whole sample; cast to an unsigned index, a negative start would become huge.
        if (first < 0) return;
        const auto start = static_cast<std::size_t>(first);
        const auto g = static_cast<float>(gain);
        for (std::size_t i = 0; i < sample.size() && start + i < out.size(); ++i) out[start + i] += g * sample[i];
    }

    long frameAt(double time) const { return static_cast<long>(std::round(time * sr_)); }

    void addStereo(const std::vector<float>& sample, double time, double leftGain, double rightGain) {
        const long first = frameAt(time);
        mix(left_, sample, first, leftGain);
        mix(right_, sample, first, rightGain);
    }

    void add(const std::vector<float>& sample, double time, double gain, double pan) {
        // Positive pan is right, and panning only lowers the far side: 0.4 leaves the right gain
        // alone and multiplies the left by 0.76. Full pan still leaves 40 % there.
        addStereo(sample, time, gain * (1.0 - 0.6 * std::max(pan, 0.0)), gain * (1.0 + 0.6 * std::min(pan, 0.0)));
    }

    void addTone(Kind kind, int midi, double steps, double time, double gain, double pan, int detuneRight = 0) {
        // The length is in sixteenths, cut to whole frames: 1.7 steps at 120 BPM and 44100 Hz give
        // 9371.
        const long length = std::max(static_cast<long>(std::trunc(steps * step_ * sr_)), 64L);
        // Width comes from the true pitch on the left and a copy `detuneRight` cents away on the
        // right; `pan` is ignored here.
        if (detuneRight != 0) {
            const long first = frameAt(time);
            mix(left_, tones_.tone(kind, midi, 0, length), first, gain);
            mix(right_, tones_.tone(kind, midi, detuneRight, length), first, gain);
        } else {
            add(tones_.tone(kind, midi, 0, length), time, gain, pan);
        }
    }

    // Stacks every second scale degree into a triad of pitch classes ordered root, third, fifth;
    // callers rely on notes[0] being the root. Bar 1 with tonic 0 in major takes degrees 5, 0 and
    // 2, giving 9, 0 and 4.
    std::array<int, 3> chord(long b) const {
        const int d = kChordDegreeByBar[static_cast<std::size_t>(b % 4)];
        const auto& sc = *scale_;
        return {mod12(tonic_ + sc[static_cast<std::size_t>(d % 7)]), mod12(tonic_ + sc[static_cast<std::size_t>((d + 2) % 7)]),
                mod12(tonic_ + sc[static_cast<std::size_t>((d + 4) % 7)])};
    }

    static bool in(Section s, std::initializer_list<Section> list) {
        return std::find(list.begin(), list.end(), s) != list.end();
    }

    void house(long b, Section s) {
        using enum Section;
        const auto notes = chord(b);
        if (s != breakdown)
            for (int st : {0, 4, 8, 12}) add(kit_.kick, at(b, st), 0.9, 0);
        if (in(s, {groove, drop, outro}))
            for (int st : {4, 12}) add(kit_.clap, at(b, st), 0.45, 0.1);
        for (int st : {2, 6, 10, 14}) add(kit_.openHat, at(b, st), s == breakdown ? 0.1 : 0.22, -0.2);
        if (s == drop)
            for (int st = 0; st < 16; ++st) add(kit_.closedHat, at(b, st, true), 0.09, 0.3);
        if (in(s, {groove, drop, outro}))
            for (int st : {2, 6, 10, 14}) addTone(Kind::bass, bassNote(notes[0]), 1.7, at(b, st), 0.5, 0);
        if (in(s, {groove, breakdown, drop})) {
            // Step 9 is the only odd one, so it is the one stab that swing delays.
            for (std::size_t k = 0; k < kHouseStabSteps.size(); ++k) {
                const double pan = k % 2 == 0 ? -0.4 : 0.4;
                for (int pc : notes) addTone(Kind::stab, chordNote(pc), 1.5, at(b, kHouseStabSteps[k], true), 0.16, pan);
            }
        }
        if (s == breakdown)
            for (int pc : notes) addTone(Kind::chord, chordNote(pc), 16, at(b, 0), 0.12, 0, 4);
        if (s == drop)
            for (int st = 0; st < 16; ++st)
                addTone(Kind::pluck, leadNote(notes[static_cast<std::size_t>(kHouseArpeggio[static_cast<std::size_t>(st % 4)])]), 1,
                        at(b, st, true), 0.1, st % 2 == 0 ? -0.6 : 0.6);
    }

    void techno(long b, Section s) {
        using enum Section;
        const auto notes = chord(b);
        if (s != breakdown)
            for (int st : {0, 4, 8, 12}) add(kit_.kick, at(b, st), 0.95, 0);
        for (int st = 0; st < 16; ++st) add(kit_.closedHat, at(b, st, true), st % 4 == 2 ? 0.2 : 0.09, 0.2);
        if (s == drop)
            for (int st : {4, 12}) add(kit_.clap, at(b, st), 0.4, 0);
        // The bass skips steps 0, 4, 8 and 12, so it does not start together with a kick.
        if (in(s, {groove, drop, outro}))
            for (int st = 0; st < 16; ++st)
                if (st % 4 != 0) addTone(Kind::bass, bassNote(notes[0]), 0.9, at(b, st, true), 0.33, 0);
        if (in(s, {groove, breakdown, drop}))
            for (int st : {3, 11}) {
                addTone(Kind::stab, chordNote(notes[0]), 1.5, at(b, st, true), 0.16, -0.3);
                addTone(Kind::stab, chordNote(notes[2]), 1.5, at(b, st, true), 0.14, 0.3);
            }
        if (in(s, {breakdown, drop}))
            for (int pc : notes) addTone(Kind::chord, chordNote(pc), 16, at(b, 0), 0.09, 0, 5);
    }

    void breakbeat(long b, Section s) {
        using enum Section;
        const auto notes = chord(b);
        if (s != breakdown) {
            add(kit_.kick, at(b, 0), 0.9, 0);
            add(kit_.kick, at(b, 10), 0.85, 0);
        }
        if (s == drop) add(kit_.kick, at(b, 7, true), 0.4, 0);
        if (s != breakdown)
            for (int st : {4, 12}) add(kit_.snare, at(b, st), 0.6, 0);
        for (int st = 0; st < 16; st += 2) add(kit_.closedHat, at(b, st), 0.15, 0.25);
        if (in(s, {groove, drop, outro})) {
            // The first note ends at step 6 and the second runs from 10 to 15, clear of the next
            // bar's note.
            addTone(Kind::bass, bassNote(notes[0]), 6, at(b, 0), 0.45, 0);
            addTone(Kind::bass, bassNote(notes[0]), 5, at(b, 10), 0.42, 0);
        }
        if (in(s, {groove, breakdown, drop}))
            for (int pc : notes) addTone(Kind::chord, chordNote(pc), 16, at(b, 0), 0.1, 0, 4);
        if (s == drop)
            for (int i = 0; i < 8; ++i) {
                // Adding the bar number rotates the eight drawn degrees by one per bar: bar 1
                // starts at melody_[1].
                const int degree = melody_[static_cast<std::size_t>((b + i) % 8)];
                const int pc = mod12(tonic_ + (*scale_)[static_cast<std::size_t>(degree)]);
                addTone(Kind::pluck, leadNote(pc), 2, at(b, 2 * i), 0.13, i % 2 == 0 ? -0.5 : 0.5);
            }
    }

    void ambient(long b, Section s) {
        using enum Section;
        const auto notes = chord(b);
        if (in(s, {groove, drop, outro})) {
            const std::array<double, 4> gains{0.4, 0.3, 0.4, 0.3};
            for (int k = 0; k < 4; ++k) add(kit_.softPulse, at(b, 4 * k), gains[static_cast<std::size_t>(k)], 0);
            for (int st : {4, 12}) add(kit_.closedHat, at(b, st), 0.06, 0.3);
        }
        // 17 steps reach one step into the next bar, so successive pads overlap.
        for (int pc : notes) addTone(Kind::pad, chordNote(pc), 17, at(b, 0), 0.14, 0, 5);
        if (in(s, {groove, drop, outro})) addTone(Kind::softBass, bassNote(notes[0]), 16, at(b, 0), 0.3, 0);
        if (s != intro)
            for (int k = 0; k < 8; ++k)
                addTone(Kind::pluck, leadNote(notes[static_cast<std::size_t>(kAmbientArpeggio[static_cast<std::size_t>(k % 4)])]), 2,
                        at(b, 2 * k), 0.09, k % 2 == 0 ? -0.5 : 0.5);
    }

    void accents(long b, Section s) {
        using enum Section;
        const long inPhrase = b % phraseBars_;
        if (inPhrase == 0 && in(s, {groove, drop})) addStereo(kit_.crash, at(b, 0), 0.3, 0.282);
        // The fill needs a phrase's last bar: with 31 bars in phrases of 4, the final phrase stops
        // at its third bar and gets none.
        if (inPhrase == phraseBars_ - 1 && in(s, {groove, drop, outro})) {
            add(kit_.snare, at(b, 13, true), 0.28, 0);
            add(kit_.snare, at(b, 14), 0.34, 0);
            add(kit_.snare, at(b, 15, true), 0.4, 0);
        }
    }

    // References, not copies: the spec and both buffers must outlive the renderer.
    const TrackSpec& spec_;
    double sr_;
    std::vector<float>& left_;
    std::vector<float>& right_;
    // Members are initialised in declaration order, so this must stay above kit_, which draws from
    // it while being built.
    Generator generator_;
    DrumKit kit_;
    ToneCache tones_;
    std::array<int, 8> melody_{};
    double start_ = 0;
    double step_ = 0;
    long phraseBars_ = 4;
    long barCount_ = 1;
    long phraseCount_ = 1;
    int tonic_ = 0;
    const std::array<int, 7>* scale_ = &kMajorScale;
};

}  // namespace

std::string_view toString(TrackSpec::Style style) {
    switch (style) {
        case TrackSpec::Style::house: return "house";
        case TrackSpec::Style::techno: return "techno";
        case TrackSpec::Style::breakbeat: return "breakbeat";
        case TrackSpec::Style::ambient: return "ambient";
    }
    return "house";
}

// Searches allStyles through toString(), so a style missing from that array would not be found.
// The match is exact, including case.
std::optional<TrackSpec::Style> styleFromString(std::string_view text) {
    for (auto s : allStyles)
        if (toString(s) == text) return s;
    return std::nullopt;
}

// Eight phrases give an intro, three grooves, a breakdown, two drops and an outro; four give
// intro, groove, breakdown, drop. The order of the tests matters: with three phrases, the middle
// one would otherwise become a breakdown. P must not be 0.
Section section(long b, long P, long C) {
    const long p = b / P;
    if (C <= 2) return Section::groove;
    if (p == 0) return Section::intro;
    if (C > 4 && p == C - 1) return Section::outro;
    if (C == 3) return Section::groove;
    if (p == C / 2) return Section::breakdown;
    if (p > C / 2) return Section::drop;
    return Section::groove;
}

std::pair<std::vector<float>, std::vector<float>> track(const TrackSpec& spec, double sampleRate) {
    const double frames = std::trunc(spec.seconds * sampleRate);
    // NaN, infinite and negative counts become 0 before the cast, which is undefined for values
    // the integer type cannot hold.
    const std::size_t n = frames > 0 && std::isfinite(frames) ? static_cast<std::size_t>(frames) : 0;
    std::vector<float> left(n, 0.0f);
    std::vector<float> right(n, 0.0f);
    // A tempo no grid holds has more bars than any counter (or none), and a start that is not a
    // time has no first bar: both render silence.
    if (n < 1 || !BeatGrid::isTempo(spec.bpm) || !std::isfinite(spec.offsetSeconds) || !(sampleRate > 0))
        return {std::move(left), std::move(right)};
    // Must come after the checks above: the constructor divides by the tempo and casts the bar
    // count to long.
    Renderer(spec, sampleRate, left, right).render();
    return {std::move(left), std::move(right)};
}

}  // namespace kova::SignalSynth
