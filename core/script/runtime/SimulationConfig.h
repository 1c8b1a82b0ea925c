#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "script/runtime/AutomationRecords.h"
#include "script/values/ParamAddress.h"

namespace kova {

// The starting state of one simulated deck.
struct SimulatedDeckConfig {
    bool loaded = true;
    bool playing = false;        // only honoured when loaded
    double bpm = 128;            // the track's tempo
    double lengthBeats = 512;    // track length in its own beats
    double positionBeats = 0;    // playhead in track beats
    std::string title = "Simulated track";
    std::string key = "8A";

    bool operator==(const SimulatedDeckConfig&) const = default;
};

// JSON: one object with all seven field names as keys; decoding requires all seven with their
// exact types and throws ScriptJSONError otherwise. Encoding a non-finite number throws.
void to_json(nlohmann::json& j, const SimulatedDeckConfig& deck);
void from_json(const nlohmann::json& j, SimulatedDeckConfig& deck);

struct SimulatedTrigger {
    double beat = 0;   // rig beat at which trigger `number` fires
    int number = 1;
    bool operator==(const SimulatedTrigger&) const = default;
};

// Bounds a configuration must respect so that a simulation always ends.
namespace SimulationBounds {
inline constexpr double maxBeats = 100000;
inline constexpr int maxStepsPerBeat = 1024;
inline constexpr std::size_t maxDecks = 4;
// What one simulation may record (trace events with their texts, curve points) before its run is
// ended with E-LIMIT. A print costs an operation and records up to 2,048 characters, so within
// the operations budget a script of two lines could record gigabytes; realistic runs record a
// few megabytes at most.
inline constexpr std::size_t maxRecordedBytes = 64u << 20;
}  // namespace SimulationBounds

// What a simulation starts from. Plain settable fields: callers build variants by changing them.
struct SimulationConfig {
    double bpm = 128;                        // the rig's free master tempo
    std::vector<SimulatedDeckConfig> decks = defaultDecks();  // fewer than four are padded by the rig
    double maxBeats = 256;                   // beat limit of a run, rig beats from 0
    int stepsPerBeat = 16;                   // below 2 means one step per beat
    std::vector<SimulatedTrigger> triggers;  // fired during the run
    RuntimeLimits limits;

    static std::vector<SimulatedDeckConfig> defaultDecks();

    bool operator==(const SimulationConfig&) const = default;
};

// A configuration that cannot be simulated: a beat limit or tempo that is not a finite number
// in range, too many steps per beat, more than four decks or a trigger at a non-finite beat.
class SimulationConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SimulationConfigError naming the first field that makes the run impossible or endless.
void validate(const SimulationConfig& config);

struct CurvePoint {
    double beat = 0;   // beats since the automation started
    double value = 0;
    bool operator==(const CurvePoint&) const = default;
};

struct PlaySpan {
    double from = 0;   // closed range of beats since the automation started
    double to = 0;
    bool operator==(const PlaySpan&) const = default;
};

struct ParamAddressLess {
    bool operator()(const ParamAddress& a, const ParamAddress& b) const;
};

// Everything a simulated run did.
struct SimulationResult {
    std::vector<TraceEvent> trace;   // beats counted from the automation's start; the first is the start line
    std::map<ParamAddress, std::vector<CurvePoint>, ParamAddressLess> curves;
    std::vector<std::vector<PlaySpan>> playSpans;   // one list per rig deck
    AutomationState state;
    double beats = 0;        // rig beats elapsed since the automation's start, at least 0
    bool timedOut = false;   // still running when the rig reached maxBeats
    AutomationStats stats;
    std::vector<VariableSnapshot> finalVariables;

    // The error of a failed run, else null.
    const ScriptRuntimeError* error() const { return state.error(); }
    std::vector<TraceEvent> warnings() const;
    std::vector<TraceEvent> actions() const;
};

}  // namespace kova
