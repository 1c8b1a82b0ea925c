// The model's one task pool at shutdown: work queued from the library (a listing read, an
// import) and the documentation's script evaluations is drained, and nothing of it is applied
// once its guard or the model is gone.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "app/library/LibraryTestSupport.h"
#include "design/ScriptRunCache.h"
#include "support/Gate.h"

namespace kova {
namespace {

TEST(AppModelPool, shutdownDrainsAQueuedImportAndReadAndAppliesNothingAfterTheGuardIsGone) {
    test::LibraryRig rig;
    const auto folder = rig.dir / "in";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 4; ++i) test::writeTone(folder / ("t" + std::to_string(i) + ".wav"), 0.3);

    test::ReadGate gate("held");
    bool readAnswered = false;
    rig.controller->reload(rig.shared(), TrackQuery::All{}, "held", false, [&](auto) { readAnswered = true; });
    rig.model->importURLs({folder});
    ASSERT_TRUE(rig.model->importRunning());
    ASSERT_TRUE(test::waitUntil([&] { return gate.count() == 1; }));  // the read is on a worker
    rig.controller.reset();  // its guard goes while the read is held

    QSignalSpy notices(rig.model.get(), &AppModel::noticeAnnounced);
    QSignalSpy revisions(rig.model.get(), &AppModel::libraryRevisionChanged);
    // The read is let go once shutdown has begun, from shutdown's own request to stop.
    const std::stop_callback opener(rig.model->shutdownToken(), [&] { gate.release(); });
    rig.model->shutdown();  // returns only when both are done
    QCoreApplication::processEvents();  // whatever the drained work posted
    EXPECT_FALSE(readAnswered);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(revisions.isEmpty());

    int late = 0;
    EXPECT_FALSE(rig.model->runInBackground(nullptr, [] {}, [&] { ++late; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(late, 0);
}

TEST(AppModelPool, shutdownWithScriptEvaluationsQueuedDrainsThemAndStoresNothing) {
    test::TempDir dir;
    auto model = std::make_unique<AppModel>(test::testOptions(dir / "data"), test::testServices());

    // Every worker held, so the evaluations below wait in the queue.
    test::Gate gate;
    int heldApplied = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(model->runInBackground(nullptr, gate.holder(), [&] { ++heldApplied; }));
    ASSERT_TRUE(gate.waitArrivals(3));

    // A cache of a screen that goes while its run waits, and the shared one with a run and a check.
    std::atomic<int> evaluated{0};
    const auto counting = [&](QObject* guard, std::function<ScriptOutcome()> work,
                              std::function<void(ScriptOutcome)> apply) {
        return model->runInBackground(
            guard,
            [&evaluated, work = std::move(work)] {
                ScriptOutcome outcome = work();
                ++evaluated;
                return outcome;
            },
            std::move(apply));
    };
    auto screen = std::make_unique<ScriptRunCache>();
    screen->usePool(model.get(), counting);
    const std::string text = "deck.A.volume = -6dB";
    screen->run(text, true);
    ASSERT_TRUE(screen->isRunning(text));
    ScriptRunCache& shared = ScriptRunCache::shared();
    shared.usePool(model.get(), counting);
    const std::string sharedText = "deck.B.volume = -3dB";
    shared.run(sharedText, true);
    shared.check("mistake" + sharedText, sharedText);
    ASSERT_TRUE(shared.isRunning(sharedText));
    screen.reset();  // its guard goes while its evaluation is queued

    QSignalSpy sharedChanges(&shared, &ScriptRunCache::changed);
    // The held work is let go once shutdown has begun, from shutdown's own request to stop.
    const std::stop_callback opener(model->shutdownToken(), [&] { gate.open(); });
    model->shutdown();  // returns only when the held work and the three evaluations are done
    EXPECT_EQ(evaluated.load(), 3);
    QCoreApplication::processEvents();  // whatever the drained work posted
    EXPECT_EQ(heldApplied, 0);
    EXPECT_EQ(shared.outcome(sharedText), nullptr);
    EXPECT_EQ(shared.outcome("mistake" + sharedText), nullptr);
    // The shared cache let go of the pool: the text shows as not running and can run again on the
    // next model's pool.
    EXPECT_FALSE(shared.isRunning(sharedText));
    EXPECT_FALSE(shared.hasPool());
    for (const QList<QVariant>& change : sharedChanges) EXPECT_EQ(change.at(0).toString().toStdString(), sharedText);
    shared.run(sharedText, true);
    EXPECT_FALSE(shared.isRunning(sharedText));  // no pool, nothing started
}

}  // namespace
}  // namespace kova
