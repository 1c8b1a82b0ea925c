// The model's one task pool at shutdown: work queued from the library (a listing read, an
// import) is drained, and nothing of it is applied once its guard or the model is gone.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "app/library/LibraryTestSupport.h"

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
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.release();
    });
    rig.model->shutdown();  // returns only when both are done
    opener.join();
    QTest::qWait(50);
    EXPECT_FALSE(readAnswered);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(revisions.isEmpty());

    int late = 0;
    EXPECT_FALSE(rig.model->runInBackground(nullptr, [] {}, [&] { ++late; }));
    QTest::qWait(20);
    EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace kova
