/*
 * Checks that a library write which has returned survives a SIGKILL of the process that made it.
 * In each round a forked child commits transactions in a loop and sends a record down a pipe after
 * each, while the parent drains the pipe and kills the child at a random moment. The parent then
 * reopens the same database file and looks up the records of this round and all earlier ones, so
 * later rounds also run on what earlier kills left behind.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using V = SQLiteValue;

// Sent as raw bytes, which works because both ends are the same program, forked. The round is not
// sent: it is the index into the parent's list.
struct Ack {
    std::int64_t trackID;
    std::int64_t serial;
};

// The child: writes a track, its cues and a playlist entry per transaction, forever, and
// acknowledges each one on the pipe only after the write has committed.
[[noreturn]] void writeForever(const std::string& file, int round, int ackFD) {
    try {
        LibraryStore store{std::filesystem::path(file)};
        store.write([](SQLiteDatabase& db) {
            // The file outlives the round, so only the first child inserts the playlist; the
            // entries below rely on its id being 1.
            if (db.scalarInt("SELECT COUNT(*) FROM playlists") == 0)
                db.run("INSERT INTO playlists (name) VALUES ('crash')");
        });
        for (std::int64_t serial = 0;; ++serial) {
            const std::int64_t id = store.write([&](SQLiteDatabase& db) {
                (void)db;
                // The serial restarts at 0 in each child, so the round keeps paths apart: round 2,
                // serial 7 is /crash/2-7.mp3.
                const Track t = store.upsertTrack(
                    test::makeTrack("/crash/" + std::to_string(round) + "-" + std::to_string(serial) + ".mp3"));
                // The serial doubles as the cue's time, so serial 7 must read back as 7.0 seconds.
                store.setCues(t.id, {{-1, static_cast<double>(serial), "Cue", "#FF9F0A"}});
                store.write([&](SQLiteDatabase& inner) {
                    inner.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (1, ?, ?)",
                              {V::integer(t.id), V::integer(serial)});
                });
                return t.id;
            });
            const Ack ack{id, serial};
            if (::write(ackFD, &ack, sizeof ack) != sizeof ack) _exit(3);
        }
    } catch (...) {
        // _exit skips the destructors and exit handlers copied from the parent by the fork.
        _exit(2);
    }
}

// Appends records until the pipe ends or, with wait, until the deadline; without wait it takes
// what is already there and ignores the deadline.
void readAcks(int fd, std::vector<Ack>& acks, bool wait, std::chrono::steady_clock::time_point until) {
    for (;;) {
        int timeout = 0;
        if (wait) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // A negative timeout would make poll wait without limit. Under a millisecond left
            // rounds down to 0 and also ends the wait.
            if (left.count() <= 0) return;
            timeout = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout) <= 0) return;
        Ack ack{};
        const ssize_t n = ::read(fd, &ack, sizeof ack);
        if (n != sizeof ack) return;  // end of pipe (a torn record cannot happen below PIPE_BUF)
        acks.push_back(ack);
    }
}

TEST(LibraryStoreCrashSafety, acknowledgedWritesSurviveSigkill) {
    test::TempDir dir;
    const std::string file = (dir / "Library.sqlite").string();
    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::vector<Ack>> acknowledged;

    for (int round = 0; round < 15; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            writeForever(file, round, fds[1]);
        }
        ::close(fds[1]);
        std::vector<Ack> acks;
        // Kill at a random moment once the writer is writing (opening may be slow on a busy
        // machine).
        const auto started = std::chrono::steady_clock::now();
        while (acks.empty() && std::chrono::steady_clock::now() - started < test::hangLimit())
            readAcks(fds[0], acks, true, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        const auto killAt = std::chrono::steady_clock::now() +
                            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng));
        // Reading through the delay also keeps a full pipe from blocking the child.
        readAcks(fds[0], acks, true, killAt);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        // The child has been reaped, so no further record can arrive and an empty pipe means all
        // were read.
        readAcks(fds[0], acks, false, {});  // acknowledged before the kill, still in the pipe
        ::close(fds[0]);
        acknowledged.push_back(std::move(acks));

        LibraryStore store{std::filesystem::path(file)};
        ASSERT_FALSE(store.recoveredFromCorruption());
        store.write([&](SQLiteDatabase& db) {
            const auto check = db.query("PRAGMA integrity_check", {}, [](const SQLiteRow& r) { return r.string(0); });
            ASSERT_EQ(check, std::vector<std::string>{"ok"});
            // A commit killed before its record was sent is not looked for, so an extra track is
            // no failure.
            for (std::size_t r = 0; r < acknowledged.size(); ++r) {
                for (const Ack& ack : acknowledged[r]) {
                    const auto cues = db.query("SELECT cues FROM tracks WHERE id = ? AND path = ?",
                                               {V::integer(ack.trackID),
                                                V::text("/crash/" + std::to_string(r) + "-" +
                                                        std::to_string(ack.serial) + ".mp3")},
                                               [](const SQLiteRow& row) { return row.string(0); });
                    ASSERT_EQ(cues.size(), 1u) << "round " << r << " serial " << ack.serial;
                    const auto decoded = LibraryStore::decodeJSON<CuePoint>(cues[0]);
                    ASSERT_EQ(decoded.size(), 1u);
                    ASSERT_EQ(decoded[0].seconds, static_cast<double>(ack.serial));
                    ASSERT_EQ(db.scalarInt("SELECT COUNT(*) FROM playlist_tracks WHERE track_id = ?",
                                           {V::integer(ack.trackID)}),
                              1);
                }
            }
        });
    }
    // A round without records would have passed the checks above with nothing compared.
    for (const auto& acks : acknowledged) EXPECT_FALSE(acks.empty());
}

}  // namespace
}  // namespace kova
