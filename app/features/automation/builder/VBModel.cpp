/*
 * Implements the builder's value conversions, its edits of the block tree and its lookups in the
 * script schema. Two small predicates decide when beats read as bars and seconds as milliseconds,
 * and the label, the shown number and the way back from an edited number all rely on them
 * agreeing. The edits by id run through editLists(), which stops at the first list that accepts;
 * an id that is not found changes nothing and is not reported. The schema part turns split script
 * paths into parameter addresses and gives new deck actions their starting arguments.
 */
#include "features/automation/builder/VBModel.h"

#include <algorithm>
#include <cmath>

#include "script/values/FormatNumber.h"
#include "script/values/ScriptLanguage.h"

namespace kova {

namespace {

// A bar is four beats here. 8 and -4 beats count as whole bars, 6 does not, and zero is kept out
// so that it stays in beats.
bool isWholeBars(double beats) {
    return beats != 0.0 && std::fmod(beats, 4.0) == 0.0;
}
bool isMilliseconds(double seconds) {
    return seconds != 0.0 && std::fabs(seconds) < 1.0;
}

// A script string literal: backslashes doubled, quotes escaped, and every line break (LF, CR,
// CR LF) written as \n, which the lexer reads back as LF.
std::string scriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\n";
            // Steps over the LF of a CR LF pair, which would otherwise come out as a second line
            // break.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

// ---- VBValue

std::optional<VBValue> VBValue::from(const Value& value) {
    // The dereferences below rely on the switch: each case reads only the accessor that belongs to
    // its own kind.
    switch (value.kind()) {
        case Value::Kind::number:
            return number(*value.numberValue());
        case Value::Kind::duration: {
            const TimeSpan span = *value.durationValue();
            // One script duration type becomes two builder kinds, so the unit the script used is
            // kept and no tempo is needed to convert.
            return span.isBeats() ? beats(span.value) : seconds(span.value);
        }
        case Value::Kind::gain:
            return gain(*value.gainValue());
        case Value::Kind::frequency:
            return frequency(*value.frequencyValue());
        case Value::Kind::bool_:
            return boolean(*value.boolValue());
        case Value::Kind::string:
            return string(*value.stringValue());
        case Value::Kind::deck:
        case Value::Kind::array:
        case Value::Kind::void_:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string VBValue::source() const {
    switch (kind) {
        case Kind::number:
            return Value::number(magnitude).description();
        case Kind::gain:
            return Value::gain(magnitude).description();
        case Kind::frequency:
            return Value::frequency(magnitude).description();
        case Kind::beats: {
            // 8 beats become 2bars and -4 become -1bar, while 6 beats fall through to the plain
            // beats form. The division leaves no fraction because the check has already passed.
            if (isWholeBars(magnitude)) {
                const double bars = magnitude / 4.0;
                return formatNumber(bars, 3) + (bars == 1.0 || bars == -1.0 ? "bar" : "bars");
            }
            return Value::beats(magnitude).description();
        }
        case Kind::seconds:
            return Value::seconds(magnitude).description();
        case Kind::bool_:
            return flag ? "true" : "false";
        case Kind::string:
            return scriptString(text);
    }
    return {};
}

// Must choose its unit by the same tests as shownMagnitude(), or an editor would show a number
// beside the wrong unit.
std::string VBValue::unitLabel() const {
    switch (kind) {
        case Kind::gain:
            return "dB";
        case Kind::frequency:
            return "Hz";
        case Kind::beats:
            return isWholeBars(magnitude) ? "bars" : "beats";
        case Kind::seconds:
            return isMilliseconds(magnitude) ? "ms" : "s";
        case Kind::number:
        case Kind::bool_:
        case Kind::string:
            return {};
    }
    return {};
}

// Scales the stored magnitude to the unit of unitLabel(): 8 beats give 2 (bars), 0.25 seconds give
// 250 (ms). A boolean gives 1 or 0, a string 0.
double VBValue::shownMagnitude() const {
    switch (kind) {
        case Kind::number:
        case Kind::gain:
        case Kind::frequency:
            return magnitude;
        case Kind::beats:
            return isWholeBars(magnitude) ? magnitude / 4.0 : magnitude;
        case Kind::seconds:
            return isMilliseconds(magnitude) ? magnitude * 1000.0 : magnitude;
        case Kind::bool_:
            return flag ? 1.0 : 0.0;
        case Kind::string:
            return 0.0;
    }
    return 0.0;
}

// Reads m in the unit now on show, which the old magnitude decides, not the new one. With 8 beats
// shown as 2 bars, an m of 3 gives 12 beats; with 0.5 seconds shown as 500 ms, an m of 1500 gives
// 1.5 seconds, which then reads in seconds.
VBValue VBValue::withMagnitude(double m) const {
    switch (kind) {
        case Kind::number:
            return number(m);
        case Kind::gain:
            return gain(m);
        case Kind::frequency:
            return frequency(m);
        case Kind::beats:
            return beats(isWholeBars(magnitude) ? m * 4.0 : m);
        case Kind::seconds:
            return seconds(isMilliseconds(magnitude) ? m / 1000.0 : m);
        case Kind::bool_:
            return boolean(m != 0.0);
        case Kind::string:
            // A string has no magnitude, so it comes back unchanged.
            return *this;
    }
    return *this;
}

// Keeps the number on show and changes what it counts, so the length itself changes: 8 beats,
// shown as 2 bars, become 2 beats for "beats" and 0.002 seconds for "ms". The current kind is not
// checked, so a gain of 3 with "s" becomes 3 seconds. An unknown unit returns the value as it is.
VBValue VBValue::withDurationUnit(std::string_view unit) const {
    const double m = shownMagnitude();
    if (unit == "beats") return beats(m);
    if (unit == "bars") return beats(m * 4.0);
    if (unit == "s") return seconds(m);
    if (unit == "ms") return seconds(m / 1000.0);
    return *this;
}

bool VBValue::operator==(const VBValue& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::bool_:
            return flag == other.flag;
        case Kind::string:
            return text == other.text;
        default:
            // Exact comparison without a tolerance: 0.0 equals -0.0, and NaN is unequal even to
            // itself.
            return magnitude == other.magnitude;
    }
}

// ---- Events, waits, effect operations

std::string VBEvent::source() const {
    switch (kind) {
        case Kind::deck:
            // The clamp keeps the index inside deckLetters: deck 7 is written as D. Only the text
            // is clamped, so events on decks 3 and 7 have the same source yet compare unequal.
            return "deck." + std::string(deckLetters[static_cast<std::size_t>(std::clamp(deck, 0, 3))]) +
                   "." + name;
        case Kind::beat:
            return "beat";
        case Kind::bar:
            return "bar";
        case Kind::trigger:
            return "trigger(" + std::to_string(number) + ")";
    }
    return {};
}

bool VBEvent::operator==(const VBEvent& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::deck:
            return deck == other.deck && name == other.name;
        case Kind::trigger:
            return number == other.number;
        // Beat and bar carry no payload, so the matching kind is enough.
        default:
            return true;
    }
}

bool VBWait::operator==(const VBWait& other) const {
    // A duration left over in a nextBeat or nextBar wait does not make two waits differ.
    return kind == other.kind && (kind != Kind::duration || duration == other.duration);
}

bool VBEffectOp::operator==(const VBEffectOp& other) const {
    // Key and value count only for set; whatever the other operations hold in them is ignored.
    return kind == other.kind && (kind != Kind::set || (key == other.key && value == other.value));
}

// Defined here rather than defaulted in the record, because comparing the body needs VBBlock
// complete, and inside VBKind it is only declared. The comparison recurses through the whole
// subtree. The same holds for Condition and Loop.
bool VBKind::Event::operator==(const Event& other) const {
    return event == other.event && once == other.once && body == other.body;
}
bool VBKind::Condition::operator==(const Condition& other) const {
    // Comparing the optionals makes a missing else branch unequal to an empty one.
    return condition == other.condition && then == other.then && otherwise == other.otherwise;
}
bool VBKind::Loop::operator==(const Loop& other) const {
    return count == other.count && body == other.body;
}

// Any one change is enough to end this state: a renamed graph without blocks is no longer
// pristine.
bool VBGraph::isPristine() const {
    return name == "Untitled" && quantize == StartQuantize::bar && blocks.empty();
}

// ---- VBTree

namespace VBTree {

// A block is visited before its children. At most one of the three tests matches, as a kind holds
// a single alternative. The recursion goes as deep as the blocks are nested.
void forEach(const std::vector<VBBlock>& blocks, const std::function<void(const VBBlock&)>& visit) {
    for (const VBBlock& block : blocks) {
        visit(block);
        if (const auto* e = block.kind.as<VBKind::Event>()) forEach(e->body, visit);
        if (const auto* c = block.kind.as<VBKind::Condition>()) {
            forEach(c->then, visit);
            if (c->otherwise) forEach(*c->otherwise, visit);
        }
        if (const auto* l = block.kind.as<VBKind::Loop>()) forEach(l->body, visit);
    }
}

// A loop holding two waits and a condition with one block in each branch counts 1 + 2 + 1 + 1 + 1
// = 6.
int count(const std::vector<VBBlock>& blocks) {
    int total = 0;
    forEach(blocks, [&total](const VBBlock&) { ++total; });
    return total;
}

// The callback sees a whole list rather than a block, so it can erase or reorder as well as
// change. It should leave a list it refuses untouched, because the search then goes on to others.
bool editLists(std::vector<VBBlock>& blocks, const std::function<bool(std::vector<VBBlock>&)>& edit) {
    // Returns before the loop starts, so nothing walks a list that an accepted edit has just
    // changed.
    if (edit(blocks)) return true;
    for (VBBlock& block : blocks) {
        if (auto* l = block.kind.as<VBKind::Loop>()) {
            if (editLists(l->body, edit)) return true;
        } else if (auto* c = block.kind.as<VBKind::Condition>()) {
            if (editLists(c->then, edit)) return true;
            // An absent else branch is not offered, so a list edit cannot create one; append()
            // does that through the parent's kind.
            if (c->otherwise && editLists(*c->otherwise, edit)) return true;
        } else if (auto* e = block.kind.as<VBKind::Event>()) {
            if (editLists(e->body, edit)) return true;
        }
    }
    return false;
}

namespace {
std::vector<VBBlock>::iterator find(std::vector<VBBlock>& list, const UUID& id) {
    return std::find_if(list.begin(), list.end(), [&](const VBBlock& b) { return b.id == id; });
}
}  // namespace

// The callback gets the kind without the id, so a block keeps its identity even when its kind is
// replaced whole. With an unknown id the callback is not called.
void update(const UUID& id, std::vector<VBBlock>& blocks, const std::function<void(VBKind&)>& change) {
    editLists(blocks, [&](std::vector<VBBlock>& list) {
        const auto it = find(list, id);
        if (it == list.end()) return false;
        change(it->kind);
        // Accepting ends the search, so the children of the changed kind are not searched.
        return true;
    });
}

// The block goes with its whole subtree, since it owns its child lists. Removing the last block of
// an else branch leaves that branch present but empty.
void remove(const UUID& id, std::vector<VBBlock>& blocks) {
    editLists(blocks, [&](std::vector<VBBlock>& list) {
        const auto it = find(list, id);
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    });
}

// Exchanges two blocks instead of shifting those between: in a, b, c, moving a by 2 gives c, b, a.
// A block stays within its own list and does not pass into a parent or a sibling's body.
void move(const UUID& id, int offset, std::vector<VBBlock>& blocks) {
    editLists(blocks, [&](std::vector<VBBlock>& list) {
        const auto it = find(list, id);
        if (it == list.end()) return false;
        const long long from = it - list.begin();
        // Computed in long long so that a large offset cannot overflow an int before the range
        // check.
        const long long to = from + offset;
        if (to >= 0 && to < static_cast<long long>(list.size()))
            std::swap(list[static_cast<std::size_t>(from)], list[static_cast<std::size_t>(to)]);
        // Also true when the target falls outside the list: the block has been found, so the
        // search ends with the order unchanged.
        return true;
    });
}

// Takes ownership of the block. The parent has to exist and be a loop, event or condition; with an
// unknown id or another kind the block is discarded and the tree stays as it was.
void append(VBBlock block, const std::optional<UUID>& parent, VBSlot slot, std::vector<VBBlock>& blocks) {
    if (!parent) {
        blocks.push_back(std::move(block));
        return;
    }
    // Moving the block out of the capture is sound because update() calls the change at most once.
    update(*parent, blocks, [&](VBKind& kind) {
        // Loops and events have one child list, so slot is not looked at for them.
        if (auto* l = kind.as<VBKind::Loop>()) {
            l->body.push_back(std::move(block));
        } else if (auto* e = kind.as<VBKind::Event>()) {
            e->body.push_back(std::move(block));
        } else if (auto* c = kind.as<VBKind::Condition>()) {
            if (slot == VBSlot::body) {
                c->then.push_back(std::move(block));
            } else if (c->otherwise) {
                c->otherwise->push_back(std::move(block));
            } else {
                c->otherwise = std::vector<VBBlock>{std::move(block)};
            }
        }
    });
}

// The index is zero-based and the count is the length of the list that directly holds the block,
// so the second of three siblings gives 1 and 3 at any depth. The search order matches
// editLists(), so with a duplicate id both settle on the same block.
std::optional<Position> position(const UUID& id, const std::vector<VBBlock>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].id == id) return Position{static_cast<int>(i), static_cast<int>(blocks.size())};
    for (const VBBlock& block : blocks) {
        std::optional<Position> found;
        if (const auto* e = block.kind.as<VBKind::Event>()) {
            found = position(id, e->body);
        } else if (const auto* c = block.kind.as<VBKind::Condition>()) {
            found = position(id, c->then);
            if (!found && c->otherwise) found = position(id, *c->otherwise);
        } else if (const auto* l = block.kind.as<VBKind::Loop>()) {
            found = position(id, l->body);
        }
        if (found) return found;
    }
    return std::nullopt;
}

}  // namespace VBTree

// ---- VBSchema

namespace VBSchema {

namespace {

// The position in deckLetters is the deck number used in addresses, so B gives 1.
std::optional<int> deckIndex(const std::string& letter) {
    for (std::size_t i = 0; i < deckLetters.size(); ++i)
        if (deckLetters[i] == letter) return static_cast<int>(i);
    return std::nullopt;
}

// Joins the parts from an index on with dots: deck, A, eq, low from 2 gives eq.low. An index at or
// past the end gives an empty key, which the callers rule out by checking the length first.
std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) key += '.';
        key += parts[i];
    }
    return key;
}

}  // namespace

// The first part picks a branch, each branch checks the length before it reads further parts, and
// the remainder becomes a dotted key. An address is built only once the schema or the alias table
// has confirmed that key.
std::optional<ParamAddress> address(const std::vector<std::string>& parts) {
    if (parts.empty()) return std::nullopt;
    const std::string& head = parts[0];
    if (head == "deck") {
        if (parts.size() < 3) return std::nullopt;
        const auto deck = deckIndex(parts[1]);
        if (!deck) return std::nullopt;
        // A third part of fx settles the path: if the effect or its key is unknown the result is
        // nothing, without a second try as a deck parameter.
        if (parts[2] == "fx") {
            if (parts.size() < 5) return std::nullopt;
            const auto effect = effectKindFromString(parts[3]);
            if (!effect) return std::nullopt;
            std::string key = joined(parts, 4);
            if (!ScriptSchema::fxParam(*effect, key)) return std::nullopt;
            return ParamAddress::fx(*effect, *deck, std::move(key));
        }
        std::string key = joined(parts, 2);
        if (!ScriptSchema::deckParam(key)) return std::nullopt;
        return ParamAddress::deckParam(*deck, std::move(key));
    }
    if (head == "mixer") {
        // A shorter path such as mixer.channel.B does not enter here and is looked up below as the
        // mixer key channel.B.
        if (parts.size() >= 4 && parts[1] == "channel") {
            const auto deck = deckIndex(parts[2]);
            if (!deck) return std::nullopt;
            const auto& aliases = ScriptSchema::mixerChannelAliases();
            const auto it = aliases.find(joined(parts, 3));
            if (it == aliases.end()) return std::nullopt;
            // A channel path resolves to a deck parameter through the alias table, so it gives the
            // same address as the deck path for that parameter.
            return ParamAddress::deckParam(*deck, it->second);
        }
        if (parts.size() < 2) return std::nullopt;
        std::string key = joined(parts, 1);
        if (!ScriptSchema::mixerParam(key)) return std::nullopt;
        return ParamAddress::mixer(std::move(key));
    }
    if (head == "master") {
        if (parts.size() < 2) return std::nullopt;
        std::string key = joined(parts, 1);
        if (!ScriptSchema::masterParam(key)) return std::nullopt;
        return ParamAddress::master(std::move(key));
    }
    if (head == "fx") {
        if (parts.size() < 3) return std::nullopt;
        const auto effect = effectKindFromString(parts[1]);
        if (!effect) return std::nullopt;
        std::string key = joined(parts, 2);
        if (!ScriptSchema::fxParam(*effect, key)) return std::nullopt;
        // No rack in the path means the master rack, hence the empty optional.
        return ParamAddress::fx(*effect, std::nullopt, std::move(key));
    }
    return std::nullopt;
}

// Empty when the effect has no rampable parameter. The rack goes into each address unchecked.
std::vector<ParamAddress> rampableEffectTargets(EffectKind effect, std::optional<int> rack) {
    std::vector<ParamAddress> targets;
    for (const ParamDef& def : ScriptSchema::fxParams(effect))
        if (def.rampable) targets.push_back(ParamAddress::fx(effect, rack, def.key));
    return targets;
}

std::vector<VBValue> defaultArguments(const ActionDef& action) {
    std::vector<VBValue> values;
    for (const ActionParamDef& param : action.params) {
        // Skipping shifts what follows, so positions in the result match action.params only up to
        // the first optional parameter.
        if (param.optional) continue;
        switch (param.type.kind()) {
            case ScriptType::Kind::number:
                values.push_back(VBValue::number(1));
                break;
            case ScriptType::Kind::duration:
                // Four beats make one whole bar, so source() writes this default as 1bar.
                values.push_back(VBValue::beats(4));
                break;
            case ScriptType::Kind::gain:
                values.push_back(VBValue::gain(0));
                break;
            case ScriptType::Kind::frequency:
                values.push_back(VBValue::frequency(1000));
                break;
            case ScriptType::Kind::bool_:
                values.push_back(VBValue::boolean(true));
                break;
            case ScriptType::Kind::string:
                values.push_back(VBValue::string(""));
                break;
            // Types without a builder value still get a placeholder number, so that every required
            // parameter has an entry.
            default:
                values.push_back(VBValue::number(0));
                break;
        }
    }
    return values;
}

}  // namespace VBSchema

}  // namespace kova
