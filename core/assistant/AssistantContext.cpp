/*
 * Takes a snapshot of the decks, master tempo and active effects from the engine, and renders a
 * context as the plain text given to the assistant. capture() collects data whatever the sharing
 * choices are; the include flags take effect only in rendered(). Script, diagnostics, simulator
 * output and controller description are not filled by capture(), so they have to be set between
 * the two calls if they are to appear. The text is gathered as a list of blocks and joined at the
 * end.
 */
#include "assistant/AssistantContext.h"

#include "engine/DJEngine.h"
#include "script/values/ScriptLanguage.h"

#include <charconv>

namespace kova {

std::string formatOneDecimal(double value) {
    // The largest double has 309 digits before the point; with a sign, the point and one decimal
    // that makes 312 characters, so 400 is enough for every finite value.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the string is built from the range up to end.
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

AssistantContext AssistantContext::capture(const DJEngine& engine) {
    AssistantContext context;
    for (int i = 0; i < 4; ++i) {
        const DeckStatus status = engine.deckStatus(i);
        Deck deck;
        deck.letter = std::string(deckLetters[static_cast<std::size_t>(i)]);
        // Presence of a track is what counts as loaded. Key and title stay empty without one, and
        // a track without a key leaves only the key empty.
        deck.loaded = status.track.has_value();
        deck.playing = status.playing;
        deck.bpm = status.bpm;
        if (status.track) {
            if (status.track->key) {
                deck.key = status.track->key->camelot();
            }
            deck.title = status.track->title;
        }
        context.decks.push_back(std::move(deck));
    }
    context.masterBPM = engine.clock().bpm;
    // Racks 0 to 3 belong to the decks. The fifth pass asks with nullopt for the rack that belongs
    // to no deck, whose effects get the prefix "fx." instead of "deck.", the letter and ".fx.".
    for (int rack = 0; rack <= 4; ++rack) {
        const std::optional<int> which = rack < 4 ? std::optional<int>(rack) : std::nullopt;
        for (const EffectSlotStatus& slot : engine.rackStatus(which)) {
            if (!slot.enabled) {
                continue;
            }
            const std::string id(toString(slot.kind));
            context.activeEffects.push_back(
                which ? "deck." + std::string(deckLetters[static_cast<std::size_t>(rack)]) + ".fx." + id : "fx." + id);
        }
    }
    return context;
}

std::string AssistantContext::rendered() const {
    std::vector<std::string> lines;
    // The version and the deck letters are sent whatever the flags say.
    lines.push_back("KOVA Script version: " + std::string(KOVAScriptLanguage::version));
    lines.push_back("Decks available: A, B, C, D");
    if (includeDecks) {
        lines.push_back("Master clock: " + (masterBPM > 0 ? formatOneDecimal(masterBPM) + " BPM" : std::string("unknown")));
        for (const Deck& d : decks) {
            std::string line = "Deck " + d.letter + ": ";
            if (!d.loaded) {
                line += "empty";
            } else {
                line += d.playing ? "playing" : "loaded, paused";
                // A tempo of 0 or below counts as unknown. A paused deck at 128 with key 8A gives
                // "Deck A: loaded, paused, 128.0 BPM, key 8A".
                line += d.bpm > 0 ? ", " + formatOneDecimal(d.bpm) + " BPM" : std::string(", tempo unknown");
                if (!d.key.empty()) {
                    line += ", key " + d.key;
                }
                // Titles need both flags, since this runs only inside the includeDecks block.
                if (includeTitles && !d.title.empty()) {
                    line += ", \"" + d.title + "\"";
                }
            }
            lines.push_back(std::move(line));
        }
    }
    if (includeEffects) {
        std::string line = "Effects switched on: ";
        if (activeEffects.empty()) {
            line += "none";
        } else {
            for (std::size_t i = 0; i < activeEffects.size(); ++i) {
                line += (i ? ", " : "") + activeEffects[i];
            }
        }
        lines.push_back(std::move(line));
    }
    // There is no include flag for the controller: setting the description is what shares it.
    if (controllerDescription && !controllerDescription->empty()) {
        lines.push_back("MIDI controller: " + *controllerDescription);
    }
    if (includeScript && script && !script->empty()) {
        lines.push_back("Current script:\n```kovadj\n" + *script + "\n```");
    }
    if (includeDiagnostics) {
        if (!diagnostics.empty()) {
            std::string block = "Compiler messages:\n";
            for (std::size_t i = 0; i < diagnostics.size(); ++i) {
                const Diagnostic& d = diagnostics[i];
                block += (i ? "\n" : "") + std::string("line ") + std::to_string(d.location.line) + ", column " +
                         std::to_string(d.location.column) + ": " + d.message + " [" + d.code + "]";
            }
            lines.push_back(std::move(block));
        }
        // Simulator output follows the diagnostics flag but not the list, so it is sent even when
        // there are no compiler messages.
        if (simulationSummary && !simulationSummary->empty()) {
            lines.push_back("Simulator output:\n" + *simulationSummary);
        }
    }
    // Blocks are separated by one line break, with none after the last.
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += (i ? "\n" : "") + lines[i];
    }
    return out;
}

}  // namespace kova
