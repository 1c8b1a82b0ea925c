/*
 * Turns engine status values into the short texts of the performance screen. The functions keep no
 * state, so a text depends on the arguments alone. The time functions build on remainingSeconds(),
 * the tempo texts share one dash for a tempo that is not above 0, and the status lines pair their
 * text with a warning flag in a StatusValue.
 */
#include "features/performance/PerformanceText.h"

#include "design/FormatTime.h"
#include "dsp/Decibels.h"
#include "design/ScreenText.h"
#include "design/UserText.h"
#include "features/decks/DeckLetter.h"
#include "script/values/ScriptLanguage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kova::PerformanceText {

namespace {
const QString dash = QString(QChar(0x2013));

// Both callers floor or ceil first, so the formatter has no fraction left to round.
QString wholeNumber(double value) { return QString::fromStdString(ScreenText::fixed(value, 0)); }
}  // namespace

double remainingSeconds(const DeckStatus& status) {
    const double duration = status.track ? status.track->duration : 0.0;
    // A rate that is not a number gives no time at all (the placeholder), never a made-up one.
    if (std::isnan(status.rate)) return std::numeric_limits<double>::quiet_NaN();
    // The lower bound on the rate prevents a division by zero on a stopped deck: 120 s of track at
    // rate 0 gives 120 / 0.05 = 2400 s. The result is listening time, so 40 s of track at rate 2
    // counts as 20 s.
    return std::max(duration - status.position, 0.0) / std::max(status.rate, 0.05);
}

QString remainingText(const DeckStatus& status) {
    return "-" + QString::fromStdString(formatTime(remainingSeconds(status), false));
}

// A NaN time compares false, so an unknown remaining time does not warn.
bool remainingWarns(const DeckStatus& status) { return status.playing && remainingSeconds(status) < 30.0; }

QString tempoText(const DeckStatus& status) { return status.bpm > 0 ? ScreenText::qfixed(status.bpm, 1) : dash; }

// The tempo is tested again here so that the dash is not followed by a unit.
QString spokenTempo(const DeckStatus& status) { return status.bpm > 0 ? tempoText(status) + " BPM" : dash; }

std::optional<QString> keyText(const DeckStatus& status) {
    if (!status.track || !status.track->key) return std::nullopt;
    return QString::fromStdString(status.track->key->camelot());
}

QString spokenKey(const DeckStatus& status) {
    return status.track && status.track->key ? QString::fromStdString(status.track->key->name()) : QString();
}

QString crossfaderText(double position) { return ScreenText::qfixed(position * 100.0, 0) + " % B"; }

QString runDetail(const AutomationRunInfo& run) {
    // Bars have four beats and count from 1: beats 0 up to 4 are bar 1, and beat 4 starts bar 2. A
    // length of 30 beats is 7.5 bars and shows as 8.
    QString text = "bar " + wholeNumber(std::floor(run.elapsedBeats / 4.0) + 1);
    if (run.lengthBeats) return text + " of " + wholeNumber(std::ceil(*run.lengthBeats / 4.0));
    return text + ", until stopped";
}

std::optional<double> runProgress(const AutomationRunInfo& run) {
    // The negated comparison also turns away a NaN length, which "<= 0" would let through.
    if (!run.lengthBeats || !(*run.lengthBeats > 0)) return std::nullopt;
    return std::min(run.elapsedBeats / *run.lengthBeats, 1.0);
}

QString masterPeak(float left, float right) {
    return ScreenText::qfixed(linearToDB(std::max(left, right)), 1) + " dB";
}

StatusValue limiter(const std::optional<Value>& parameter, float reductionDB) {
    if (parameter && parameter->boolValue() == true) return {"on, GR " + ScreenText::qreading(reductionDB, 1) + " dB"};
    return {QStringLiteral("off")};
}

StatusValue output(float left, float right) {
    // A peak of exactly 1 still counts as clean.
    if (left > 1.0f || right > 1.0f) return {QStringLiteral("CLIPPING"), true};
    return {QStringLiteral("clean")};
}

StatusValue recording(const RecordingStatus& status) {
    if (status.isRecording) return {"REC " + QString::fromStdString(formatTime(status.duration, false))};
    return {QStringLiteral("not recording")};
}

StatusValue midi(std::size_t sources) {
    if (sources > 0) return {QString::number(sources) + " connected"};
    return {QStringLiteral("no controller")};
}

StatusValue audio(bool running, const std::optional<std::string>& deviceName, bool silent) {
    // A running device wins over the silent flag; only the state with neither of them warns.
    if (running) return {deviceName ? UserText::name(QString::fromStdString(*deviceName)) : QStringLiteral("running")};
    if (silent) return {QStringLiteral("silent mode")};
    return {QStringLiteral("stopped"), true};
}

StatusValue dspLoad(double renderLoad, std::uint32_t overloads, bool silent) {
    return {ScreenText::qfixed(renderLoad * 100.0, 0) + " %, " + QString::number(overloads) + " overloads",
            overloads != 0 && !silent};
}

StatusValue clock(const ClockState& clock) {
    QString text = clock.bpm > 0 ? ScreenText::qfixed(clock.bpm, 1) : dash;
    text += " BPM, ";
    // The index is checked before a letter is asked for; an index outside 0 to 3 reads as "free",
    // like no master deck.
    if (clock.masterDeck && *clock.masterDeck >= 0 && *clock.masterDeck < 4)
        text += "deck " + deckLetterText(*clock.masterDeck);
    else
        text += "free";
    return {text};
}

}  // namespace kova::PerformanceText
