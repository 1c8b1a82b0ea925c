#pragma once

// The schema lookups and candidate-name lists the compiler's checks use, in one place. The
// candidate lists are built once and shared (read-only afterwards, safe on any thread).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/EffectCatalog.h"
#include "script/values/ScriptSchema.h"

namespace kova {

inline const ParamDef* schemaDeckParam(std::string_view key) { return ScriptSchema::deckParam(key); }
inline const ParamDef* schemaMixerParam(std::string_view key) { return ScriptSchema::mixerParam(key); }
inline const ParamDef* schemaMasterParam(std::string_view key) { return ScriptSchema::masterParam(key); }
inline std::optional<ParamDef> schemaFxParam(EffectKind kind, std::string_view key) {
    if (const ParamDef* def = ScriptSchema::fxParam(kind, key)) return *def;
    return std::nullopt;
}
inline const ActionDef* schemaDeckAction(std::string_view name) { return ScriptSchema::deckAction(name); }
inline const ActionDef* schemaFxAction(std::string_view name) { return ScriptSchema::fxAction(name); }
inline bool isKeyword(std::string_view word) { return ScriptSchema::isKeyword(word); }

// The deck parameter key a mixer channel alias stands for, or null.
const std::string* schemaChannelAlias(std::string_view alias);

// Candidate names for suggestions, in table order.
const std::vector<std::string>& schemaDeckParamKeys();
const std::vector<std::string>& schemaMixerParamKeys();
const std::vector<std::string>& schemaMasterParamKeys();
const std::vector<std::string>& schemaChannelAliasNames();
const std::vector<std::string>& schemaDeckActionNames();
const std::vector<std::string>& schemaFxActionNames();
std::vector<std::string> schemaFxParamKeys(EffectKind kind);

// The 19 builtin function names in table order.
const std::vector<std::string>& builtinNames();
bool isBuiltinName(std::string_view name);

}  // namespace kova
