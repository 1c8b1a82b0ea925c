// A track's file on a file system that stopped answering (a network share gone, a stuck mount):
// its open or its read never returns. A load or an analysis pass held there is cancelled and says
// so, and the session's end never waits for it; the thread left in the call is counted, so the
// process's end knows it is out.
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "files/LetGoThreads.h"
#include "support/QuitWatchdog.h"
#include "support/StuckFile.h"

namespace kova {
namespace {

using test::errorText;
using test::SessionRig;
using test::StuckFile;
using test::waitUntil;

constexpr StuckFile::At kWhere[] = {StuckFile::At::open, StuckFile::At::read};

const char* where(StuckFile::At at) { return at == StuckFile::At::open ? "its open" : "its read"; }

struct LoadAnswer {
    std::shared_ptr<std::promise<DJSession::LoadResult>> promise =
        std::make_shared<std::promise<DJSession::LoadResult>>();
    std::future<DJSession::LoadResult> future = promise->get_future();
    DJSession::LoadCompletion completion() const {
        return [promise = promise](const DJSession::LoadResult& r) { promise->set_value(r); };
    }
    std::string text() {
        if (future.wait_for(test::hangLimit()) != std::future_status::ready) return "(the load never ended)";
        return errorText(future.get());
    }
};

// A newer load of the deck stops the one whose file never answers: the held load ends with the
// decoder's "Loading was cancelled.", the newer one plays its track, and the progress shown is
// the newer load's alone. (Before, the held load waited for the file for good and kept its
// worker.)
TEST(DJSessionStuckFile, aLoadHeldByItsFileIsCancelledByANewerLoadAndSaysSo) {
    for (const StuckFile::At at : kWhere) {
        SCOPED_TRACE(where(at));
        SessionRig rig;
        const Track held = rig.addTrack("Held", 1);
        const Track other = rig.addTrack("Other", 1);
        StuckFile stuck(held.path, at);
        LoadAnswer first;
        rig.session->load(held.id, 0, first.completion());
        ASSERT_TRUE(stuck.waitArrivals(1));
        EXPECT_EQ(rig.session->loadProgress().count(0), 1u);

        LoadAnswer second;
        rig.session->load(other.id, 0, second.completion());
        EXPECT_EQ(first.text(), "Loading was cancelled.");
        EXPECT_EQ(second.text(), "");
        EXPECT_EQ(rig.session->trackIDOnDeck(0), other.id);
        EXPECT_TRUE(waitUntil([&] { return rig.session->loadProgress().empty(); }));

        stuck.release();
        EXPECT_TRUE(LetGoThreads::waitForNone(test::hangLimit()));
    }
}

// Cancel ends a pass whose current track never answers: the progress goes, and the track after it
// is not touched. A later pass, the file answering again, analyses both.
TEST(DJSessionStuckFile, cancelEndsAnAnalysisPassHeldByItsFile) {
    for (const StuckFile::At at : kWhere) {
        SCOPED_TRACE(where(at));
        SessionRig rig;
        const Track held = rig.addTrack("Alpha", 1);
        const Track next = rig.addTrack("Bravo", 1);
        auto stuck = std::make_unique<StuckFile>(held.path, at);
        rig.session->analyzePending();
        ASSERT_TRUE(stuck->waitArrivals(1));
        ASSERT_TRUE(rig.session->analysisProgress().has_value());
        EXPECT_EQ(rig.session->analysisProgress()->currentTitle, "Alpha");

        rig.session->cancelAnalysis();
        EXPECT_TRUE(waitUntil([&] { return rig.session->analysisProgress() == std::nullopt; }));
        EXPECT_EQ(rig.library().track(next.id)->analysisVersion, 0);

        stuck.reset();
        EXPECT_TRUE(LetGoThreads::waitForNone(test::hangLimit()));
        rig.session->analyzePending();
        EXPECT_TRUE(waitUntil([&] {
            return rig.library().track(held.id)->analysisVersion == 1 &&
                   rig.library().track(next.id)->analysisVersion == 1;
        }));
    }
}

// The quit while a deck's load and the analysis pass both wait on a file that never answers: the
// session's end returns within the hang limit, the load says it was cancelled, and the threads
// left in the file's call are counted until the call returns. (Before, the end joined the work and
// analysis queues, whose workers waited for the file for good.)
TEST(DJSessionStuckFile, theEndOfTheSessionNeverWaitsForALoadOrAPassHeldByAFile) {
    for (const StuckFile::At at : kWhere) {
        SCOPED_TRACE(where(at));
        SessionRig rig;
        const Track held = rig.addTrack("Held", 1);
        auto stuck = std::make_unique<StuckFile>(held.path, at);
        LoadAnswer load;
        rig.session->load(held.id, 1, load.completion());
        rig.session->analyzePending();
        ASSERT_TRUE(stuck->waitArrivals(2));

        test::QuitWatchdog watchdog([file = stuck.get()] { file->release(); });
        rig.session->shutdown();
        EXPECT_FALSE(watchdog.end()) << "the session's end waited for the file";
        EXPECT_EQ(load.text(), "Loading was cancelled.");
        EXPECT_FALSE(LetGoThreads::waitForNone(std::chrono::milliseconds(0))) << "the calls let go are not counted";

        stuck.reset();
        EXPECT_TRUE(LetGoThreads::waitForNone(test::hangLimit()));
    }
}

}  // namespace
}  // namespace kova
