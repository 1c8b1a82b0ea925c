/*
 * Works out what a block becomes after one of its fields is edited, along with the choices and
 * texts its editor shows. The edit functions copy the payload shown, replace the chosen field and
 * then bring the fields that depend on it into line, leaving the argument untouched. sameType
 * decides whether a dependent value may stay and defaultValue supplies its replacement, both from
 * ScriptSchema's definitions. No state is kept between calls, so they may come in any order.
 */
#include "features/automation/builder/VBEditRules.h"

#include <algorithm>
#include <cmath>

#include "script/values/ScriptLanguage.h"

namespace kova::VBEditRules {

std::string deckLabel(int index, std::string_view suffix) {
    return "Deck " + std::string(deckLetter(index)) + std::string(suffix);
}

// Comparable here means having an order, as "<" needs; parameters that are not can still be tested
// with "==" and "!=". An address the schema lacks counts as not comparable.
bool comparable(const ParamAddress& address) {
    const ParamDef* def = ScriptSchema::definition(address);
    if (def == nullptr) return false;
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a kind is added; until then the last return treats it as not comparable.
    switch (def->type.kind()) {
        case ScriptType::Kind::number:
        case ScriptType::Kind::gain:
        case ScriptType::Kind::frequency:
        case ScriptType::Kind::duration:
            return true;
        case ScriptType::Kind::bool_:
        case ScriptType::Kind::string:
        case ScriptType::Kind::deck:
        case ScriptType::Kind::void_:
        case ScriptType::Kind::array:
            return false;
    }
    return false;
}

// An undefined address matches nothing, not even itself, so an edit from or to one resets the
// value. Allowed words count because a word from one parameter's list may mean nothing to another
// of the same type.
bool sameType(const ParamAddress& a, const ParamAddress& b) {
    const ParamDef* first = ScriptSchema::definition(a);
    const ParamDef* second = ScriptSchema::definition(b);
    if (first == nullptr || second == nullptr) return false;
    return first->type == second->type && first->allowed == second->allowed &&
           first->durationUnit == second->durationUnit;
}

// Takes null so that callers can pass the result of a schema lookup straight in.
VBValue defaultValue(const ParamDef* def) {
    if (def == nullptr) return VBValue::number(0);
    return VBValue::from(def->defaultValue).value_or(VBValue::number(0));
}

// Schema order decides the result, so reordering an effect's parameters changes what withEffect
// and withOperation select.
std::optional<VBEffectOp> firstWritableSet(EffectKind effect) {
    for (const ParamDef& def : ScriptSchema::fxParams(effect))
        if (def.writable) return VBEffectOp::set(def.key, defaultValue(&def));
    return std::nullopt;
}

std::vector<std::string> writableKeys(EffectKind effect) {
    std::vector<std::string> keys;
    for (const ParamDef& def : ScriptSchema::fxParams(effect))
        if (def.writable) keys.push_back(def.key);
    return keys;
}

VBWait waitChoice(int choice) {
    switch (choice) {
        case 1:
            return VBWait::nextBeat();
        case 2:
            return VBWait::nextBar();
        // Covers choice 0 and also a number the picker does not have, such as -1.
        default:
            return VBWait::forDuration(VBValue::beats(4));
    }
}

// The old arguments belong to the old action's signature, so they are replaced as a whole. Passing
// the action already shown resets its arguments too.
VBKind::DeckAction withAction(const VBKind::DeckAction& shown, const std::string& action) {
    VBKind::DeckAction edited = shown;
    edited.action = action;
    const ActionDef* def = ScriptSchema::deckAction(action);
    edited.args = def != nullptr ? VBSchema::defaultArguments(*def) : std::vector<VBValue>{};
    return edited;
}

VBKind::SetParam withTarget(const VBKind::SetParam& shown, const ParamAddress& target) {
    VBKind::SetParam edited = shown;
    edited.address = target;
    // Compares with shown, not edited: edited.address already holds the target and would be
    // compared with itself.
    if (!sameType(shown.address, target)) edited.value = defaultValue(ScriptSchema::definition(target));
    return edited;
}

// The same rule as for SetParam. Starting from a copy keeps the ramp's id, so it stays the same
// ramp to whoever tracks it by id.
VBRamp withTarget(const VBRamp& shown, const ParamAddress& target) {
    VBRamp edited = shown;
    edited.target = target;
    if (!sameType(shown.target, target)) edited.value = defaultValue(ScriptSchema::definition(target));
    return edited;
}

VBCondition withLeft(const VBCondition& shown, const ParamAddress& left) {
    VBCondition edited = shown;
    edited.left = left;
    // With an equal type both the operator and the right side still fit, so neither is touched.
    if (sameType(shown.left, left)) return edited;
    edited.right = defaultValue(ScriptSchema::definition(left));
    // Going from a number with ">" to a bool parameter gives "==", while "!=" would stay because
    // it works for both.
    if (!comparable(left) && edited.op != "==" && edited.op != "!=") edited.op = "==";
    return edited;
}

// Has to use the same test as withLeft; otherwise an edit could leave an operator that is missing
// from the list offered.
std::vector<std::string_view> operatorsFor(const ParamAddress& left) {
    if (comparable(left)) return {VBCondition::operators.begin(), VBCondition::operators.end()};
    return {"==", "!="};
}

VBKind::Effect withRack(const VBKind::Effect& shown, std::optional<int> rack) {
    VBKind::Effect edited = shown;
    edited.rack = rack;
    return edited;
}

VBKind::Effect withEffect(const VBKind::Effect& shown, EffectKind effect) {
    VBKind::Effect edited = shown;
    edited.effect = effect;
    // Of the four operations set alone names a parameter, and its key belongs to the old effect;
    // the others carry nothing that depends on the effect.
    if (shown.op.kind == VBEffectOp::Kind::set)
        if (std::optional<VBEffectOp> set = firstWritableSet(effect)) edited.op = *set;
    return edited;
}

// The numbers must stay in step with operationIndex, which maps them back.
VBKind::Effect withOperation(const VBKind::Effect& shown, int operation) {
    VBKind::Effect edited = shown;
    switch (operation) {
        case 0:
            edited.op = VBEffectOp::enable();
            break;
        case 1:
            edited.op = VBEffectOp::disable();
            break;
        case 2:
            edited.op = VBEffectOp::toggle();
            break;
        default:
            // Looks up the first writable parameter afresh, so choosing set on a block that
            // already sets another key moves it back to the first one.
            if (std::optional<VBEffectOp> set = firstWritableSet(shown.effect)) edited.op = *set;
            break;
    }
    return edited;
}

// The reverse of withOperation. When choice 3 changes nothing because the effect has no writable
// parameter, this still gives the old operation's entry.
int operationIndex(const VBEffectOp& op) {
    switch (op.kind) {
        case VBEffectOp::Kind::enable:
            return 0;
        case VBEffectOp::Kind::disable:
            return 1;
        case VBEffectOp::Kind::toggle:
            return 2;
        case VBEffectOp::Kind::set:
            return 3;
    }
    return 0;
}

// Whatever the operation was, a known key turns it into set. The old value is dropped without a
// type check, since it was meant for another parameter.
VBKind::Effect withKey(const VBKind::Effect& shown, const std::string& key) {
    const ParamDef* def = ScriptSchema::fxParam(shown.effect, key);
    if (def == nullptr) return shown;
    VBKind::Effect edited = shown;
    edited.op = VBEffectOp::set(key, defaultValue(def));
    return edited;
}

VBRamp newRamp() {
    return {UUID::random(), ParamAddress::deckParam(0, "volume"), VBValue::gain(0)};
}

// Clamps while the count is still a long long: 3000000000 becomes 10000, where narrowing first
// could wrap to a negative number. -5 becomes 0.
int clampedCount(long long count) {
    return static_cast<int>(std::clamp<long long>(count, 0, maximumLoopCount));
}

// The deck and the trigger number are left out, so one picker entry stands for an event on
// whichever deck; VBEventEditor shows those two in controls of their own.
std::string eventTag(const VBEvent& event) {
    switch (event.kind) {
        case VBEvent::Kind::deck:
            return "deck." + event.name;
        case VBEvent::Kind::beat:
            return "beat";
        case VBEvent::Kind::bar:
            return "bar";
        case VBEvent::Kind::trigger:
            return "trigger";
    }
    return {};
}

// The fixed words have to be tested first, as whatever remains is read as a deck tag and loses its
// first five characters: "deck.trackEnd" gives "trackEnd", but "trigger" would give "er". A tag of
// five characters or fewer gives an empty name.
VBEvent eventForTag(const VBEvent& shown, const std::string& tag) {
    if (tag == "beat") return VBEvent::beat();
    if (tag == "bar") return VBEvent::bar();
    if (tag == "trigger") return VBEvent::trigger(1);
    const int deck = shown.kind == VBEvent::Kind::deck ? shown.deck : 0;
    return VBEvent::deckEvent(deck, tag.size() > 5 ? tag.substr(5) : std::string());
}

// The tags must be spelled as eventTag builds them, or the event editor finds no entry to show.
// The prefix also keeps a deck's own beat, "deck.beat", apart from "beat".
std::vector<EventItem> eventItems() {
    std::vector<EventItem> items;
    for (const EventDef& event : ScriptSchema::deckEvents())
        items.push_back({"deck " + event.name, "deck." + event.name});
    items.push_back({"every beat", "beat"});
    items.push_back({"every bar", "bar"});
    items.push_back({"trigger", "trigger"});
    return items;
}

namespace {
// Durations are not included, so clamped passes them through and rangeHelp has no text for them.
bool isMagnitude(const VBValue& value) {
    return value.kind == VBValue::Kind::number || value.kind == VBValue::Kind::gain ||
           value.kind == VBValue::Kind::frequency;
}
}  // namespace

VBValue clamped(const VBValue& value, const ParamDef* def) {
    // The negated comparison treats equal bounds, and a bound that is NaN, as no range at all.
    // With a range of 0 to 1, an entered 1.5 becomes 1.
    if (!isMagnitude(value) || def == nullptr || !(def->min < def->max)) return value;
    VBValue bounded = value;
    bounded.magnitude = std::min(std::max(value.magnitude, def->min), def->max);
    return bounded;
}

std::string unitText(const VBValue& value, const ParamDef* def) {
    std::string label = value.unitLabel();
    if (!label.empty()) return label;
    if (def != nullptr && !def->unit.empty() && def->unit != "%") return def->unit;
    return {};
}

std::string rangeHelp(const VBValue& value, const ParamDef* def) {
    if (!isMagnitude(value) || def == nullptr) return {};
    return "Range: " + def->rangeText();
}

std::optional<VBValue> entered(const VBValue& shown, double magnitude, const ParamDef* def) {
    // Must come before the clamping: NaN fails both comparisons there and would come out
    // unchanged, and infinity would turn into the maximum as if it had been typed.
    if (!std::isfinite(magnitude)) return std::nullopt;
    return clamped(shown.withMagnitude(magnitude), def);
}

std::vector<AddItem> addItems(bool topLevel) {
    std::vector<AddItem> items;
    if (topLevel) items.push_back({AddChoice::event, "Trigger: Event", "antenna.radiowaves.left.and.right"});
    items.push_back({AddChoice::wait, "Wait", "hourglass"});
    items.push_back({AddChoice::deckAction, "Deck Action", "opticaldisc"});
    items.push_back({AddChoice::setParam, "Mixer Action (Set Parameter)", "slider.vertical.3"});
    items.push_back({AddChoice::effect, "Effect Action", "sparkles"});
    items.push_back({AddChoice::over, "Parameter Automation", "line.diagonal.arrow"});
    items.push_back({AddChoice::condition, "Condition", "arrow.triangle.branch"});
    items.push_back({AddChoice::loop, "Loop", "repeat"});
    items.push_back({AddChoice::stop, "Stop", "stop.fill"});
    return items;
}

// Gives each choice a payload that is already filled in, so the block can be written as script at
// once. A new AddChoice needs a case here as well as an item in addItems; without the case it
// would become a Stop.
VBKind newKind(AddChoice choice) {
    switch (choice) {
        case AddChoice::event: {
            VBKind::Event event{};
            event.event = VBEvent::deckEvent(0, "trackEnd");
            return {event};
        }
        case AddChoice::wait:
            return {VBKind::Wait{VBWait::forDuration(VBValue::beats(4))}};
        case AddChoice::deckAction:
            return {VBKind::DeckAction{0, "play", {}}};
        case AddChoice::setParam:
            return {VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::gain(0)}};
        case AddChoice::effect:
            return {VBKind::Effect{std::nullopt, EffectKind::echo, VBEffectOp::enable()}};
        case AddChoice::over: {
            VBKind::Over over{};
            over.duration = VBValue::beats(32);
            // Starts as a fade down to -60 dB, unlike newRamp, which goes to 0 dB. The id is drawn
            // on each call, so two added blocks do not share a ramp id.
            over.ramps = {{UUID::random(), ParamAddress::deckParam(0, "volume"), VBValue::gain(-60)}};
            return {over};
        }
        case AddChoice::condition: {
            VBKind::Condition condition{};
            condition.condition = {ParamAddress::deckParam(0, "playing"), "==", VBValue::boolean(true)};
            return {condition};
        }
        case AddChoice::loop: {
            VBKind::Loop loop{};
            loop.count = 4;
            return {loop};
        }
        case AddChoice::stop:
            return {VBKind::Stop{}};
    }
    return {VBKind::Stop{}};
}

}  // namespace kova::VBEditRules
