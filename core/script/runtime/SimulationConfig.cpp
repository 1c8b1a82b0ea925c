/*
 * Holds the behaviour behind the plain simulation settings and results: default decks, a strict
 * JSON form for one deck, the check that a configuration can run, and filters over a finished
 * trace. The two JSON functions mirror each other, so a field added to one must be added to the
 * other. Bad values are not corrected: decoding and validation throw at the first problem they
 * meet.
 */
#include "script/runtime/SimulationConfig.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <tuple>

#include "script/values/FormatNumber.h"
#include "script/values/ScriptJSONError.h"

namespace kova {

std::vector<SimulatedDeckConfig> SimulationConfig::defaultDecks() {
    return {
        {true, true, 128, 512, 0, "Track A", "8A"},
        {true, false, 128, 512, 0, "Track B", "9A"},
        {false, false, 128, 512, 0, "", "8A"},
        {false, false, 128, 512, 0, "", "8A"},
    };
}

void to_json(nlohmann::json& j, const SimulatedDeckConfig& deck) {
    // Drops whatever j held; a throw further down leaves it partly filled.
    j = nlohmann::json::object();
    j["loaded"] = deck.loaded;
    j["playing"] = deck.playing;
    j["bpm"] = requireFiniteForJSON(deck.bpm, "bpm");
    j["lengthBeats"] = requireFiniteForJSON(deck.lengthBeats, "lengthBeats");
    j["positionBeats"] = requireFiniteForJSON(deck.positionBeats, "positionBeats");
    j["title"] = deck.title;
    j["key"] = deck.key;
}

namespace {
bool requireBool(const nlohmann::json& value, std::string_view key) {
    // Checked first so that a 0 or 1 is refused with the script's own error type rather than the
    // JSON library's.
    if (!value.is_boolean()) {
        throw ScriptJSONError(ScriptJSONError::Kind::typeMismatch, "Expected a bool for '" + std::string(key) + "'.");
    }
    return value.get<bool>();
}
}  // namespace

void from_json(const nlohmann::json& j, SimulatedDeckConfig& deck) {
    using namespace json_read;
    requireObject(j, "a simulated deck");
    // Decoded into a local and moved at the end, so a missing or mistyped key leaves the caller's
    // deck as it was.
    SimulatedDeckConfig decoded;
    decoded.loaded = requireBool(requireKey(j, "loaded"), "loaded");
    decoded.playing = requireBool(requireKey(j, "playing"), "playing");
    decoded.bpm = requireNumber(requireKey(j, "bpm"), "bpm");
    decoded.lengthBeats = requireNumber(requireKey(j, "lengthBeats"), "lengthBeats");
    decoded.positionBeats = requireNumber(requireKey(j, "positionBeats"), "positionBeats");
    decoded.title = requireString(requireKey(j, "title"), "title");
    decoded.key = requireString(requireKey(j, "key"), "key");
    deck = std::move(decoded);
}

void validate(const SimulationConfig& config) {
    // NaN compares false with everything, so the upper bound alone would let it through.
    if (!std::isfinite(config.maxBeats) || config.maxBeats > SimulationBounds::maxBeats) {
        throw SimulationConfigError("The simulation's beat limit must be a finite number of at most " +
                                    formatNumber(SimulationBounds::maxBeats, 0) + " beats.");
    }
    // Only the top is bounded, since values below 2 are legal. With the beat limit this allows at
    // most 100,000 x 1,024 = 102,400,000 steps.
    if (config.stepsPerBeat > SimulationBounds::maxStepsPerBeat) {
        throw SimulationConfigError("A simulation takes at most " + std::to_string(SimulationBounds::maxStepsPerBeat) +
                                    " steps per beat.");
    }
    if (!std::isfinite(config.bpm)) throw SimulationConfigError("The simulation's tempo must be a finite number.");
    if (config.decks.size() > SimulationBounds::maxDecks) {
        throw SimulationConfigError("A simulation has at most 4 decks (A to D); the configuration has " +
                                    std::to_string(config.decks.size()) + ".");
    }
    for (const SimulatedTrigger& trigger : config.triggers) {
        if (!std::isfinite(trigger.beat)) throw SimulationConfigError("Every simulated trigger needs a finite beat.");
    }
}

bool ParamAddressLess::operator()(const ParamAddress& a, const ParamAddress& b) const {
    // Compares field by field, the first difference deciding. Addresses equal in all four share
    // one curve in the result's map.
    return std::tie(a.area, a.deck, a.effect, a.key) < std::tie(b.area, b.deck, b.effect, b.key);
}

namespace {
// Copies the matching events in trace order; no match gives an empty list.
std::vector<TraceEvent> ofKind(const std::vector<TraceEvent>& trace, TraceKind kind) {
    std::vector<TraceEvent> result;
    for (const TraceEvent& event : trace) {
        if (event.kind == kind) result.push_back(event);
    }
    return result;
}
}  // namespace

std::vector<TraceEvent> SimulationResult::warnings() const { return ofKind(trace, TraceKind::warning); }
std::vector<TraceEvent> SimulationResult::actions() const { return ofKind(trace, TraceKind::action); }

}  // namespace kova
