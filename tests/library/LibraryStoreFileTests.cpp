// The library's file under the open store beside another program that uses it as SQLite allows (a
// user's backup script, the sqlite3 shell): the store keeps SQLite's lock on its file, sees the
// other's writes, and takes none of them for a file put in its place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "LibraryTestSupport.h"
#include "NeighbourProcess.h"
#include "library/LibraryStore.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::heldByThisProcess;
using test::lockOn;
using test::makeTrack;
using test::namesIn;
using test::neighbourSQL;
using test::TempDir;

std::optional<std::pair<dev_t, ino_t>> identityOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair(info.st_dev, info.st_ino);
}

// A store on a new library of `count` tracks at "/music/<n>.mp3", and what it tells.
struct StoreBeside {
    TempDir dir;
    fs::path file = dir / "Library.sqlite";
    std::vector<LibraryStore::Incident> told;
    LibraryStore store{file};

    explicit StoreBeside(int count) {
        store.setOnIncident([this](const LibraryStore::Incident& incident) { told.push_back(incident); });
        std::vector<Track> tracks;
        for (int n = 0; n < count; ++n)
            tracks.push_back(makeTrack("/music/" + std::to_string(n) + ".mp3", "Track " + std::to_string(n)));
        store.upsertTracks(tracks);
    }

    int ratingOf(int n) { return store.trackByPath("/music/" + std::to_string(n) + ".mp3")->rating; }

    // Nothing was written back, repaired or kept aside: the file at the library's place is the one
    // the store opened, and no file beside it but SQLite's own.
    void expectNothingWrittenBack(const std::optional<std::pair<dev_t, ino_t>>& opened) {
        EXPECT_TRUE(told.empty()) << told.size() << " told, the first of kind "
                                  << static_cast<int>(told.front().kind);
        EXPECT_EQ(identityOf(file), opened) << "another file is in the library's place";
        EXPECT_EQ(namesIn(dir.path()),
                  (std::vector<std::string>{"Library.sqlite", "Library.sqlite-shm", "Library.sqlite-wal"}));
    }
};

// After the store's own writes, another program reads the library and closes it, then writes to
// it, twice. The store keeps SQLite's lock on its file all along, so the other program's close
// never takes itself for the file's last connection: it removes nothing the store uses. The store
// reads each of the other's writes, writes nothing back and keeps nothing aside, and the file
// passes the integrity check. (Before, the store's own look at its file's header let go of that
// lock: the other's close folded the store's log into the file and removed it and the shared
// memory under the store, which then wrote its library back and kept a copy aside, and the
// other's second write was lost.)
TEST(LibraryStoreBesideAnotherProgram, itsReadsAndWritesAreSeenAndItsCloseRemovesNothingTheStoreUses) {
    StoreBeside beside(50);
    LibraryStore& store = beside.store;
    const fs::path& file = beside.file;
    store.setRating(2, 4);  // the track "/music/1.mp3"
    const auto opened = identityOf(file);
    const auto log = identityOf(file.string() + "-wal");
    const auto sharedMemory = identityOf(file.string() + "-shm");
    ASSERT_TRUE(log && sharedMemory);
    EXPECT_EQ(lockOn(file), heldByThisProcess());

    EXPECT_EQ(neighbourSQL(file, {"SELECT count(*) FROM tracks",
                                  "SELECT rating FROM tracks WHERE path = '/music/1.mp3'"}),
              "50\n4\n");
    EXPECT_EQ(identityOf(file.string() + "-wal"), log) << "the store's log is gone";
    EXPECT_EQ(identityOf(file.string() + "-shm"), sharedMemory) << "the store's shared memory is gone";
    EXPECT_EQ(lockOn(file), heldByThisProcess());

    neighbourSQL(file, {"UPDATE tracks SET rating = 2 WHERE path = '/music/2.mp3'"});
    EXPECT_EQ(beside.ratingOf(2), 2);
    neighbourSQL(file, {"UPDATE tracks SET rating = 3 WHERE path = '/music/3.mp3'"});
    EXPECT_EQ(beside.ratingOf(3), 3);
    store.setRating(5, 5);  // the track "/music/4.mp3"
    EXPECT_EQ(neighbourSQL(file, {"SELECT rating FROM tracks WHERE path = '/music/4.mp3'"}), "5\n");
    EXPECT_EQ(store.count(TrackQuery{}), 50);
    EXPECT_EQ(lockOn(file), heldByThisProcess());
    beside.expectNothingWrittenBack(opened);

    store.close();
    EXPECT_EQ(neighbourSQL(file, {"PRAGMA integrity_check"}), "ok\n");
    LibraryStore reopened(file);
    EXPECT_EQ(reopened.count(TrackQuery{}), 50);
    for (const auto& [n, rating] : {std::pair(1, 4), std::pair(2, 2), std::pair(3, 3), std::pair(4, 5)})
        EXPECT_EQ(reopened.trackByPath("/music/" + std::to_string(n) + ".mp3")->rating, rating) << n;
}

// Another program folds the store's log into the file without a write of its own, in each of
// SQLite's ways: the file's bytes change as only a checkpoint changes them. The store's next write
// and read take it for no file written over: nothing is told, written back or kept aside.
TEST(LibraryStoreBesideAnotherProgram, itsFoldingOfTheLogIntoTheFileIsNoWriteOver) {
    for (const char* mode : {"PASSIVE", "FULL", "RESTART", "TRUNCATE"}) {
        SCOPED_TRACE(mode);
        StoreBeside beside(300);
        LibraryStore& store = beside.store;
        const fs::path& file = beside.file;
        // Pages the file has not held yet, its header among them, are in the log.
        std::vector<Track> more;
        for (int n = 300; n < 600; ++n)
            more.push_back(makeTrack("/music/" + std::to_string(n) + ".mp3", "A title long enough " + std::to_string(n)));
        store.upsertTracks(more);
        const auto opened = identityOf(file);
        const auto sizeBefore = fs::file_size(file);

        neighbourSQL(file, {std::string("PRAGMA wal_checkpoint(") + mode + ")"});
        ASSERT_GT(fs::file_size(file), sizeBefore) << "nothing was folded into the file";

        EXPECT_EQ(store.count(TrackQuery{}), 600);
        store.setRating(1, 3);
        EXPECT_EQ(beside.ratingOf(0), 3);
        beside.expectNothingWrittenBack(opened);
        EXPECT_EQ(lockOn(file), heldByThisProcess());
        store.close();
        EXPECT_EQ(neighbourSQL(file, {"PRAGMA integrity_check"}), "ok\n");
    }
}

}  // namespace
}  // namespace kova
