/*
 * Turns the model's figures into the words and colours of the status widgets.
 * StatusStripState::from copies what the strip needs into a plain value, and the StatusText
 * functions derive each text, symbol or colour from that value or from single numbers, without
 * keeping state. Texts and their colours are chosen in separate functions that test the same
 * flags, so a change to one order of precedence has to be repeated in its partner.
 */
#include "shell/StatusText.h"

#include "design/ScreenText.h"
#include "script/values/ScriptLanguage.h"
#include "shell/AppModel.h"

#include <cmath>

namespace kova {

StatusStripState StatusStripState::from(const AppModel& model) {
    StatusStripState s;
    s.renderLoad = model.renderLoad();
    s.overloads = model.render().overloads;
    s.clippedBlocks = model.render().clippedBlocks;
    s.silent = model.options().silent;
    s.audioRunning = model.audioRunning();
    s.audioStarting = model.audioStarting();
    // Without a device the name stays unset and the frames stay 0, which audioText reads as having
    // no device line to show.
    if (model.audioDevice()) {
        s.deviceName = model.audioDevice()->name;
        s.bufferFrames = model.audioDevice()->bufferFrames;
    }
    s.sampleRate = model.session().engine().core()->sampleRate();
    s.latencyMillis = model.outputLatencyMillis();
    s.audioError = model.audioError();
    // analysisCompleted doubles as the flag for a running analysis: the strip hides its bar and
    // text while it is unset.
    if (model.analysis()) {
        s.analysisCompleted = model.analysis()->completed;
        s.analysisTotal = model.analysis()->total;
    }
    s.midiSources = model.midiSources().size();
    s.autoDJEnabled = model.autoDJ().enabled;
    s.autoDJState = model.autoDJ().state;
    s.runs = model.runs().size();
    return s;
}

namespace StatusText {

std::string fixed1(double value) { return ScreenText::fixed(value, 1); }

namespace {
std::string fixed0(double value) { return ScreenText::fixed(value, 0); }
}  // namespace

std::string dsp(double renderLoad) { return "DSP " + fixed0(renderLoad * 100.0) + " %"; }

// The limit is exclusive and tests the unrounded load: 0.704 reads "DSP 70 %" but is already in
// the warning colour.
KOVA::Color dspColor(double renderLoad) {
    return renderLoad > 0.7 ? KOVA::Palette::warning : KOVA::Palette::textSecondary;
}

// Drops a zero decimal, judged on the cut-off tenths: 44100 gives 441 tenths, remainder 1, so
// "44.1"; 48000 gives 480, remainder 0, so "48".
std::string kilohertz(double sampleRate) {
    const double figure = sampleRate / 1000.0;
    const double tenths = std::trunc(figure * 10.0);
    const bool hasTenth = std::fmod(tenths, 10.0) != 0;
    return hasTenth ? fixed1(figure) : fixed0(std::trunc(figure));
}

std::string deviceLine(const StatusStripState& s) {
    std::string line = s.deviceName.value_or("") + " \u00b7 " + kilohertz(s.sampleRate) + " kHz \u00b7 " +
                       std::to_string(s.bufferFrames) + " frames";
    if (s.latencyMillis) line += " \u00b7 " + fixed1(*s.latencyMillis) + " ms out";
    return line;
}

// The first match wins, in the same order as audioSymbolColor, so that symbol and colour describe
// the same condition.
std::string audioSymbol(const StatusStripState& s) {
    if (s.audioStarting) return "hourglass";
    if (s.audioRunning) return "speaker.wave.2.fill";
    if (s.silent) return "speaker.slash";
    return "exclamationmark.triangle.fill";
}

KOVA::Color audioSymbolColor(const StatusStripState& s) {
    if (s.audioStarting) return KOVA::Palette::textTertiary;
    if (s.audioRunning) return KOVA::Palette::success;
    if (s.silent) return KOVA::Palette::textTertiary;
    return KOVA::Palette::warning;
}

std::string audioText(const StatusStripState& s) {
    // Opening the output takes a moment; meanwhile it has neither failed nor stopped.
    if (s.audioStarting) return "Starting the audio output\u2026";
    // An error comes before the device line and the silent text, so it is shown even when either
    // of those would apply.
    if (s.audioError) return *s.audioError;
    if (s.deviceName && s.audioRunning) return deviceLine(s);
    if (s.silent) return "Silent mode (no audio device)";
    return "Audio stopped";
}

KOVA::Color audioTextColor(const StatusStripState& s) {
    return s.audioError && !s.audioStarting ? KOVA::Palette::warning : KOVA::Palette::textSecondary;
}

bool showsOverloads(const StatusStripState& s) { return s.overloads > 0 && !s.silent; }

std::string overloads(std::uint32_t count) { return std::to_string(count) + " overloads"; }

// Names the item in progress rather than those done: with 3 of 10 completed it reads "Analysing 4
// of 10".
std::string analysis(std::int64_t completed, std::int64_t total) {
    return "Analysing " + std::to_string(completed + 1) + " of " + std::to_string(total);
}

std::string midi(std::size_t sources) { return std::to_string(sources) + " MIDI"; }

std::string autoDJ(const std::string& state) { return "Auto DJ: " + state; }

std::string runs(std::size_t count) {
    return std::to_string(count) + " automation" + (count == 1 ? "" : "s") + " running";
}

// Beat 5.7 floors to 5 and lights pip 1. Beat -0.5 floors to -1 and lights none, while -3.5 floors
// to -4, whose remainder is zero, and lights pip 0.
std::optional<int> litPip(double beat) {
    if (!std::isfinite(beat)) return std::nullopt;
    const double whole = std::floor(beat);
    // The remainder takes the sign of the dividend: negative beats light no pip except at 0.
    const double rest = std::fmod(whole, 4.0);
    if (rest < 0) return std::nullopt;
    return static_cast<int>(rest);
}

// The first pip of the four gets its own accent so the start of each group stands out; a beat
// without a lit pip leaves all of them in hairline.
KOVA::Color pipColor(int pip, double beat) {
    const std::optional<int> lit = litPip(beat);
    if (!lit || *lit != pip) return KOVA::Palette::hairline;
    return pip == 0 ? KOVA::Palette::accent : KOVA::Palette::accentSecondary;
}

// The comparison is also false for NaN, so an unusable tempo shows the dash as zero does.
std::string tempo(double bpm) { return bpm > 0 ? fixed1(bpm) : "\u2013"; }

std::string clockSource(std::optional<int> masterDeck) {
    if (!masterDeck) return "Free clock";
    return "Master " + std::string(deckLetter(*masterDeck));
}

}  // namespace StatusText
}  // namespace kova
