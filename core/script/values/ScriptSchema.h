#pragma once

#include "dsp/EffectCatalog.h"
#include "script/values/ParamAddress.h"
#include "script/values/ScriptType.h"
#include "script/values/Value.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The unit in which a duration parameter's min and max are expressed.
enum class DurationUnit { beats, milliseconds, seconds };

// Definition of one parameter.
struct ParamDef {
    std::string key;     // within its area: "volume", "eq.low", "crossfader"; catalog id for fx
    ScriptType type;
    double min = 0;      // in the type's unit (dB, Hz, or durationUnit); 0 … 0 means no range
    double max = 0;
    Value defaultValue;
    bool writable = false;
    bool rampable = false;  // may be the target of a ramp inside an `over` block
    std::string unit;       // shown after plain numbers: "", "BPM", "st"
    DurationUnit durationUnit = DurationUnit::beats;  // beats in every non-duration row
    std::vector<std::string> allowed;  // the only accepted strings; empty means any text
    std::string doc;

    // "-60 … 0 dB", "20 … 400 BPM", "true / false", "\"smooth\" / \"linear\" / \"cut\"", "text".
    std::string rangeText() const;

    bool operator==(const ParamDef&) const = default;
};

struct ActionParamDef {
    std::string name;
    ScriptType type;
    bool optional = false;  // may be left out
    std::string doc;
    bool operator==(const ActionParamDef&) const = default;
};

struct ActionDef {
    std::string name;
    std::vector<ActionParamDef> params;
    std::string doc;

    // "play()", "seek(position: duration)", "sync(on: bool?)".
    std::string signature() const;
    bool operator==(const ActionDef&) const = default;
};

struct EventDef {
    std::string name;
    std::string doc;
    bool operator==(const EventDef&) const = default;
};

struct BuiltinDef {
    std::string name;
    std::string signature;  // shown as is
    std::string doc;
    bool operator==(const BuiltinDef&) const = default;
};

// One row of the completion list: a nameable path, a short type detail and its doc line.
struct CompletionPath {
    std::string path;
    std::string detail;
    std::string doc;
    bool operator==(const CompletionPath&) const = default;
};

// The single table of everything a script can read, write, ramp and call, shared by the
// compiler, the engine's parameter interface, the host, the control surface, the editor and the
// reference. Every table is built once on first use (thread-safe) and never changes; lookups are
// read-only and may run on any thread, the automation thread included. Keys and names compare
// exactly and case-sensitively; absence is an empty optional, never an error.
namespace ScriptSchema {

inline constexpr int deckCount = 4;      // decks A–D, indices 0–3
inline constexpr int hotCueCount = 8;    // hot cues 1–8 in scripts
inline constexpr int triggerCount = 16;  // triggers 1–16

const std::vector<ParamDef>& deckParams();
const std::vector<ActionDef>& deckActions();
const std::vector<EventDef>& deckEvents();
const std::vector<EventDef>& globalEvents();
const std::vector<ParamDef>& mixerParams();
// mixer.channel.X.name addresses deck.X.<aliased key>; sorted by alias name.
const std::map<std::string, std::string>& mixerChannelAliases();
const std::vector<ParamDef>& masterParams();
const std::vector<ParamDef>& fxCommonParams();
const std::vector<ActionDef>& fxActions();
const std::vector<BuiltinDef>& builtins();
const std::vector<std::string>& keywords();      // the 41 reserved words, in order
const std::vector<std::string>& rampCurves();    // curves of an `over` block
const std::vector<std::string>& crossfaderCurves();

// Whether a text is one of the reserved words.
bool isKeyword(std::string_view word);

// The parameters of an effect kind derived from the effect catalog: one row per catalog
// parameter in catalog order, then "mix" (with the effect's default mix), then "enabled".
// Built afresh on every call.
std::vector<ParamDef> fxParams(EffectKind kind);

// Lookups answer a pointer into the immutable tables, null when absent, so that they never
// copy or allocate (the automation thread resolves addresses through them).
const ParamDef* deckParam(std::string_view key);
const ParamDef* mixerParam(std::string_view key);   // whole keys: "master.volume", "cue.mix"
const ParamDef* masterParam(std::string_view key);
const ParamDef* fxParam(EffectKind kind, std::string_view key);  // "mix" and "enabled" included
const ActionDef* deckAction(std::string_view name);
const ActionDef* fxAction(std::string_view name);

// The definition of a parameter address by its area; deck indices play no part, an fx address
// without an effect kind has none, and mixer channel aliases are not resolved here.
const ParamDef* definition(const ParamAddress& address);

// Every nameable path, deck paths written for the given deck letter (inserted unchanged), in
// the fixed order: deck parameters, actions, events; mixer parameters; channel aliases;
// master-clock parameters; then per effect kind its parameters and its actions.
std::vector<CompletionPath> completionPaths(std::string_view deck);

}  // namespace ScriptSchema

}  // namespace kova
