/*
 * Checks one effect card at a time in a real window: what its buttons, labels and knobs show for a
 * slot, and what a press or a direct call writes to the engine. A test fills a rack through
 * engine(), then calls card(), which reads that rack once and builds the card from the reading.
 * Writes go from the card through the shared controller into the engine, where the test reads them
 * back. Where the card's look after a change matters, the test first hands it the new slot status
 * with update().
 */
#include "AccessibleSupport.h"
#include "ScreenTestSupport.h"

#include "design/Buttons.h"
#include "design/Knob.h"
#include "features/common/TokenLabel.h"
#include "features/effects/EffectModule.h"
#include "features/effects/EffectsController.h"
#include "features/effects/FlowDecorations.h"

#include <QHBoxLayout>
#include <gtest/gtest.h>

namespace kova {
namespace {

struct EffectModuleFixture : test::CanvasWindowFixture {
    // Null until the first card() call, then shared by the later ones in the same test.
    std::unique_ptr<EffectsController> controller;

    DJEngine& engine() const { return model->session().engine(); }

    // Builds the card for one slot from a single reading of the rack, so the rack must already
    // hold that index: at() throws otherwise. A further call replaces the window and deletes the
    // card made before it, so a pointer from an earlier call must not be used again.
    EffectModule* card(std::optional<int> rack, int index) {
        const std::vector<EffectSlotStatus> slots = engine().rackStatus(rack);
        window = std::make_unique<test::CanvasWindow>(QSize(420, 220));
        if (!controller) controller = std::make_unique<EffectsController>(*model);
        auto* layout = new QHBoxLayout(window.get());
        auto* module = new EffectModule(*controller, rack, slots.at(static_cast<std::size_t>(index)), index,
                                        static_cast<int>(slots.size()), window.get());
        layout->addWidget(module, 0, Qt::AlignLeft | Qt::AlignTop);
        window->show();
        // Lets the layout give the card its size before a test measures a label or clicks inside a
        // knob.
        QApplication::processEvents();
        return module;
    }
    void TearDown() override {
        // The cards forward to the controller: they go first.
        window.reset();
        // The controller was built on *model, so it goes before the base fixture takes down its
        // own state.
        controller.reset();
        test::CanvasWindowFixture::TearDown();
    }
};

TEST_F(EffectModuleFixture, moveButtonsFollowThePositionAndPowerAndRemoveAlwaysWork) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    EffectModule* only = card(std::nullopt, 0);
    // With one slot, index 0 is both the first and the last place, so neither move is possible.
    EXPECT_FALSE(only->earlierButton()->isEnabled());
    EXPECT_FALSE(only->laterButton()->isEnabled());
    EXPECT_TRUE(only->removeButton()->isEnabled());
    EXPECT_TRUE(only->powerButton()->isEnabled());

    engine().insertEffect(EffectKind::reverb, std::nullopt);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    // A row is {earlier, later} for one index: 0 can only go later, 1 can go both ways, 2 can only
    // go earlier.
    const bool expected[3][2] = {{false, true}, {true, true}, {true, false}};
    for (int i = 0; i < 3; ++i) {
        EffectModule* module = card(std::nullopt, i);
        EXPECT_EQ(module->earlierButton()->isEnabled(), expected[i][0]) << i;
        EXPECT_EQ(module->laterButton()->isEnabled(), expected[i][1]) << i;
    }
}

// Every card is wide enough for its summary on its two lines: the Echo card cut its own short.
TEST_F(EffectModuleFixture, everySummaryFitsItsTwoLines) {
    for (const EffectKind kind : allEffectKinds) {
        while (!engine().rackStatus(std::nullopt).empty()) engine().removeEffect(std::nullopt, 0);
        // The rack was just emptied, so the new effect sits at index 0 and the kinds before it
        // take no room.
        engine().insertEffect(kind, std::nullopt);
        EffectModule* module = card(std::nullopt, 0);
        const QString summary = QString::fromStdString(EffectCatalog::descriptor(kind).summary);
        const TokenLabel* label = nullptr;
        for (const TokenLabel* candidate : module->findChildren<TokenLabel*>())
            if (candidate->text() == summary) label = candidate;
        ASSERT_NE(label, nullptr) << toString(kind);
        // Measured in the label's own font at its laid-out width; the rectangle is made very tall
        // so that only the width limits the wrapping. With a line height of 16, two lines need
        // about 32 and pass, while three need 48 and fail, since the limit is strict.
        const QFontMetrics metrics(label->textFont());
        // Under three lines high: two lines, each rounded up.
        const int needed = metrics.boundingRect(QRect(0, 0, label->width(), 1 << 20), Qt::TextWordWrap, summary).height();
        EXPECT_LT(needed, 3 * metrics.height()) << toString(kind) << " at " << label->width() << " px";
    }
}

TEST_F(EffectModuleFixture, bypassedAndEnabledLooksAndThePowerIdentifier) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    EffectModule* module = card(std::nullopt, 0);
    EXPECT_EQ(module->powerButton()->objectName(), "effect-power-echo");
    EXPECT_EQ(module->powerButton()->accessibleName(), "Echo power");
    EXPECT_EQ(module->statusLabel()->text(), "Bypassed");
    EXPECT_EQ(module->statusLabel()->color().dark, KOVA::Palette::textTertiary.dark);
    EXPECT_EQ(test::accessibleValue(module->powerButton()), "off");  // a card made bypassed says so too
    // An on/off switch: a check box, checked while on.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(module->powerButton())->role(), QAccessible::CheckBox);
    EXPECT_FALSE(test::accessibleState(module->powerButton()).checked);
    QTest::mouseClick(module->powerButton(), Qt::LeftButton);
    // The click has reached the engine by now; the card is then given this status as slot 0 of 1.
    const EffectSlotStatus now = engine().rackStatus(std::nullopt)[0];
    EXPECT_TRUE(now.enabled);
    module->update(now, 0, 1);
    EXPECT_EQ(module->statusLabel()->text(), "On");
    EXPECT_EQ(module->statusLabel()->color().dark, KOVA::Palette::accent.dark);
    EXPECT_TRUE(module->powerButton()->isOn());
    EXPECT_EQ(test::accessibleValue(module->powerButton()), "on");
    EXPECT_TRUE(test::accessibleState(module->powerButton()).checked);
}

// The delay's parameter 2 is a switch kept as a float. A stored 0.5 shows as on, so a press writes
// 0; a stored 0.2 shows as off, so a toggle writes 1. Either way the value ends on a whole 0 or 1.
TEST_F(EffectModuleFixture, toggleStoredAtHalfShowsOnAndWritesZero) {
    engine().insertEffect(EffectKind::delay, 1);
    engine().setEffectParameter(1, 0, 2, 0.5f);
    EffectModule* module = card(1, 0);
    // The cast gives null for any other kind of control, so the check below also proves that the
    // card made a chip here.
    auto* chip = qobject_cast<ToggleChip*>(module->parameterControl(2));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isOn());
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_FLOAT_EQ(engine().rackStatus(1)[0].values[2], 0.0f);
    engine().setEffectParameter(1, 0, 2, 0.2f);
    module->update(engine().rackStatus(1)[0], 0, 1);
    EXPECT_FALSE(chip->isOn());
    module->toggleParameter(2);
    EXPECT_FLOAT_EQ(engine().rackStatus(1)[0].values[2], 1.0f);
}

TEST_F(EffectModuleFixture, mixReadsPercentResetsToTheCatalogAndKnobsFollowTheirUnits) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().setEffectMix(std::nullopt, 0, 0.8f);
    EffectModule* module = card(std::nullopt, 0);
    module->changeMix(0.35);
    module->update(engine().rackStatus(std::nullopt)[0], 0, 1);
    EXPECT_EQ(module->mixKnob()->display(), "35 %");
    // The expected mix is read from the catalog, so a changed default there needs no change here.
    QTest::mouseDClick(module->mixKnob(), Qt::LeftButton, {}, module->mixKnob()->dialRect().center().toPoint());
    EXPECT_FLOAT_EQ(engine().rackStatus(std::nullopt)[0].mix, EffectCatalog::descriptor(EffectKind::echo).defaultMix);

    // Echo: time in beats (3/4 shows as a fraction), tone in hertz (4 kHz shows in kilohertz).
    auto* time = qobject_cast<Knob*>(module->parameterControl(0));
    auto* tone = qobject_cast<Knob*>(module->parameterControl(2));
    ASSERT_NE(time, nullptr);
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(time->display(), "3/4");
    EXPECT_EQ(tone->display(), "4 kHz");
    EXPECT_FALSE(tone->bipolar());
    // The knob's handler takes a position on its scale, not a value in hertz: 0.0 is the low end,
    // which for the tone is 200 Hz.
    tone->onChange(0.0);
    module->update(engine().rackStatus(std::nullopt)[0], 0, 1);
    EXPECT_EQ(tone->display(), "200 Hz");
    // The tooltip explains the parameter; the value text never takes its place.
    EXPECT_EQ(tone->toolTip().toStdString(), EffectCatalog::descriptor(EffectKind::echo).params[2].doc);
    QTest::mouseDClick(tone, Qt::LeftButton, {}, tone->dialRect().center().toPoint());
    EXPECT_FLOAT_EQ(engine().rackStatus(std::nullopt)[0].values[2], 4000.0f);
}

TEST_F(EffectModuleFixture, pathTextsAndBipolarKnobs) {
    // Racks are counted from 0, so 1 is deck B; no rack number means Master, whose path has no
    // deck part.
    EXPECT_EQ(EffectModule::pathText(std::nullopt, EffectKind::echo), "fx.echo");
    EXPECT_EQ(EffectModule::pathText(1, EffectKind::echo), "deck.B.fx.echo");
    engine().insertEffect(EffectKind::flanger, 1);
    EffectModule* module = card(1, 0);
    EXPECT_EQ(module->pathLabel()->text(), "deck.B.fx.flanger");
    EXPECT_TRUE(qobject_cast<Knob*>(module->parameterControl(2))->bipolar());   // feedback −0.95 … 0.95
    EXPECT_FALSE(qobject_cast<Knob*>(module->parameterControl(1))->bipolar());  // depth 0 … 1
    EXPECT_FALSE(module->mixKnob()->bipolar());
}

// A card built for the echo at slot 0; before the press the rack is reordered (the same tick, a
// script, MIDI). Every action must still reach the echo, and do nothing once it is gone.
TEST_F(EffectModuleFixture, actionsReachTheCardsEffectAfterTheRackChangedUnderIt) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    EffectModule* echo = card(std::nullopt, 0);
    engine().moveEffect(std::nullopt, 0, 1);  // delay, echo

    // The card was built for index 0, where the delay now sits; a write by that index would switch
    // on the delay.
    QTest::mouseClick(echo->powerButton(), Qt::LeftButton);
    std::vector<EffectSlotStatus> slots = engine().rackStatus(std::nullopt);
    EXPECT_FALSE(slots[0].enabled) << "the delay was switched on";
    EXPECT_TRUE(slots[1].enabled);

    echo->changeMix(0.1);
    echo->resetParameter(1);  // echo feedback: default 0.5; the delay's index 1 is its own feedback
    // The first reset proves little, as the echo's feedback already stood at 0.5. With the delay's
    // set to 0.2, a reset that went by the old index would overwrite it and fail the check below.
    engine().setEffectParameter(std::nullopt, 0, 1, 0.2f);
    echo->resetParameter(1);
    slots = engine().rackStatus(std::nullopt);
    EXPECT_FLOAT_EQ(slots[0].values[1], 0.2f);
    EXPECT_FLOAT_EQ(slots[1].mix, 0.1f);
    EXPECT_FLOAT_EQ(slots[1].values[1], 0.5f);

    // The echo goes from index 1 to 0 although the card was built as the first in the row: the
    // call goes by where the echo is now.
    echo->moveEarlier();
    slots = engine().rackStatus(std::nullopt);
    EXPECT_EQ(slots[0].kind, EffectKind::echo);

    echo->remove();
    slots = engine().rackStatus(std::nullopt);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].kind, EffectKind::delay);
    echo->togglePower();
    echo->moveLater();
    echo->remove();
    EXPECT_EQ(engine().rackStatus(std::nullopt).size(), 1u);
    EXPECT_FALSE(engine().rackStatus(std::nullopt)[0].enabled);
}

TEST_F(EffectModuleFixture, flowDecorations) {
    // Neither widget is shown or laid out, so text and size must already be set when the
    // constructor returns.
    FlowTerminal terminal("Master");
    EXPECT_EQ(terminal.text(), "Master");
    EXPECT_EQ(terminal.height(), 54 + 24);
    FlowArrow arrow;
    EXPECT_EQ(arrow.width(), 26);
}

}  // namespace
}  // namespace kova
