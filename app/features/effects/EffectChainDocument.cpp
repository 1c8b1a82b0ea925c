/*
 * Turns an effect chain into the JSON text kept in the library and back, and cleans up the name
 * typed for it. Encoding checks the numbers before it writes, while decoding checks the JSON types
 * first, converts, and then checks the converted numbers. Both catch the JSON library's exceptions
 * and answer with nullopt, so a caller gets a whole chain or nothing.
 */
#include "features/effects/EffectChainDocument.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kova::EffectChainDocument {

std::optional<std::string> encode(const EffectChain& chain) {
    for (const EffectSlotStatus& slot : chain.slots) {
        if (!std::isfinite(slot.mix)) return std::nullopt;
        for (const float v : slot.values)
            if (!std::isfinite(v)) return std::nullopt;
    }
    try {
        // Dumping throws on text that is not valid UTF-8, for example in the chain name, and the
        // catch below turns that into none.
        return nlohmann::json(chain).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<EffectChain> decode(const std::string& json) {
    try {
        // Stored chains are a few hundred bytes; anything far larger is not one.
        if (json.size() > 1'000'000) return std::nullopt;
        const nlohmann::json document = nlohmann::json::parse(json);
        // A missing key makes at() throw, so it ends in the catch below with the same result as a
        // wrong type.
        if (!document.is_object() || !document.at("name").is_string()) return std::nullopt;
        const nlohmann::json& slots = document.at("slots");
        if (!slots.is_array()) return std::nullopt;
        for (const nlohmann::json& slot : slots) {
            if (!slot.is_object() || !slot.at("kind").is_string() || !slot.at("enabled").is_boolean() ||
                !slot.at("mix").is_number() || !slot.at("values").is_array())
                return std::nullopt;
        }
        EffectChain chain = document.get<EffectChain>();
        for (const EffectSlotStatus& slot : chain.slots) {
            // Finiteness is tested after the conversion because a valid JSON number such as 1e39
            // is too large for a float and can arrive as infinity.
            if (!std::isfinite(slot.mix)) return std::nullopt;
            if (slot.values.size() != EffectCatalog::descriptor(slot.kind).params.size()) return std::nullopt;
            for (const float v : slot.values)
                if (!std::isfinite(v)) return std::nullopt;
        }
        return chain;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Two indexes close in from the ends: "  Dub " gives start 2 and end 5, so three characters are
// kept. The start < end guards make an all-blank name come out empty.
std::string trimmedName(const std::string& typed) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t start = 0;
    std::size_t end = typed.size();
    while (start < end && blank(typed[start])) ++start;
    while (end > start && blank(typed[end - 1])) --end;
    return typed.substr(start, end - start);
}

}  // namespace kova::EffectChainDocument
