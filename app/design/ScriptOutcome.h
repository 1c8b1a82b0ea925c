#pragma once

#include "script/compiler/Diagnostic.h"
#include "script/runtime/AutomationRecords.h"
#include "script/runtime/SimulationConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace kova {

// A beat count as text: whole numbers without decimals ("16"), anything else with two ("2.50").
std::string formatBeats(double beats);
// One simulator trace event on one line: the beat in 7 characters with two decimals, two blanks,
// the kind padded or cut to 8 characters, a blank, the text.
std::string traceLine(const TraceEvent& event);

// The result of checking one snippet: compiled under the full rig (four decks, every effect)
// and, when asked, simulated offline. Nothing here touches the live engine.
struct ScriptOutcome {
    bool wrapped = false;
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;
    std::optional<SimulationResult> simulation;

    // The text made compilable: unchanged (with a final line feed) when a line starts with the
    // word automation, else wrapped in automation "Example" { … } with its lines indented.
    static std::string complete(const std::string& text);
    // Synchronous and safe on any thread; a long simulation makes it slow, so callers run it
    // away from the main thread.
    static ScriptOutcome evaluate(const std::string& text, bool simulate);
};

}  // namespace kova
