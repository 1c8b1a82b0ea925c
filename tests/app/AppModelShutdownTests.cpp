/*
 * Checks what the model does on its slow timer and as it shuts down: when it autosaves, which
 * background results it still delivers, and what the library holds afterwards. Tests about saving
 * replace the autosave action with a counter, then either call tick() themselves or let start()
 * and shutdown() run. The fixture's TearDown calls shutdown() too, so a model already shut down by
 * its test must accept a second call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "AppModelTestSupport.h"
#include "support/ProcessThreads.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"

namespace kova {
namespace {

struct ShutdownTest : test::StandardFolderModelTest {};

TEST_F(ShutdownTest, theTimerAutosavesOnlyWhileADeckHoldsATrack) {
    make(test::testOptions(dir.path()));
    int autosaves = 0;
    model->setAutosaveAction([&] { ++autosaves; });
    for (int i = 0; i < AppModel::autosaveEvery; ++i) model->tick();
    EXPECT_EQ(autosaves, 0);

    test::writeTone(dir / "t.wav", 0.5);
    const ImportSummary imported = MediaImporter::importFiles({dir / "t.wav"}, model->session().library());
    ASSERT_EQ(imported.imported.size(), 1u);
    model->load(imported.imported[0].id, 0);
    ASSERT_TRUE(test::waitUntil([&] { return model->session().engine().deckStatus(0).track.has_value(); }));
    // The next multiple of the period strictly above the counter: were the period 10 and the
    // counter 25, (25 / 10 + 1) * 10 gives 30. The loop then stops at 29, so the single tick after
    // it is the one that must save.
    const std::int64_t next = (model->slowCounter() / AppModel::autosaveEvery + 1) * AppModel::autosaveEvery;
    while (model->slowCounter() < next - 1) model->tick();
    EXPECT_EQ(autosaves, 0);
    model->tick();
    EXPECT_EQ(autosaves, 1);
}

TEST_F(ShutdownTest, backgroundResultsReachOnlyALiveGuard) {
    make(test::testOptions(dir.path()));
    auto kept = std::make_unique<QObject>();
    auto dropped = std::make_unique<QObject>();
    int value = 0;
    int ran = 0;
    EXPECT_TRUE(model->runInBackground(kept.get(), [] { return 42; }, [&](int result) { value = result; }));
    EXPECT_TRUE(model->runInBackground(dropped.get(), [] {}, [&] { ++ran; }));
    EXPECT_TRUE(model->runInBackground(nullptr, [] {}, [&] { ++ran; }));
    model->drainTasks();
    // The work has finished, but its results wait for the event loop, so the guard goes between
    // the two. Only the unguarded task may then raise `ran`.
    dropped.reset();
    ASSERT_TRUE(test::waitUntil([&] { return value == 42 && ran == 1; }));
    // One more pass gives a wrongly delivered result its chance to make `ran` 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 1);

    model->shutdown();
    EXPECT_FALSE(model->runInBackground(kept.get(), [] {}, [&] { ++ran; }));
}

TEST_F(ShutdownTest, shutdownStopsRenderingAndStoresCuePoints) {
    make(test::testOptions(dir.path()));
    int autosaves = 0;
    model->setAutosaveAction([&] { ++autosaves; });
    model->start();
    test::writeTone(dir / "t.wav", 2.0);
    const ImportSummary imported = MediaImporter::importFiles({dir / "t.wav"}, model->session().library());
    ASSERT_EQ(imported.imported.size(), 1u);
    const std::int64_t id = imported.imported[0].id;
    model->load(id, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        model->refreshFast();
        return model->decks()[0].track.has_value();
    }));
    DJEngine& engine = model->session().engine();
    // Quantize is off so that the beat grid cannot move the seek or the cue away from 0.5 s.
    engine.set(ParamAddress::deckParam(0, "quantize"), Value::boolean(false));
    engine.seek(0, 0.5);
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(engine.deckStatus(0).position - 0.5) < 0.01; }));
    engine.setCue(0);

    // Proves the renderer was running, without which its absence after shutdown would mean
    // nothing. The name has 15 characters, the most Linux keeps for a thread.
    ASSERT_TRUE(test::runsThreadNamed(::getpid(), "kova-silent-ren"));
    model->shutdown();
    EXPECT_EQ(autosaves, 1);
    // The renderer has been joined: nothing is left to move the engine's clock.
    const std::int64_t stopped = engine.sampleTime();
    // Listed a moment after its join on a loaded machine: waited for, so only a thread that goes
    // on running fails.
    EXPECT_TRUE(test::waitUntil([] { return !test::runsThreadNamed(::getpid(), "kova-silent-ren"); }));
    EXPECT_EQ(engine.sampleTime(), stopped);
    const std::optional<Track> track = model->session().library().track(id);
    ASSERT_TRUE(track);
    ASSERT_EQ(track->cues.size(), 1u);
    EXPECT_EQ(track->cues[0].label, "Cue");
    EXPECT_NEAR(track->cues[0].seconds, 0.5, 0.01);
}

// The counterpart of the single save above: without a track on a deck, shutdown has nothing to
// autosave.
TEST_F(ShutdownTest, quittingWithEmptyDecksWritesNoAutosave) {
    make(test::testOptions(dir.path()));
    int autosaves = 0;
    model->setAutosaveAction([&] { ++autosaves; });
    model->start();
    model->shutdown();
    EXPECT_EQ(autosaves, 0);
}

}  // namespace
}  // namespace kova
