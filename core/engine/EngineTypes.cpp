/*
 * Converts effect chains and their slots to and from JSON, and holds the out-of-line parts of the
 * engine's value types. Reading checks types more strictly than the library's own conversions do
 * and replaces the target only after everything has parsed.
 */
#include "engine/EngineTypes.h"

#include <nlohmann/json.hpp>

#include "script/values/ScriptLanguage.h"

namespace kova {

bool operator==(const LoadedTrack& a, const LoadedTrack& b) {
    return a.libraryID == b.libraryID && a.url == b.url && a.title == b.title && a.duration == b.duration &&
           a.grid == b.grid && a.key == b.key;
}

std::string DeckStatus::letter() const {
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge unsigned value
    // and is caught too.
    return std::string(deckLetters.at(static_cast<std::size_t>(index)));
}

void to_json(nlohmann::json& j, const EffectSlotStatus& s) {
    j = nlohmann::json::object();
    j["kind"] = std::string(toString(s.kind));
    j["enabled"] = s.enabled;
    j["mix"] = s.mix;
    j["values"] = s.values;
}

void from_json(const nlohmann::json& j, EffectSlotStatus& s) {
    EffectSlotStatus out;
    j.at("kind").get_to(out.kind);
    out.enabled = j.at("enabled").get<bool>();
    const auto& mix = j.at("mix");
    // Checked explicitly because get<float> would also accept a boolean, turning true into 1.
    if (!mix.is_number()) throw nlohmann::json::type_error::create(302, "\"mix\" must be a number", &mix);
    out.mix = mix.get<float>();
    const auto& values = j.at("values");
    if (!values.is_array()) throw nlohmann::json::type_error::create(302, "\"values\" must be an array", &values);
    for (const auto& v : values) {
        if (!v.is_number()) throw nlohmann::json::type_error::create(302, "effect values must be numbers", &v);
        out.values.push_back(v.get<float>());
    }
    // Assigned last, so a throw above leaves the caller's slot unchanged.
    s = std::move(out);
}

void to_json(nlohmann::json& j, const EffectChain& c) {
    j = nlohmann::json::object();
    j["name"] = c.name;
    j["slots"] = nlohmann::json::array();
    for (const auto& s : c.slots) j["slots"].push_back(s);
}

void from_json(const nlohmann::json& j, EffectChain& c) {
    EffectChain out;
    out.name = j.at("name").get<std::string>();
    const auto& slots = j.at("slots");
    if (!slots.is_array()) throw nlohmann::json::type_error::create(302, "\"slots\" must be an array", &slots);
    // One malformed slot throws and rejects the whole chain, leaving c as it was.
    for (const auto& s : slots) out.slots.push_back(s.get<EffectSlotStatus>());
    c = std::move(out);
}

}  // namespace kova
