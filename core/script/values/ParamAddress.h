#pragma once

#include "dsp/EffectCatalog.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kova {

// What part of the rig an address points into.
enum class SchemaArea { deck, mixer, master, fx };

std::string_view toString(SchemaArea area);
// Exact match of "deck", "mixer", "master" or "fx".
std::optional<SchemaArea> schemaAreaFromString(std::string_view text);

// A readable or writable parameter. Any combination of fields can be built and printed;
// whether it names something that exists is the schema's business.
//  - deck:   deck index and key ("volume", "eq.low", …)
//  - mixer:  key only; keys may contain dots ("master.volume", "cue.mix")
//  - master: the master clock's key ("bpm", "beat", "bar", "deck")
//  - fx:     effect kind, optional deck (absent = master rack), key within the effect
struct ParamAddress {
    SchemaArea area = SchemaArea::deck;
    std::optional<int> deck;
    std::optional<EffectKind> effect;
    std::string key;

    static ParamAddress deckParam(int index, std::string key) {
        return {SchemaArea::deck, index, std::nullopt, std::move(key)};
    }
    static ParamAddress mixer(std::string key) {
        return {SchemaArea::mixer, std::nullopt, std::nullopt, std::move(key)};
    }
    static ParamAddress master(std::string key) {
        return {SchemaArea::master, std::nullopt, std::nullopt, std::move(key)};
    }
    static ParamAddress fx(EffectKind kind, std::optional<int> deck, std::string key) {
        return {SchemaArea::fx, deck, kind, std::move(key)};
    }

    // deck.A.volume, mixer.master.volume, master.bpm, fx.delay.time, deck.B.fx.echo.mix; a
    // missing or out-of-range deck or a missing effect prints as "?".
    std::string description() const;

    bool operator==(const ParamAddress&) const = default;
};

// A command: deck.A.play, fx.reverb.enable, deck.C.fx.gate.toggle.
struct ActionAddress {
    SchemaArea area = SchemaArea::deck;
    std::optional<int> deck;
    std::optional<EffectKind> effect;
    std::string name;

    std::string description() const;

    bool operator==(const ActionAddress&) const = default;
};

// Something a running automation can wait on.
struct EventKey {
    struct Deck {
        int index;
        std::string name;  // "trackEnd", "play", "pause", "loaded", "beat"
        bool operator==(const Deck&) const = default;
    };
    struct Trigger {
        int number;  // 1 … 16
        bool operator==(const Trigger&) const = default;
    };
    struct Beat { bool operator==(const Beat&) const = default; };
    struct Bar { bool operator==(const Bar&) const = default; };

    std::variant<Deck, Trigger, Beat, Bar> value;

    static EventKey deck(int index, std::string name) { return {Deck{index, std::move(name)}}; }
    static EventKey trigger(int number) { return {Trigger{number}}; }
    static EventKey beat() { return {Beat{}}; }
    static EventKey bar() { return {Bar{}}; }

    // deck.A.trackEnd, trigger(1), beat, bar
    std::string description() const;

    std::size_t hash() const;
    bool operator==(const EventKey&) const = default;
};

// JSON of a parameter address: {"area","deck","effect","key"}, "deck" and "effect" left out
// when absent. Decoding requires "area" and "key", reads a missing or null "deck"/"effect" as
// absent, ignores other keys and throws ScriptJSONError for anything malformed, a deck index
// outside 0…3 included.
void to_json(nlohmann::json& j, const SchemaArea& area);
void from_json(const nlohmann::json& j, SchemaArea& area);
void to_json(nlohmann::json& j, const ParamAddress& address);
void from_json(const nlohmann::json& j, ParamAddress& address);

std::size_t hashValue(const ParamAddress& address);
std::size_t hashValue(const ActionAddress& address);

}  // namespace kova

template <>
struct std::hash<kova::ParamAddress> {
    std::size_t operator()(const kova::ParamAddress& a) const noexcept { return kova::hashValue(a); }
};
template <>
struct std::hash<kova::ActionAddress> {
    std::size_t operator()(const kova::ActionAddress& a) const noexcept { return kova::hashValue(a); }
};
template <>
struct std::hash<kova::EventKey> {
    std::size_t operator()(const kova::EventKey& e) const noexcept { return e.hash(); }
};
