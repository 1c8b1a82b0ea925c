#pragma once

#include "analysis/KeyEstimate.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// Audio of known content: test signals, and the sound sources and arrangement of the demo
// tracks. Everything is deterministic: the same arguments and seed give the same samples.
// Buffers are mono float arrays; times in seconds, rates in Hz.
namespace kova::SignalSynth {

// SplitMix64 random source.
struct Generator {
    std::uint64_t state = 0;

    explicit Generator(std::uint64_t seed);
    std::uint64_t next();
    // Uniform in [−1, 1), computed in single precision.
    float uniform();
};

std::vector<float> sine(double frequency, double seconds, double sampleRate, double amplitude);
std::vector<float> whiteNoise(double seconds, double sampleRate, double amplitude, std::uint64_t seed);
// Paul Kellet's economy pink filter over white noise, normalised to peak `amplitude`.
std::vector<float> pinkNoise(double seconds, double sampleRate, double amplitude, std::uint64_t seed);
// A click on every beat from offsetSeconds on; silence for a tempo outside BeatGrid's range or
// an offset that is not finite.
std::vector<float> clickTrack(double bpm, double seconds, double sampleRate, double offsetSeconds);
std::vector<float> clickSample(double sampleRate);
// Exponential sine sweep at amplitude 0.5.
std::vector<float> sweep(double from, double to, double seconds, double sampleRate);

// Scales in place so that the largest magnitude equals `target`; empty or silent input is left as is.
void normalise(std::vector<float>& samples, double target);

struct DrumKit {
    std::vector<float> kick;
    std::vector<float> snare;
    std::vector<float> clap;
    std::vector<float> closedHat;
    std::vector<float> openHat;
    std::vector<float> crash;
    std::vector<float> softPulse;

    // Draws from `generator` in a fixed order, so the seed fixes every drum's noise.
    DrumKit(double sampleRate, Generator& generator);
};

// Additive-synthesis tones, rendered once per (kind, note, detune, length) and reused.
struct ToneCache {
    enum class Kind { bass, stab, chord, pad, pluck, softBass };

    struct Key {
        int kind = 0;
        int midi = 0;
        int cents = 0;
        long length = 0;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    double sampleRate = 44100;
    std::map<Key, std::vector<float>> cache;

    explicit ToneCache(double rate) : sampleRate(rate) {}

    const std::vector<float>& tone(Kind kind, int midi, int cents, long length);

    // `length` frames of partials k·f0 (stopping above 0.45 × sampleRate) under an
    // attack/decay/release envelope; a time of 0 leaves that stage out.
    static std::vector<float> render(long length, const std::vector<double>& partials, double f0, double sampleRate,
                                     double attack, double decay, double release);
};

struct TrackSpec {
    enum class Style { house, techno, breakbeat, ambient };

    double bpm;
    int tonic;
    KeyMode mode;
    double seconds;
    Style style;
    std::uint64_t seed;
    double offsetSeconds;
    double swing;  // delay of every odd sixteenth of the swung parts, in steps
};

inline constexpr std::array<TrackSpec::Style, 4> allStyles{TrackSpec::Style::house, TrackSpec::Style::techno,
                                                           TrackSpec::Style::breakbeat, TrackSpec::Style::ambient};
std::string_view toString(TrackSpec::Style style);
std::optional<TrackSpec::Style> styleFromString(std::string_view text);

enum class Section { intro, groove, breakdown, drop, outro };

// The section of bar `bar` in an arrangement of `phraseCount` phrases of `phraseBars` bars.
Section section(long bar, long phraseBars, long phraseCount);

// A stereo dance track of known tempo, first beat and key; both channels have
// trunc(seconds × sampleRate) samples and the loudest sample is 0.891 (unless silent). Silent
// for a tempo outside BeatGrid's range or an offset that is not finite.
std::pair<std::vector<float>, std::vector<float>> track(const TrackSpec& spec, double sampleRate);

}  // namespace kova::SignalSynth
