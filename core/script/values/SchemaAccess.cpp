/*
 * Turns the ScriptSchema tables into plain name lists and resolves mixer channel aliases. Lists
 * for fixed tables are function-local statics, filled on the first call and returned by reference.
 * The effect parameter list depends on its argument, so it is built anew and returned by value.
 */
#include "script/values/SchemaAccess.h"

namespace kova {

namespace {

template <typename Row>
std::vector<std::string> namesOf(const std::vector<Row>& rows) {
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const Row& row : rows) {
        // Parameter rows are identified by key and action rows by name; the requires test picks
        // the member that exists at compile time.
        if constexpr (requires { row.key; }) names.push_back(row.key);
        else names.push_back(row.name);
    }
    return names;
}

}  // namespace

const std::string* schemaChannelAlias(std::string_view alias) {
    const auto& aliases = ScriptSchema::mixerChannelAliases();
    // The map is keyed by std::string, so the view is copied for the lookup. The returned pointer
    // refers into a static map and stays valid.
    const auto found = aliases.find(std::string(alias));
    return found == aliases.end() ? nullptr : &found->second;
}

const std::vector<std::string>& schemaDeckParamKeys() {
    static const std::vector<std::string> names = namesOf(ScriptSchema::deckParams());
    return names;
}

const std::vector<std::string>& schemaMixerParamKeys() {
    static const std::vector<std::string> names = namesOf(ScriptSchema::mixerParams());
    return names;
}

const std::vector<std::string>& schemaMasterParamKeys() {
    static const std::vector<std::string> names = namesOf(ScriptSchema::masterParams());
    return names;
}

const std::vector<std::string>& schemaChannelAliasNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        // Map iteration yields the aliases in sorted order, cue first.
        for (const auto& [alias, key] : ScriptSchema::mixerChannelAliases()) list.push_back(alias);
        return list;
    }();
    return names;
}

const std::vector<std::string>& schemaDeckActionNames() {
    static const std::vector<std::string> names = namesOf(ScriptSchema::deckActions());
    return names;
}

const std::vector<std::string>& schemaFxActionNames() {
    static const std::vector<std::string> names = namesOf(ScriptSchema::fxActions());
    return names;
}

std::vector<std::string> schemaFxParamKeys(EffectKind kind) { return namesOf(ScriptSchema::fxParams(kind)); }

}  // namespace kova
