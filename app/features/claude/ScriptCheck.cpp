/*
 * Compiles a script and, if that yields a program, simulates it and condenses the result into a
 * few lines of text, keeping the source and diagnostics either way.
 */
#include "features/claude/ScriptCheck.h"

#include "design/ScriptOutcome.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/Simulator.h"

namespace kova {

std::string ScriptCheck::summaryText(const SimulationResult& simulation) {
    std::string state = "finished";
    // Tested before the error, so a timed-out run that is still alive reads "still running" even
    // if it holds an error, which then shows only in the line below.
    if (simulation.timedOut && simulation.state.isAlive()) state = "still running";
    else if (simulation.error() != nullptr) state = "failed";
    std::string text = "State after " + formatBeats(simulation.beats) + " beats: " + state + ", " +
                       std::to_string(simulation.actions().size()) + " actions";
    if (const ScriptRuntimeError* error = simulation.error()) text += "\nError: " + error->description();
    const std::vector<TraceEvent> warnings = simulation.warnings();
    // Of seven warnings, the first five are listed in order.
    for (std::size_t i = 0; i < warnings.size() && i < maxWarningLines; ++i)
        text += "\nWarning at beat " + formatBeats(warnings[i].beat) + ": " + warnings[i].text;
    return text;
}

ScriptCheck ScriptCheck::run(const std::string& source) {
    ScriptCheck check;
    check.source = source;
    const CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
    check.diagnostics = result.diagnostics;
    if (result.program) {
        try {
            // An empty result or an exception leaves the summary unset, but the diagnostics
            // already copied are still returned.
            if (const std::optional<SimulationResult> simulation = Simulator::run(result.program, std::nullopt))
                check.summary = summaryText(*simulation);
        } catch (const std::exception&) {
            // The default configuration always simulates; nothing to summarise otherwise.
        }
    }
    return check;
}

}  // namespace kova
