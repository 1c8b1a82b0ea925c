#include "script/tools/ReferenceGenerator.h"

#include "dsp/EffectCatalog.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"

#include <algorithm>
#include <utility>

namespace kova::ReferenceGenerator {
namespace {

using Row = std::vector<std::string>;

const std::string version(KOVAScriptLanguage::version);

// Header, a separator of "---" cells, then the rows; no trailing line break.
std::string table(const Row& header, const std::vector<Row>& rows) {
    auto line = [](const Row& cells) {
        std::string text = "| ";
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += " | ";
            text += cells[i];
        }
        return text + " |";
    };
    std::string text = line(header);
    text += "\n" + line(Row(header.size(), "---"));
    for (const Row& row : rows) text += "\n" + line(row);
    return text;
}

std::string code(const std::string& text) { return "`" + text + "`"; }

std::string parameterTable(const std::string& prefix, const std::vector<ParamDef>& params) {
    std::vector<Row> rows;
    for (const ParamDef& p : params) {
        const std::string range = p.rangeText();
        // A read-only parameter with an empty span (0 … 0) has no range worth showing.
        const bool showRange = !range.empty() && (p.writable || p.min != p.max);
        rows.push_back({code(prefix + p.key), p.type.description(), showRange ? range : "\u2014",
                        p.writable ? code(p.defaultValue.description()) : "\u2014",
                        p.writable ? (p.rampable ? "read, write, ramp" : "read, write") : "read", p.doc});
    }
    return table({"Path", "Type", "Range", "Default", "Access", "Description"}, rows);
}

std::string actionTable(const std::string& prefix, const std::vector<ActionDef>& actions) {
    std::vector<Row> rows;
    for (const ActionDef& a : actions) {
        std::string arguments;
        for (const ActionParamDef& p : a.params) {
            if (!arguments.empty()) arguments += " ";
            arguments += code(p.name) + ": " + p.type.description() + (p.optional ? " (optional)" : "") + ". " + p.doc;
        }
        rows.push_back({code(prefix + a.signature()), arguments.empty() ? "\u2014" : arguments, a.doc});
    }
    return table({"Action", "Arguments", "Description"}, rows);
}

std::string eventTable(const std::vector<std::pair<std::string, std::string>>& events) {
    std::vector<Row> rows;
    for (const auto& [cell, text] : events) rows.push_back({cell, text});
    return table({"Event", "Fires when"}, rows);
}

std::string aliasTable() {
    std::vector<std::pair<std::string, std::string>> aliases(ScriptSchema::mixerChannelAliases().begin(),
                                                             ScriptSchema::mixerChannelAliases().end());
    std::sort(aliases.begin(), aliases.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> rows;
    for (const auto& [alias, key] : aliases) rows.push_back({code("mixer.channel.X." + alias), code("deck.X." + key)});
    return table({"Alias", "Same as"}, rows);
}

std::string compactList(const std::string& prefix, const std::vector<ParamDef>& params) {
    std::string text;
    for (const ParamDef& p : params) {
        if (!text.empty()) text += "\n";
        text += prefix + p.key + ": " + p.type.description();
        if (!p.writable) text += " (read-only)";
        const std::string range = p.rangeText();
        if (!range.empty()) text += " [" + range + "]";
    }
    return text;
}

std::string notice() {
    return std::string("> This chapter is generated from the language schema (`") + regenerationCommand +
           "`). Do not edit it by hand.\n\n";
}

const std::vector<std::pair<std::string, std::string>> globalEventDocs{
    {"beat", "Every beat of the master clock."},
    {"bar", "Every bar of the master clock."},
    {"trigger(n)", "Automation trigger n (1 to 16) fired from a MIDI mapping, the keyboard or the console."},
};

}  // namespace

std::vector<GeneratedChapter> generatedChapters() {
    return {
        {"deck-api.md", "# Deck commands\n\n" + notice() + deckAPI() + "\n"},
        {"mixer-api.md", "# Mixer commands\n\n" + notice() + mixerAPI() + "\n"},
        {"effects-api.md", "# Effects commands\n\n" + notice() + effectsAPI() + "\n"},
        {"api-reference.md", notice() + completeReference()},
    };
}

std::string completeReference() {
    return "# Complete API reference\n\nGenerated from the language schema of KOVA Script " + version +
           ". Every path listed here is accepted by the compiler; nothing else is.\n\n# Decks\n\n" + deckAPI() +
           "\n\n# Mixer and master clock\n\n" + mixerAPI() + "\n\n# Effects\n\n" + effectsAPI() +
           "\n\n# Builtin functions\n\n" + builtins() + "\n\n# Limits\n\n" + limits() + "\n";
}

std::string deckAPI() {
    std::vector<std::pair<std::string, std::string>> events;
    for (const EventDef& e : ScriptSchema::deckEvents()) {
        events.emplace_back(code("on deck.X." + e.name + " { \u2026 }"), e.doc);
    }
    return "## Deck parameters and properties\n\nDecks are `deck.A`, `deck.B`, `deck.C` and `deck.D`. A variable of "
           "type `deck` can be used in place of `deck.X`.\n\n" +
           parameterTable("deck.X.", ScriptSchema::deckParams()) + "\n\n## Deck actions\n\n" +
           actionTable("deck.X.", ScriptSchema::deckActions()) + "\n\n## Deck events\n\n" + eventTable(events);
}

std::string mixerAPI() {
    std::vector<std::pair<std::string, std::string>> events;
    for (const auto& [name, text] : globalEventDocs)
        events.emplace_back(code("on " + name + " { \u2026 }"), text);
    return "## Mixer parameters\n\n" + parameterTable("mixer.", ScriptSchema::mixerParams()) +
           "\n\n## Channel aliases\n\n`mixer.channel.X.<name>` addresses the same parameter as the deck path.\n\n" +
           aliasTable() + "\n\n## Master clock\n\n" + parameterTable("master.", ScriptSchema::masterParams()) +
           "\n\n## Global events\n\n" + eventTable(events);
}

std::string effectsAPI() {
    std::string text =
        "## Racks\n\n`fx.<effect>` addresses the master rack. `deck.X.fx.<effect>` addresses the rack of a channel. A "
        "rack holds at most one unit of each effect and eight units in total. Writing a parameter of an effect that is "
        "not in the rack adds it, switched off.\n\n## Actions\n\n" +
        actionTable("fx.<effect>.", ScriptSchema::fxActions()) + "\n";
    for (EffectKind kind : allEffectKinds) {
        const EffectDescriptor& d = EffectCatalog::descriptor(kind);
        const std::string id(toString(kind));
        text += "\n## " + d.displayName + " \u2014 `fx." + id + "`\n\n" + d.summary + "\n\n" +
                parameterTable("fx." + id + ".", ScriptSchema::fxParams(kind)) + "\n";
    }
    return text;
}

std::string builtins() {
    std::vector<Row> rows;
    for (const BuiltinDef& b : ScriptSchema::builtins()) rows.push_back({code(b.signature), b.doc});
    return table({"Function", "Description"}, rows);
}

std::string limits() {
    return table({"Limit", "Value"}, {
                                         {"Script size", "256 KB"},
                                         {"Statements per script", "20000"},
                                         {"Iterations of one loop", "10000"},
                                         {"Array length", "256"},
                                         {"Shortest `every` period", "1/64 beat"},
                                         {"Event handlers per automation", "32"},
                                         {"Operations without a wait", "20000"},
                                         {"Operations over the life of an automation", "5000000"},
                                         {"Scheduled blocks at once", "256"},
                                         {"Ramps at once", "128"},
                                         {"Commands per beat (ramps excluded)", "512"},
                                         {"Longest wait or ramp", "100000 beats"},
                                         {"Function call depth", "16"},
                                     });
}

std::string languageBrief() {
    std::string text = "KOVA Script " + version +
                       " is the automation language of KOVA DJ. A script reads and writes deck, mixer, master-clock "
                       "and effect parameters, calls deck and effect actions and waits in musical time. Only what is "
                       "listed here exists; anything else is a compile error.\n"
                       "\n"
                       "STRUCTURE\n"
                       "automation \"Name\" quantize bar|beat|none { statements } (a file may hold several; quantize "
                       "aligns the start to the next bar or beat, none starts at once)\n"
                       "let NAME = value at the top level declares a constant for every automation (optional).\n"
                       "fn name(p: type, ...) { ... } declares a timed procedure that may wait, write parameters and "
                       "call actions; fn name(p: type, ...) -> type { ... return value } declares a pure function that "
                       "only computes a value.\n"
                       "One statement per line (a semicolon also ends one); blocks stand in braces.\n"
                       "Comments: // to the end of the line, /* ... */ over several lines.\n"
                       "\n"
                       "TYPES AND LITERALS\n"
                       "number: 0.5, 12, 50% (= 0.5); 128bpm and 3st are plain numbers too\n"
                       "gain: -6dB\n"
                       "frequency: 440Hz, 2.5kHz\n"
                       "duration: 1beat, 4beats, 1/4 beat, 3/4 beat, 2bars (a bar is 4 beats), 1.5s, 250ms, 2min\n"
                       "bool: true, false\n"
                       "string: \"text\" (escapes \\\" \\\\ \\n \\t)\n"
                       "deck: deck.A, deck.B, deck.C, deck.D\n"
                       "array: [1, 2, 3], [-6dB, -12dB], indexed a[0]; one element type per array (at most 256).";
    text += "\n"
            "Types never mix: a gain is not a number and a duration is not a frequency. Write the unit (-6dB, 440Hz, "
            "4beats); convert with db(), hz(), beats(), bars(), seconds(), toNumber(), toBeats(), toSeconds(). One "
            "exception: a plain number given to a gain parameter is a linear level 0\u20261 (0.5 is half the fader).\n"
            "\n"
            "STATEMENTS\n"
            "let x = value / let x: type = value: a constant local; var x = value: a variable\n"
            "x = value: assign a variable; path = value: write a parameter\n"
            "path -> value: ramp a parameter; only valid inside over\n"
            "deck.A.play(): call an action; name(args): call a procedure or function\n"
            "wait 2beats / wait nextBeat / wait nextBar / wait until bar 9 / wait until beat 6: pause the automation\n"
            "at bar 2 { ... } / at beat 6 { ... } / at 30s { ... }: run a block at a position counted from the start\n"
            "over 4bars curve linear|easeIn|easeOut|smooth|exp { path -> value ... }: ramps over a duration (curve "
            "optional, linear by default)\n"
            "every 1/2 beat for 2bars { ... }: run a block periodically for a total length\n"
            "repeat 4 { ... }; for i in 1...4 { ... } (inclusive); for i in 0..<4 { ... } (exclusive); for x in "
            "array { ... }\n"
            "while condition limit 64 { ... }: the limit is required\n"
            "if condition { ... } else if condition { ... } else { ... }\n"
            "on deck.A.trackEnd { ... } / on beat { ... } / on bar { ... } / on trigger(1) once { ... }: event "
            "handlers (once: only the first time; not inside loops)\n"
            "break, continue, return [value], stop (ends the automation)\n"
            "print(values...): write to the automation console\n"
            "Operators: + - * / % == != < <= > >= && || ! (also and, or, not) and indexing a[i].\n"
            "Durations in seconds are converted to beats with the current tempo; positions count from the "
            "automation's start; a bar is 4 beats.\n"
            "\n"
            "DECK PATHS (X = A, B, C, D)\n";

    text += compactList("deck.X.", ScriptSchema::deckParams());
    text += "\nActions: ";
    bool first = true;
    for (const ActionDef& a : ScriptSchema::deckActions()) {
        if (!first) text += ", ";
        first = false;
        text += "deck.X." + a.signature();
    }
    text += "\nEvents: ";
    first = true;
    for (const EventDef& e : ScriptSchema::deckEvents()) {
        if (!first) text += ", ";
        first = false;
        text += "deck.X." + e.name;
    }
    text += ", beat, bar, trigger(1\u2026" + std::to_string(ScriptSchema::triggerCount) + ")\n\nMIXER AND CLOCK\n";

    text += compactList("mixer.", ScriptSchema::mixerParams());
    text += "\nmixer.channel.X.{volume, gain, eq.low, eq.mid, eq.high, filter, cue} are aliases of the deck paths.\n";
    text += compactList("master.", ScriptSchema::masterParams());

    text += "\n\nEFFECTS (master rack: fx.NAME\u2026, channel rack: deck.X.fx.NAME\u2026; actions enable(), disable(), "
            "toggle(); every effect also has `mix` 0\u20261)\n";
    for (EffectKind kind : allEffectKinds) {
        text += "fx." + std::string(toString(kind)) + ": ";
        bool firstParam = true;
        for (const ParamDef& p : ScriptSchema::fxParams(kind)) {
            if (p.key == "enabled") continue;
            if (!firstParam) text += "; ";
            firstParam = false;
            text += p.key + " " + p.type.description() + " [" + p.rangeText() + "]";
        }
        text += "\n";
    }

    text += "\nBUILTINS\n";
    first = true;
    for (const BuiltinDef& b : ScriptSchema::builtins()) {
        if (!first) text += "; ";
        first = false;
        text += b.signature;
    }
    text += "\n\nLIMITS\nLoops need a bound (max 10000 iterations). No recursion. No file, network, shell or system "
            "access exists in the language.";
    return text;
}

}  // namespace kova::ReferenceGenerator
