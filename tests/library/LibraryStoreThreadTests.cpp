#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

// How damage was met is answered while another thread holds the store, as the window
// asks for it when an open ends while a screen's long listing runs: nobody waits for the read.
TEST(LibraryStoreThreads, theOpensOutcomeIsAnsweredWhileAReadRuns) {
    test::TempDir dir;
    LibraryStore store(dir / "Library.sqlite");
    std::promise<void> reading;
    std::promise<void> finish;
    std::thread reader([&] {
        store.write([&](SQLiteDatabase&) {
            reading.set_value();
            finish.get_future().wait();
        });
    });
    reading.get_future().wait();
    auto asked = std::async(std::launch::async, [&] {
        return !store.repairedFromCorruption() && !store.recoveredFromCorruption() &&
               !store.repairMayHaveLostRows() && !store.corruptBackupURL();
    });
    // Bounded so that a store that makes the question wait fails here instead of hanging.
    const bool answered = asked.wait_for(test::hangLimit()) == std::future_status::ready;
    finish.set_value();
    reader.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(asked.get());
}

// Writers, readers and observers on several threads share one store: every write lands, the
// counter counts each outermost write once, and observers wake without losing the last signal.
TEST(LibraryStoreThreads, concurrentWritesReadsAndObservers) {
    test::TempDir dir;
    LibraryStore store(dir / "Library.sqlite");
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 40;
    const auto before = store.changeCount();

    LibraryChangeStream stream = store.changes();
    std::atomic<bool> done{false};
    std::atomic<int> wakeups{0};
    std::thread observer([&] {
        while (stream.next()) ++wakeups;
    });
    std::thread reader([&] {
        while (!done.load()) {
            const auto listed = store.tracks(TrackQuery{"track", TrackQuery::All{}, TrackQuery::SortKey::title,
                                                        true, 50, 0, {}});
            EXPECT_LE(listed.size(), 50u);
            // The store's lock is not fair: a reader that re-takes it at once can starve the
            // writers for minutes on a two-core machine under ThreadSanitizer.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const Track t = store.upsertTrack(
                    test::makeTrack("/t/" + std::to_string(w) + "-" + std::to_string(i) + ".mp3", "track"));
                store.setRating(t.id, i % 6);
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reader.join();

    EXPECT_EQ(store.count(TrackQuery{}), kWriters * kPerWriter);
    EXPECT_EQ(store.changeCount(), before + 2u * kWriters * kPerWriter);
    store.close();  // finishes the stream, which ends the observer
    observer.join();
    EXPECT_GE(wakeups.load(), 1);
    EXPECT_LE(wakeups.load(), 2 * kWriters * kPerWriter);
}

}  // namespace
}  // namespace kova
