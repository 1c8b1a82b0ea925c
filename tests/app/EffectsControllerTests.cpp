// The effects screen's rules without a widget: the racks as read per refresh, what is enabled,
// what each action does, and chain saving and loading with the store off the main thread.
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "AppModelTestSupport.h"
#include "features/effects/EffectsController.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

struct EffectsControllerTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<test::StubFilePanels> panels = std::make_shared<test::StubFilePanels>();
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices(panels));
    EffectsController c{*model};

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

TEST_F(EffectsControllerTest, aChainIsWrittenOffTheMainThreadAndLoadsIntoTheShownRack) {
    engine().insertEffect(EffectKind::echo, std::nullopt);
    engine().insertEffect(EffectKind::reverb, std::nullopt);
    engine().setEffectEnabled(std::nullopt, 1, true);
    c.refresh();

    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::thread::id writer;
    EffectsController::setStoreHookForTesting([&] {
        std::unique_lock guard(lock);
        writer = std::this_thread::get_id();
        opened.wait(guard, [&] { return open; });
    });
    QSignalSpy listed(&c, &EffectsController::chainsChanged);
    c.save("  Peak Time ");
    // The write is held on a worker and the main thread goes on.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard guard(lock);
        return writer != std::thread::id();
    }));
    EXPECT_NE(writer, std::this_thread::get_id());
    EXPECT_TRUE(c.storeBusy());
    EXPECT_TRUE(c.chains().empty());
    EXPECT_FALSE(model->notice());
    {
        std::lock_guard guard(lock);
        open = true;
    }
    opened.notify_all();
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
