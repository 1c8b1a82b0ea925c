// The effects screen's rules without a widget: the racks as read per refresh, what is enabled,
// what each action does, and chain saving and loading with the store off the main thread.
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AppModelTestSupport.h"
#include "features/effects/EffectsController.h"
#include "library/LibraryStore.h"
#include "support/Gate.h"

namespace kova {
namespace {

struct EffectsControllerTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<test::StubFilePanels> panels = std::make_shared<test::StubFilePanels>();
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices(panels));
    EffectsController c{*model};

    // A test that stopped early leaves no hook of its own to the next.
    void TearDown() override { EffectsController::setStoreHookForTesting({}); }
    DJEngine& engine() const { return model->session().engine(); }
    std::vector<EffectKind> kinds() const {
        std::vector<EffectKind> out;
        for (const auto& slot : c.slots()) out.push_back(slot.kind);
        return out;
    }
};

TEST_F(EffectsControllerTest, addBypassRemoveAndMoveFollowTheShownRack) {
    EXPECT_EQ(c.rack(), std::nullopt);
    EXPECT_FALSE(c.canSave());
    EXPECT_EQ(EffectsController::inputText(std::nullopt), "Mix");
    EXPECT_EQ(EffectsController::outputText(std::nullopt), "Master");
    EXPECT_EQ(EffectsController::inputText(2), "Deck C");
    EXPECT_EQ(EffectsController::outputText(2), "Fader");

    c.selectRack(1);
    EXPECT_EQ(c.rack(), std::optional<int>(1));
    c.add(EffectKind::echo);
    c.add(EffectKind::reverb);
    c.add(EffectKind::flanger);
    EXPECT_EQ(kinds(), (std::vector{EffectKind::echo, EffectKind::reverb, EffectKind::flanger}));
    EXPECT_FALSE(c.canAdd(EffectKind::echo));
    EXPECT_TRUE(c.canAdd(EffectKind::delay));
    EXPECT_TRUE(c.canSave());
    EXPECT_EQ(c.activeCount(1), 0);  // added switched off

    engine().setEffectEnabled(1, 0, true);
    engine().insertEffect(EffectKind::delay, std::nullopt);
    engine().setEffectEnabled(std::nullopt, 0, true);
    c.refresh();
    EXPECT_EQ(c.activeCount(1), 1);
    EXPECT_EQ(c.activeCount(std::nullopt), 1);
    c.bypassAll();
    EXPECT_EQ(model->notice(), std::optional<std::string>("Every effect bypassed"));
    EXPECT_EQ(c.activeCount(1), 0);
    EXPECT_EQ(c.activeCount(std::nullopt), 0);

    c.move(EffectKind::flanger, -1);
    EXPECT_EQ(kinds(), (std::vector{EffectKind::echo, EffectKind::flanger, EffectKind::reverb}));
    c.move(EffectKind::echo, -1);  // already first: nothing
    EXPECT_EQ(kinds(), (std::vector{EffectKind::echo, EffectKind::flanger, EffectKind::reverb}));
    c.remove(EffectKind::flanger);
    c.remove(EffectKind::flanger);  // gone: nothing
    EXPECT_EQ(kinds(), (std::vector{EffectKind::echo, EffectKind::reverb}));

    for (EffectKind kind : {EffectKind::delay, EffectKind::phaser, EffectKind::chorus, EffectKind::gate,
                            EffectKind::noise, EffectKind::lowpass})
        c.add(kind);
    EXPECT_EQ(c.slots().size(), 8u);
    EXPECT_FALSE(c.canAdd());
    c.add(EffectKind::highpass);
    EXPECT_EQ(model->notice(), std::optional<std::string>("The rack is full (8 effects)."));
}

// A card's power, mix and parameter writes go to its own rack (not the shown one) and to its
// kind wherever it sits now; once the kind is gone they do nothing.
TEST_F(EffectsControllerTest, aCardsPowerAndKnobWritesReachItsKindInItsRack) {
    engine().insertEffect(EffectKind::echo, 2);
    engine().insertEffect(EffectKind::delay, 2);
    engine().insertEffect(EffectKind::echo, std::nullopt);  // the shown rack holds an echo too
    engine().moveEffect(2, 0, 1);                           // deck C: delay, echo
    const auto deckC = [&] { return engine().rackStatus(2); };
    const auto master = [&] { return engine().rackStatus(std::nullopt)[0]; };
    QSignalSpy changed(&c, &EffectsController::changed);

    c.togglePower(2, EffectKind::echo);
    EXPECT_FALSE(deckC()[0].enabled);
    EXPECT_TRUE(deckC()[1].enabled);
    EXPECT_FALSE(master().enabled);
    EXPECT_EQ(c.activeCount(2), 1);  // refreshed at once
    EXPECT_GE(changed.size(), 1);
    c.togglePower(2, EffectKind::echo);  // reads the engine, not a remembered state
    EXPECT_FALSE(deckC()[1].enabled);

    // Mix and the parameters by index of the echo's own list (index 1: feedback, default 0.5).
    c.setMix(2, EffectKind::echo, 0.25);
    EXPECT_FLOAT_EQ(deckC()[1].mix, 0.25f);
    EXPECT_FLOAT_EQ(master().mix, EffectCatalog::descriptor(EffectKind::echo).defaultMix);
    c.resetMix(2, EffectKind::echo);
    EXPECT_FLOAT_EQ(deckC()[1].mix, EffectCatalog::descriptor(EffectKind::echo).defaultMix);
    engine().setEffectParameter(2, 0, 1, 0.2f);
    engine().setEffectParameter(2, 1, 1, 0.9f);
    c.resetParameter(2, EffectKind::echo, 1);
    EXPECT_FLOAT_EQ(deckC()[1].values[1], 0.5f);
    EXPECT_FLOAT_EQ(deckC()[0].values[1], 0.2f);

    // A knob writes a position through the parameter's address and reads back the same.
    c.setParameterPosition(2, EffectKind::echo, 2, 0.0);  // tone at its lowest
    EXPECT_FLOAT_EQ(deckC()[1].values[2], 200.0f);
    EXPECT_EQ(c.parameterReading(2, EffectKind::echo, 2).display, "200 Hz");
    EXPECT_DOUBLE_EQ(c.parameterReading(2, EffectKind::echo, 2).position, 0.0);
    EXPECT_EQ(c.parameterReading(std::nullopt, EffectKind::echo, 2).display, "4 kHz");

    // The delay's switch (index 2) flips on what the engine holds now; a half counts as on.
    engine().setEffectParameter(2, 0, 2, 0.5f);
    c.toggleParameter(2, EffectKind::delay, 2);
    EXPECT_FLOAT_EQ(deckC()[0].values[2], 0.0f);
    c.toggleParameter(2, EffectKind::delay, 2);
    EXPECT_FLOAT_EQ(deckC()[0].values[2], 1.0f);

    // Out-of-range parameters and a kind no longer in the rack: nothing is written.
    const std::vector<EffectSlotStatus> before = deckC();
    c.toggleParameter(2, EffectKind::delay, 99);
    c.resetParameter(2, EffectKind::delay, -1);
    c.setParameterPosition(2, EffectKind::delay, 99, 1.0);
    EXPECT_EQ(c.parameterReading(2, EffectKind::delay, 99).display, "");
    c.remove(2, EffectKind::echo);
    c.togglePower(2, EffectKind::echo);
    c.setMix(2, EffectKind::echo, 0.9);
    c.resetMix(2, EffectKind::echo);
    c.resetParameter(2, EffectKind::echo, 1);
    c.move(2, EffectKind::echo, -1);
    ASSERT_EQ(deckC().size(), 1u);
    EXPECT_EQ(deckC()[0].kind, EffectKind::delay);
    EXPECT_EQ(deckC()[0].values, before[0].values);
    EXPECT_FALSE(deckC()[0].enabled);
    EXPECT_EQ(c.rack(), std::nullopt);  // the shown rack never moved
}

TEST_F(EffectsControllerTest, aChainIsWrittenOffTheMainThreadAndLoadsIntoTheShownRack) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::reverb, std::nullopt);
    engine().setEffectEnabled(std::nullopt, 1, true);
    c.refresh();

    test::Gate gate;
    auto writer = std::make_shared<std::atomic<std::thread::id>>();
    EffectsController::setStoreHookForTesting([writer, hold = gate.holder()] {
        writer->store(std::this_thread::get_id());
        hold();
    });
    QSignalSpy listed(&c, &EffectsController::chainsChanged);
    c.save("  Peak Time ");
    // The write is held on a worker and the main thread goes on.
    ASSERT_TRUE(gate.waitArrivals());
    EXPECT_NE(writer->load(), std::this_thread::get_id());
    EXPECT_TRUE(c.storeBusy());
    EXPECT_TRUE(c.chains().empty());
    EXPECT_FALSE(model->notice());
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return !c.storeBusy(); }));
    EffectsController::setStoreHookForTesting({});
    EXPECT_EQ(listed.size(), 1);
    ASSERT_EQ(c.chains().size(), 1u);
    EXPECT_EQ(c.chains()[0].name, "Peak Time");
    EXPECT_EQ(model->notice(), std::optional<std::string>("Chain \"Peak Time\" saved"));

    c.selectRack(3);
    c.load(c.chains()[0]);
    ASSERT_EQ(kinds(), (std::vector{EffectKind::echo, EffectKind::reverb}));
    EXPECT_TRUE(c.slots()[1].enabled);
    c.load(LibraryDocument{9, DocumentKind::effectChainPreset, "bad", "{}", {}});
    EXPECT_EQ(model->notice(), std::optional<std::string>("This chain could not be read."));
    EXPECT_EQ(c.slots().size(), 2u);

    c.deleteChain(c.chains()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return !c.storeBusy(); }));
    EXPECT_TRUE(c.chains().empty());
}

}  // namespace
}  // namespace kova
