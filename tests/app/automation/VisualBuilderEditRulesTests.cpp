// The rules the block editors follow, without widgets: types of targets, the condition's operator,
// effect operations, events, value bounds and the Add Block defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "features/automation/builder/VBEditRules.h"

namespace kova {
namespace {

using namespace VBEditRules;

// The sameType table compares what two addresses hold and ignores the deck index: volume on deck 0
// matches volume on deck 3. An address without a definition matches nothing here, so a value is
// not carried over to an unknown target.
TEST(VisualBuilderEditRules, TypesOfTargets) {
    const ParamAddress volume = ParamAddress::deckParam(0, "volume");
    struct Case {
        ParamAddress a, b;
        bool same;
    };
    const Case cases[] = {
        {volume, ParamAddress::deckParam(3, "volume"), true},
        {volume, ParamAddress::deckParam(0, "gain"), true},      // both gains, ranges differ
        {volume, ParamAddress::deckParam(0, "filter"), false},   // gain against number
        {volume, ParamAddress::deckParam(0, "nothing"), false},  // no definition
        {ParamAddress::mixer("curve"), ParamAddress::deckParam(0, "title"), false},  // allowed words differ
        {ParamAddress::deckParam(0, "playing"), ParamAddress::deckParam(1, "sync"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameType(c.a, c.b), c.same) << c.a.description() << " " << c.b.description();
    EXPECT_TRUE(comparable(volume));
    EXPECT_TRUE(comparable(ParamAddress::deckParam(0, "position")));
    EXPECT_FALSE(comparable(ParamAddress::deckParam(0, "playing")));
    EXPECT_FALSE(comparable(ParamAddress::deckParam(0, "nothing")));
    // A comparable target is offered six operators. Text has no order here, so title gets only the
    // two equality ones.
    EXPECT_EQ(operatorsFor(volume).size(), 6u);
    EXPECT_EQ(operatorsFor(ParamAddress::deckParam(0, "title")), (std::vector<std::string_view>{"==", "!="}));
    // Without a definition the default is still a usable value, a plain number 0, so a null
    // pointer is valid input here.
    EXPECT_EQ(defaultValue(nullptr), VBValue::number(0));
    EXPECT_EQ(defaultValue(ScriptSchema::deckParam("volume")), VBValue::gain(0));
}

TEST(VisualBuilderEditRules, ConditionTargets) {
    const VBCondition less{ParamAddress::deckParam(0, "volume"), "<", VBValue::gain(-6)};
    // Playing has no order, so "<" cannot stay and falls back to "==", and the -6 dB value gives
    // way to the boolean default.
    EXPECT_EQ(withLeft(less, ParamAddress::deckParam(0, "playing")),
              (VBCondition{ParamAddress::deckParam(0, "playing"), "==", VBValue::boolean(false)}));
    // With the same type only the address changes; operator and value both survive.
    EXPECT_EQ(withLeft(less, ParamAddress::deckParam(2, "volume")),
              (VBCondition{ParamAddress::deckParam(2, "volume"), "<", VBValue::gain(-6)}));
    // A comparable target of another type keeps any operator and takes its default.
    EXPECT_EQ(withLeft(less, ParamAddress::deckParam(0, "bpm")),
              (VBCondition{ParamAddress::deckParam(0, "bpm"), "<", VBValue::number(120)}));
    // The operator is kept whenever the new target allows it, even across types: "!=" is valid for
    // title as well as for playing.
    const VBCondition notPlaying{ParamAddress::deckParam(0, "playing"), "!=", VBValue::boolean(true)};
    EXPECT_EQ(withLeft(notPlaying, ParamAddress::deckParam(0, "title")).op, "!=");
}

TEST(VisualBuilderEditRules, EffectOperations) {
    const std::optional<VBEffectOp> first = firstWritableSet(EffectKind::echo);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->key, writableKeys(EffectKind::echo).front());
    // An operation without a parameter suits any effect, so changing the effect keeps both the
    // operation and the rack.
    const VBKind::Effect enabled{2, EffectKind::echo, VBEffectOp::enable()};
    EXPECT_EQ(withEffect(enabled, EffectKind::reverb).op, VBEffectOp::enable());
    EXPECT_EQ(withEffect(enabled, EffectKind::reverb).rack, std::optional<int>(2));
    // A set operation names a key of its own effect. Moving from echo to delay therefore drops
    // tone at 900 Hz and takes the first writable key of delay with its default.
    const VBKind::Effect set{std::nullopt, EffectKind::echo,
                             VBEffectOp::set("tone", VBValue::frequency(900))};
    EXPECT_EQ(withEffect(set, EffectKind::delay).op, *firstWritableSet(EffectKind::delay));
    EXPECT_EQ(withOperation(set, 3).op, *first);  // "set parameter" resets, also from a set
    EXPECT_EQ(withOperation(set, 1).op, VBEffectOp::disable());
    // Changing the key replaces the value too, since 900 Hz would mean nothing for feedback. An
    // unknown key leaves the effect unchanged.
    EXPECT_EQ(withKey(set, "feedback").op, VBEffectOp::set("feedback", VBValue::number(0.5)));
    EXPECT_EQ(withKey(set, "nothing"), set);
    // Operation indices 0 to 3 must map to an operation and back to the same index.
    for (int op = 0; op < 4; ++op) EXPECT_EQ(operationIndex(withOperation(enabled, op).op), op);
}

TEST(VisualBuilderEditRules, EventsCountsAndValues) {
    // The deck survives a change between deck events. Coming from an event without a deck, it
    // starts at deck 0. Picking the trigger tag gives number 1, even from trigger 7.
    EXPECT_EQ(eventForTag(VBEvent::deckEvent(2, "play"), "deck.pause"), VBEvent::deckEvent(2, "pause"));
    EXPECT_EQ(eventForTag(VBEvent::bar(), "deck.pause"), VBEvent::deckEvent(0, "pause"));
    EXPECT_EQ(eventForTag(VBEvent::trigger(7), "trigger"), VBEvent::trigger(1));
    EXPECT_EQ(eventTag(VBEvent::deckEvent(1, "loaded")), "deck.loaded");
    // The limits match the importer, which accepts repeat counts from 0 to 10000 and refuses
    // 10001.
    EXPECT_EQ(clampedCount(20000), 10000);
    EXPECT_EQ(clampedCount(-3), 0);
    EXPECT_EQ(deckLabel(2), "Deck C");
    EXPECT_EQ(deckLabel(0, " rack"), "Deck A rack");
    EXPECT_EQ(deckLabel(7), "Deck ?");

    const ParamDef* volume = ScriptSchema::deckParam("volume");
    // The definition supplies the bounds: -80 dB is raised to the -60 dB floor of volume, while
    // without a definition the typed number stands.
    EXPECT_EQ(entered(VBValue::gain(0), -80, volume), VBValue::gain(-60));
    EXPECT_EQ(entered(VBValue::gain(0), -80, nullptr), VBValue::gain(-80));
    // The beats field is typed in bars of four beats, so 3 becomes 12.
    EXPECT_EQ(entered(VBValue::beats(8), 3, volume), VBValue::beats(12));  // durations are never bounded
    // Infinity gives no value at all instead of being pulled to the upper bound.
    EXPECT_FALSE(entered(VBValue::gain(0), INFINITY, volume).has_value());
    EXPECT_FALSE(entered(VBValue::gain(0), NAN, nullptr).has_value());
    EXPECT_EQ(unitText(VBValue::number(120), ScriptSchema::deckParam("bpm")), "BPM");
    EXPECT_EQ(unitText(VBValue::gain(-3), volume), "dB");
    EXPECT_EQ(rangeHelp(VBValue::boolean(true), ScriptSchema::deckParam("sync")), "");
}

TEST(VisualBuilderEditRules, AddBlockDefaults) {
    EXPECT_EQ(addItems(true).size(), 9u);
    EXPECT_EQ(addItems(false).size(), 8u);
    EXPECT_EQ(addItems(false).front().choice, AddChoice::wait);
    // Two separate calls must give ramps with different ids, because the JSON reader refuses a
    // document in which a ramp id appears twice.
    const VBKind first = newKind(AddChoice::over);
    const VBKind second = newKind(AddChoice::over);
    EXPECT_NE(first.as<VBKind::Over>()->ramps.at(0).id, second.as<VBKind::Over>()->ramps.at(0).id);
    EXPECT_EQ(first.as<VBKind::Over>()->ramps.at(0).value, VBValue::gain(-60));
    EXPECT_EQ(newKind(AddChoice::setParam),
              (VBKind{VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::gain(0)}}));
    EXPECT_EQ(newRamp().target, ParamAddress::deckParam(0, "volume"));
    EXPECT_NE(newRamp().id, newRamp().id);
}

}  // namespace
}  // namespace kova
