/*
 * Compares a track's key and tempo with a reference and turns the results into short words.
 * Camelot codes are parsed into a number and a letter, and both comparisons yield an empty
 * optional when an input is missing or unusable, which the wording methods report as unknown. A
 * separate lookup turns a Camelot code into a key name.
 */
#include "features/library/TrackCompatibility.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "analysis/KeyEstimate.h"

namespace kova {

namespace {

struct CamelotCode {
    int number = 0;
    char letter = 'A';
};

std::optional<CamelotCode> parseCamelot(const std::optional<std::string>& code) {
    if (!code || code->size() < 2 || code->size() > 3) return std::nullopt;
    const char letter = code->back();
    if (letter != 'A' && letter != 'B') return std::nullopt;
    int number = 0;
    const char* first = code->data();
    const char* last = code->data() + code->size() - 1;
    const auto [end, error] = std::from_chars(first, last, number);
    // Requiring the digits to end right before the letter rejects codes such as "1xA".
    if (error != std::errc() || end != last || number < 1 || number > 12) return std::nullopt;
    return CamelotCode{number, letter};
}

}  // namespace

std::optional<int> TrackCompatibility::keyDistanceOf(const std::optional<std::string>& a,
                                                     const std::optional<std::string>& b) {
    const auto x = parseCamelot(a);
    const auto y = parseCamelot(b);
    if (!x || !y) return std::nullopt;
    const int difference = std::abs(x->number - y->number);
    // The numbers form a ring of 12, so 12A to 1A is min(11, 1) = 1 step; a differing letter adds
    // one, making 8A to 9B 2.
    return std::min(difference, 12 - difference) + (x->letter != y->letter ? 1 : 0);
}

std::optional<double> TrackCompatibility::tempoChangeOf(const std::optional<double>& from,
                                                        const std::optional<double>& to) {
    // Written as !(x > 0) so that NaN is rejected along with zero and negatives.
    if (!from || !to || !(*from > 0) || !(*to > 0)) return std::nullopt;
    double ratio = *from / *to;
    // An infinite ratio would never leave the halving loop below.
    if (!std::isfinite(ratio)) return std::nullopt;
    while (ratio > 1.42) ratio /= 2;
    while (ratio < 0.71) ratio *= 2;
    // Octave folding makes 174 against 87 a ratio of 2, then 1, so 0 %; 128 against 125 gives 2.4
    // %.
    return std::abs(ratio - 1) * 100;
}

TrackCompatibility TrackCompatibility::between(const HarmonicReference& reference,
                                               const std::optional<std::string>& camelot,
                                               const std::optional<double>& bpm) {
    return TrackCompatibility{keyDistanceOf(reference.camelot, camelot),
                              tempoChangeOf(reference.bpm, bpm)};
}

std::string TrackCompatibility::keyWords() const {
    if (!keyDistance) return "key unknown";
    if (*keyDistance == 0) return "same key";
    if (*keyDistance == 1) return "neighbour";
    return "clash";
}

std::string TrackCompatibility::tempoWords() const {
    if (!tempoChange) return "tempo unknown";
    // Locale-independent: the C library's locale may use a decimal comma.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *tempoChange,
                                            std::chars_format::fixed, 1);
    if (error != std::errc()) return "tempo unknown";
    return std::string(buffer, end) + " %";
}

std::optional<std::string> LibraryKeyNames::musicalName(const std::optional<std::string>& camelot) {
    if (!camelot) return std::nullopt;
    // Searches all 24 keys for an exact text match, so an unrecognised code yields no name.
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (const KeyMode mode : {KeyMode::minor, KeyMode::major}) {
            const KeyEstimate estimate(tonic, mode, 0);
            if (estimate.camelot() == *camelot) return estimate.name();
        }
    }
    return std::nullopt;
}

}  // namespace kova
