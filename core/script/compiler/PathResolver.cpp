// Parameter path resolution: dotted paths to schema parameters, checked against the setup's
// capabilities, with the deck and effect requirements recorded on the way.

#include "script/compiler/Compilation.h"
#include "script/compiler/DiagnosticCodes.h"
#include "script/compiler/NameSuggestions.h"
#include "script/values/SchemaAccess.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ValueAccess.h"

namespace kova {

namespace {

// Matches the letter exactly, case included; its position in deckLetters is the deck index.
std::optional<int> deckIndexOfLetter(const std::string& letter) {
    for (std::size_t i = 0; i < deckLetters.size(); ++i) {
        if (letter == deckLetters[i]) return static_cast<int>(i);
    }
    return std::nullopt;
}

// Rejoins the segments from first onwards: mixer.a.b from 1 gives a.b, and a start at or past the
// end gives an empty text.
std::string joinFrom(const std::vector<std::string>& segments, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (i > first) text += '.';
        text += segments[i];
    }
    return text;
}

std::string effectList() {
    std::string text;
    for (EffectKind kind : allEffectKinds) {
        if (!text.empty()) text += ", ";
        text += toString(kind);
    }
    return text;
}

}  // namespace

// A path may start with a variable or constant only when it holds a deck; proposing the very
// name that was written would not help, so such a name is explained instead.
std::optional<std::string> Compilation::notADeck(const std::string& name) const {
    // resolveParam asks only after deckPrefix has declined the name without an error. Locals are
    // looked up before constants, and a name that is neither yields nullopt, which leads the
    // caller to report it as undeclared.
    std::optional<ScriptType> type;
    if (const std::optional<VarInfo> local = lookup(name)) {
        type = local->type;
    } else if (auto constant = constants.find(name); constant != constants.end()) {
        type = constant->second.type();
    }
    if (!type) return std::nullopt;
    return "'" + name + "' is " + type->description() +
           ", not a deck; a path starts with deck.A … deck.D or a deck variable.";
}

// Takes the deck off the front of a path and returns the remaining segments, possibly none, as
// rest. A nullopt means either that an error was reported or that the first segment is simply no
// deck, in which case nothing was reported. The path must have at least one segment.
std::optional<DeckPrefix> Compilation::deckPrefix(const PathExpr& path) {
    const auto& segments = path.segments;
    const std::string& first = segments.front();
    if (first == "deck") {
        if (segments.size() == 1) {
            error(DiagnosticCodes::path, "Name the deck: deck.A, deck.B, deck.C or deck.D.", path.location,
                  pathLength(path));
            return std::nullopt;
        }
        const std::string& letter = segments[1];
        const std::optional<int> index = deckIndexOfLetter(letter);
        if (!index) {
            error(DiagnosticCodes::deck, "Unknown deck '" + letter + "'. Decks are A, B, C and D.", path.location,
                  pathLength(path));
            return std::nullopt;
        }
        // Indices start at 0, so a deckCount of 2 accepts 0 and 1 and refuses 2.
        if (*index >= capabilities.deckCount) {
            error(DiagnosticCodes::capability,
                  "Deck " + letter + " is not available: this setup has " + std::to_string(capabilities.deckCount) +
                      " decks.",
                  path.location, pathLength(path));
            return std::nullopt;
        }
        // Recorded before the rest of the path is examined, so the deck stays required even when
        // the parameter after it turns out to be unknown.
        requirements.decks.insert(*index);
        return DeckPrefix{makeConst(Value::deck(*index)), {segments.begin() + 2, segments.end()}};
    }
    // Which deck a variable holds is not known here, so the expression reads its slot and no index
    // is recorded.
    if (const std::optional<VarInfo> local = lookup(first); local && local->type == deckType()) {
        return DeckPrefix{makeExpr(pexpr::Local{local->slot}), {segments.begin() + 1, segments.end()}};
    }
    if (auto constant = constants.find(first); constant != constants.end()) {
        // A constant's deck is known already, so it is recorded just as a written deck letter is.
        if (const std::optional<int> index = deckOf(constant->second)) {
            requirements.decks.insert(*index);
            return DeckPrefix{makeConst(constant->second), {segments.begin() + 1, segments.end()}};
        }
    }
    return std::nullopt;
}

std::optional<EffectKind> Compilation::effectKind(const std::string& name, const PExprPtr& deck, const PathExpr& path) {
    const std::optional<EffectKind> kind = effectKindFromString(name);
    if (!kind) {
        std::vector<std::string> candidates;
        for (EffectKind k : allEffectKinds) candidates.emplace_back(toString(k));
        error(DiagnosticCodes::effect,
              "Unknown effect '" + name + "'." + suggest(name, candidates) + " Effects: " + effectList() + ".",
              path.location, pathLength(path));
        return std::nullopt;
    }
    if (capabilities.effects.count(*kind) == 0) {
        error(DiagnosticCodes::capability, "The effect '" + name + "' is not available in this setup.", path.location,
              pathLength(path));
        return std::nullopt;
    }
    // The key depends on the rack: fx.delay without a deck, deck.A.fx.delay for a deck known at
    // compile time, and deck.*.fx.delay when the deck comes from a variable.
    if (!deck) {
        requirements.effects.insert("fx." + name);
    } else if (const Value* constant = deck->constant(); constant && deckOf(*constant)) {
        requirements.effects.insert("deck." + std::string(deckLetter(*deckOf(*constant))) + ".fx." + name);
    } else {
        requirements.effects.insert("deck.*.fx." + name);
    }
    return kind;
}

// Tries the fixed first words before any variable: mixer.channel, then mixer and master, then fx,
// and only then a deck prefix. A variable named mixer, master or fx is therefore not consulted at
// the start of a path. The branches for fixed words return in every case, so their errors are not
// followed by an undeclared-name message.
std::optional<PPath> Compilation::resolveParam(const PathExpr& path) {
    const auto& segments = path.segments;
    const std::string& first = segments.front();
    const std::string text = path.text();
    const int length = pathLength(path);

    // Must come before the general mixer branch, which would take everything after mixer for a
    // parameter key.
    if (first == "mixer" && segments.size() >= 2 && segments[1] == "channel") {
        // Four segments are the least that works: mixer, channel, the letter and one for the key.
        // A shorter path and an unknown letter end in the same message.
        const std::optional<int> index = segments.size() >= 4 ? deckIndexOfLetter(segments[2]) : std::nullopt;
        if (!index) {
            error(DiagnosticCodes::path, "Write mixer.channel.A.<parameter> (channels are A, B, C, D).",
                  path.location, length);
            return std::nullopt;
        }
        if (*index >= capabilities.deckCount) {
            error(DiagnosticCodes::capability,
                  "Channel " + segments[2] + " is not available: this setup has " +
                      std::to_string(capabilities.deckCount) + " decks.",
                  path.location, length);
            return std::nullopt;
        }
        const std::string key = joinFrom(segments, 3);
        // A channel parameter is another name for a deck parameter, so the result carries the deck
        // area and the deck's own key. An alias whose key has no deck parameter falls through to
        // the error below.
        if (const std::string* deckKey = schemaChannelAlias(key)) {
            if (const ParamDef* def = schemaDeckParam(*deckKey)) {
                requirements.decks.insert(*index);
                return PPath{SchemaArea::deck, makeConst(Value::deck(*index)), std::nullopt, *deckKey, *def};
            }
        }
        error(DiagnosticCodes::path,
              "Unknown mixer channel parameter '" + key + "' in '" + text + "'." +
                  suggest(key, schemaChannelAliasNames()),
              path.location, length);
        return std::nullopt;
    }
    if (first == "mixer" || first == "master") {
        const bool mixer = first == "mixer";
        const std::string key = joinFrom(segments, 1);
        const ParamDef* def = mixer ? schemaMixerParam(key) : schemaMasterParam(key);
        if (def) return PPath{mixer ? SchemaArea::mixer : SchemaArea::master, nullptr, std::nullopt, key, *def};
        const std::string prefix = mixer ? "Unknown mixer parameter '" : "Unknown master clock property '";
        error(DiagnosticCodes::path,
              prefix + key + "' in '" + text + "'." +
                  suggest(key, mixer ? schemaMixerParamKeys() : schemaMasterParamKeys()),
              path.location, length);
        return std::nullopt;
    }

    // An effect parameter of the master rack (deck = null) or of a deck's rack; `rest` holds the
    // effect name and the key.
    auto effectParameter = [&](const PExprPtr& deck, const std::vector<std::string>& rest) -> std::optional<PPath> {
        // rest must hold at least the effect name, and both callers check that a key segment
        // follows. The effect requirement is recorded here, before the key is checked, so an
        // unknown key leaves it in place.
        const std::optional<EffectKind> kind = effectKind(rest[0], deck, path);
        if (!kind) return std::nullopt;
        const std::string key = joinFrom(rest, 1);
        if (std::optional<ParamDef> def = schemaFxParam(*kind, key)) {
            return PPath{SchemaArea::fx, deck, kind, key, std::move(*def)};
        }
        error(DiagnosticCodes::path,
              "Unknown " + std::string(toString(*kind)) + " parameter '" + key + "' in '" + text + "'." +
                  suggest(key, schemaFxParamKeys(*kind)),
              path.location, length);
        return std::nullopt;
    };

    if (first == "fx") {
        if (segments.size() < 3) {
            error(DiagnosticCodes::path, "Write fx.<effect>.<parameter>, e.g. fx.delay.feedback.", path.location,
                  length);
            return std::nullopt;
        }
        return effectParameter(nullptr, {segments.begin() + 1, segments.end()});
    }

    // Comparing this count after deckPrefix tells a failure that was reported from a first segment
    // that is no deck.
    const std::size_t before = reportedCount;
    std::optional<DeckPrefix> prefix = deckPrefix(path);
    if (prefix) {
        const auto& rest = prefix->rest;
        if (!rest.empty() && rest.front() == "fx") {
            // rest needs fx, the effect and at least one key segment; fx is dropped because
            // effectParameter expects the effect first.
            if (rest.size() > 2) return effectParameter(prefix->deck, {rest.begin() + 1, rest.end()});
            // segments[1] exists here, since deckPrefix accepts the word deck only with a letter
            // after it.
            const std::string deckPart = first == "deck" ? "deck." + segments[1] : first;
            error(DiagnosticCodes::path, "Write " + deckPart + ".fx.<effect>.<parameter>.", path.location, length);
            return std::nullopt;
        }
        if (!rest.empty()) {
            const std::string key = joinFrom(rest, 0);
            if (const ParamDef* def = schemaDeckParam(key)) {
                return PPath{SchemaArea::deck, prefix->deck, std::nullopt, key, *def};
            }
            if (schemaDeckAction(key)) {
                error(DiagnosticCodes::path, "'" + key + "' is an action: call it with parentheses, " + text + "().",
                      path.location, length);
            } else {
                error(DiagnosticCodes::path,
                      "Unknown deck parameter '" + key + "' in '" + text + "'." +
                          suggest(key, schemaDeckParamKeys()),
                      path.location, length);
            }
            return std::nullopt;
        }
        // Reached when nothing follows the deck, as in deck.A or a deck variable on its own.
        error(DiagnosticCodes::path, "'" + text + "' is a deck, not a parameter.", path.location, length);
        return std::nullopt;
    }
    // When the first word is deck, each failure in deckPrefix has already called error, so a
    // further message would only repeat the complaint.
    if (first == "deck" || reportedCount != before) return std::nullopt;
    if (hasDiagnosticAt(path.location)) return std::nullopt;
    if (std::optional<std::string> message = notADeck(first)) {
        error(DiagnosticCodes::undeclared, std::move(*message), path.location, length);
        return std::nullopt;
    }
    std::string proposal;
    if (listsMoreErrors()) {
        // The search draws on suggestionWork itself, not on a copy, so what it spends is gone for
        // later searches.
        NearestName near(first, &suggestionWork);
        // Ties go to the name offered first, so names in scope win over constants, and constants
        // over the four area words. For dekc, with nothing else as near, the proposal is deck.
        for (const auto& names : scopeOrder) near.offer(names);
        near.offer(constantOrder);
        for (const char* area : {"deck", "mixer", "fx", "master"}) near.offer(area);
        proposal = near.text();
    }
    error(DiagnosticCodes::undeclared, "'" + first + "' is not declared." + proposal, path.location, length);
    return std::nullopt;
}

}  // namespace kova
