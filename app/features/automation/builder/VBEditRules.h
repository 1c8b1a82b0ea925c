#pragma once

// The rules the builder's block editors follow when the user changes one field of a block: what
// the rest of the block becomes, what a picker offers and what a value editor shows. Plain
// functions over the graph's values, without widgets, so each rule is tested on its own; the
// editors only wire them to their controls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/automation/builder/VBModel.h"

namespace kova::VBEditRules {

// ---- Labels
// "Deck " + the deck's letter + suffix: "Deck C", "Deck A rack". An index outside 0…3 shows "?".
std::string deckLabel(int index, std::string_view suffix = {});

// ---- Parameters
// A parameter the schema defines whose type is a number, gain, frequency or duration.
bool comparable(const ParamAddress& address);
// Both defined, with equal type, allowed words and duration unit.
bool sameType(const ParamAddress& a, const ParamAddress& b);
// The definition's default as a block value; number 0 without a definition or for a default the
// builder has no value for (a deck, an array, void).
VBValue defaultValue(const ParamDef* def);
// `set` of the effect's first writable parameter with its default; nothing when it has none.
std::optional<VBEffectOp> firstWritableSet(EffectKind effect);
// The keys of the effect's writable parameters, in schema order.
std::vector<std::string> writableKeys(EffectKind effect);

// ---- Edits: each gives the block's whole new payload from the one shown and the user's choice
// The wait picker: 0 "for a duration" (always 4 beats), 1 "until the next beat", 2 "until the
// next bar".
VBWait waitChoice(int choice);
// Another action with its default arguments (none for a name the schema lacks); the deck stays.
VBKind::DeckAction withAction(const VBKind::DeckAction& shown, const std::string& action);
// A new target; the value stays only for a target of the same type, else the new default.
VBKind::SetParam withTarget(const VBKind::SetParam& shown, const ParamAddress& target);
VBRamp withTarget(const VBRamp& shown, const ParamAddress& target);
// The condition's new left side: a different type takes the new default as its right side, and
// an operator the new side cannot compare with becomes "==".
VBCondition withLeft(const VBCondition& shown, const ParamAddress& left);
// The operators offered for a left side: all six when comparable, else "==" and "!=".
std::vector<std::string_view> operatorsFor(const ParamAddress& left);
// Rack: none is the master rack.
VBKind::Effect withRack(const VBKind::Effect& shown, std::optional<int> rack);
// Another effect: enable, disable and toggle stay; set moves to the new effect's first writable
// parameter and its default, or stays as it was when the new effect has none.
VBKind::Effect withEffect(const VBKind::Effect& shown, EffectKind effect);
// The operation picker: 0 enable, 1 disable, 2 toggle, 3 "set parameter" (the first writable
// parameter with its default; nothing changes for an effect without one).
VBKind::Effect withOperation(const VBKind::Effect& shown, int operation);
// The operation picker's entry for an operation.
int operationIndex(const VBEffectOp& op);
// A set operation's new key, with that parameter's default; unchanged for an unknown key.
VBKind::Effect withKey(const VBKind::Effect& shown, const std::string& key);
// The ramp "Add Ramp" appends: a fresh id, deck A's volume to 0 dB.
VBRamp newRamp();
// A loop count typed or stepped, limited to 0…10000.
int clampedCount(long long count);
inline constexpr int maximumLoopCount = 10000;

// ---- Events
// "deck.<name>", "beat", "bar" or "trigger".
std::string eventTag(const VBEvent& event);
// The event picker's choice: a trigger always starts at 1; a deck event keeps the deck of a
// deck event and takes deck A otherwise.
VBEvent eventForTag(const VBEvent& shown, const std::string& tag);
struct EventItem {
    std::string label;
    std::string tag;
};
// "deck trackEnd" … "deck beat", "every beat", "every bar", "trigger".
std::vector<EventItem> eventItems();

// ---- Values
// A number, gain or frequency bounded to the definition's range when its min is below its max;
// everything else unchanged.
VBValue clamped(const VBValue& value, const ParamDef* def);
// The text beside a number: its unit label ("dB", "Hz"), else the definition's unit unless it
// is empty or "%".
std::string unitText(const VBValue& value, const ParamDef* def);
// "Range: " + the definition's range text for a number, gain or frequency; empty otherwise.
std::string rangeHelp(const VBValue& value, const ParamDef* def);
// The entered magnitude as the value to report, or nothing for a number that is not finite.
std::optional<VBValue> entered(const VBValue& shown, double magnitude, const ParamDef* def);

// ---- Adding blocks
enum class AddChoice { event, wait, deckAction, setParam, effect, over, condition, loop, stop };
struct AddItem {
    AddChoice choice;
    const char* title;
    const char* symbol;
};
// The Add Block menu's items in order; "Trigger: Event" only at the top level.
std::vector<AddItem> addItems(bool topLevel);
// The new block's kind, with a fresh ramp id for a parameter automation.
VBKind newKind(AddChoice choice);

}  // namespace kova::VBEditRules
