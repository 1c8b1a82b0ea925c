#pragma once

#include "engine/EngineTypes.h"
#include "engine/Recorder.h"
#include "script/values/Value.h"
#include "session/AutomationHostRecords.h"

#include <QString>

#include <optional>
#include <string>

namespace kova {

// A status line's value and whether it warns (danger colour).
struct StatusValue {
    QString text;
    bool warn = false;
    bool operator==(const StatusValue&) const = default;
};

// The texts of the performance screen as pure functions of what they show, every number through
// the locale-independent formatter.
namespace PerformanceText {

// The remaining time r = max(duration − position, 0) / max(rate, 0.05); 0 without a track.
double remainingSeconds(const DeckStatus& status);
// "-" and m:ss of the remaining time.
QString remainingText(const DeckStatus& status);
// Warning colour while the deck plays and less than 30 s remain.
bool remainingWarns(const DeckStatus& status);
// "%.1f" of the deck tempo above 0, else "–".
QString tempoText(const DeckStatus& status);
// The tempo as a screen reader reads it on every deck: "128.0 BPM", or the dash.
QString spokenTempo(const DeckStatus& status);
// The loaded track's Camelot code; none without a key.
std::optional<QString> keyText(const DeckStatus& status);
// The key's name ("A minor"), read for the code as on every deck and in the library.
QString spokenKey(const DeckStatus& status);
// "%.0f %% B".
QString crossfaderText(double position);

// "bar n" and " of m" (m the ceiling of length / 4) or ", until stopped".
QString runDetail(const AutomationRunInfo& run);
// min(elapsed / length, 1) for a run with a length above 0; none otherwise.
std::optional<double> runProgress(const AutomationRunInfo& run);
// "%.1f dB" of linearToDB of the larger peak.
QString masterPeak(float left, float right);
// "on, GR %.1f dB" while the limiter parameter is the bool true, else "off".
StatusValue limiter(const std::optional<Value>& parameter, float reductionDB);
// "CLIPPING" (warns) while either peak is above 1, else "clean".
StatusValue output(float left, float right);
StatusValue recording(const RecordingStatus& status);
StatusValue midi(std::size_t sources);
StatusValue audio(bool running, const std::optional<std::string>& deviceName, bool silent);
// Overloads warn only while a device plays: the silent renderer has no device to starve.
StatusValue dspLoad(double renderLoad, std::uint32_t overloads, bool silent = false);
StatusValue clock(const ClockState& clock);

}  // namespace PerformanceText
}  // namespace kova
