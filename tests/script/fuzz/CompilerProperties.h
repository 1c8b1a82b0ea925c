#pragma once

#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/runtime/Simulator.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

namespace kova::test {

// A dry run short enough for thousands of inputs a second, and bounded however the script
// loops: few beats, few steps per beat, a small operation budget.
inline SimulationConfig boundedSimulation() {
    SimulationConfig config;
    config.maxBeats = 32;
    config.stepsPerBeat = 4;
    config.triggers = {{1.5, 1}, {3.0, 3}};
    config.limits.maxOperationsPerStep = 5000;
    config.limits.maxTotalOperations = 50000;
    return config;
}

namespace detail {

inline std::string checkDiagnostics(const CompileResult& result, bool sorted) {
    bool anyError = false;
    SourceLocation previous{1, 1};
    for (const Diagnostic& d : result.diagnostics) {
        if (!DiagnosticCodes::isCompileCode(d.code)) return "a diagnostic has an unknown code: " + d.description();
        if (d.location.line < 1 || d.location.column < 1 || d.length < 1) {
            return "a diagnostic has an invalid position: " + d.description();
        }
        if ((d.severity == DiagnosticSeverity::error) != d.code.starts_with("E-") &&
            d.severity != DiagnosticSeverity::note) {
            return "a diagnostic's severity does not match its code: " + d.description();
        }
        const bool cutNotice = &d == &result.diagnostics.back() && d.code == "E-LIMIT" &&
                               d.message.starts_with("Too many problems");
        if (sorted && !cutNotice && (d.location.line < previous.line ||
                       (d.location.line == previous.line && d.location.column < previous.column))) {
            return "diagnostics are not sorted by position";
        }
        previous = d.location;
        anyError = anyError || d.severity == DiagnosticSeverity::error;
    }
    if (result.succeeded() == anyError) return "a program came back together with errors, or none without";
    return {};
}

// Every automation of a compiled program runs to its end or its beat limit without an internal
// failure; what it writes is a finite number.
inline std::string checkSimulation(const std::shared_ptr<const Program>& program) {
    const SimulationConfig config = boundedSimulation();
    std::size_t runs = 0;
    for (const CompiledAutomation& automation : program->automations) {
        if (++runs > 4) break;
        const auto result = Simulator::run(program, automation.name, config);
        if (!result) return "the simulator found no automation named " + automation.name;
        if (const ScriptRuntimeError* error = result->error(); error && error->code() == DiagnosticCodes::internal) {
            return "a run failed inside the runtime: " + error->description();
        }
        if (result->state.isAlive() && !result->timedOut) return "a run ended while still alive";
        if (!std::isfinite(result->beats) || result->beats < 0 || result->beats > config.maxBeats + 1) {
            return "a run reports an impossible length";
        }
        for (const auto& [address, points] : result->curves) {
            for (const CurvePoint& p : points) {
                if (!std::isfinite(p.beat) || !std::isfinite(p.value)) {
                    return "a run wrote a non-finite value to " + address.description();
                }
            }
        }
    }
    return {};
}

}  // namespace detail

// What must hold for any input at all, beyond the front end's own properties: both compile
// entries return without throwing; every diagnostic has a known code, a valid position and the
// severity its code names; a file's diagnostics come sorted; a program comes back exactly when
// nothing is an error; and whatever compiles also runs in the simulator without an internal
// failure. Returns an empty text when all hold, else what failed.
inline std::string checkCompilerProperties(std::string_view source) {
    // The setups differ only in what compiles; a run is the same on either, so only the full
    // setup's programs are simulated.
    const Capabilities setups[] = {Capabilities::full(), Capabilities(2, {EffectKind::echo, EffectKind::reverb})};
    bool simulate = true;
    for (const Capabilities& capabilities : setups) {
        const CompileResult file = ScriptCompiler::compile(source, capabilities);
        if (std::string failure = detail::checkDiagnostics(file, true); !failure.empty()) return "file: " + failure;
        if (file.program && simulate) {
            if (std::string failure = detail::checkSimulation(file.program); !failure.empty()) return "file: " + failure;
        }
        const CompileResult console = ScriptCompiler::compileConsole(source, capabilities);
        if (std::string failure = detail::checkDiagnostics(console, false); !failure.empty()) {
            return "console: " + failure;
        }
        if (console.program && simulate) {
            if (std::string failure = detail::checkSimulation(console.program); !failure.empty()) {
                return "console: " + failure;
            }
        }
        simulate = false;
    }
    return {};
}

}  // namespace kova::test
