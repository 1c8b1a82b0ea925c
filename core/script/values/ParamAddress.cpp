/*
 * Turns parameter, action and event addresses into dotted text and hash values, and parameter
 * addresses into JSON and back. Parameter and action addresses have the same shape, so both go
 * through dotted for text and hashFields for hashing. Printing accepts any combination of fields,
 * while decoding checks each value it reads and throws ScriptJSONError when one does not fit.
 */
#include "script/values/ParamAddress.h"

#include "script/values/ScriptJSONError.h"
#include "script/values/ScriptLanguage.h"

#include <nlohmann/json.hpp>

namespace kova {

std::string_view toString(SchemaArea area) {
    switch (area) {
        case SchemaArea::deck: return "deck";
        case SchemaArea::mixer: return "mixer";
        case SchemaArea::master: return "master";
        case SchemaArea::fx: return "fx";
    }
    return "deck";
}

std::optional<SchemaArea> schemaAreaFromString(std::string_view text) {
    if (text == "deck") return SchemaArea::deck;
    if (text == "mixer") return SchemaArea::mixer;
    if (text == "master") return SchemaArea::master;
    if (text == "fx") return SchemaArea::fx;
    return std::nullopt;
}

namespace {

std::string letterOf(const std::optional<int>& deck) {
    return std::string(deck ? deckLetter(*deck) : std::string_view("?"));
}

// The area decides the shape: mixer and master ignore deck and effect, deck ignores effect.
std::string dotted(SchemaArea area, const std::optional<int>& deck,
                   const std::optional<EffectKind>& effect, const std::string& last) {
    switch (area) {
        case SchemaArea::deck: return "deck." + letterOf(deck) + "." + last;
        case SchemaArea::mixer: return "mixer." + last;
        case SchemaArea::master: return "master." + last;
        case SchemaArea::fx: {
            // With a deck the effect sits in that deck's rack, without one in the master rack:
            // deck 1, echo and "mix" give "deck.B.fx.echo.mix", and no deck gives "fx.echo.mix".
            std::string text = deck ? "deck." + letterOf(deck) + "." : std::string();
            text += "fx.";
            text += effect ? std::string(toString(*effect)) : std::string("?");
            return text + "." + last;
        }
    }
    return last;
}

// The shifted seed makes the order of the calls count, so equal numbers in different fields tend
// to hash apart. Unsigned arithmetic wraps, so overflow is well defined.
std::size_t combine(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// Hashes all four fields, as the defaulted operator== compares all four. dotted leaves some out:
// two mixer addresses that differ only in deck print alike but are not equal, so the text cannot
// replace the address as a key.
std::size_t hashFields(SchemaArea area, const std::optional<int>& deck,
                       const std::optional<EffectKind>& effect, const std::string& last) {
    std::size_t h = static_cast<std::size_t>(area);
    // Absent and present-with-0 must hash apart as they compare apart.
    h = combine(h, deck ? static_cast<std::size_t>(*deck) + 1 : 0);
    h = combine(h, effect ? static_cast<std::size_t>(*effect) + 1 : 0);
    return combine(h, std::hash<std::string>()(last));
}

}  // namespace

std::string ParamAddress::description() const { return dotted(area, deck, effect, key); }
std::string ActionAddress::description() const { return dotted(area, deck, effect, name); }

std::string EventKey::description() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Deck>) {
                return "deck." + std::string(deckLetter(e.index)) + "." + e.name;
            } else if constexpr (std::is_same_v<T, Trigger>) {
                return "trigger(" + std::to_string(e.number) + ")";
            } else if constexpr (std::is_same_v<T, Beat>) {
                return "beat";
            } else {
                // This branch takes whatever the tests above did not, which today is Bar; a new
                // alternative in the variant would print as "bar" until it gets its own test.
                return "bar";
            }
        },
        value);
}

std::size_t EventKey::hash() const {
    // Starting from the alternative's index separates kinds that carry the same number, and it is
    // the whole hash for Beat (2) and Bar (3), which have no fields.
    std::size_t h = value.index();
    if (auto* d = std::get_if<Deck>(&value)) {
        h = combine(h, static_cast<std::size_t>(d->index));
        h = combine(h, std::hash<std::string>()(d->name));
    } else if (auto* t = std::get_if<Trigger>(&value)) {
        h = combine(h, static_cast<std::size_t>(t->number));
    }
    return h;
}

std::size_t hashValue(const ParamAddress& a) { return hashFields(a.area, a.deck, a.effect, a.key); }
std::size_t hashValue(const ActionAddress& a) { return hashFields(a.area, a.deck, a.effect, a.name); }

void to_json(nlohmann::json& j, const SchemaArea& area) { j = std::string(toString(area)); }

// Here j is the text value itself, not the object around it; "area" is passed along as its name.
// The target is assigned only after the text is recognised.
void from_json(const nlohmann::json& j, SchemaArea& area) {
    const auto& text = json_read::requireString(j, "area");
    auto parsed = schemaAreaFromString(text);
    if (!parsed) {
        throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                              "Cannot initialize SchemaArea from invalid String value " + text + ".");
    }
    area = *parsed;
}

void to_json(nlohmann::json& j, const ParamAddress& address) {
    j = nlohmann::json::object();
    j["area"] = address.area;
    // Absent fields are left out instead of written as null. The deck is stored as its index
    // counted from 0, the effect as its name.
    if (address.deck) j["deck"] = *address.deck;
    if (address.effect) j["effect"] = std::string(toString(*address.effect));
    j["key"] = address.key;
}

void from_json(const nlohmann::json& j, ParamAddress& address) {
    using namespace json_read;
    requireObject(j, "a parameter address");
    // Decoding fills a local object that is moved into place at the end, so a throw halfway leaves
    // the caller's address as it was.
    ParamAddress decoded;
    from_json(requireKey(j, "area"), decoded.area);
    // Missing and null both leave the optional empty, which is not the same as deck 0: for an
    // effect, that is the master rack against deck A.
    if (auto it = j.find("deck"); it != j.end() && !it->is_null()) {
        // Stored addresses come from outside: a deck that no rig has is an error, not a "?".
        const int deck = requireInt(*it, "deck");
        if (deck < 0 || deck >= static_cast<int>(deckLetters.size())) {
            throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                                  "Deck index " + std::to_string(deck) + " is out of range 0 to 3.");
        }
        decoded.deck = deck;
    }
    if (auto it = j.find("effect"); it != j.end() && !it->is_null()) {
        const auto& text = requireString(*it, "effect");
        decoded.effect = effectKindFromString(text);
        if (!decoded.effect) {
            throw ScriptJSONError(ScriptJSONError::Kind::dataCorrupted,
                                  "Cannot initialize EffectKind from invalid String value " + text + ".");
        }
    }
    decoded.key = requireString(requireKey(j, "key"), "key");
    address = std::move(decoded);
}

}  // namespace kova
