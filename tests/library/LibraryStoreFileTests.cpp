// The library's file under the open store beside another program that uses it as SQLite allows (a
// user's backup script, the sqlite3 shell): the store keeps SQLite's lock on its file, sees the
// other's writes, and takes none of them for a file put in its place.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "LibraryTestSupport.h"
#include "NeighbourProcess.h"
#include "library/LibraryStore.h"
#include "support/ChildWatch.h"
#include "support/Gate.h"
#include "support/Polling.h"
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
using Kind = LibraryStore::Incident::Kind;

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

// Another program folds the log into the file again and again while the store writes between the
// folds, each write as long as the one before, as a backup script's checkpoint every few tenths of
// a second meets an import: each whole fold lets the store's next write start the log over, so
// every fold counts as many frames as the one before it. None is taken for another library written
// over the file: nothing is told, written back or kept aside, and every write is in the library.
// (Before, each fold after the first was taken for one, and the library written back each time.)
TEST(LibraryStoreBesideAnotherProgram, repeatedFoldsOfEqualSizeBetweenItsWritesAreNoWriteOver) {
    StoreBeside beside(50);
    LibraryStore& store = beside.store;
    const auto opened = identityOf(beside.file);
    std::vector<std::string> folds;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        store.setRating(round % 2 + 1, round % 5 + 1);
        // "busy|frames in the log|frames folded"
        folds.push_back(neighbourSQL(beside.file, {"PRAGMA wal_checkpoint(PASSIVE)"}));
        if (round % 2 == 0) {
            EXPECT_EQ(store.count(TrackQuery{}), 50);
        }
    }
    for (std::size_t round = 2; round < folds.size(); ++round)
        ASSERT_EQ(folds[round], folds[1]) << "the folds are not of one size, so they do not show the case";
    EXPECT_EQ(beside.ratingOf(0), 5);
    EXPECT_EQ(beside.ratingOf(1), 1);
    beside.expectNothingWrittenBack(opened);
    EXPECT_EQ(lockOn(beside.file), heldByThisProcess());
    store.close();
    EXPECT_EQ(neighbourSQL(beside.file, {"PRAGMA integrity_check"}), "ok\n");
}

// The library moved away, removed, or renamed over by another program's file while the store runs,
// and the store closed with no write since: its tracks and ratings were in its log alone. The close
// puts the library back at its place as the next write would: at the next open every row is there;
// the file found in the place is kept, whole and with nothing of the library folded into it, and
// the other program's rows stay its own; no log of the library is left beside another file or none.
// What the close did is told to whoever listens, else at the next start. (Before, the close left
// the library's rows in a log beside no file, which the next start's new library dropped, or
// beside the other file, into which the next connection folded them.)
TEST(LibraryStoreBesideAnotherProgram, aLibraryMovedRemovedOrRenamedOverWhileOpenIsPutBackByTheClose) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> act;
        bool foundKept;
        bool listening;
    } cases[] = {
        {"moved away", [](const fs::path& file) { fs::rename(file, file.parent_path() / "moved.sqlite"); }, false,
         false},
        {"removed", [](const fs::path& file) { fs::remove(file); }, false, true},
        {"renamed over",
         [](const fs::path& file) {
             const fs::path other = file.parent_path() / "notes.sqlite";
             ASSERT_NO_FATAL_FAILURE(test::makeOtherProgramsDatabase(other, "notes", 200, false));
             fs::rename(other, file);
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StoreBeside> beside(std::in_place, 50);
        const TempDir& dir = beside->dir;
        const fs::path file = beside->file;
        beside->store.setRating(1, 4);
        ASSERT_NO_FATAL_FAILURE(c.act(file));
        if (!c.listening) beside->store.setOnIncident(nullptr);
        beside->store.close();
        const std::vector<LibraryStore::Incident> told = beside->told;
        if (c.listening) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].kind, Kind::writtenBack);
        } else {
            EXPECT_TRUE(told.empty());
        }

        std::optional<fs::path> keptAt;
        {
            LibraryStore reopened(file);
            EXPECT_EQ(reopened.count(TrackQuery{}), 50);
            const std::optional<Track> rated = reopened.trackByPath("/music/0.mp3");
            ASSERT_TRUE(rated) << "the library's tracks are gone";
            EXPECT_EQ(rated->rating, 4);
            EXPECT_TRUE(reopened.allSettings().empty()) << "what the close noted is left in the library";
            if (c.listening) {
                EXPECT_FALSE(reopened.startIncident());
            } else {
                ASSERT_TRUE(reopened.startIncident()) << "nothing is told at the next start";
                EXPECT_EQ(reopened.startIncident()->kind, Kind::writtenBack);
                keptAt = reopened.startIncident()->keptAt;
            }
        }
        if (c.foundKept) {
            ASSERT_TRUE(keptAt) << "the file found in the library's place is not told as kept";
            EXPECT_EQ(keptAt->parent_path(), dir.path());
            EXPECT_EQ(neighbourSQL(*keptAt, {"SELECT count(*) FROM notes",
                                             "SELECT count(*) FROM sqlite_master WHERE name = 'tracks'",
                                             "PRAGMA integrity_check"}),
                      "200\n0\nok\n");
        } else {
            EXPECT_FALSE(keptAt);
        }
        for (const std::string& name : namesIn(dir.path()))
            EXPECT_TRUE(name == "Library.sqlite" || name == "moved.sqlite" || (keptAt && name == keptAt->filename()))
                << name << " is left beside the library";
        beside.reset();
    }
}

// The library's log or shared memory removed while the store runs, or another program's log put in
// its place, then a write: the write puts the library back at its place whole, with a log of its
// own, says so, and then commits; the process is killed. At the next start every row the store
// wrote is there, and another program's log found in the place is kept beside it, byte for byte.
// (Before, the write went to a log no one would open again, lost with the process; and the next
// start read the other program's log as the library's.)
TEST(LibraryStoreBesideAnotherProgram, aLogRemovedOrReplacedWhileOpenIsNoticedByTheNextWriteAndNothingIsLost) {
    const struct {
        const char* name;
        const char* side;
        bool replaced;
    } cases[] = {
        {"the log removed", "-wal", false},
        {"the shared memory removed", "-shm", false},
        {"another program's log put in its place", "-wal", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        // Another program's log, left as a program that never folded it leaves it.
        const fs::path other = dir / "other" / "notes.sqlite";
        std::vector<char> otherLog;
        if (c.replaced) {
            fs::create_directories(other.parent_path());
            ASSERT_NO_FATAL_FAILURE(test::makeOtherProgramsDatabase(other, "notes", 1, true));
            otherLog = test::readBytes(other.string() + "-wal");
            ASSERT_FALSE(otherLog.empty());
        }
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            const auto say = [&](const std::string& line) {
                if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
            };
            try {
                LibraryStore store(file);
                store.setOnIncident([&](const LibraryStore::Incident& incident) {
                    say("told " + std::to_string(static_cast<int>(incident.kind)) + "\n");
                });
                std::vector<Track> tracks;
                for (int n = 0; n < 50; ++n) tracks.push_back(makeTrack("/music/" + std::to_string(n) + ".mp3"));
                store.upsertTracks(tracks);
                store.setRating(1, 4);
                const std::string side = file.string() + c.side;
                if (c.replaced) {
                    test::writeBytes(side + ".new", otherLog);
                    if (::rename((side + ".new").c_str(), side.c_str()) != 0) _exit(4);
                } else if (::unlink(side.c_str()) != 0) {
                    _exit(4);
                }
                store.setRating(2, 5);
                say("written\n");
            } catch (...) {
                _exit(2);
            }
            for (;;) ::pause();
        }
        ::close(report[1]);
        test::ChildWatch watch(child);
        std::string said;
        char buffer[256];
        for (ssize_t n = 0; said.find("written\n") == std::string::npos && (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(n));
        ::kill(child, SIGKILL);
        ::close(report[0]);
        const std::optional<int> status = watch.wait();
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << "the writer ended by itself: " << said;
        ASSERT_NE(said.find("written\n"), std::string::npos) << "the writer did not write: " << said;
        EXPECT_NE(said.find("told " + std::to_string(static_cast<int>(Kind::logWrittenBack)) + "\n"), std::string::npos)
            << "nothing was told: " << said;

        std::vector<std::string> besides;
        {
            LibraryStore start(file);
            EXPECT_FALSE(start.recoveredFromCorruption());
            EXPECT_FALSE(start.repairedFromCorruption());
            EXPECT_EQ(start.count(TrackQuery{}), 50);
            const std::optional<Track> first = start.trackByPath("/music/0.mp3");
            const std::optional<Track> second = start.trackByPath("/music/1.mp3");
            ASSERT_TRUE(first && second) << "the library's tracks are gone";
            EXPECT_EQ(first->rating, 4);
            EXPECT_EQ(second->rating, 5);
            EXPECT_EQ(start.currentSchemaVersion(), LibraryStore::schemaVersion);
        }
        bool otherLogKept = false;
        for (const std::string& name : namesIn(dir.path())) {
            if (name == "Library.sqlite" || name == "other") continue;
            const bool keptLog = c.replaced && name.starts_with("Library.sqlite.replaced-") && name.ends_with("-wal");
            EXPECT_TRUE(keptLog) << name << " is left beside the library";
            otherLogKept = otherLogKept || (keptLog && test::readBytes((dir / name).string()) == otherLog);
        }
        EXPECT_EQ(otherLogKept, c.replaced) << "the log found in the library's place is not kept as it was";
    }
}

// Another program holds the library's write lock (its own BEGIN IMMEDIATE, as the sqlite3 shell's):
// a write off the interface thread waits for it with the store's lock let go, so that a read of
// another thread goes on meanwhile, and the interface thread's write fails at once, saying the
// library is busy, behind nothing; once the lock goes the waiting write is done.
TEST(LibraryStoreBesideAnotherProgram, aWriteWaitsForAnotherProgramsLockOffTheStoresLockAndNeverOnTheInterfaceThread) {
    StoreBeside beside(10);
    LibraryStore& store = beside.store;
    test::WriteLockHeld lock(beside.file);
    ASSERT_TRUE(lock.held());
    test::Gate waiting;
    LibraryStore::setLockWaitHookForTesting(waiting.holder());
    std::atomic<bool> written{false};
    std::thread background([&] {
        try {
            store.setRating(1, 4);
            written = true;
        } catch (const LibraryError& error) {
            ADD_FAILURE() << "the waiting write failed: " << error;
        }
    });
    const bool arrived = waiting.waitArrivals(1);
    EXPECT_TRUE(arrived) << "the write did not wait for the lock";
    if (arrived) {
        std::optional<LibraryError> refused;
        std::thread interface([&] {
            LibraryStore::neverWaitOnThisThread();
            try {
                store.setRating(2, 3);
            } catch (const LibraryError& error) {
                refused = error;
            }
        });
        interface.join();
        ASSERT_TRUE(refused) << "the interface thread's write was done under another program's lock";
        EXPECT_TRUE(refused->isBusy()) << *refused;
        EXPECT_EQ(store.count(TrackQuery{}), 10);
        EXPECT_FALSE(written);
    }
    lock.release();
    waiting.open();
    background.join();
    LibraryStore::setLockWaitHookForTesting({});
    EXPECT_TRUE(written);
    EXPECT_EQ(beside.ratingOf(0), 4);
    EXPECT_EQ(beside.ratingOf(1), 0);
    EXPECT_TRUE(beside.told.empty());
}

// Writes the interface thread keeps while another program holds the lock land once it goes, in the
// order they were asked (a later one behind an earlier one even where the lock has gone), each told
// as written; with nothing kept and no lock a write is done at once. At the close a kept write is
// tried once more, and one the lock still keeps out is told as not written.
TEST(LibraryStoreBesideAnotherProgram, writesKeptForAnotherProgramsLockLandInOrderOnceItGoes) {
    StoreBeside beside(3);
    LibraryStore& store = beside.store;
    std::mutex doneLock;
    std::vector<std::optional<LibraryError>> dones;
    const auto done = [&](const std::optional<LibraryError>& failure) {
        std::lock_guard guard(doneLock);
        dones.push_back(failure);
    };
    const auto doneCount = [&] {
        std::lock_guard guard(doneLock);
        return dones.size();
    };
    const auto onInterfaceThread = [](const std::function<void()>& work) {
        std::thread interface([&] {
            LibraryStore::neverWaitOnThisThread();
            work();
        });
        interface.join();
    };
    const auto rate = [&](std::int64_t id, int rating) {
        std::optional<LibraryStore::WriteOutcome> outcome;
        onInterfaceThread([&] {
            outcome = store.writeOrKeep([id, rating](LibraryStore& s) { s.setRating(id, rating); }, done);
        });
        return outcome;
    };
    EXPECT_EQ(rate(3, 1), LibraryStore::WriteOutcome::written);
    EXPECT_EQ(beside.ratingOf(2), 1);
    {
        test::WriteLockHeld lock(beside.file);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(rate(1, 2), LibraryStore::WriteOutcome::kept);
        EXPECT_EQ(rate(1, 5), LibraryStore::WriteOutcome::kept);
        EXPECT_EQ(beside.ratingOf(0), 0);
    }
    ASSERT_TRUE(test::waitUntil([&] { return doneCount() == 2; }));
    EXPECT_EQ(dones, (std::vector<std::optional<LibraryError>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(store.keepsWrites());
    EXPECT_EQ(beside.ratingOf(0), 5);

    test::WriteLockHeld lock(beside.file);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(rate(2, 3), LibraryStore::WriteOutcome::kept);
    store.close();
    ASSERT_EQ(doneCount(), 3u);
    ASSERT_TRUE(dones[2]);
    EXPECT_TRUE(dones[2]->isBusy()) << *dones[2];
    lock.release();
    EXPECT_EQ(LibraryStore(beside.file).track(2)->rating, 0);
}

}  // namespace
}  // namespace kova
