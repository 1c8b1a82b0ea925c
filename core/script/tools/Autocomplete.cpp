/*
 * Offers completions for a partly typed word or dotted path, and looks up documentation for a
 * finished one. Both draw on the tables of ScriptSchema, and no state is kept between calls. For
 * completions, a dot in the text decides between wordCompletions and pathCompletions, which lists
 * the next segment below the path typed so far. For documentation, the first segment picks the
 * table and the remaining segments are joined again into the key to look up.
 */
#include "script/tools/Autocomplete.h"

#include "dsp/EffectCatalog.h"
#include "script/values/ScriptLanguage.h"
#include "script/values/ScriptSchema.h"
#include "script/tools/ToolText.h"

#include <algorithm>
#include <unordered_set>

namespace kova::Autocomplete {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isDeckLetter(std::string_view text) {
    return std::find(deckLetters.begin(), deckLetters.end(), text) != deckLetters.end();
}

// Splits at dots. With keepEmpty, "deck.A." gives "deck", "A" and "", so the last piece is always
// the part being typed; without it the empty piece is dropped, and an empty text gives no pieces
// at all.
std::vector<std::string> split(std::string_view text, bool keepEmpty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (keepEmpty || !piece.empty()) pieces.emplace_back(piece);
        if (dot == std::string_view::npos) return pieces;
        start = dot + 1;
    }
}

// Puts the pieces from index `from` on back together; the result is empty when there are none.
std::string join(const std::vector<std::string>& pieces, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (i > from) text += '.';
        text += pieces[i];
    }
    return text;
}

// The effect paths of one deck's channel rack, in catalog order.
std::vector<CompletionPath> deckFxPaths(std::string_view letter) {
    std::vector<CompletionPath> rows;
    for (EffectKind kind : allEffectKinds) {
        const std::string prefix = "deck." + std::string(letter) + ".fx." + std::string(toString(kind)) + ".";
        for (const ParamDef& p : ScriptSchema::fxParams(kind)) {
            rows.push_back({prefix + p.key, p.type.description(), p.doc});
        }
        // The "()" belongs to the completed path; documentation() strips it again before its
        // lookup.
        for (const ActionDef& a : ScriptSchema::fxActions()) rows.push_back({prefix + a.name + "()", "action", a.doc});
    }
    return rows;
}

std::string describe(const ParamDef& p, std::string_view name) {
    std::string text = std::string(name) + ": " + p.type.description();
    if (!p.writable) text += " (read-only)";
    text += "\n" + p.doc + "\nRange: " + p.rangeText();
    // A read-only parameter gets no default line, since a script cannot set it.
    if (p.writable) text += "\nDefault: " + p.defaultValue.display(p.unit);
    return text;
}

// `rest` holds the segments after the effect's name. With none left the effect itself is
// described; otherwise they form a parameter or action key, and an unknown key gives nullopt.
std::optional<std::string> fxDoc(EffectKind kind, const std::vector<std::string>& rest, std::string_view name) {
    if (rest.empty()) {
        const EffectDescriptor& d = EffectCatalog::descriptor(kind);
        std::string keys;
        for (const ParamDef& p : ScriptSchema::fxParams(kind)) {
            if (!keys.empty()) keys += ", ";
            keys += p.key;
        }
        return d.displayName + ": " + d.summary + "\nParameters: " + keys + "\nActions: enable(), disable(), toggle()";
    }
    const std::string key = join(rest, 0);
    if (const ParamDef* p = ScriptSchema::fxParam(kind, key)) {
        return std::string(name) + ": " + p->type.description() + "\n" + p->doc + "\nRange: " + p->rangeText() +
               "\nDefault: " + p->defaultValue.display(p->unit);
    }
    if (const ActionDef* a = ScriptSchema::fxAction(key)) return std::string(name) + "()\n" + a->doc;
    return std::nullopt;
}

std::vector<Completion> wordCompletions(std::string_view text, const std::vector<std::string>& variables,
                                        std::size_t limit) {
    // Both sides are lowercased, so matching ignores case while the offered word keeps its own
    // spelling.
    const std::string p = ToolText::lowercased(text);
    std::vector<Completion> out;
    auto offerWord = [&](const std::string& word, const char* detail) {
        if (out.size() >= limit) return;
        // A word already typed exactly is not offered. This comparison respects case, so typing
        // "PLAY" would still offer a word spelled "play".
        if (word != text && startsWith(ToolText::lowercased(word), p)) out.push_back({word, word, detail, ""});
    };
    // The order matters once the limit is reached: keywords come first, then variables, and
    // builtins fill what room is left.
    for (const std::string& word : ScriptSchema::keywords()) {
        const bool isVariable = std::find(variables.begin(), variables.end(), word) != variables.end();
        offerWord(word, isVariable ? "variable" : "keyword");
    }
    for (const std::string& word : variables) offerWord(word, "variable");
    for (const BuiltinDef& b : ScriptSchema::builtins()) {
        if (out.size() >= limit) break;
        // The inserted text adds an opening parenthesis, so a builtin is offered even when its
        // name is already complete.
        if (startsWith(ToolText::lowercased(b.name), p)) out.push_back({b.name + "(", b.signature, "builtin", b.doc});
    }
    return out;
}

struct Candidate {
    std::string name;
    std::string detail;
    std::string doc;
};

// Expects text with at least one dot, which completions() ensures; that makes pieces[1] valid
// below. "deck.A.fx.r" splits into the parent "deck.A.fx" and the partial segment "r".
std::vector<Completion> pathCompletions(std::string_view text, std::size_t limit) {
    const std::vector<std::string> pieces = split(text, true);
    const std::string parent = join(std::vector<std::string>(pieces.begin(), pieces.end() - 1), 0);
    const std::string q = ToolText::lowercased(pieces.back());

    std::vector<Candidate> candidates;
    if (pieces.size() == 2 && pieces[0] == "deck") {
        for (std::string_view letter : deckLetters) {
            candidates.push_back({std::string(letter), "deck", "Deck " + std::string(letter)});
        }
    } else {
        // The schema lists paths for one deck letter at a time, so the letter must be the one
        // typed or the parent would match nothing. Paths that name no deck use "A".
        std::string letter = "A";
        if (pieces[0] == "deck" && isDeckLetter(pieces[1])) {
            letter = pieces[1];
        } else if (pieces.size() >= 3 && pieces[1] == "channel" && isDeckLetter(pieces[2])) {
            letter = pieces[2];
        }
        if (pieces.size() == 3 && pieces[0] == "mixer" && pieces[1] == "channel") {
            for (std::string_view channel : deckLetters) {
                candidates.push_back({std::string(channel), "channel", "Channel " + std::string(channel)});
            }
        }
        // Only segments met in the path scan count as seen: the channel letters above stay apart,
        // so the scan's own group for the schema letter follows them as a path to open further.
        std::unordered_set<std::string> seen;
        std::vector<CompletionPath> paths = ScriptSchema::completionPaths(letter);
        std::vector<CompletionPath> fx = deckFxPaths(letter);
        paths.insert(paths.end(), std::make_move_iterator(fx.begin()), std::make_move_iterator(fx.end()));
        // The closing dot makes the parent match whole segments only: "deck.A." does not match a
        // path starting "deck.AB.". Unlike the last segment, the parent is compared with case.
        const std::string prefix = parent + ".";
        for (const CompletionPath& path : paths) {
            if (!startsWith(path.path, prefix)) continue;
            const std::string_view rest = std::string_view(path.path).substr(prefix.size());
            const std::size_t dot = rest.find('.');
            std::string segment(rest.substr(0, dot));
            // Many paths share a segment: below "deck.A", all the effect paths reduce to "fx",
            // which is offered once. The first path met decides its detail and documentation.
            if (!seen.insert(segment).second) continue;
            // A further dot means the segment is a group to open, marked with an ellipsis;
            // otherwise it is the end of a path and carries that path's own detail.
            if (dot != std::string_view::npos) {
                candidates.push_back({std::move(segment), "\u2026", ""});
            } else {
                candidates.push_back({std::move(segment), path.detail, path.doc});
            }
        }
    }

    // The limit counts matches, not candidates, so it is checked before each one is filtered. The
    // parent goes back in front because the completion replaces the whole path.
    std::vector<Completion> out;
    for (Candidate& c : candidates) {
        if (out.size() >= limit) break;
        if (!startsWith(ToolText::lowercased(c.name), q)) continue;
        out.push_back({parent + "." + c.name, c.name, std::move(c.detail), std::move(c.doc)});
    }
    return out;
}

}  // namespace

std::vector<Completion> completions(std::string_view text, const std::vector<std::string>& variables, int limit) {
    // Has to come before the cast, which would turn a negative limit into a huge one.
    if (limit <= 0) return {};
    const auto cap = static_cast<std::size_t>(limit);
    if (text.find('.') == std::string_view::npos) return wordCompletions(text, variables, cap);
    return pathCompletions(text, cap);
}

std::optional<std::string> documentation(std::string_view word) {
    std::string w(word);
    // Removes every "()" so that "deck.A.name()" and "deck.A.name" find the same entry. The search
    // resumes at the same position because erasing closes the gap there.
    for (std::size_t at = w.find("()"); at != std::string::npos; at = w.find("()", at)) w.erase(at, 2);
    const std::vector<std::string> pieces = split(w, false);
    if (pieces.empty()) return std::nullopt;
    const std::string& first = pieces[0];

    if (first == "deck") {
        // A deck letter alone has no entry; at least one segment must follow it.
        if (pieces.size() < 3 || !isDeckLetter(pieces[1])) return std::nullopt;
        if (pieces.size() >= 4 && pieces[2] == "fx") {
            // An unknown effect name does not end the lookup: the path falls through and is tried
            // as an ordinary deck key starting with "fx.".
            if (auto kind = effectKindFromString(pieces[3])) {
                return fxDoc(*kind, std::vector<std::string>(pieces.begin() + 4, pieces.end()), w);
            }
        }
        // Parameters, actions and events are tried in this order, so the first table that holds
        // the key wins.
        const std::string key = join(pieces, 2);
        if (const ParamDef* p = ScriptSchema::deckParam(key)) return describe(*p, w);
        if (const ActionDef* a = ScriptSchema::deckAction(key)) {
            std::string text = "deck." + pieces[1] + "." + a->signature() + "\n" + a->doc;
            for (const ActionParamDef& param : a->params) text += "\n  " + param.name + ": " + param.doc;
            return text;
        }
        for (const EventDef& e : ScriptSchema::deckEvents()) {
            if (e.name == key) return "on " + w + " { \u2026 }\n" + e.doc;
        }
        return std::nullopt;
    }
    if (first == "mixer") {
        // Channel parameters are aliases of deck parameters: the key after the letter is
        // translated to its deck key, whose description is reused with a note naming the deck
        // path. Without an alias the whole path is tried as a mixer parameter.
        if (pieces.size() > 3 && pieces[1] == "channel") {
            const auto& aliases = ScriptSchema::mixerChannelAliases();
            const auto it = aliases.find(join(pieces, 3));
            if (it != aliases.end()) {
                if (const ParamDef* p = ScriptSchema::deckParam(it->second)) {
                    return describe(*p, w) + "\nSame parameter as deck." + pieces[2] + "." + it->second + ".";
                }
            }
        }
        if (const ParamDef* p = ScriptSchema::mixerParam(join(pieces, 1))) return describe(*p, w);
        return std::nullopt;
    }
    if (first == "master") {
        if (const ParamDef* p = ScriptSchema::masterParam(join(pieces, 1))) return describe(*p, w);
        return std::nullopt;
    }
    // Describes an effect without naming a deck. A bare "fx" goes on to the builtins instead.
    if (first == "fx" && pieces.size() >= 2) {
        const auto kind = effectKindFromString(pieces[1]);
        if (!kind) return std::nullopt;
        return fxDoc(*kind, std::vector<std::string>(pieces.begin() + 2, pieces.end()), w);
    }
    // Only the first segment is compared, so anything after a dot is ignored here.
    for (const BuiltinDef& b : ScriptSchema::builtins()) {
        if (b.name == first) return b.signature + "\n" + b.doc;
    }
    return std::nullopt;
}

}  // namespace kova::Autocomplete
