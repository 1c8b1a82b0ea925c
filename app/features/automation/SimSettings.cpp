/*
 * Turns the studio's simulation settings into the configuration a simulated rig starts from, with
 * one deck for each entry of deckLoaded.
 */
#include "features/automation/SimSettings.h"

#include "script/values/ScriptLanguage.h"

namespace kova {

SimulationConfig SimSettings::config() const {
    SimulationConfig config;
    config.bpm = bpm;
    config.maxBeats = maxBeats;
    // Any default decks go first, so the result holds exactly four.
    config.decks.clear();
    for (std::size_t i = 0; i < deckLoaded.size(); ++i) {
        SimulatedDeckConfig deck;
        deck.loaded = deckLoaded[i];
        // A deck marked playing but not loaded is configured as stopped.
        deck.playing = deckLoaded[i] && deckPlaying[i];
        deck.bpm = bpm;
        deck.lengthBeats = 512;
        deck.positionBeats = 0;
        deck.title = deckLoaded[i] ? "Track " + std::string(deckLetters[i]) : "";
        deck.key = "8A";
        config.decks.push_back(deck);
    }
    config.triggers.clear();
    for (const SimTrigger& trigger : triggers) config.triggers.push_back({trigger.beat, trigger.number});
    return config;
}

}  // namespace kova
