#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "support/FreezeGuard.h"
#include "support/Gate.h"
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
    {
        // The reader holds the store only once its write runs; joined below, so never left behind.
        const test::FreezeGuard guard("a write on another thread never began");
        reading.get_future().wait();
    }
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

// A whole listing (a query without a limit: seconds at a million tracks) is held inside its ids'
// selection on one thread while other threads rate a track and read a searched first page: both
// come back while it is held. Once it goes on, it lists what it began on, the rating from before.
TEST(LibraryStoreThreads, aWholeListingHeldLeavesTheStoreToEditsAndPages) {
    test::TempDir dir;
    LibraryStore store(dir / "Library.sqlite");
    std::vector<Track> tracks;
    for (int i = 0; i < 400; ++i)
        tracks.push_back(test::makeTrack("/t/" + std::to_string(i) + ".mp3", "track " + std::to_string(i)));
    std::vector<std::int64_t> ids;
    for (const Track& track : store.upsertTracks(tracks)) ids.push_back(track.id);
    // Torn down in this order whatever stops the test: the gate opens, the listing ends, the hook goes.
    struct Unhooked {
        ~Unhooked() { LibraryStore::setIDSelectionHookForTesting({}); }
    } unhooked;
    std::future<std::vector<Track>> listing;
    test::Gate gate;
    LibraryStore::setIDSelectionHookForTesting([hold = gate.holder()](const TrackQuery& query) {
        if (!query.limit) hold();
    });
    listing = std::async(std::launch::async, [&] {
        TrackQuery whole;
        whole.sort = TrackQuery::SortKey::title;
        return store.tracks(whole);
    });
    ASSERT_TRUE(gate.waitArrivals());
    auto edited = std::async(std::launch::async, [&] {
        store.setRating(ids[3], 4);
        TrackQuery page;
        page.search = "track 3";
        page.limit = 5;
        return store.tracks(page).size();
    });
    // Bounded only so that a store whose listing holds it fails here instead of hanging.
    const bool answered = edited.wait_for(test::hangLimit()) == std::future_status::ready;
    gate.open();
    ASSERT_TRUE(answered);
    EXPECT_EQ(edited.get(), 5u);
    std::vector<Track> listed;
    {
        const test::FreezeGuard guard("the whole listing never ended once let go");
        listed = listing.get();
    }
    ASSERT_EQ(listed.size(), 400u);
    for (const Track& track : listed) EXPECT_EQ(track.rating, 0) << track.title;
    EXPECT_EQ(store.track(ids[3])->rating, 4);
}

// A library SQLite cannot keep beside a write-ahead log (here: a file system without shared
// memory, as SQLite's dot-file locking is) stays in its rollback journal, where a second
// connection's long read would keep the store from writing. Every kind of call works there as
// anywhere: the interface thread's reads, a whole listing on another thread, a search, a write
// and a read inside it, each seeing what the one before stored.
TEST(LibraryStoreThreads, aLibraryWithoutAWriteAheadLogServesEveryKindOfCall) {
    struct NoSharedMemory {
        NoSharedMemory() { sqlite3_vfs_register(sqlite3_vfs_find("unix-dotfile"), 1); }
        ~NoSharedMemory() { sqlite3_vfs_register(sqlite3_vfs_find("unix"), 1); }
    } noSharedMemory;
    test::TempDir dir;
    const std::filesystem::path file = dir / "Library.sqlite";
    LibraryStore store(file);
    ASSERT_EQ(test::rawText(file.string(), "PRAGMA journal_mode"), "delete");
    std::vector<Track> tracks;
    for (int i = 0; i < 50; ++i)
        tracks.push_back(test::makeTrack("/t/" + std::to_string(i) + ".mp3", "track " + std::to_string(i)));
    std::vector<std::int64_t> ids;
    for (const Track& track : store.upsertTracks(tracks)) ids.push_back(track.id);
    const std::int64_t crate = store.createCrate("Warm Up").id;
    TrackQuery inCrate;
    inCrate.scope = TrackQuery::Crate{crate};
    store.write([&](SQLiteDatabase&) {
        store.setRating(ids[3], 5);
        store.addTracksToCrate({ids[3], ids[4]}, crate);
        // Read inside the write: what it wrote so far.
        EXPECT_EQ(store.track(ids[3])->rating, 5);
        EXPECT_EQ(store.count(inCrate), 2);
    });
    TrackQuery search;
    search.search = "track 1";
    search.limit = 5;
    TrackQuery whole;
    whole.sort = TrackQuery::SortKey::title;
    // As the interface thread reads: a page, a count, a track, a search.
    std::thread([&] {
        LibraryStore::neverWaitOnThisThread();
        EXPECT_EQ(store.track(ids[3])->rating, 5);
        EXPECT_EQ(store.count(inCrate), 2);
        EXPECT_EQ(store.tracks(search).size(), 5u);
        EXPECT_EQ(store.tracks(whole).size(), 50u);
    }).join();
    // A whole listing on a worker, and a write after it.
    std::thread([&] {
        const std::vector<Track> listed = store.tracks(whole);
        ASSERT_EQ(listed.size(), 50u);
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const Track& t) { return t.rating == 5; }), 1);
        store.setRating(ids[4], 2);
    }).join();
    EXPECT_EQ(store.track(ids[4])->rating, 2);
    EXPECT_EQ(test::rawText(file.string(), "PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
}

}  // namespace
}  // namespace kova
