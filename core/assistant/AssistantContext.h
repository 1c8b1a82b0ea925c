#pragma once

#include "script/compiler/Diagnostic.h"

#include <optional>
#include <string>
#include <vector>

namespace kova {

class DJEngine;

// What the application currently looks like, as far as the user agreed to share it with the
// assistant. `rendered()` is the exact text that is sent.
struct AssistantContext {
    struct Deck {
        std::string letter;  // "A" to "D"
        bool loaded = false;
        bool playing = false;
        double bpm = 0;
        std::string key;    // Camelot code, empty without one
        std::string title;  // empty without a track

        bool operator==(const Deck&) const = default;
    };

    bool includeDecks = true;
    bool includeTitles = false;
    bool includeEffects = true;
    bool includeScript = true;
    bool includeDiagnostics = true;
    std::vector<Deck> decks;
    double masterBPM = 0;
    std::vector<std::string> activeEffects;
    std::optional<std::string> script;
    std::vector<Diagnostic> diagnostics;
    std::optional<std::string> simulationSummary;
    std::optional<std::string> controllerDescription;

    // Decks, master tempo and switched-on effects read from the live engine; everything else
    // as in a new context. Callable from the main thread.
    static AssistantContext capture(const DJEngine& engine);
    std::string rendered() const;

    bool operator==(const AssistantContext&) const = default;
};

// `value` with exactly one decimal, rounded to the nearest tenth, whatever the C locale.
std::string formatOneDecimal(double value);

}  // namespace kova
