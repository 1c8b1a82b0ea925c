#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "script/compiler/CompiledPlan.h"

namespace kova {

// What an automation needs from the rig, known before it runs.
struct AutomationRequirements {
    std::set<int> decks;                 // deck indices named by constant deck expressions
    std::set<std::string> effects;       // "fx.echo", "deck.B.fx.echo", "deck.*.fx.echo"
    std::optional<double> lengthBeats;   // static length; absent when unknown or event-driven
    bool usesEvents = false;
    bool usesAbsoluteTime = false;

    // The deck indices in ascending order as letters: {2, 0} gives ["A", "C"].
    std::vector<std::string> deckLetters() const;

    friend bool operator==(const AutomationRequirements&, const AutomationRequirements&) = default;
};

struct CompiledAutomation {
    std::string name;
    StartQuantize quantize = StartQuantize::none;
    PBody body;
    std::vector<std::string> slotNames;  // the runtime sizes local storage by this count
    AutomationRequirements requirements;
    SourceLocation location;
};

// A compiled script. Built once by the compiler and never changed afterwards; it is shared as
// std::shared_ptr<const Program> by any number of runs, simulations and debug sessions, on
// any thread.
struct Program {
    std::vector<CompiledAutomation> automations;   // declaration order; "console" last
    std::vector<PFunction> functions;              // index = function index of the plan
    std::string languageVersion = "1.0";

    // The first automation with exactly this name, or null.
    const CompiledAutomation* automation(std::string_view name) const;
};

}  // namespace kova
