#pragma once

#include "design/DesignTokens.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kova {

class AppModel;

// What the status strip shows, read from the model at one moment. The texts and colours are
// pure functions of it, so each rule can be checked without a running engine.
struct StatusStripState {
    double renderLoad = 0;
    std::uint32_t overloads = 0;
    std::uint32_t clippedBlocks = 0;
    bool silent = false;
    bool audioRunning = false;
    // The output is being opened in the background (at start, after a device change).
    bool audioStarting = false;
    std::optional<std::string> deviceName;
    int bufferFrames = 0;
    double sampleRate = 0;
    std::optional<double> latencyMillis;
    std::optional<std::string> audioError;
    std::optional<std::int64_t> analysisCompleted;
    std::int64_t analysisTotal = 0;
    std::size_t midiSources = 0;
    bool autoDJEnabled = false;
    std::string autoDJState;
    std::size_t runs = 0;

    static StatusStripState from(const AppModel& model);
    bool operator==(const StatusStripState&) const = default;
};

namespace StatusText {
// "%.1f" without the C locale's decimal comma.
std::string fixed1(double value);
std::string dsp(double renderLoad);
KOVA::Color dspColor(double renderLoad);
std::string kilohertz(double sampleRate);
std::string deviceLine(const StatusStripState& s);
std::string audioSymbol(const StatusStripState& s);
KOVA::Color audioSymbolColor(const StatusStripState& s);
std::string audioText(const StatusStripState& s);
KOVA::Color audioTextColor(const StatusStripState& s);
bool showsOverloads(const StatusStripState& s);
std::string overloads(std::uint32_t count);
std::string analysis(std::int64_t completed, std::int64_t total);
std::string midi(std::size_t sources);
std::string autoDJ(const std::string& state);
std::string runs(std::size_t count);

// Master clock: the lit pip (0…3) for a beat, none for a negative index.
std::optional<int> litPip(double beat);
KOVA::Color pipColor(int pip, double beat);
std::string tempo(double bpm);
std::string clockSource(std::optional<int> masterDeck);
}  // namespace StatusText

}  // namespace kova
