#pragma once

#include <QUuid>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "script/runtime/SimulationConfig.h"

namespace kova {

// A numbered trigger fired during a simulation, as scripts number their triggers.
struct SimTrigger {
    QUuid id = QUuid::createUuid();
    double beat = 0;
    int number = 1;

    bool operator==(const SimTrigger&) const = default;
};

// The studio's simulation settings: every simulation and debug session copies them when it
// starts. Never saved.
struct SimSettings {
    double bpm = 128;
    std::array<bool, 4> deckLoaded{true, true, false, false};
    std::array<bool, 4> deckPlaying{true, false, false, false};  // honoured only for a loaded deck
    double maxBeats = 256;
    std::vector<SimTrigger> triggers;

    // The rig configuration: 512-beat decks at the settings' tempo, key "8A", titled
    // "Track <letter>" when loaded; 16 steps per beat and the default runtime limits.
    SimulationConfig config() const;

    bool operator==(const SimSettings&) const = default;
};

// The studio's last simulation.
struct SimulationRun {
    std::optional<QUuid> docID;  // absent for presets, builder graphs and other loose texts
    std::string title;
    std::string automation;
    std::string source;  // the exact text compiled, to mark a result older than the document
    SimSettings settings;
    SimulationResult result;
    std::optional<double> lengthBeats;  // the automation's declared length; absent when open-ended
};

}  // namespace kova
