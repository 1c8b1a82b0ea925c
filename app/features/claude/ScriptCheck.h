#pragma once

#include <optional>
#include <string>
#include <vector>

#include "script/compiler/Diagnostic.h"
#include "script/runtime/SimulationConfig.h"

namespace kova {

// The compile-and-simulate check of the script shared with the assistant: what the compiler
// says about exactly this text, and a short summary of a simulated run.
struct ScriptCheck {
    static constexpr std::size_t maxWarningLines = 5;

    std::string source;
    std::vector<Diagnostic> diagnostics;
    std::optional<std::string> summary;  // none when the text does not compile or holds no automation

    bool operator==(const ScriptCheck&) const = default;

    // Compiles for the full rig (four decks, every effect) and simulates the first automation
    // with the default configuration. Pure and synchronous: callers keep it off the main thread.
    static ScriptCheck run(const std::string& source);
    // "State after {beats} beats: {state}, {n} actions", the "Error: " line of a failed run and
    // at most five "Warning at beat {beat}: {text}" lines, joined by line feeds.
    static std::string summaryText(const SimulationResult& simulation);
};

}  // namespace kova
