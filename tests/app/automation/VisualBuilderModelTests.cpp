// The block graph's values, tree edits and schema lookups.
#include <gtest/gtest.h>

#include <cmath>

#include "features/automation/builder/VBModel.h"

namespace kova {
namespace {

// Checks how the builder's values turn into script text, unit labels and shown numbers, how edits
// found by block id reach blocks nested in loops and conditions, and how path parts become
// parameter addresses. The value and address checks mostly run tables of cases, each failure
// naming its row. The tree tests each build a fresh Tree, edit its block list through VBTree and
// look blocks up again by id. Where an edit has nowhere to go, they compare the whole list with a
// copy taken before it, so a stray change at any depth shows.
TEST(VisualBuilderValue, SourceForms) {
    struct Case {
        VBValue value;
        // Expected text after rounding: plain numbers keep three decimals and gain keeps two, so
        // 1/3 gives 0.333 and -3.14159 gives -3.14dB. Trailing zeros go, so 8 has no decimal
        // point.
        std::string text;
    };
    // The stored amount picks the unit. A nonzero multiple of 4 beats prints as bars, so 8 gives
    // 2bars while 6 stays 6beats and 0 stays 0beats. The singular is for exactly one bar or beat,
    // in either direction, as in -1bar. Seconds smaller than one in size print as ms, except zero,
    // which stays 0s. Frequencies change to kHz at 1000.
    const Case cases[] = {
        {VBValue::beats(4), "1bar"},
        {VBValue::beats(-4), "-1bar"},
        {VBValue::beats(8), "2bars"},
        {VBValue::beats(6), "6beats"},
        {VBValue::beats(1), "1beat"},
        {VBValue::beats(2.5), "2.5beats"},
        {VBValue::beats(0), "0beats"},
        {VBValue::beats(-8), "-2bars"},
        {VBValue::seconds(0.25), "250ms"},
        {VBValue::seconds(0), "0s"},
        {VBValue::seconds(1.5), "1.5s"},
        {VBValue::seconds(-0.5), "-500ms"},
        {VBValue::frequency(1000), "1kHz"},
        {VBValue::frequency(440), "440Hz"},
        {VBValue::frequency(12500), "12.5kHz"},
        {VBValue::gain(-6), "-6dB"},
        {VBValue::gain(-3.14159), "-3.14dB"},
        {VBValue::number(1.0 / 3.0), "0.333"},
        {VBValue::number(0.12345), "0.123"},
        {VBValue::number(8), "8"},
        {VBValue::number(NAN), "nan"},
        {VBValue::number(-INFINITY), "-inf"},
        {VBValue::boolean(true), "true"},
        {VBValue::boolean(false), "false"},
        {VBValue::string("say \"hi\""), "\"say \\\"hi\\\"\""},
        {VBValue::string("a\\b"), "\"a\\\\b\""},
        // Line breaks never leave the literal's line: the lexer reads \n back as LF.
        {VBValue::string("a\nb\rc\r\nd"), "\"a\\nb\\nc\\nd\""},
        {VBValue::string("tab\there"), "\"tab\there\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.source(), c.text) << c.text;
}

// The label and the shown number have to agree with each other: 8 beats carries the label bars and
// so must show 2, and half a second is ms and shows 500.
TEST(VisualBuilderValue, UnitLabelsAndShownMagnitudes) {
    struct Case {
        VBValue value;
        std::string label;
        double shown;
    };
    // Zero keeps the base unit, beats or s. Frequency differs from its script text: 2000 is
    // labelled Hz and shown as 2000, although 1000 is written as 1kHz. Booleans show as 1 when
    // true, and a string, having no amount, shows 0.
    const Case cases[] = {
        {VBValue::beats(1), "beats", 1},
        {VBValue::beats(0), "beats", 0},
        {VBValue::beats(8), "bars", 2},
        {VBValue::seconds(0), "s", 0},
        {VBValue::seconds(0.5), "ms", 500},
        {VBValue::seconds(2), "s", 2},
        {VBValue::frequency(2000), "Hz", 2000},
        {VBValue::gain(-3), "dB", -3},
        {VBValue::number(7), "", 7},
        {VBValue::boolean(true), "", 1},
        {VBValue::string("x"), "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.unitLabel(), c.label) << c.value.source();
        EXPECT_EQ(c.value.shownMagnitude(), c.shown) << c.value.source();
    }
}

// Both methods work on the shown number, not the stored one, so the result depends on the unit the
// value is displayed in before the call.
TEST(VisualBuilderValue, WithMagnitudeAndDurationUnit) {
    struct Case {
        VBValue got;
        VBValue expected;
    };
    // A new magnitude is read in the current unit: 8 beats shows as bars, so 3 becomes 3 bars, or
    // 12 beats, while 6 beats shows as beats and 3 stays 3. A new unit keeps the shown number and
    // does not convert the time: 8 beats shows 2, so ms gives 2 ms, or 0.002 s, and 6 beats turned
    // to bars gives 24 beats. Strings ignore a magnitude, booleans take any nonzero one as true,
    // and an unknown unit such as minutes leaves the value as it was.
    const Case cases[] = {
        {VBValue::beats(8).withMagnitude(3), VBValue::beats(12)},
        {VBValue::beats(6).withMagnitude(3), VBValue::beats(3)},
        {VBValue::seconds(0.5).withMagnitude(250), VBValue::seconds(0.25)},
        {VBValue::seconds(2).withMagnitude(3), VBValue::seconds(3)},
        {VBValue::gain(-6).withMagnitude(-3), VBValue::gain(-3)},
        {VBValue::string("keep").withMagnitude(5), VBValue::string("keep")},
        {VBValue::boolean(true).withMagnitude(0), VBValue::boolean(false)},
        {VBValue::boolean(false).withMagnitude(0.5), VBValue::boolean(true)},
        {VBValue::beats(8).withDurationUnit("ms"), VBValue::seconds(0.002)},
        {VBValue::seconds(0.5).withDurationUnit("beats"), VBValue::beats(500)},
        {VBValue::beats(6).withDurationUnit("bars"), VBValue::beats(24)},
        {VBValue::number(3).withDurationUnit("s"), VBValue::seconds(3)},
        {VBValue::boolean(true).withDurationUnit("beats"), VBValue::beats(1)},
        {VBValue::beats(6).withDurationUnit("minutes"), VBValue::beats(6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.got.source() << " vs " << c.expected.source();
}

TEST(VisualBuilderValue, FromScriptValues) {
    EXPECT_EQ(VBValue::from(Value::number(2)), VBValue::number(2));
    EXPECT_EQ(VBValue::from(Value::beats(4)), VBValue::beats(4));
    EXPECT_EQ(VBValue::from(Value::seconds(0.5)), VBValue::seconds(0.5));
    EXPECT_EQ(VBValue::from(Value::gain(-6)), VBValue::gain(-6));
    EXPECT_EQ(VBValue::from(Value::frequency(440)), VBValue::frequency(440));
    EXPECT_EQ(VBValue::from(Value::boolean(true)), VBValue::boolean(true));
    EXPECT_EQ(VBValue::from(Value::string("x")), VBValue::string("x"));
    // Decks, arrays and void have no counterpart among the builder's values, so the conversion
    // yields nothing and callers must check the result before using it.
    EXPECT_FALSE(VBValue::from(Value::deck(1)));
    EXPECT_FALSE(VBValue::from(Value::array({Value::number(1)})));
    EXPECT_FALSE(VBValue::from(Value::voidValue()));
    // Equality looks at the payload of the value's own case only.
    EXPECT_NE(VBValue::number(1), VBValue::gain(1));
}

// Deck indexes 0 to 3 are written as A to D and others go to the nearest end, so 7 becomes D and
// -1 becomes A. The written text therefore cannot tell deck 7 from deck 3.
TEST(VisualBuilderValue, EventSourcesClampDecks) {
    EXPECT_EQ(VBEvent::deckEvent(0, "trackEnd").source(), "deck.A.trackEnd");
    EXPECT_EQ(VBEvent::deckEvent(7, "play").source(), "deck.D.play");
    EXPECT_EQ(VBEvent::deckEvent(-1, "play").source(), "deck.A.play");
    EXPECT_EQ(VBEvent::trigger(12).source(), "trigger(12)");
    EXPECT_EQ(VBEvent::beat().source(), "beat");
    EXPECT_EQ(VBEvent::bar().source(), "bar");
}

// A top-level loop holding a wait and a condition with one block in each branch, then a stop.
struct Tree {
    // These members are kept for their ids. The constructor copies them into the lists, so the
    // blocks under edit are the ones inside blocks, and changing wait or loop here would not touch
    // them.
    VBBlock wait = VBBlock::make(VBKind::Wait{VBWait::nextBar()});
    VBBlock thenStop = VBBlock::make(VBKind::Stop{});
    VBBlock elseStop = VBBlock::make(VBKind::Stop{});
    VBBlock condition;
    VBBlock loop;
    VBBlock last = VBBlock::make(VBKind::Stop{});
    std::vector<VBBlock> blocks;

    // Built from the inside out, because each assignment copies: a child has to be complete before
    // its parent takes it, and loop before blocks does.
    Tree() {
        VBKind::Condition c{};
        c.condition = {ParamAddress::deckParam(0, "playing"), "==", VBValue::boolean(true)};
        c.then = {thenStop};
        c.otherwise = std::vector<VBBlock>{elseStop};
        condition = VBBlock::make(c);
        VBKind::Loop l{};
        l.count = 2;
        l.body = {wait, condition};
        loop = VBBlock::make(l);
        blocks = {loop, last};
    }
    // Dereferences without a check, so it may be called only while the loop is still the first
    // top-level block. A test that moves another block in front of it must not call this
    // afterwards.
    const VBKind::Loop& loopKind() const { return *blocks[0].kind.as<VBKind::Loop>(); }
};

TEST(VisualBuilderTree, CountRemoveAndPosition) {
    Tree t;
    // Counts nested blocks as well: the loop, its wait, its condition, the two stops in the
    // branches and the last stop make 6.
    EXPECT_EQ(VBTree::count(t.blocks), 6);
    EXPECT_EQ(VBTree::count({t.loop}), 5);
    // A position is the index within the block's own list, followed by that list's length. The
    // stop in the else branch is alone there, giving 0 of 1, however deep the branch sits.
    EXPECT_EQ(VBTree::position(t.wait.id, t.blocks), (VBTree::Position{0, 2}));
    EXPECT_EQ(VBTree::position(t.elseStop.id, t.blocks), (VBTree::Position{0, 1}));
    EXPECT_EQ(VBTree::position(t.last.id, t.blocks), (VBTree::Position{1, 2}));
    EXPECT_FALSE(VBTree::position(UUID::random(), t.blocks));

    VBTree::remove(t.condition.id, t.blocks);  // with its two children
    EXPECT_EQ(VBTree::count(t.blocks), 3);
    EXPECT_FALSE(VBTree::position(t.thenStop.id, t.blocks));
    // Taken after the first removal, so the comparison covers only the unknown id, which must
    // leave the list untouched.
    const auto before = t.blocks;
    VBTree::remove(UUID::random(), t.blocks);
    EXPECT_EQ(t.blocks, before);
}

TEST(VisualBuilderTree, MoveStaysInsideItsList) {
    Tree t;
    const auto before = t.blocks;
    // Each of these four blocks already sits at the end it is pushed towards. The wait is first in
    // the loop's body, so moving it up must neither lift it out of the loop nor wrap it round to
    // the end.
    VBTree::move(t.loop.id, -1, t.blocks);
    VBTree::move(t.last.id, +1, t.blocks);
    VBTree::move(t.wait.id, -1, t.blocks);
    VBTree::move(t.condition.id, +1, t.blocks);
    EXPECT_EQ(t.blocks, before);
    VBTree::move(t.wait.id, +1, t.blocks);
    EXPECT_EQ(t.loopKind().body[0].id, t.condition.id);
    EXPECT_EQ(t.loopKind().body[1].id, t.wait.id);
    // Done last because it puts the stop ahead of the loop, after which loopKind() no longer finds
    // a loop at index 0.
    VBTree::move(t.last.id, -1, t.blocks);
    EXPECT_EQ(t.blocks[0].id, t.last.id);
}

TEST(VisualBuilderTree, AppendByParentKind) {
    Tree t;
    // A condition without an else branch gets one holding just the new block.
    VBKind::Condition bare{};
    bare.condition = {ParamAddress::deckParam(1, "playing"), "==", VBValue::boolean(true)};
    VBBlock parent = VBBlock::make(bare);
    // The list holds a copy of parent; from here on only parent.id connects the two, and results
    // are read from the back of the list.
    t.blocks.push_back(parent);
    const VBBlock added = VBBlock::make(VBKind::Stop{});
    VBTree::append(added, parent.id, VBSlot::otherwise, t.blocks);
    const auto* c = t.blocks.back().kind.as<VBKind::Condition>();
    ASSERT_TRUE(c->otherwise.has_value());
    EXPECT_EQ(*c->otherwise, std::vector<VBBlock>{added});
    EXPECT_TRUE(c->then.empty());
    // A condition has no body of its own, so this slot falls to the then branch.
    VBTree::append(VBBlock::make(VBKind::Stop{}), parent.id, VBSlot::body, t.blocks);
    EXPECT_EQ(t.blocks.back().kind.as<VBKind::Condition>()->then.size(), 1u);
    // A loop ignores the slot.
    VBTree::append(VBBlock::make(VBKind::Stop{}), t.loop.id, VBSlot::otherwise, t.blocks);
    EXPECT_EQ(t.loopKind().body.size(), 3u);
    // Nowhere to go: a wait, an unknown id.
    const auto before = t.blocks;
    VBTree::append(VBBlock::make(VBKind::Stop{}), t.wait.id, VBSlot::body, t.blocks);
    VBTree::append(VBBlock::make(VBKind::Stop{}), UUID::random(), VBSlot::body, t.blocks);
    EXPECT_EQ(t.blocks, before);
    // No parent means the top level, where the block is added to the list itself.
    VBTree::append(VBBlock::make(VBKind::Stop{}), std::nullopt, VBSlot::body, t.blocks);
    EXPECT_EQ(t.blocks.size(), before.size() + 1);
}

TEST(VisualBuilderTree, EditsFollowTheWalkOrder) {
    // The same id in the top-level list and in a nested one: the edit lands in the top list.
    Tree t;
    // The twin shares the wait's id but sits at the very end, after the loop that holds the
    // original. A walk that went down into each block first would reach the nested one sooner, so
    // the two orders give different results here.
    VBBlock twin = t.wait;
    twin.kind = {VBKind::Wait{VBWait::nextBeat()}};
    t.blocks.push_back(twin);
    // Only the first match is edited; the nested wait with the same id must survive, as the second
    // check below shows.
    VBTree::update(t.wait.id, t.blocks, [](VBKind& k) { k = {VBKind::Stop{}}; });
    EXPECT_TRUE(t.blocks.back().kind.as<VBKind::Stop>());
    EXPECT_TRUE(t.loopKind().body[0].kind.as<VBKind::Wait>());
    // Copies are deep: editing one graph leaves its copy alone.
    Tree u;
    const auto copy = u.blocks;
    VBTree::update(u.thenStop.id, u.blocks, [](VBKind& k) { k = {VBKind::Wait{VBWait::nextBeat()}}; });
    EXPECT_NE(copy, u.blocks);
    // Follows the copy down to the edited spot, loop, then condition, then first block of the then
    // branch, where the old stop must still be.
    EXPECT_TRUE(copy[0]
                    .kind.as<VBKind::Loop>()
                    ->body[1]
                    .kind.as<VBKind::Condition>()
                    ->then[0]
                    .kind.as<VBKind::Stop>());
}

TEST(VisualBuilderSchema, Addresses) {
    using P = std::vector<std::string>;
    struct Case {
        P parts;
        std::optional<ParamAddress> address;
    };
    // Deck letters are upper case A to D and become 0 to 3. A mixer channel is another route to
    // the same deck parameter, so mixer, channel, B, volume gives deck 1's volume. Parts after the
    // deck are joined with a dot, as in eq.low. Effect names are case sensitive, the parameter
    // must exist for that effect, and an effect path without a deck gives an address with no rack.
    const Case cases[] = {
        {{"deck", "A", "volume"}, ParamAddress::deckParam(0, "volume")},
        {{"deck", "E", "volume"}, std::nullopt},
        {{"deck", "a", "volume"}, std::nullopt},
        {{"deck", "C", "eq", "low"}, ParamAddress::deckParam(2, "eq.low")},
        {{"mixer", "channel", "B", "volume"}, ParamAddress::deckParam(1, "volume")},
        {{"mixer", "channel", "B", "eq", "high"}, ParamAddress::deckParam(1, "eq.high")},
        {{"mixer", "channel", "E", "volume"}, std::nullopt},
        {{"mixer", "channel", "A", "crossfader"}, std::nullopt},  // no fallback to the mixer table
        {{"mixer", "crossfader"}, ParamAddress::mixer("crossfader")},
        {{"master", "bpm"}, ParamAddress::master("bpm")},
        {{"deck", "A", "fx", "echo"}, std::nullopt},
        {{"deck", "B", "fx", "echo", "mix"}, ParamAddress::fx(EffectKind::echo, 1, "mix")},
        {{"fx", "reverb", "mix"}, ParamAddress::fx(EffectKind::reverb, std::nullopt, "mix")},
        {{"fx", "Reverb", "mix"}, std::nullopt},
        {{"fx", "reverb", "nothing"}, std::nullopt},
        {{"tempo"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Joins the parts only to label a failure; the lookup itself gets the separate parts.
        std::string path;
        for (const auto& p : c.parts) path += p + ".";
        EXPECT_EQ(VBSchema::address(c.parts), c.address) << path;
    }
}

TEST(VisualBuilderSchema, DefaultArgumentsAndRampableTargets) {
    // Dereferences the lookup directly, so each name passed in must be an action the schema knows.
    const auto args = [](const char* action) {
        return VBSchema::defaultArguments(*ScriptSchema::deckAction(action));
    };
    EXPECT_TRUE(args("play").empty());
    EXPECT_EQ(args("hotcue"), std::vector<VBValue>{VBValue::number(1)});
    EXPECT_EQ(args("seek"), std::vector<VBValue>{VBValue::beats(4)});
    EXPECT_EQ(args("seek")[0].source(), "1bar");
    EXPECT_EQ(args("load"), std::vector<VBValue>{VBValue::string("")});
    EXPECT_TRUE(args("sync").empty());
    EXPECT_TRUE(args("brake").empty());

    const auto targets = VBSchema::rampableEffectTargets(EffectKind::echo, 2);
    ASSERT_FALSE(targets.empty());
    // The expected number is counted from the schema rather than written out, so the check still
    // holds when an effect gains or loses a parameter.
    std::size_t rampable = 0;
    for (const ParamDef& def : ScriptSchema::fxParams(EffectKind::echo)) rampable += def.rampable ? 1 : 0;
    EXPECT_EQ(targets.size(), rampable);
    EXPECT_NE(std::find(targets.begin(), targets.end(), ParamAddress::fx(EffectKind::echo, 2, "mix")),
              targets.end());
    // Without a rack the targets must carry no deck, rather than falling back to deck 0.
    for (const auto& t : VBSchema::rampableEffectTargets(EffectKind::echo, std::nullopt))
        EXPECT_FALSE(t.deck);
}

}  // namespace
}  // namespace kova
