/*
 * Computes what the deck panel shows and the targets its controls ask for, as functions of the
 * values passed in. Status goes in and texts, numbers or grids come out; nothing here calls the
 * engine or touches a widget, and only TapTempo keeps state between calls. Many functions test for
 * NaN explicitly, because comparisons with NaN are false and std::max can pass it on. Grid
 * functions return a new BeatGrid, or none where the tempo would leave the allowed range.
 */
#include "features/decks/DeckRules.h"

#include "design/FixedText.h"
#include "features/common/TrackDragPayload.h"
#include "script/values/ScriptLanguage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace kova::DeckRules {

std::string fixed(double value, int decimals, bool sign) {
    // Returned before the sign step, which would otherwise make it "+nan".
    if (std::isnan(value)) return "nan";
    std::string text = fixedText(value, decimals);
    // A figure that rounds to zero reads as zero, never "-0.00"; a signed one then reads "+0.00".
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    if (sign && text[0] != '-') text.insert(0, "+");
    return text;
}

TitleState titleState(const DeckStatus& status, bool loadInProgress) {
    if (status.track) return TitleState::track;
    return loadInProgress ? TitleState::loading : TitleState::empty;
}

KeyEstimate shownKey(const KeyEstimate& key, double keyShift) {
    const long shift = std::isfinite(keyShift) ? std::lround(keyShift) : 0;
    // The remainder keeps the sign of the dividend in C++, hence the correction below. Tonic 11
    // shifted by 2 gives 1; tonic 1 shifted by -3 gives -2, then 10.
    int tonic = static_cast<int>((key.tonic + shift) % 12);
    if (tonic < 0) tonic += 12;
    KeyEstimate shown = key;
    shown.tonic = tonic;
    return shown;
}

// NaN fails the comparison too and shows the dash.
std::string tempoText(double bpm) { return bpm > 0 ? fixed(bpm, 1) : "—"; }

std::string pitchText(double rate, double trackBPM) {
    return trackBPM > 0 ? fixed((rate - 1) * 100, 2, true) + " %" : "no tempo";
}

double remainingTrackSeconds(const DeckStatus& status) {
    // Without a track the duration counts as 0.
    const double left = (status.track ? status.track->duration : 0.0) - status.position;
    return std::isnan(left) || left < 0 ? 0.0 : left;
}

double remainingRealSeconds(const DeckStatus& status) {
    // The floor keeps a stopped or reversed rate from dividing by zero or turning the time
    // negative. With 60 s of track left, rate 1.25 gives 48 s.
    const double rate = std::isnan(status.rate) ? 0.05 : std::max(status.rate, 0.05);
    return remainingTrackSeconds(status) / rate;
}

bool remainingIsWarning(const DeckStatus& status) { return status.playing && remainingRealSeconds(status) < 30; }

double tempoFaderPosition(double rate) {
    // 0.16 is the full travel, 8 % each way around the middle: rate 1.04 gives 0.75, which
    // tempoPercent turns back into 4.
    const double p = (rate - 1) / 0.16 + 0.5;
    return std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
}

double tempoPercent(double faderPosition) { return (faderPosition - 0.5) * 2 * 0.08 * 100; }

std::string keyShiftText(double keyShift) {
    // Only an exact 0 lacks the sign; a shift of 0.3 rounds to "+0 st".
    return keyShift != 0 ? fixed(keyShift, 0, true) + " st" : "0 st";
}

std::string hotcueJumpText(int deck, int index) {
    return "Deck " + std::string(deckLetter(deck)) + " jumped to hot cue " + std::to_string(index + 1);
}

std::optional<double> runningLoopBeats(const DeckStatus& status) {
    if (!status.loop || !status.loop->active || !(status.trackBPM > 0)) return std::nullopt;
    // Loop ends and tempo both refer to the track, so the playing rate does not enter: 2 s at 120
    // BPM is 4 beats.
    return (status.loop->end - status.loop->start) * status.trackBPM / 60.0;
}

bool loopPadSelected(const DeckStatus& status, double beats) {
    const std::optional<double> running = runningLoopBeats(status);
    // The tolerance absorbs rounding in the loop ends, yet is far below the smallest gap between
    // pad lengths, 0.25, so two pads cannot match at once.
    return running && std::abs(*running - beats) < 0.01;
}

const std::vector<double>& loopLengths(bool compact) {
    // Static, so the returned reference stays valid after the call.
    static const std::vector<double> small{1, 2, 4, 8};
    static const std::vector<double> full{0.25, 0.5, 1, 2, 4, 8, 16};
    return compact ? small : full;
}

const std::vector<int>& jumpCounts(bool compact) {
    static const std::vector<int> small{-4, 4};
    static const std::vector<int> full{-4, -1, 1, 4};
    return compact ? small : full;
}

std::string jumpTitle(int beats) { return beats > 0 ? "+" + std::to_string(beats) : std::to_string(beats); }

double brakeSeconds(double masterBPM) {
    // Written out rather than std::max, which hands a NaN first argument straight back.
    const double bpm = (std::isnan(masterBPM) || masterBPM < 60) ? 60.0 : masterBPM;
    return 60.0 / bpm;
}

namespace {
// Adds one period at most, so x must already lie within one period of zero, as the fmod in
// nudgedGrid ensures.
double wrapInto(double x, double period) { return x < 0 ? x + period : x; }
}  // namespace

BeatGrid nudgedGrid(const BeatGrid& grid, double seconds) {
    const double period = 60.0 / grid.bpm;
    // At 120 BPM the period is 0.5 s: a first beat at 0.02 nudged by -0.03 gives -0.01, which
    // wraps to 0.49.
    return BeatGrid{grid.bpm, wrapInto(std::fmod(grid.firstBeatSeconds + seconds, period), period), grid.downbeatIndex};
}

std::optional<BeatGrid> halvedGrid(const BeatGrid& grid) {
    if (!BeatGrid::isTempo(grid.bpm * 0.5)) return std::nullopt;
    return BeatGrid{grid.bpm * 0.5, grid.firstBeatSeconds, 0};
}

std::optional<BeatGrid> doubledGrid(const BeatGrid& grid) {
    if (!BeatGrid::isTempo(grid.bpm * 2)) return std::nullopt;
    return BeatGrid{grid.bpm * 2, grid.firstBeatSeconds, grid.downbeatIndex};
}

std::optional<std::string> halveRefusal(const BeatGrid& grid) {
    // Asks halvedGrid itself, so the refusal text and the actual outcome cannot disagree.
    if (halvedGrid(grid)) return std::nullopt;
    return "Halving would take the tempo below " + fixed(BeatGrid::minimumBPM, 0) + " BPM.";
}

std::optional<std::string> doubleRefusal(const BeatGrid& grid) {
    if (doubledGrid(grid)) return std::nullopt;
    return "Doubling would take the tempo to " + fixed(BeatGrid::maximumBPM, 0) + " BPM or above.";
}

BeatGrid beatHereGrid(const BeatGrid& grid, double position) {
    // Reduces the position to its offset within one beat: 10.3 s at 120 BPM puts the first beat at
    // 0.3.
    return BeatGrid{grid.bpm, std::fmod(position, 60.0 / grid.bpm), grid.downbeatIndex};
}

BeatGrid barHereGrid(const BeatGrid& grid, double position) {
    const double beats = grid.bpm > 0 ? grid.bpm * (position - grid.firstBeatSeconds) / 60.0 : 0.0;
    // Picks the beat nearest the position and keeps the beats where they are; only the downbeat
    // index changes. At 120 BPM with the first beat at 0.1, position 3.2 is 6.2 beats in, so beat
    // 6 and index 2. Before the first beat, -1 becomes 3.
    const long long n = std::isfinite(beats) ? std::llround(beats) : 0;
    long long index = n % 4;
    if (index < 0) index += 4;
    return BeatGrid{grid.bpm, grid.firstBeatSeconds, index};
}

std::string tempoConfidenceText(const LoadedTrack& track) {
    if (!track.grid) return "No tempo detected";
    const double confidence = track.bpmConfidence * 100;
    const long long whole = std::isfinite(confidence) ? static_cast<long long>(std::trunc(confidence)) : 0;
    return fixed(track.grid->bpm, 2) + " BPM · confidence " + std::to_string(whole) + " %";
}

std::optional<double> TapTempo::tap(Clock::time_point now) {
    // The gap must be measured before the new tap is added, or it would compare the tap with
    // itself.
    if (!taps_.empty() && now - taps_.back() > std::chrono::milliseconds(2500)) taps_.clear();
    taps_.push_back(now);
    if (taps_.size() > 12) taps_.pop_front();
    if (taps_.size() < 4) return std::nullopt;
    const double span = std::chrono::duration<double>(now - taps_.front()).count();
    // There is one interval fewer than taps: four taps over 1.5 s make three of 0.5 s, or 120 BPM.
    return 60.0 / (span / static_cast<double>(taps_.size() - 1));
}

std::optional<BeatGrid> tappedGrid(double tappedBPM, double rate, double position) {
    // Written as a negated range so NaN is refused as well; exactly 40 and 300 are also refused.
    if (!(tappedBPM > 40 && tappedBPM < 300)) return std::nullopt;
    // Taps follow what is heard, so the rate is divided out: 126 tapped at rate 1.05 is a 120 BPM
    // track.
    const double tempo = tappedBPM / (std::isnan(rate) ? 0.05 : std::max(rate, 0.05));
    if (!BeatGrid::isTempo(tempo)) return std::nullopt;
    return BeatGrid{tempo, std::fmod(position, 60.0 / tempo), 0};
}

double platterTarget(double last, double angle, double live) {
    // One correction is enough when both angles lie within ±π. From 3.1 to -3.1 the raw step is
    // -6.2, corrected to about 0.083, which moves about 0.024 s forward.
    double d = angle - last;
    if (d > std::numbers::pi) d -= 2 * std::numbers::pi;
    if (d < -std::numbers::pi) d += 2 * std::numbers::pi;
    const double target = d / (2 * std::numbers::pi) * platterSecondsPerTurn + live;
    return std::isnan(target) ? 0.0 : std::max(target, 0.0);
}

// Not reduced to one turn: 2.7 s gives 540 degrees.
double platterAngleDegrees(double position) { return position / platterSecondsPerTurn * 360.0; }

std::vector<std::int64_t> droppedTrackIDs(const std::string& text) { return TrackDragPayload::ids(text); }

}  // namespace kova::DeckRules
