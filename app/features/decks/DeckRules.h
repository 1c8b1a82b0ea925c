#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "analysis/BeatGrid.h"
#include "analysis/KeyEstimate.h"
#include "engine/EngineTypes.h"

namespace kova {

// The rules of the deck panel that decide what a control shows or does, apart from the widgets
// that show them, so each is checked on its own.
namespace DeckRules {

// Fixed-point text with `decimals` decimals, locale-independent; a leading "+" for positive values
// (and zero) when `sign`. Not a number reads "nan".
std::string fixed(double value, int decimals, bool sign = false);

// ---- Header
// What the title block shows: a loaded track always wins over a load in progress.
enum class TitleState { track, loading, empty };
TitleState titleState(const DeckStatus& status, bool loadInProgress);
// The key shown for a key shift: the shift rounded half away from zero, tonic moved round the circle.
KeyEstimate shownKey(const KeyEstimate& key, double keyShift);
// "%.1f" of the tempo above 0, else "—".
std::string tempoText(double bpm);
// "%+.2f %" of the pitch when the track has a tempo, else "no tempo".
std::string pitchText(double rate, double trackBPM);
// The track time left: duration − position, 0 when negative or not a number (no track: 0).
double remainingTrackSeconds(const DeckStatus& status);
// What the remaining line shows: the track time left in real time at the current rate.
double remainingRealSeconds(const DeckStatus& status);
bool remainingIsWarning(const DeckStatus& status);

// ---- Transport
// (rate − 1) / 0.16 + 0.5 clamped to 0…1; not a number gives 0.
double tempoFaderPosition(double rate);
// The percent a fader position stands for: −8 … +8.
double tempoPercent(double faderPosition);
// "%+.0f st", or "0 st" at 0.
std::string keyShiftText(double keyShift);
// What a reader hears when a hot cue pad sends the deck to its cue: "Deck A jumped to hot cue 3".
std::string hotcueJumpText(int deck, int index);

// ---- Loops, cues, brake
// The running loop's length in beats: only for an active loop on a track with a tempo.
std::optional<double> runningLoopBeats(const DeckStatus& status);
bool loopPadSelected(const DeckStatus& status, double beats);
const std::vector<double>& loopLengths(bool compact);
const std::vector<int>& jumpCounts(bool compact);
// "+4", "-1": the title of a jump pad.
std::string jumpTitle(int beats);
// One master beat, at most 1 s: 60 / max(bpm, 60), a tempo that is not a number counting as 60.
double brakeSeconds(double masterBPM);

// ---- Grid
BeatGrid nudgedGrid(const BeatGrid& grid, double seconds);
// Halving and doubling stay inside BeatGrid's tempo range: past it there is no such grid, and
// the pad is off with the refusal as its help.
std::optional<BeatGrid> halvedGrid(const BeatGrid& grid);
std::optional<BeatGrid> doubledGrid(const BeatGrid& grid);
std::optional<std::string> halveRefusal(const BeatGrid& grid);
std::optional<std::string> doubleRefusal(const BeatGrid& grid);
BeatGrid beatHereGrid(const BeatGrid& grid, double position);
BeatGrid barHereGrid(const BeatGrid& grid, double position);
// "128.00 BPM · confidence 87 %" or "No tempo detected".
std::string tempoConfidenceText(const LoadedTrack& track);

// Tap tempo over a series of taps on a monotonic clock: a gap of more than 2.5 s starts a new
// series, at most the last twelve taps count, and four are needed.
class TapTempo {
public:
    using Clock = std::chrono::steady_clock;
    // The tempo tapped (beats per minute, the mean interval over the series), or none.
    std::optional<double> tap(Clock::time_point now);
    std::size_t count() const { return taps_.size(); }

private:
    std::deque<Clock::time_point> taps_;
};
// The grid a tapped tempo sets, or none when it is outside 40…300 BPM: the track tempo is the
// tapped one over the playing rate (at least 0.05), a beat on the playhead, downbeat index 0.
// None too when that track tempo lies outside BeatGrid's range.
std::optional<BeatGrid> tappedGrid(double tappedBPM, double rate, double position);

// ---- Platter
inline constexpr double platterSecondsPerTurn = 1.8;
// The position a drag step from angle `last` to `angle` (radians) moves to from `live`; the step is
// the short way round, so crossing ±π moves by the small angle actually turned. Never negative.
double platterTarget(double last, double angle, double live);
// Degrees the platter's marker is turned at a position.
double platterAngleDegrees(double position);

// ---- Track drop
// The track ids of a dropped text, read by the one track payload reader (TrackDragPayload::ids):
// every kind of line break, other lines skipped, in order, duplicates kept.
std::vector<std::int64_t> droppedTrackIDs(const std::string& text);

}  // namespace DeckRules
}  // namespace kova
