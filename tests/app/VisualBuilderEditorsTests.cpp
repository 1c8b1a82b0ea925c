// The builder's block editors driven through their widgets on the screen over the real studio
// state, and the header editors, target picker and value editor on their own.
#include <QCheckBox>
#include <QLocale>

#include "MenuArrowSupport.h"
#include "VisualBuilderScreenSupport.h"
#include "app/support/LocaleText.h"
#include "design/NumberField.h"
#include "design/SegmentedPicker.h"
#include "features/automation/builder/VBEditRules.h"
#include "features/automation/builder/VBHeaderEditors.h"
#include "features/automation/builder/VBKindEditors.h"
#include "features/automation/builder/VBTargetPicker.h"
#include "features/automation/builder/VBValueEditor.h"
#include "features/common/TokenLabel.h"
#include "script/values/ScriptSchema.h"

namespace kova::test {
namespace {

// The entry of a target picker's menu under this path of submenu titles.
QAction* targetEntry(VBTargetPicker& picker, const std::vector<QString>& path) {
    // The walk goes down one submenu per title, so {"Deck A", "bpm"} finds "Deck A", steps into
    // its menu and returns the "bpm" action. A title that is not there, an earlier entry without a
    // submenu or an empty path gives nullptr. Callers below trigger the result straight away, so
    // their paths have to match the menu texts exactly.
    QMenu* menu = picker.filledMenu();
    for (std::size_t i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == path[i]) found = action;
        // A missing title ends the walk here, before found is asked for its menu.
        if (found == nullptr) return nullptr;
        // The last title returns the action itself, whether or not it has a submenu of its own.
        if (i + 1 == path.size()) return found;
        menu = found->menu();
        if (menu == nullptr) return nullptr;
    }
    return nullptr;
}

// Texts come back in menu order, so comparisons with this list check order as well as content. A
// null menu counts as an empty one, which turns an entry without a submenu into a failed
// comparison.
std::vector<std::string> entries(QMenu* menu) {
    std::vector<std::string> texts;
    if (menu == nullptr) return texts;
    for (QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
    return texts;
}

// Types like a user: focus, replace the whole text, press Return. The number is meant to be taken
// on Return, so a test sees one report for the finished text and not one for each digit.
void commitNumber(NumberField* field, const QString& text) {
    // A fatal assertion leaves just this function; the calling test goes on after it.
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Without the selection the typed digits would be added to the number already shown.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// ---- Block editors through the screen

struct EditCase {
    // Goes into the trace of a failure, which is how a failing row is told from the others in the
    // shared loop.
    const char* name;
    // Becomes the single block of a new graph, so top(0) is this block both before and after the
    // acts.
    VBKind start;
    // Acts on the card of the block, through its widgets.
    std::function<void(BuilderScreen&, VBBlockView&)> act;
    // Checks the block's kind afterwards and how many compiles the acts caused.
    std::function<void(const VBKind&, int compiles)> check;
};

// The empty first member means no deck is named, which is the starting rack for the effect cases.
// Choosing "Deck D rack" later turns it into deck index 3.
VBKind::Effect effect(EffectKind kind, VBEffectOp op) {
    return {std::nullopt, kind, std::move(op)};
}

// Both branches are left as the empty initialiser makes them: nothing in the then lane and no else
// branch. The Remove Else case relies on that start.
VBKind::Condition condition(const ParamAddress& left, const char* op, VBValue right) {
    VBKind::Condition c{};
    c.condition = {left, op, std::move(right)};
    return c;
}

// The curve is left unset, which is not the same as an explicit linear curve; the curve case below
// starts from this difference. The 8 beats are just a valid duration that no case changes.
VBKind::Over over(std::vector<VBRamp> ramps) {
    VBKind::Over o{};
    o.duration = VBValue::beats(8);
    o.ramps = std::move(ramps);
    return o;
}

// Gives the card's editor as the type that belongs to its block kind. E has to match the kind the
// case starts with: a Wait block is read through VBWaitEditor, a Loop through VBLoopEditor.
template <typename E>
E& as(VBBlockView& card) {
    auto* editor = dynamic_cast<E*>(card.editor());
    EXPECT_NE(editor, nullptr);
    return *editor;
}

// A table of edits, all run by the loop at the end on one screen. Each row starts from a fresh
// one-block graph, acts through the card's widgets, then compares the whole stored kind, so a
// field that an edit should have left alone is checked too. Rows that take the compile count also
// fix how many results the acts may cause.
TEST_F(BuilderScreen, eachEditorWritesTheWholeBlockByItsRules) {
    const ParamAddress volumeA = ParamAddress::deckParam(0, "volume");
    const std::vector<EditCase> cases = {
        {"a wait back to a duration is four beats",
         {VBKind::Wait{VBWait::forDuration(VBValue::seconds(3))}},
         [](BuilderScreen& s, VBBlockView& card) {
             // Leaving the duration drops the 3 seconds. Coming back does not restore them but
             // starts from the default of 4 beats, and the two choices make two compiles.
             s.choose(as<VBWaitEditor>(card).picker(), "until the next bar");
             EXPECT_TRUE(as<VBWaitEditor>(card).duration()->isHidden());
             s.choose(as<VBWaitEditor>(card).picker(), "for a duration");
         },
         [](const VBKind& k, int compiles) {
             EXPECT_EQ(k, (VBKind{VBKind::Wait{VBWait::forDuration(VBValue::beats(4))}}));
             EXPECT_EQ(compiles, 2);
         }},
        {"another deck action takes its default arguments",
         {VBKind::DeckAction{1, "play", {}}},
         [](BuilderScreen& s, VBBlockView& card) {
             // The editor reference is used across both choices, so changing the action must
             // rebuild the argument fields inside the same editor. "jump" brings one argument
             // captioned "amount", "sync" brings none, and deck index 1 stays through both.
             auto& e = as<VBDeckActionEditor>(card);
             s.choose(e.action(), "jump");
             ASSERT_EQ(e.arguments().size(), 1u);
             EXPECT_EQ(e.captions().at(0)->text(), "amount");
             EXPECT_FALSE(e.doc()->isHidden());
             s.choose(e.action(), "sync");
             EXPECT_TRUE(e.arguments().empty());
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k, (VBKind{VBKind::DeckAction{1, "sync", {}}}));
         }},
        {"the deck shown chosen again changes nothing",
         {VBKind::DeckAction{2, "jump", {VBValue::beats(8)}}},
         [](BuilderScreen& s, VBBlockView& card) {
             // Deck index 2 is "Deck C" and "jump" is the stored action, so both picks name what
             // is already shown. Had the second pick been treated as a change, the action's
             // default could have replaced the 8 beats; the check therefore asks for no compile at
             // all.
             s.choose(as<VBDeckActionEditor>(card).deck(), "Deck C");
             s.choose(as<VBDeckActionEditor>(card).action(), "jump");
         },
         [](const VBKind& k, int compiles) {
             EXPECT_EQ(k, (VBKind{VBKind::DeckAction{2, "jump", {VBValue::beats(8)}}}));
             EXPECT_EQ(compiles, 0);
         }},
        {"an unknown stored action keeps its arguments",
         {VBKind::DeckAction{0, "scratch", {VBValue::number(3)}}},
         [](BuilderScreen& s, VBBlockView& card) {
             // "scratch" matches no entry in the action picker, hence index -1, no argument fields
             // and no help text. The stored argument 3 has no widget, yet changing the deck from 0
             // to 1 must write it back untouched along with the unknown name.
             auto& e = as<VBDeckActionEditor>(card);
             EXPECT_TRUE(e.arguments().empty());
             EXPECT_TRUE(e.doc()->isHidden());
             EXPECT_EQ(e.action()->currentIndex(), -1);
             s.choose(e.deck(), "Deck B");
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k, (VBKind{VBKind::DeckAction{1, "scratch", {VBValue::number(3)}}}));
         }},
        {"a target of the same type keeps the value",
         {VBKind::SetParam{volumeA, VBValue::gain(-12)}},
         [](BuilderScreen&, VBBlockView& card) {
             // Volume and gain both hold a gain value, so -12 dB moves over to deck B's gain
             // unchanged.
             targetEntry(*as<VBSetParamEditor>(card).target(), {"Deck B", "gain"})->trigger();
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k, (VBKind{VBKind::SetParam{ParamAddress::deckParam(1, "gain"), VBValue::gain(-12)}}));
         }},
        {"a target of another type takes its default",
         {VBKind::SetParam{volumeA, VBValue::gain(-12)}},
         [](BuilderScreen&, VBBlockView& card) {
             // A gain value cannot stand for a tempo. The type changes from gain to number, so -12
             // dB is dropped and bpm starts at its default of 120.
             targetEntry(*as<VBSetParamEditor>(card).target(), {"Deck A", "bpm"})->trigger();
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k,
                       (VBKind{VBKind::SetParam{ParamAddress::deckParam(0, "bpm"), VBValue::number(120)}}));
         }},
        {"another effect parameter starts from its default",
         {effect(EffectKind::echo, VBEffectOp::set("tone", VBValue::frequency(900)))},
         [](BuilderScreen& s, VBBlockView& card) {
             // The 900 Hz belong to "tone" and are not carried over; "feedback" starts at 0.5.
             s.choose(as<VBEffectEditor>(card).parameter(), "feedback");
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k,
                       (VBKind{effect(EffectKind::echo, VBEffectOp::set("feedback", VBValue::number(0.5)))}));
         }},
        {"another effect moves a set to its first writable parameter",
         {effect(EffectKind::echo, VBEffectOp::set("tone", VBValue::frequency(900)))},
         [](BuilderScreen& s, VBBlockView& card) { s.choose(as<VBEffectEditor>(card).effect(), "Reverb"); },
         [](const VBKind& k, int) {
             // Compared member by member so that a failure tells which part of the set operation
             // went wrong. The old key "tone" and its frequency must both be gone, since key and
             // value are replaced together.
             const auto* e = k.as<VBKind::Effect>();
             ASSERT_NE(e, nullptr);
             EXPECT_EQ(e->effect, EffectKind::reverb);
             EXPECT_EQ(e->op.kind, VBEffectOp::Kind::set);
             EXPECT_EQ(e->op.key, "size") << "the reverb's first parameter";
             // The float has to be widened the same way as in the expected default: 0.55f as a
             // double is slightly off 0.55, so a plain 0.55 here would not compare equal.
             EXPECT_EQ(e->op.value, VBValue::number(static_cast<double>(0.55f))) << "at its default";
         }},
        {"another effect keeps enable",
         {effect(EffectKind::echo, VBEffectOp::enable())},
         [](BuilderScreen& s, VBBlockView& card) {
             // Enabling needs no parameter, so the row is hidden and a change of effect has
             // nothing to replace. The second choice sets the rack to deck index 3 and must keep
             // the low-pass chosen just before.
             EXPECT_TRUE(as<VBEffectEditor>(card).parameterRow()->isHidden());
             s.choose(as<VBEffectEditor>(card).effect(), "Low-pass");
             s.choose(as<VBEffectEditor>(card).rack(), "Deck D rack");
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k, (VBKind{VBKind::Effect{3, EffectKind::lowpass, VBEffectOp::enable()}}));
         }},
        {"set parameter picks the first writable parameter",
         {effect(EffectKind::echo, VBEffectOp::toggle())},
         [](BuilderScreen& s, VBBlockView& card) {
             // A toggle has no key or value, so switching to a set has to supply both at once. The
             // picker must already show "time" when the row appears, matching what is stored.
             s.choose(as<VBEffectEditor>(card).operation(), "set parameter");
             EXPECT_FALSE(as<VBEffectEditor>(card).parameterRow()->isHidden());
             EXPECT_EQ(as<VBEffectEditor>(card).parameter()->currentText().toStdString(), "time");
         },
         [](const VBKind& k, int) {
             const auto* e = k.as<VBKind::Effect>();
             ASSERT_NE(e, nullptr);
             EXPECT_EQ(e->op.kind, VBEffectOp::Kind::set);
             EXPECT_EQ(e->op.key, "time") << "the echo's first parameter";
         }},
        {"a comparison on a bool target becomes ==",
         {condition(volumeA, "<", VBValue::gain(-6))},
         [](BuilderScreen&, VBBlockView& card) {
             // A gain target offers six comparisons and a bool target two. The stored "<" is not
             // among the two, so it falls back to "==", and the -6 dB becomes the bool default
             // false.
             auto& e = as<VBConditionEditor>(card);
             EXPECT_EQ(e.comparison()->count(), 6);
             targetEntry(*e.left(), {"Deck A", "playing"})->trigger();
             EXPECT_EQ(e.comparison()->count(), 2);
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k.as<VBKind::Condition>()->condition,
                       (VBCondition{ParamAddress::deckParam(0, "playing"), "==", VBValue::boolean(false)}));
         }},
        {"a number target of the same type keeps < and the value",
         {condition(volumeA, "<", VBValue::gain(-6))},
         [](BuilderScreen&, VBBlockView& card) {
             // The type stays gain, so neither the operator nor the -6 dB is reset; just the deck
             // index moves from 0 to 2.
             targetEntry(*as<VBConditionEditor>(card).left(), {"Deck C", "volume"})->trigger();
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k.as<VBKind::Condition>()->condition,
                       (VBCondition{ParamAddress::deckParam(2, "volume"), "<", VBValue::gain(-6)}));
         }},
        {"a bool target with != keeps it for a string target",
         {condition(ParamAddress::deckParam(0, "playing"), "!=", VBValue::boolean(true))},
         [](BuilderScreen&, VBBlockView& card) {
             // Operator and value are judged apart: "!=" is also valid for a string target and
             // stays, while the bool true does not fit and is replaced by a string value.
             targetEntry(*as<VBConditionEditor>(card).left(), {"Deck A", "title"})->trigger();
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k.as<VBKind::Condition>()->condition,
                       (VBCondition{ParamAddress::deckParam(0, "title"), "!=", VBValue::string("")}));
         }},
        {"a repeat count is held to 0 to 10000",
         {VBKind::Loop{4, {}}},
         [](BuilderScreen& s, VBBlockView& card) {
             // Starting from 4, the typed 20000 is held to 10000, the typed -3 to 0, and one step
             // up gives 1. That makes three stored changes and three compiles. At either limit the
             // button that would leave the range is disabled.
             auto& e = as<VBLoopEditor>(card);
             commitNumber(e.countField(), "20000");
             // The stored count has to come back to the field and buttons before the text and the
             // enabled states are read.
             s.settle();
             // The expected text is built with the default locale because the field shows the
             // count in that locale, which may group the digits.
             EXPECT_EQ(e.countField()->text(), QLocale().toString(10000));
             EXPECT_FALSE(e.stepUp()->isEnabled());
             commitNumber(e.countField(), "-3");
             s.settle();
             EXPECT_FALSE(e.stepDown()->isEnabled());
             s.click(e.stepUp());
         },
         [](const VBKind& k, int compiles) {
             EXPECT_EQ(k, (VBKind{VBKind::Loop{1, {}}}));
             EXPECT_EQ(compiles, 3);
         }},
        {"an explicit linear curve differs from the default",
         {over({})},
         [](BuilderScreen& s, VBBlockView& card) {
             // The two entries sound alike but store different things: "linear" writes an explicit
             // curve into the script, "linear (default)" clears the optional so that the script
             // has no curve at all. Both are real changes, hence two compiles.
             s.choose(as<VBOverEditor>(card).curve(), "linear");
             EXPECT_NE(s.source().find("curve linear"), std::string::npos);
             s.choose(as<VBOverEditor>(card).curve(), "linear (default)");
             EXPECT_EQ(s.source().find("curve"), std::string::npos);
         },
         [](const VBKind& k, int compiles) {
             EXPECT_FALSE(k.as<VBKind::Over>()->curve.has_value());
             EXPECT_EQ(compiles, 2);
         }},
        {"Add Ramp appends deck A volume at 0 dB, also twice",
         {over({{UUID::random(), ParamAddress::deckParam(0, "volume"), VBValue::gain(0)}})},
         [](BuilderScreen& s, VBBlockView& card) {
             // Rows are found by ramp id and not by position or target, which matters here because
             // both ramps have the same target and value. Adding must keep the first ramp's row
             // widget, and removing by the first id leaves the added ramp, whose deck A volume at
             // 0 dB is then checked.
             auto& e = as<VBOverEditor>(card);
             const UUID first = e.rampOrder().at(0);
             QWidget* row = e.ramp(first)->row;
             s.click(e.addRamp());
             EXPECT_EQ(e.ramp(first)->row, row);
             EXPECT_EQ(e.rampOrder().size(), 2u);
             s.click(e.ramp(first)->remove);
             EXPECT_EQ(e.rampOrder().size(), 1u);
         },
         [](const VBKind& k, int) {
             const auto& ramps = k.as<VBKind::Over>()->ramps;
             ASSERT_EQ(ramps.size(), 1u);
             EXPECT_EQ(ramps[0].target, ParamAddress::deckParam(0, "volume"));
             EXPECT_EQ(ramps[0].value, VBValue::gain(0));
         }},
        {"a ramp of another type takes its default",
         {over({{UUID::random(), ParamAddress::deckParam(0, "volume"), VBValue::gain(-20)}})},
         [](BuilderScreen&, VBBlockView& card) {
             // The target moves from a gain to an effect parameter that takes a plain number, so
             // -20 dB gives way to the feedback default of 0.5. The "Master rack" path yields an
             // address with no deck in it.
             auto& e = as<VBOverEditor>(card);
             targetEntry(*e.ramp(e.rampOrder().at(0))->target, {"Effects", "Master rack", "Echo", "feedback"})
                 ->trigger();
         },
         [](const VBKind& k, int) {
             const auto& ramp = k.as<VBKind::Over>()->ramps.at(0);
             EXPECT_EQ(ramp.target, ParamAddress::fx(EffectKind::echo, std::nullopt, "feedback"));
             EXPECT_EQ(ramp.value, VBValue::number(0.5));
         }},
        {"Remove Else waits for an empty else lane",
         {condition(volumeA, "<", VBValue::gain(-6))},
         [](BuilderScreen& s, VBBlockView& card) {
             // The four compiles are adding the else branch, adding Stop, removing Stop and
             // removing the branch. An else branch that is present but empty is therefore a state
             // of its own, apart from having none.
             auto& e = as<VBConditionEditor>(card);
             EXPECT_TRUE(e.elseLane()->isHidden());
             s.click(e.addElse());
             EXPECT_FALSE(e.elseLane()->isHidden());
             EXPECT_TRUE(e.addElse()->isHidden());
             s.add(e.elseList(), "Stop");
             // Removal is refused while the lane holds a block, so a click cannot throw away the
             // blocks in it; the tooltip gives the reason for the disabled button.
             EXPECT_FALSE(e.removeElse()->isEnabled());
             EXPECT_EQ(e.removeElse()->toolTip(), "Empty the else branch first.");
             s.click(e.elseList()->cards().at(0)->removeButton());
             s.click(e.removeElse());
         },
         [](const VBKind& k, int compiles) {
             EXPECT_FALSE(k.as<VBKind::Condition>()->otherwise.has_value());
             EXPECT_EQ(compiles, 4);
         }},
        {"once and the event",
         {VBKind::Event{VBEvent::deckEvent(2, "play"), false, {}}},
         [](BuilderScreen& s, VBBlockView& card) {
             // Two separate edits to one block: the second must keep the once flag set by the
             // first, and the new event name must keep deck index 2.
             auto& e = as<VBEventBlockEditor>(card);
             s.click(e.onceBox());
             s.choose(e.eventEditor()->eventPicker(), "deck pause");
         },
         [](const VBKind& k, int) {
             EXPECT_EQ(k, (VBKind{VBKind::Event{VBEvent::deckEvent(2, "pause"), true, {}}}));
         }},
    };
    // The screen is built once and shared by all rows; replacing the graph is what separates them.
    build();
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        VBGraph graph;
        graph.blocks = {VBBlock::make(c.start)};
        builder().replace(graph);
        settle();
        // The id outlives the edits, so the card can be looked up again afterwards and compared
        // with the one shown before.
        const UUID id = top(0).id;
        VBBlockView* shown = card(id);
        ASSERT_NE(shown, nullptr);
        // Counting begins after the graph has been replaced and shown, so that the replacement
        // itself is not counted as an effect of the acts.
        int compiles = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&builder(), &VisualBuilderState::resultChanged, [&] { ++compiles; });
        c.act(*this, *shown);
        // Lets pending work finish while the counter is still connected, so a late extra compile
        // would be counted.
        settle();
        // The lambda refers to this pass's compiles variable, which ends with the pass while the
        // builder lives on.
        QObject::disconnect(counting);
        EXPECT_EQ(card(id), shown);  // the card was updated in place
        c.check(top(0).kind, compiles);
        // The source on the screen has to be the one the builder holds after the edit.
        EXPECT_EQ(source(), builder().source());
    }
}

// Works on three blocks inside a loop, Stop, Wait and play, with a second top-level block after
// it. Cards are followed by pointer and blocks by id, so the test can tell a card that moved from
// one that was made again in the new place.
TEST_F(BuilderScreen, movesAndRemovesReachIntoNestedLanesAndKeepTheCards) {
    build();
    VBKind::Loop loop{};
    loop.count = 2;
    loop.body = {VBBlock::make(VBKind::Stop{}), VBBlock::make(VBKind::Wait{VBWait::nextBeat()}),
                 VBBlock::make(VBKind::DeckAction{0, "play", {}})};
    VBGraph graph;
    graph.blocks = {VBBlock::make(loop), VBBlock::make(VBKind::Wait{VBWait::nextBar()})};
    builder().replace(graph);
    settle();
    // A copy taken before any edit: it keeps the original order, against which the ids are
    // compared after the move.
    const std::vector<VBBlock> body = top(0).kind.as<VBKind::Loop>()->body;
    auto* list = editorOf<VBLoopEditor>(top(0).id)->body();
    ASSERT_EQ(list->cards().size(), 3u);
    VBBlockView* first = list->card(body[0].id);
    VBBlockView* middle = list->card(body[1].id);
    VBBlockView* last = list->card(body[2].id);
    // The limits count within a block's own lane. The first card in the loop cannot go up even
    // though the loop lies inside a longer graph, and the loop itself cannot go up as the first
    // top-level block.
    EXPECT_FALSE(first->moveUpButton()->isEnabled());
    EXPECT_TRUE(first->moveDownButton()->isEnabled());
    EXPECT_FALSE(last->moveDownButton()->isEnabled());
    EXPECT_FALSE(card(top(0).id)->moveUpButton()->isEnabled());
    EXPECT_FALSE(card(top(1).id)->moveDownButton()->isEnabled());

    // Stop, Wait, play becomes Wait, Stop, play.
    click(middle->moveUpButton());
    const auto* moved = top(0).kind.as<VBKind::Loop>();
    EXPECT_EQ(moved->body[0].id, body[1].id);
    EXPECT_EQ(moved->body[1].id, body[0].id);
    // The same three pointers in the new order: the cards were rearranged, not replaced.
    EXPECT_EQ(list->cards(), (std::vector<VBBlockView*>{middle, first, last}));
    // The buttons follow the new position, so the card that was first can now move up again.
    EXPECT_FALSE(middle->moveUpButton()->isEnabled());
    EXPECT_TRUE(first->moveUpButton()->isEnabled());
    // The block after the loop must not be touched by an edit inside it.
    EXPECT_EQ(top(1).kind, (VBKind{VBKind::Wait{VBWait::nextBar()}}));

    // With play gone, Stop is the last of two, so its down button has to turn off although the
    // card itself was not edited.
    click(last->removeButton());
    EXPECT_EQ(top(0).kind.as<VBKind::Loop>()->body.size(), 2u);
    EXPECT_FALSE(first->moveDownButton()->isEnabled());

    // The loop goes with everything in it, in one step; its list, still on screen until the
    // event loop turns, adds nothing to a parent that is gone.
    int compiles = 0;
    QObject::connect(&builder(), &VisualBuilderState::resultChanged, [&] { ++compiles; });
    // Sent directly and without settling, because the next lines need the moment in which the
    // block has left the graph but its widgets still exist.
    QTest::mouseClick(card(top(0).id)->removeButton(), Qt::LeftButton);
    EXPECT_EQ(compiles, 1);
    // The list still knows the removed loop as its parent. The add must find no such block in the
    // graph and leave everything alone, so the count stays at 1.
    list->add(VBEditRules::newKind(VBEditRules::AddChoice::stop));
    EXPECT_EQ(compiles, 1);
    settle();
    // Removing the loop took its two remaining body blocks along, which leaves the top-level Wait
    // as the single block, now first in its lane.
    EXPECT_EQ(VBTree::count(builder().graph().blocks), 1);
    EXPECT_EQ(view->blocks()->cards().size(), 1u);
    EXPECT_FALSE(card(top(0).id)->moveUpButton()->isEnabled());
}

TEST_F(BuilderScreen, anEditUpdatesOnlyItsOwnCardAndKeepsEveryWidget) {
    build();
    VBGraph graph;
    // Five blocks over four decks: i % 4 gives the fifth one deck A again. Block 2 is deck C at -2
    // dB, the one edited below.
    for (int i = 0; i < 5; ++i)
        graph.blocks.push_back(
            VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(i % 4, "volume"), VBValue::gain(-i)}));
    builder().replace(graph);
    settle();
    // Kept to show that editing one block neither rebuilds nor reorders any of the five cards.
    const std::vector<VBBlockView*> cards = view->blocks()->cards();
    auto* editor = editorOf<VBSetParamEditor>(top(2).id);
    NumberField* field = editor->value()->numberField();
    // Showing the edited graph reports nothing back: one edit, one compile.
    int compiles = 0;
    QObject::connect(&builder(), &VisualBuilderState::resultChanged, [&] { ++compiles; });
    commitNumber(field, "-80");
    settle();
    EXPECT_EQ(compiles, 1);
    // Clamped to the volume's range: -60 dB.
    EXPECT_EQ(top(2).kind.as<VBKind::SetParam>()->value, VBValue::gain(-60));
    // The field shows the stored value after the clamp, not the -80 that was typed.
    EXPECT_EQ(field->text(), "-60");
    EXPECT_EQ(view->blocks()->cards(), cards);
    // The same field still has the focus after its own edit was stored and shown again. Rebuilding
    // it would take the keyboard away from the user in the middle of work.
    EXPECT_EQ(editor->value()->numberField(), field);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_NE(source().find("deck.C.volume = -60dB"), std::string::npos) << source();
}

// One card of every kind, nested lanes and an else branch included.
TEST_F(BuilderScreen, everyKindOfCard) {
    build({1100, 1500});
    // The branch sits in a loop inside an event, so cards are drawn three lanes deep, with the
    // then and else blocks one lane deeper still.
    VBKind::Condition branch = condition(ParamAddress::deckParam(1, "bpm"), ">=", VBValue::number(126));
    branch.then = {VBBlock::make(VBKind::DeckAction{1, "jump", {VBValue::beats(-8)}})};
    branch.otherwise = std::vector<VBBlock>{VBBlock::make(VBKind::Stop{})};
    VBKind::Loop loop{};
    loop.count = 8;
    loop.body = {VBBlock::make(branch),
                 VBBlock::make(VBKind::Wait{VBWait::forDuration(VBValue::seconds(0.25))})};
    VBKind::Event event{};
    event.event = VBEvent::trigger(3);
    event.body = {VBBlock::make(loop)};
    VBGraph graph;
    graph.name = "Every Card";
    graph.blocks = {
        VBBlock::make(event),
        VBBlock::make(VBKind::SetParam{ParamAddress::mixer("curve"), VBValue::string("sharp")}),
        VBBlock::make(effect(EffectKind::echo, VBEffectOp::set("tone", VBValue::frequency(2500)))),
        VBBlock::make(
            over({{UUID::random(), ParamAddress::deckParam(0, "filter"), VBValue::number(-0.5)},
                  {UUID::random(), ParamAddress::fx(EffectKind::reverb, 2, "mix"), VBValue::number(0.4)}})),
        VBBlock::make(VBKind::DeckAction{3, "load", {VBValue::string("Warehouse Anthem")}}),
        VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(0, "sync"), VBValue::boolean(true)}),
    };
    builder().replace(graph);
    settle();
    // Six blocks come from the event: itself, the loop, the condition, the jump, the Stop and the
    // Wait. The other five top-level blocks make 11. The two ramps are parts of one block and are
    // not counted.
    EXPECT_EQ(VBTree::count(builder().graph().blocks), 11);
    grabBoth(*window, "builder-every-kind");
}

// ---- Header editors, target picker and value editor on their own

// The picker's arrow is the style's indicator beside the label, never over its end; when the
// card gives the picker less room than it asks for, the label is shortened and the arrow stays.
TEST_F(BuilderScreen, theTargetPickersArrowStandsClearOfItsLabel) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        for (const ParamAddress& target : {ParamAddress::deckParam(1, "bpm"), ParamAddress::mixer("curve"),
                                           ParamAddress::fx(EffectKind::reverb, 2, "mix")}) {
            // A new picker for each appearance and target, made after the appearance is set, so no
            // size or style carries over from the pass before.
            VBTargetPicker picker(VBTargetPicker::Mode::readable);
            picker.setTarget(target);
            const QString dotted = QString::fromStdString(target.description());
            // At the size it asks for, the picker has to fit the whole dotted name, so nothing may
            // be shortened yet.
            picker.resize(picker.sizeHint());
            EXPECT_GE(picker.labelRect().width(), picker.fontMetrics().horizontalAdvance(dotted)) << dotted.toStdString();
            EXPECT_EQ(picker.shownText(), dotted);
            EXPECT_EQ(test::menuArrowFault(picker), "") << dotted.toStdString();
            // Two thirds of the wanted width is too narrow for these labels, which forces the
            // shortened form. Ending in the ellipsis character shows that the text gave way at its
            // end.
            picker.resize(picker.sizeHint().width() * 2 / 3, picker.sizeHint().height());
            EXPECT_TRUE(picker.shownText().endsWith(QChar(0x2026))) << picker.shownText().toStdString();
            EXPECT_EQ(test::menuArrowFault(picker), "") << dotted.toStdString() << " shortened";
            // Even with the label squeezed, its rectangle and that of the arrow may not share a
            // pixel.
            EXPECT_FALSE(picker.labelRect().intersects(picker.indicatorRect()));
        }
    }
}

TEST_F(BuilderScreen, theEventEditorKeepsTheDeckAndRestartsTriggers) {
    // One pick made from a given event. The table covers keeping the deck between deck events,
    // starting at deck 0 when coming from an event without one, and starting at trigger 1 when
    // coming from another kind.
    struct Step {
        VBEvent from;
        QString pick;  // an event picker entry, or "Deck X" for the deck picker
        VBEvent expected;
    };
    const std::vector<Step> steps = {
        {VBEvent::deckEvent(2, "play"), "deck pause", VBEvent::deckEvent(2, "pause")},
        {VBEvent::bar(), "deck pause", VBEvent::deckEvent(0, "pause")},
        {VBEvent::trigger(7), "every beat", VBEvent::beat()},
        {VBEvent::beat(), "trigger", VBEvent::trigger(1)},
        {VBEvent::trigger(7), "trigger", VBEvent::trigger(7)},  // the shown entry: no report
        {VBEvent::deckEvent(0, "loaded"), "Deck B", VBEvent::deckEvent(1, "loaded")},
        {VBEvent::deckEvent(1, "spin"), "every bar", VBEvent::bar()},
    };
    VBEventEditor editor;
    // Empty means that nothing was reported, which is a result of its own for the step that picks
    // the entry already shown.
    std::optional<VBEvent> reported;
    editor.onChange = [&](const VBEvent& event) { reported = event; };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pick.toStdString());
        editor.setEvent(step.from);
        // Cleared after setEvent, so that what is found later comes from the pick and not from the
        // previous step or from showing the event.
        reported.reset();
        // A deck or trigger number makes sense for one kind of event each, so the matching picker
        // is shown for that kind and hidden otherwise.
        EXPECT_EQ(editor.deckPicker()->isHidden(), step.from.kind != VBEvent::Kind::deck);
        EXPECT_EQ(editor.triggerPicker()->isHidden(), step.from.kind != VBEvent::Kind::trigger);
        // An event name the picker does not list leaves it without a selection instead of showing
        // some other event.
        if (step.from.name == "spin") {
            EXPECT_EQ(editor.eventPicker()->currentIndex(), -1);
        }
        // The test is case-sensitive: "Deck B" goes to the deck picker, while "deck pause" stays
        // with the event picker.
        choose(step.pick.startsWith("Deck") ? static_cast<QComboBox*>(editor.deckPicker())
                                            : editor.eventPicker(),
               step.pick);
        // Without a report the event counts as unchanged, so trigger 7 picked on trigger 7 must
        // still be trigger 7 and not restart at 1.
        EXPECT_EQ(reported.value_or(step.from), step.expected);
    }
    QStringList items;
    for (int i = 0; i < editor.eventPicker()->count(); ++i) items << editor.eventPicker()->itemText(i);
    EXPECT_EQ(items, (QStringList{"deck trackEnd", "deck play", "deck pause", "deck loaded", "deck beat",
                                  "every beat", "every bar", "trigger"}));
    EXPECT_EQ(editor.triggerPicker()->count(), 16);
}

TEST_F(BuilderScreen, theTargetMenusOfEachMode) {
    using Mode = VBTargetPicker::Mode;
    // The order is part of the expectation. The readable list is built from this one, so a key
    // added here is expected in both modes.
    const std::vector<std::string> writableDeck = {
        "volume",          "gain",           "eq.low",           "eq.mid",  "eq.high", "filter",
        "filter.highpass", "filter.lowpass", "filter.resonance", "rate",    "bpm",     "keyShift",
        "keylock",         "sync",           "quantize",         "reverse", "cue"};
    // The writable keys without keylock, sync, quantize, reverse and cue, which a ramp may not
    // target.
    const std::vector<std::string> rampableDeck = {
        "volume",          "gain",           "eq.low",           "eq.mid", "eq.high", "filter",
        "filter.highpass", "filter.lowpass", "filter.resonance", "rate",   "bpm",     "keyShift"};
    // Reading offers all writable keys first and then the ones that can be read but not set, such
    // as position and title.
    std::vector<std::string> readableDeck = writableDeck;
    for (const char* key : {"trackBpm", "position", "remaining", "duration", "beat", "playing", "loaded",
                            "looping", "level", "key", "title"})
        readableDeck.push_back(key);
    struct Expected {
        Mode mode;
        std::vector<std::string> top;
        std::vector<std::string> deck;
        std::vector<std::string> mixer;
        std::vector<std::string> clock;
    };
    // Each mode has six top entries: four decks, the mixer and a last one that differs. Ramps get
    // "Effects" in place of "Master clock", so their clock list stays empty and is not compared.
    const std::vector<Expected> table = {
        {Mode::writable,
         {"Deck A", "Deck B", "Deck C", "Deck D", "Mixer", "Master clock"},
         writableDeck,
         {"crossfader", "curve", "master.volume", "master.limiter", "cue.mix", "cue.volume"},
         {"bpm"}},
        {Mode::rampable,
         {"Deck A", "Deck B", "Deck C", "Deck D", "Mixer", "Effects"},
         rampableDeck,
         {"crossfader", "master.volume", "cue.mix", "cue.volume"},
         {}},
        {Mode::readable,
         {"Deck A", "Deck B", "Deck C", "Deck D", "Mixer", "Master clock"},
         readableDeck,
         {"crossfader", "curve", "master.volume", "master.limiter", "master.level", "cue.mix", "cue.volume"},
         {"bpm", "beat", "bar", "deck"}},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(static_cast<int>(expected.mode));
        VBTargetPicker picker(expected.mode);
        QMenu* menu = picker.filledMenu();
        EXPECT_EQ(entries(menu), expected.top);
        // Index 3 is "Deck D", which stands for the deck menus here; index 4 is the mixer in all
        // three modes.
        EXPECT_EQ(entries(menu->actions()[3]->menu()), expected.deck);
        EXPECT_EQ(entries(menu->actions()[4]->menu()), expected.mixer);
        if (expected.mode == Mode::rampable) {
            QMenu* effects = menu->actions()[5]->menu();
            EXPECT_EQ(entries(effects), (std::vector<std::string>{"Master rack", "Deck A rack", "Deck B rack",
                                                                  "Deck C rack", "Deck D rack"}));
            QMenu* master = effects->actions()[0]->menu();
            // The count has to hold before the entries are indexed, hence the fatal check.
            ASSERT_EQ(master->actions().size(), 18);
            EXPECT_EQ(master->actions()[2]->text(), "Echo");
            std::vector<std::string> echo;
            // The expected keys come from the schema, so the menu is held to the same list of
            // rampable parameters and not to a second copy of it.
            for (const ParamAddress& a : VBSchema::rampableEffectTargets(EffectKind::echo, std::nullopt))
                echo.push_back(a.key);
            EXPECT_EQ(entries(master->actions()[2]->menu()), echo);
        } else {
            EXPECT_EQ(entries(menu->actions()[5]->menu()), expected.clock);
        }
    }

    VBTargetPicker picker(Mode::rampable);
    // Collects reports in order, which shows that setTarget adds none and that the two triggers
    // add one each.
    std::vector<ParamAddress> chosen;
    picker.onChange = [&](const ParamAddress& a) { chosen.push_back(a); };
    picker.setTarget(ParamAddress::deckParam(2, "volume"));
    EXPECT_EQ(picker.text(), "deck.C.volume");
    EXPECT_EQ(picker.font().family(), KOVA::Typeface::mono().family());
    EXPECT_EQ(picker.toolTip().toStdString(), ScriptSchema::deckParam("volume")->doc);
    targetEntry(picker, {"Deck C", "volume"})->trigger();  // equal to the shown one: reported
    targetEntry(picker, {"Effects", "Master rack", "Reverb", "mix"})->trigger();
    EXPECT_EQ(chosen, (std::vector<ParamAddress>{ParamAddress::deckParam(2, "volume"),
                                                 ParamAddress::fx(EffectKind::reverb, std::nullopt, "mix")}));
    // A key the schema does not know is still shown by its dotted name, but there is no help text
    // to offer for it.
    picker.setTarget(ParamAddress::deckParam(0, "nothing"));
    EXPECT_EQ(picker.text(), "deck.A.nothing");
    EXPECT_TRUE(picker.toolTip().isEmpty());
}

// A value editor as a block shows it: every reported value is stored and shown again.
struct ValueRig {
    // The callback below captures this, so a rig has to stay where it was made.
    VBValueEditor editor;
    // Owned by the rig because the editor is handed a pointer to it on each setValue. Empty means
    // the editor gets a null definition and knows no range or unit.
    std::optional<ParamDef> def;
    std::vector<VBValue> reported;

    ValueRig(const VBValue& value, std::optional<ParamDef> definition = std::nullopt)
        : def(std::move(definition)) {
        // Set before the first value is shown, so a report caused merely by showing a value would
        // land in the list and upset the counts in the tests.
        editor.onChange = [this](const VBValue& v) {
            reported.push_back(v);
            // Showing the value from inside the report is what lets the editor change its unit or
            // clamp its text, as 8 typed beats turning into 2 bars.
            editor.setValue(v, def ? &*def : nullptr);
        };
        editor.setValue(value, def ? &*def : nullptr);
    }
    // An editor without a unit picker gives an empty text, so the table can use one column for all
    // values.
    QString unit() const { return editor.unitPicker() ? editor.unitPicker()->currentText() : QString(); }
};

TEST_F(BuilderScreen, theValueEditorShowsUnitsAndBoundsWhatIsTyped) {
    const ParamDef volume = *ScriptSchema::deckParam("volume");
    // Typing needs a visible, active window that can hold the focus; the editors are put into this
    // one for as long as they are typed into.
    QWidget host;
    host.show();
    QApplication::setActiveWindow(&host);
    struct Entry {
        const char* name;
        VBValue start;
        std::optional<ParamDef> def;
        QString typed;
        VBValue stored;
        QString shown;
        QString unit;
    };
    // A range whose ends are equal is taken as no range at all, otherwise every number typed would
    // be forced to that single value.
    ParamDef equal = volume;
    equal.max = equal.min;
    // Typed text is read in the unit shown at that moment, and the unit is chosen anew from the
    // stored result. With 4 beats to a bar, 8 typed over 3 beats is stored as 8 beats and shown as
    // 2 bars; 3 typed over those bars is 12 beats. The last row shows that rounding affects the
    // display alone: 0.12345 is stored in full.
    const std::vector<Entry> table = {
        {"8 beats show as 2 bars", VBValue::beats(3), {}, "8", VBValue::beats(8), "2", "bars"},
        {"3 typed over bars are 12 beats", VBValue::beats(8), {}, "3", VBValue::beats(12), "3", "bars"},
        {"0.5 s shows as 500 ms", VBValue::seconds(2), {}, "0.5", VBValue::seconds(0.5), "500", "ms"},
        {"1500 ms are 1.5 s", VBValue::seconds(0.5), {}, "1500", VBValue::seconds(1.5), "1.5", "s"},
        {"a zero duration stays in beats", VBValue::beats(2), {}, "0", VBValue::beats(0), "0", "beats"},
        {"-80 dB is held to the volume's -60", VBValue::gain(0), volume, "-80", VBValue::gain(-60), "-60",
         ""},
        {"without a definition -80 stays", VBValue::gain(0), {}, "-80", VBValue::gain(-80), "-80", ""},
        {"an empty range bounds nothing", VBValue::gain(0), equal, "-80", VBValue::gain(-80), "-80", ""},
        {"three fraction digits are shown",
         VBValue::number(0),
         {},
         "0.12345",
         VBValue::number(0.12345),
         "0.123",
         ""},
    };
    for (const Entry& e : table) {
        SCOPED_TRACE(e.name);
        ValueRig rig(e.start, e.def);
        rig.editor.setParent(&host);
        rig.editor.show();
        // The typed text gets the decimal sign of the current locale, so the table can be written
        // with points.
        commitNumber(rig.editor.numberField(), test::localDecimal(e.typed));
        // Exactly one report: showing the start value and showing the stored value again must both
        // stay silent.
        ASSERT_EQ(rig.reported.size(), 1u);
        EXPECT_EQ(rig.reported[0], e.stored);
        EXPECT_EQ(rig.editor.numberField()->text(), test::localDecimal(e.shown));
        EXPECT_EQ(rig.unit(), e.unit);
        // The editor is a member of the rig, so the host must not keep it as a child that it would
        // delete.
        rig.editor.setParent(nullptr);
    }

    // The unit picker reinterprets the shown number; choosing the shown unit changes nothing.
    ValueRig bars(VBValue::beats(8));
    choose(bars.editor.unitPicker(), "bars");
    EXPECT_TRUE(bars.reported.empty());
    choose(bars.editor.unitPicker(), "beats");
    EXPECT_EQ(bars.reported.back(), VBValue::beats(2));
    ValueRig ms(VBValue::beats(8));
    choose(ms.editor.unitPicker(), "ms");
    EXPECT_EQ(ms.reported.back(), VBValue::seconds(0.002));
    EXPECT_EQ(ms.editor.numberField()->text(), "2");
    EXPECT_EQ(ms.unit(), "ms");

    // Unit text and help: "%" is hidden, "BPM" shown, the range in the help.
    ParamDef percent = *ScriptSchema::mixerParam("crossfader");
    // A copy of the crossfader's definition with another unit, so the schema's own entry is not
    // changed.
    percent.unit = "%";
    ValueRig hidden(VBValue::number(0.5), percent);
    EXPECT_TRUE(hidden.editor.unitLabel()->isHidden());
    ValueRig bpm(VBValue::number(120), *ScriptSchema::deckParam("bpm"));
    EXPECT_EQ(bpm.editor.unitLabel()->text(), "BPM");
    EXPECT_EQ(bpm.editor.toolTip().toStdString(), "Range: " + ScriptSchema::deckParam("bpm")->rangeText());
    ValueRig gain(VBValue::gain(-3), volume);
    EXPECT_EQ(gain.editor.unitLabel()->text(), "dB");
    EXPECT_EQ(gain.editor.numberField()->accessibleName(), "Value");
    // The spoken description carries the unit with the number, since the visible label with "dB"
    // is a separate widget.
    EXPECT_EQ(gain.editor.numberField()->accessibleDescription(), "-3dB");
    EXPECT_EQ(gain.editor.numberField()->width(), 72);

    // "inf" and "nan" parse in Qt's locale but are refused: nothing reported, the value shown.
    for (const char* text : {"inf", "nan", "loud"}) {
        // A new rig for each text, so "-6" in the field afterwards means that this refusal brought
        // back the stored value.
        ValueRig refused(VBValue::gain(-6), volume);
        refused.editor.setParent(&host);
        refused.editor.show();
        commitNumber(refused.editor.numberField(), text);
        EXPECT_TRUE(refused.reported.empty()) << text;
        EXPECT_EQ(refused.editor.numberField()->text(), "-6") << text;
        refused.editor.setParent(nullptr);
    }
}

TEST_F(BuilderScreen, theValueEditorFollowsTheUsersLocale) {
    // A default-constructed QLocale takes the current default, which is what has to be put back:
    // the default holds for the whole process and would change the texts in later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QWidget host;
    host.show();
    QApplication::setActiveWindow(&host);
    {
        // The inner scope ends the rig while the German locale is still set.
        ValueRig rig(VBValue::frequency(12500.5));
        rig.editor.setParent(&host);
        rig.editor.show();
        // A decimal comma and no grouping.
        EXPECT_EQ(rig.editor.numberField()->text(), "12500,5");
        // The comma has to be read as the decimal sign, giving 1.25; the field then shows it with
        // the comma again.
        commitNumber(rig.editor.numberField(), "1,25");
        ASSERT_EQ(rig.reported.size(), 1u);
        EXPECT_EQ(rig.reported[0], VBValue::frequency(1.25));
        EXPECT_EQ(rig.editor.numberField()->text(), "1,25");
        rig.editor.setParent(nullptr);
    }
    QLocale::setDefault(before);
}

// Three looks for values without a number: a two-part switch for a bool, a word picker when the
// definition lists allowed words, and a text field for free text.
TEST_F(BuilderScreen, boolWordsAndTextValues) {
    ValueRig flag(VBValue::boolean(true));
    ASSERT_NE(flag.editor.boolPicker(), nullptr);
    EXPECT_TRUE(flag.editor.boolPicker()->segments()[0]->selected());
    // Segment 0 stands for true and is already selected, so clicking it reports nothing; segment 1
    // then reports false once.
    flag.editor.boolPicker()->segments()[0]->click();
    EXPECT_TRUE(flag.reported.empty());
    flag.editor.boolPicker()->segments()[1]->click();
    EXPECT_EQ(flag.reported, (std::vector<VBValue>{VBValue::boolean(false)}));
    EXPECT_TRUE(flag.editor.boolPicker()->segments()[1]->selected());

    const ParamDef curve = *ScriptSchema::mixerParam("curve");
    const auto items = [](VBPopup* picker) {
        QStringList texts;
        for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
        return texts;
    };
    // Taken from the definition, so the picker is checked against the schema's words and their
    // order.
    QStringList allowed;
    for (const std::string& word : curve.allowed) allowed << QString::fromStdString(word);
    ValueRig words(VBValue::string(curve.allowed.front()), curve);
    EXPECT_EQ(items(words.editor.wordPicker()), allowed);
    EXPECT_EQ(words.editor.wordPicker()->currentIndex(), 0);
    EXPECT_EQ(words.editor.textField(), nullptr);
    // A stored word outside the allowed ones is added at the end and selected, so the block's real
    // value stays visible. Once an allowed word is chosen, the extra entry goes and the list is
    // the plain one again.
    ValueRig other(VBValue::string("wobble"), curve);
    EXPECT_EQ(items(other.editor.wordPicker()), allowed + QStringList{"wobble"});
    EXPECT_EQ(other.editor.wordPicker()->currentText(), "wobble");
    choose(other.editor.wordPicker(), allowed.back());
    EXPECT_EQ(other.reported.back(), VBValue::string(allowed.back().toStdString()));
    EXPECT_EQ(items(other.editor.wordPicker()), allowed);
    ValueRig empty(VBValue::string(""), curve);
    EXPECT_EQ(items(empty.editor.wordPicker()).back(), "(empty)");

    // With no definition there are no words to choose from, so the editor offers a text field.
    ValueRig text(VBValue::string("a"));
    ASSERT_NE(text.editor.textField(), nullptr);
    EXPECT_EQ(text.editor.textField()->width(), 140);
    // Unlike numbers, text is reported on each key. The rig sets the value again after "b", and
    // the "c" must still land at the end, so showing the same text may not move the cursor.
    QTest::keyClicks(text.editor.textField(), "bc");
    EXPECT_EQ(text.reported, (std::vector<VBValue>{VBValue::string("ab"), VBValue::string("abc")}));
}

}  // namespace
}  // namespace kova::test
