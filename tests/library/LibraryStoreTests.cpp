#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <system_error>
#include <thread>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "library/SQLiteFileRead.h"
#include "support/OtherLibrary.h"
#include "support/TempDir.h"
#include "support/UnixSocket.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::garbleIndexRecords;
using test::garblePage;
using test::kPageSize;
using test::makeLibraryWithTracks;
using test::makeTrack;
using test::namesIn;
using test::pagesOf;
using test::TempDir;

// "yyyyMMdd-HHmmss"
bool isStamp(const std::string& s) {
    if (s.size() != 15 || s[8] != '-') return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Splits "<prefix>.corrupt-<stamp>[-<n>]" into stamp and number (0 when absent).
bool parseBackupName(const std::string& name, const std::string& prefix, std::string& stamp, int& number) {
    const std::string head = prefix + ".corrupt-";
    if (name.rfind(head, 0) != 0) return false;
    const std::string rest = name.substr(head.size());
    stamp = rest.substr(0, 15);
    if (!isStamp(stamp)) return false;
    number = 0;
    if (rest.size() == 15) return true;
    if (rest[15] != '-' || rest.size() == 16) return false;
    for (std::size_t i = 16; i < rest.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    number = std::stoi(rest.substr(16));
    return true;
}

std::int64_t rawScalar(const std::string& file, const std::string& sql) {
    return std::stoll(test::rawText(file, sql));
}

std::vector<fs::path> backupsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".corrupt-") != std::string::npos && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> integrityCheck(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// ---- Lifecycle and schema -----------------------------------------------------------------------

TEST(LibraryStoreLifecycle, newFileIsMigratedToTheCurrentVersionInWriteAheadMode) {
    TempDir dir;
    const fs::path file = dir / "nested" / "folder" / "Library.sqlite";
    {
        LibraryStore store(file);
        EXPECT_EQ(store.currentSchemaVersion(), 14);
        EXPECT_FALSE(store.recoveredFromCorruption());
        EXPECT_FALSE(store.repairedFromCorruption());
        EXPECT_EQ(store.url(), file);
    }
    EXPECT_EQ(test::rawText(file.string(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(
        rawScalar(file.string(),
                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "AND name NOT LIKE 'tracks_fts%'"),
        16);
    // The trigram search index: one virtual table, its own tables, and the triggers that keep it
    // in step with the tracks; and the triggers of the tracks' change log.
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_fts'"), 1);
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 6);
    // The view of the text it indexes, which is its content.
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 1);
    EXPECT_EQ(rawScalar(file.string(),
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              44);
}

TEST(LibraryStoreLifecycle, migrationLimitStopsAtTheGivenVersion) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t version;
    };
    for (const Case c : {Case{1, 1}, Case{0, 0}, Case{-3, 0}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 5},
                         Case{6, 6}, Case{7, 7}, Case{8, 8}, Case{9, 9}, Case{10, 10}, Case{11, 11},
                         Case{12, 12}, Case{13, 13}, Case{15, 14}, Case{std::nullopt, 14}}) {
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        LibraryStore store(file, c.limit);
        EXPECT_EQ(store.currentSchemaVersion(), c.version) << "limit " << c.limit.value_or(99);
    }
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    { LibraryStore store(file, 1); }
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'scripts'"), 0);
    LibraryStore later(file);
    EXPECT_EQ(later.currentSchemaVersion(), 14);
    EXPECT_FALSE(later.recoveredFromCorruption());
}

// A library written by the previous schema keeps every track and collection, and every listing
// gives the same rows in the same order, once the scan index has been added.
TEST(LibraryStoreLifecycle, versionThreeLibraryMigratesWithoutChangingARowOrAnAnswer) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    const char* words[] = {"Deep", "House", "Caf\xC3\xA9", "NUIT", "50%", "a_b", "back\\slash", "Dub"};
    std::vector<TrackQuery> queries;
    std::vector<Track> before;
    std::vector<std::vector<std::int64_t>> answers;
    const auto idsOf = [](const std::vector<Track>& tracks) {
        std::vector<std::int64_t> ids;
        for (const Track& t : tracks) ids.push_back(t.id);
        return ids;
    };
    {
        LibraryStore old(file, 3);
        ASSERT_EQ(old.currentSchemaVersion(), 3);
        std::vector<Track> tracks;
        for (int i = 0; i < 300; ++i) {
            Track t = makeTrack("/m/" + std::to_string(i) + ".mp3", std::string(words[i % 8]) + " " + words[(i / 8) % 8],
                                words[(i * 5) % 8]);
            t.genre = words[(i * 3) % 8];
            t.tags = {words[(i * 7) % 8]};
            t.comment = i % 4 ? "" : "vinyl rip";
            if (i % 3) t.bpm = 118 + i % 16;
            if (i % 5) t.camelot = std::to_string(1 + i % 12) + (i % 2 ? "A" : "B");
            t.rating = i % 6;
            tracks.push_back(t);
        }
        const auto stored = old.upsertTracks(tracks);
        const std::int64_t crate = old.createCrate("Warm-up").id;
        old.addTracksToCrate({stored[1].id, stored[4].id, stored[9].id}, crate);
        const std::int64_t smart =
            old.createSmartCrate("Fast", SmartCrate::Match::any,
                                 {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::between, 124, 128),
                                  SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "deep")})
                .id;
        for (const std::string search : {"", "e", "caf\xC3\xA9 HOUSE", "50%", "a_", "\\", "zqxj"})
            for (const auto key : {TrackQuery::SortKey::title, TrackQuery::SortKey::bpm, TrackQuery::SortKey::key})
                for (const TrackQuery::Scope scope :
                     {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::SmartCrate{smart}},
                      TrackQuery::Scope{TrackQuery::Crate{crate}}})
                    queries.push_back(TrackQuery{search, scope, key, true, 50, 0, {}});
        // This build's other route reads the index the migration adds; the walk alone needs none.
        for (const TrackQuery& q : queries) answers.push_back(idsOf(old.tracks(q, RouteChoice::Route::orderWalk)));
        before = old.tracks(TrackQuery{});
    }
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_scan'"), 0);
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_bpm'"), 1);

    LibraryStore store(file);
    EXPECT_EQ(store.currentSchemaVersion(), 14);
    EXPECT_FALSE(store.recoveredFromCorruption());
    EXPECT_FALSE(store.repairedFromCorruption());
    EXPECT_EQ(store.tracks(TrackQuery{}), before);
    for (std::size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(idsOf(store.tracks(queries[i])), answers[i]) << "query " << i << " '" << queries[i].search << "'";
    store.close();
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_scan'"), 1);
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_bpm'"), 0);
    EXPECT_EQ(integrityCheck(file), std::vector<std::string>{"ok"});
}

TEST(LibraryStoreLifecycle, schemaConstraintsHold) {
    LibraryStore store(LibraryStore::InMemory{});
    store.upsertTrack(makeTrack("/a.mp3"));
    auto sqliteCode = [&](const std::string& sql) {
        try {
            store.write([&](SQLiteDatabase& db) { db.execute(sql); });
        } catch (const LibraryError& e) {
            return e.code();
        }
        return 0;
    };
    EXPECT_EQ(sqliteCode("INSERT INTO tracks (path, date_added, date_modified) VALUES ('/a.mp3', 0, 0)"), 2067);
    EXPECT_EQ(sqliteCode("INSERT INTO history (track_id, played_at) VALUES (999, 0)"), 787);
    EXPECT_EQ(sqliteCode("INSERT INTO history (track_id, played_at, session_id) VALUES (1, 0, NULL)"), 0);
    EXPECT_EQ(sqliteCode("INSERT INTO scripts (name, created_at, updated_at) VALUES ('Drop', 0, 0)"), 0);
    EXPECT_EQ(sqliteCode("INSERT INTO scripts (name, created_at, updated_at) VALUES ('dROP', 0, 0)"), 2067);
    EXPECT_EQ(sqliteCode("INSERT INTO documents (kind, name, json, updated_at) VALUES ('k', 'n', '1', 0)"), 0);
    EXPECT_EQ(sqliteCode("INSERT INTO documents (kind, name, json, updated_at) VALUES ('k', 'n', '2', 0)"), 2067);
}

TEST(LibraryStoreLifecycle, newerSchemaIsRefusedAndLeftUntouched) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 15;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const auto before = test::readBytes(file.string());
    try {
        LibraryStore store(file);
        FAIL() << "a newer library must be refused";
    } catch (const LibraryError& e) {
        EXPECT_EQ(e, LibraryError::unsupportedSchema(15, 14));
        EXPECT_STREQ(e.what(),
                     "The library was created by a newer version (schema 15, this build supports up to 14).");
    }
    EXPECT_EQ(test::readBytes(file.string()), before);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
}

// SQLite follows a link itself and keeps its journal and write-ahead log beside the end of the
// chain: a library linked to a device once opened on it with its data in companions created
// beside the device. Only a regular file, or a name not yet taken in an existing folder, is a
// library; any other end is refused with the reason, left exactly as it was, with nothing beside it.
TEST(LibraryStoreLifecycle, aPathLeadingToNoRegularFileIsRefusedAndNothingIsMadeBesideItsEnd) {
    TempDir dir;
    const struct {
        const char* what;
        std::function<bool(const fs::path&)> make;  // makes the end of the link
        fs::file_type type;                          // what stays there; none: the library opens
        const char* reason;
    } cases[] = {
        {"named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, fs::file_type::fifo,
         "a named pipe"},
        {"socket",
         [](const fs::path& p) {
             const int fd = test::UnixSocketPath(p).bind(false);
             if (fd >= 0) ::close(fd);
             return fd >= 0;
         },
         fs::file_type::socket, "a socket"},
        {"folder",
         [](const fs::path& p) {
             fs::create_directory(p);
             test::writeBytes((p / "inside").string(), {'k'});
             return true;
         },
         fs::file_type::directory, "a folder"},
        {"loop", [](const fs::path& p) { fs::create_symlink(p, p); return true; }, fs::file_type::symlink,
         "leads back to itself"},
        {"regular file", [](const fs::path& p) { return LibraryStore(p).currentSchemaVersion() == LibraryStore::schemaVersion; },
         fs::file_type::none, nullptr},
        {"missing name", [](const fs::path&) { return true; }, fs::file_type::none, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path elsewhere = dir / c.what;
        const fs::path target = elsewhere / "target";
        const fs::path link = dir / c.what / "data" / "Library.sqlite";
        fs::create_directories(link.parent_path());
        ASSERT_TRUE(c.make(target));
        fs::create_symlink(target, link);
        if (c.reason == nullptr) {
            {
                LibraryStore store(link);
                store.upsertTrack(makeTrack("/linked.mp3"));
            }
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
            EXPECT_TRUE(fs::is_regular_file(target));
            EXPECT_EQ(LibraryStore(target).count(TrackQuery{}), 1);
            continue;
        }
        try {
            LibraryStore store(link);
            FAIL() << "a library leading to a " << c.what << " was opened";
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.kind(), LibraryError::Kind::io);
            EXPECT_NE(std::string(e.what()).find(link.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::symlink_status(target).type(), c.type);
        EXPECT_EQ(namesIn(elsewhere), (std::vector<std::string>{"data", "target"}));
        EXPECT_EQ(namesIn(link.parent_path()), std::vector<std::string>{"Library.sqlite"});
        EXPECT_EQ(fs::read_symlink(link), target);
        if (c.type == fs::file_type::directory) {
            EXPECT_EQ(namesIn(target), std::vector<std::string>{"inside"});
        }
    }
}

// SQLite opens a library's side files by name: a link at the shared memory's name stopped every
// open with a bare "unable to open database file", and a link or a pipe elsewhere could have it
// write outside the folder or wait for good. Each is refused naming the side file and its kind,
// and nothing is touched: the library, the link's target and the side file stay as they were.
TEST(LibraryStoreLifecycle, aSideFileThatIsNoRegularFileIsRefusedNamingItAndItsKind) {
    TempDir dir;
    const fs::path outside = dir / "outside.txt";
    const std::vector<char> outsideBytes{'o', 'u', 't'};
    const struct {
        const char* kind;
        std::function<bool(const fs::path&)> make;
        fs::file_type type;
    } kinds[] = {
        {"a link", [&](const fs::path& p) { fs::create_symlink(outside, p); return true; }, fs::file_type::symlink},
        {"a named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, fs::file_type::fifo},
        {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, fs::file_type::directory},
    };
    int n = 0;
    for (const char* suffix : {"-shm", "-wal", "-journal"}) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(suffix) + " as " + k.kind);
            const fs::path file = dir / std::to_string(++n) / "Library.sqlite";
            fs::create_directories(file.parent_path());
            {
                LibraryStore store(file);
                store.upsertTrack(makeTrack("/kept.mp3"));
            }
            const auto before = test::readBytes(file.string());
            test::writeBytes(outside.string(), outsideBytes);
            const fs::path side = file.string() + suffix;
            fs::remove(side);
            ASSERT_TRUE(k.make(side));
            try {
                LibraryStore store(file);
                ADD_FAILURE() << "the library opened beside " << side;
            } catch (const LibraryError& e) {
                EXPECT_EQ(e.kind(), LibraryError::Kind::io);
                const std::string says = side.string() + " is " + k.kind + ", not a file";
                EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
            }
            EXPECT_EQ(fs::symlink_status(side).type(), k.type);
            EXPECT_EQ(test::readBytes(file.string()), before);
            EXPECT_EQ(test::readBytes(outside.string()), outsideBytes);
        }
    }
}

TEST(LibraryStoreLifecycle, closeEndsEveryOperationAndStream) {
    LibraryStore store(LibraryStore::InMemory{});
    LibraryChangeStream stream = store.changes();
    store.close();
    store.close();
    EXPECT_TRUE(stream.isFinished());
    EXPECT_FALSE(stream.next());
    try {
        store.currentSchemaVersion();
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e, LibraryError::closed());
    }
    EXPECT_THROW(store.setSetting("k", "v"), LibraryError);
}

TEST(LibraryStoreLifecycle, temporaryStoreWorksWithoutAFile) {
    LibraryStore store(LibraryStore::InMemory{false});
    EXPECT_EQ(store.currentSchemaVersion(), 14);
    EXPECT_FALSE(store.url().has_value());
    EXPECT_FALSE(store.corruptBackupURL().has_value());
}

// ---- Recovery -----------------------------------------------------------------------------------

// Each fixture damages a library file in its own way. Every one is set aside byte for byte, and the
// library goes on with what a read still reaches of it: nothing of random bytes nor of a file whose
// schema's pages are overwritten, the tracks before the cut of a file cut short, every track of a
// file that lost only the ends of its artwork.
struct Damage {
    const char* name;
    void (*apply)(const fs::path& file);
    int tracks;        // in the file before the damage
    int keptAtLeast;   // tracks a read reaches
    int keptAtMost;
};

// A library of `count` tracks, each with 8 KB of artwork stored after all of them, cut halfway
// through the artwork: the tracks' pages all lie before the cut.
void cutThroughArtwork(const fs::path& file, int count) {
    makeLibraryWithTracks(file, count);
    const auto tracksOnly = fs::file_size(file);
    {
        LibraryStore store(file);
        for (std::int64_t id = 1; id <= count; ++id)
            store.setArtwork(std::vector<std::uint8_t>(8192, static_cast<std::uint8_t>(id)), id);
    }
    fs::resize_file(file, (tracksOnly + (fs::file_size(file) - tracksOnly) / 2) / kPageSize * kPageSize);
}

// 16 KB of seeded noise in place of the library.
void writeRandomBytes(const fs::path& file) {
    std::mt19937 rng(7);
    std::vector<char> bytes(16384);
    for (char& b : bytes) b = static_cast<char>(rng());
    test::writeBytes(file.string(), bytes);
}

const Damage kDamages[] = {
    {"random bytes", writeRandomBytes, 0, 0, 0},
    {"truncated",
     [](const fs::path& file) {
         makeLibraryWithTracks(file, 400);
         fs::resize_file(file, fs::file_size(file) / 3);
     },
     400, 1, 399},
    {"damaged page",
     [](const fs::path& file) {
         makeLibraryWithTracks(file, 400);
         auto bytes = test::readBytes(file.string());
         // Overwrite the middle of the file, page headers included, with garbage.
         std::mt19937 rng(11);
         const std::size_t pageSize = 4096;
         for (std::size_t p = 3; p < bytes.size() / pageSize - 1; p += 2)
             for (std::size_t i = 0; i < 64; ++i) bytes[p * pageSize + i] = static_cast<char>(rng());
         test::writeBytes(file.string(), bytes);
     },
     400, 0, 0},
    {"artwork cut off", [](const fs::path& file) { cutThroughArtwork(file, 300); }, 300, 300, 300},
};

TEST(LibraryStoreRecovery, damagedFilesAreSetAsideAndWhatAReadReachesIsKept) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        damage.apply(file);
        const auto damagedBytes = test::readBytes(file.string());

        LibraryStore store(file);
        const bool kept = damage.keptAtMost > 0;
        EXPECT_EQ(store.recoveredFromCorruption(), !kept);
        EXPECT_EQ(store.repairedFromCorruption(), kept);
        EXPECT_EQ(store.repairMayHaveLostRows(), kept);
        ASSERT_TRUE(store.corruptBackupURL().has_value());
        const std::string backup = store.corruptBackupURL()->string();
        std::string stamp;
        int number = -1;
        EXPECT_TRUE(parseBackupName(store.corruptBackupURL()->filename().string(), "Library.sqlite", stamp, number))
            << backup;
        EXPECT_EQ(number, 0);
        EXPECT_EQ(store.corruptBackupURL()->parent_path(), dir.path());
        EXPECT_EQ(test::readBytes(backup), damagedBytes);
        EXPECT_EQ(store.currentSchemaVersion(), 14);
        const std::int64_t count = store.count(TrackQuery{});
        EXPECT_GE(count, damage.keptAtLeast);
        EXPECT_LE(count, damage.keptAtMost);
        // Every track kept is whole, and found by a search as before.
        for (const Track& track : store.tracks(TrackQuery{})) {
            const std::string number = track.path.substr(7, track.path.size() - 11);  // "/music/<n>.mp3"
            EXPECT_EQ(track.title, "A fairly long title to fill pages " + number) << track.path;
        }
        if (count > 0) {
            TrackQuery search;
            search.search = "pages 0";
            EXPECT_GE(store.count(search), 1);
        }
        store.upsertTrack(makeTrack("/fresh.mp3"));
        EXPECT_EQ(store.count(TrackQuery{}), count + 1);
        store.close();
        EXPECT_EQ(integrityCheck(file), std::vector<std::string>{"ok"});
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().string().find(".repair"), std::string::npos) << entry.path();
            EXPECT_EQ(entry.path().string().find(".salvage"), std::string::npos) << entry.path();
        }
    }
}

// A damaged file with a log and shared memory beside it that are no log of its (junk, as a copy cut
// short or another program leaves): they follow the damaged file under the name it is kept at, the
// log byte for byte (SQLite makes shared memory anew whenever the first connection opens it), and
// nothing else of them is left beside the library. (Before, the first open that read the file
// removed them, and they were lost.)
TEST(LibraryStoreRecovery, junkSideFilesOfADamagedFileFollowItWhereItIsKept) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        damage.apply(file);
        std::mt19937 rng(3);
        std::map<std::string, std::vector<char>> junk;
        for (const char* suffix : {"-wal", "-shm"}) {
            std::vector<char> bytes(32768);
            for (char& b : bytes) b = static_cast<char>(rng());
            test::writeBytes(file.string() + suffix, bytes);
            junk[suffix] = bytes;
        }
        {
            LibraryStore store(file);
            ASSERT_TRUE(store.corruptBackupURL());
            const std::string kept = store.corruptBackupURL()->string();
            EXPECT_EQ(test::readBytes(kept + "-wal"), junk["-wal"]) << "the log did not follow the damaged file";
            EXPECT_TRUE(fs::is_regular_file(kept + "-shm")) << "the shared memory did not follow the damaged file";
        }
        for (const std::string& name : namesIn(dir.path()))
            EXPECT_TRUE(name == "Library.sqlite" || name.starts_with("Library.sqlite.corrupt-")) << name;
    }
}

// A library salvaged from a damaged file keeps none of its smart crates' kept lists nor its log of
// changed tracks: they speak of rows the damage may have lost, and a list kept across the salvage
// would name tracks that are gone. The new file's log starts with the rows copied into it.
TEST(LibraryStoreRecovery, aSalvagedLibraryKeepsNoListOfTheDamagedFile) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(file, 300);
    const auto tracksOnly = fs::file_size(file);
    {
        LibraryStore store(file);
        store.write([](SQLiteDatabase& db) {
            db.run("INSERT INTO smart_crate_lists (rules, change_seq, reckoned_at, ids) VALUES ('kept', 300, 0, x'0101')");
        });
        for (std::int64_t id = 1; id <= 300; ++id)
            store.setArtwork(std::vector<std::uint8_t>(8192, static_cast<std::uint8_t>(id)), id);
    }
    fs::resize_file(file, (tracksOnly + (fs::file_size(file) - tracksOnly) / 2) / kPageSize * kPageSize);
    LibraryStore store(file);
    ASSERT_TRUE(store.repairedFromCorruption());
    store.close();
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM smart_crate_lists"), 0);
    // One change per track copied (and none of the damaged file's 300 inserts and artwork rows).
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(*) FROM track_changes"), 300);
    EXPECT_EQ(rawScalar(file.string(), "SELECT COUNT(DISTINCT track_id) FROM track_changes"), 300);
}

// Damage confined to indexes is mended by rebuilding them: every row stays, nothing is set aside,
// and the store says it repaired the file. Structural damage is met by the check at open; damage
// inside index records passes that check and is met by the first write, which then succeeds.
TEST(LibraryStoreRecovery, damagedIndexesAreRebuiltWithoutLosingARow) {
    struct IndexDamage {
        const char* name;
        bool foundAtOpen;
        void (*apply)(const fs::path& file);
    };
    const IndexDamage damages[] = {
        {"index root page overwritten", true,
         [](const fs::path& file) { garblePage(file, pagesOf(file, "tracks_artist", false).front(), 0, kPageSize, 5); }},
        {"index leaf header overwritten", true,
         [](const fs::path& file) { garblePage(file, pagesOf(file, "tracks_title", true).at(1), 0, 64, 6); }},
        {"index records broken", false, [](const fs::path& file) { garbleIndexRecords(file, "tracks_title"); }},
    };
    for (const IndexDamage& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        makeLibraryWithTracks(file, 600);
        damage.apply(file);
        ASSERT_NE(integrityCheck(file), std::vector<std::string>{"ok"});

        LibraryStore store(file);
        EXPECT_EQ(store.repairedFromCorruption(), damage.foundAtOpen);
        const Track added = store.upsertTrack(makeTrack("/music/new.mp3", "A fairly long title to fill pages 999"));
        EXPECT_TRUE(store.repairedFromCorruption());
        EXPECT_FALSE(store.recoveredFromCorruption());
        EXPECT_FALSE(store.corruptBackupURL().has_value());
        EXPECT_TRUE(backupsIn(dir.path()).empty());
        EXPECT_EQ(store.count(TrackQuery{}), 601);
        for (int i = 0; i < 600; i += 37) {
            const auto t = store.trackByPath("/music/" + std::to_string(i) + ".mp3");
            ASSERT_TRUE(t.has_value()) << i;
            EXPECT_EQ(t->title, "A fairly long title to fill pages " + std::to_string(i));
        }
        const auto page = store.tracks(TrackQuery{"", TrackQuery::All{}, TrackQuery::SortKey::title, false, 1, 0, {}});
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].id, added.id);
        EXPECT_EQ(store.currentSchemaVersion(), LibraryStore::schemaVersion);
        store.close();
        EXPECT_EQ(integrityCheck(file), std::vector<std::string>{"ok"});
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().string().find(".repair"), std::string::npos) << entry.path();
    }
}

// A damaged table page cannot be mended without losing its rows: the file is set aside untouched,
// and the library goes on with the rows of every other page, those after it as well.
TEST(LibraryStoreRecovery, damagedTablePageIsSetAsideUntouchedAndEveryOtherPageKept) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(file, 600);
    garblePage(file, pagesOf(file, "tracks", true).at(2), 0, 64, 9);
    const auto damagedBytes = test::readBytes(file.string());

    LibraryStore store(file);
    EXPECT_FALSE(store.recoveredFromCorruption());
    EXPECT_TRUE(store.repairedFromCorruption());
    EXPECT_TRUE(store.repairMayHaveLostRows());
    ASSERT_TRUE(store.corruptBackupURL().has_value());
    EXPECT_EQ(test::readBytes(store.corruptBackupURL()->string()), damagedBytes);
    // A leaf holds some twenty of these tracks.
    const std::int64_t kept = store.count(TrackQuery{});
    EXPECT_LT(kept, 600);
    EXPECT_GE(kept, 560);
    for (const char* path : {"/music/0.mp3", "/music/599.mp3"}) EXPECT_TRUE(store.trackByPath(path)) << path;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".repair"), std::string::npos) << entry.path();
}

// A table leaf that lost some of its cells (its cell count cut) still reads as a tree, so the
// rebuild would "succeed" by dropping those rows along with their index entries. The repair must
// not pass that off as lossless: the original is kept byte for byte and the store says rows may
// be missing.
TEST(LibraryStoreRecovery, aRepairThatDropsTableRowsKeepsTheOriginalAndReportsPossibleLoss) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(file, 600);
    ASSERT_TRUE(test::cutTracksLeafCells(file));
    const auto damagedBytes = test::readBytes(file.string());

    LibraryStore store(file);
    EXPECT_TRUE(store.repairedFromCorruption());
    EXPECT_TRUE(store.repairMayHaveLostRows());
    EXPECT_FALSE(store.recoveredFromCorruption());
    ASSERT_TRUE(store.corruptBackupURL().has_value());
    EXPECT_EQ(test::readBytes(store.corruptBackupURL()->string()), damagedBytes);
    const std::int64_t kept = store.count(TrackQuery{});
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 600);
    store.close();
    EXPECT_EQ(integrityCheck(file), std::vector<std::string>{"ok"});
}

// A repair whose copy cannot be written (a full disk) leaves the damaged file exactly where and
// as it was, with no partial copy, and the open reports it instead of starting an empty library.
TEST(LibraryStoreRecovery, aRepairThatCannotWriteItsCopyLeavesTheOriginalAndSaysSo) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(file, 600);
    garblePage(file, pagesOf(file, "tracks_artist", false).front(), 0, kPageSize, 5);
    const auto damagedBytes = test::readBytes(file.string());

    LibraryStore::setRepairCopyForTesting([](const fs::path&, const fs::path& to, std::error_code& ec) {
        test::writeBytes(to.string(), std::vector<char>(1000, 'p'));  // what a full disk leaves
        ec = std::make_error_code(std::errc::no_space_on_device);
        return false;
    });
    try {
        LibraryStore store(file);
        ADD_FAILURE() << "opened";
    } catch (const LibraryError& error) {
        EXPECT_EQ(error.kind(), LibraryError::Kind::io);
        EXPECT_NE(std::string(error.what()).find("could not be repaired"), std::string::npos) << error.what();
    }
    LibraryStore::setRepairCopyForTesting({});
    EXPECT_EQ(test::readBytes(file.string()), damagedBytes);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".repair"), std::string::npos) << entry.path();

    // With room again, the next open mends it without losing a row.
    LibraryStore store(file);
    EXPECT_TRUE(store.repairedFromCorruption());
    EXPECT_FALSE(store.repairMayHaveLostRows());
    EXPECT_EQ(store.count(TrackQuery{}), 600);
}

// The interface thread reads on a connection of its own. One it opened while a repair ran (the
// repair held at its copy) read the damaged original, which the repaired copy then replaced under
// that name: the interface went on reading the file set aside, and never saw a track stored after
// the repair. Once the repair ends, its reads are of the file the store writes.
TEST(LibraryStoreRecovery, theInterfaceReadsTheRepairedFileAfterReadingDuringTheRepair) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(file, 600);
    garbleIndexRecords(file, "tracks_title");
    LibraryStore store(file);
    ASSERT_FALSE(store.repairedFromCorruption());
    // Runs `read` as the interface thread does, on a thread marked as that one.
    const auto onInterface = [](const std::function<std::optional<Track>()>& read) {
        std::optional<Track> found;
        std::thread([&] {
            LibraryStore::neverWaitOnThisThread();
            found = read();
        }).join();
        return found;
    };
    std::optional<Track> readDuringRepair;
    LibraryStore::setRepairCopyForTesting([&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        readDuringRepair = onInterface([&] { return store.track(1); });
        // As the repair's own copy reads it: the interface's connection holds the file.
        try {
            return copyThroughSQLite(from, to);
        } catch (const std::system_error& error) {
            ec = error.code();
            return false;
        }
    });
    store.upsertTrack(makeTrack("/music/repairing.mp3", "Stored by the write that found the damage"));
    LibraryStore::setRepairCopyForTesting({});
    ASSERT_TRUE(store.repairedFromCorruption());
    ASSERT_TRUE(readDuringRepair);
    EXPECT_EQ(readDuringRepair->path, "/music/0.mp3");

    const Track after = store.upsertTrack(makeTrack("/music/after.mp3", "Stored after the repair"));
    const std::optional<Track> shown = onInterface([&] { return store.track(after.id); });
    ASSERT_TRUE(shown) << "the interface still reads the file the repair replaced";
    EXPECT_EQ(shown->path, "/music/after.mp3");
    EXPECT_TRUE(onInterface([&] { return store.trackByPath("/music/repairing.mp3"); }));
}

// A library made apart holding one crate, "Other", left in its write-ahead log, which is copied with
// it to `file`: what a user's copy of another library over this one brings.
void copyOtherLibraryWithItsLog(const fs::path& file) {
    const fs::path other = file.parent_path() / "other" / "Library.sqlite";
    fs::create_directories(other.parent_path());
    { LibraryStore store(other); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; INSERT INTO crates (name) VALUES ('Other');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_GT(fs::file_size(other.string() + "-wal"), 0u);
    for (const char* suffix : {"", "-wal"}) {
        const fs::path copy = file.parent_path() / ("copy" + std::string(suffix));
        fs::copy_file(other.string() + suffix, copy);
        fs::rename(copy, file.string() + suffix);
    }
    sqlite3_close(db);
}

// Closes `store`: its file is whole, and the next open finds nothing to mend and what `holds`
// looks for.
void closeAndReopen(LibraryStore& store, const fs::path& file, const std::function<void(LibraryStore&)>& holds) {
    store.close();
    EXPECT_EQ(integrityCheck(file), std::vector<std::string>{"ok"});
    LibraryStore reopened(file);
    EXPECT_FALSE(reopened.repairedFromCorruption());
    EXPECT_FALSE(reopened.recoveredFromCorruption());
    holds(reopened);
}

// The library file changed under a store that has it open, then a write. Whatever happened, the
// write and every write reported done before it are in the file at the library's place, now and
// at the next open, the store says what it did, and whatever it found in that place is kept.
TEST(LibraryStoreRecovery, aFileChangedUnderTheOpenStoreKeepsEveryWriteReportedDone) {
    using Kind = LibraryStore::Incident::Kind;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        Kind told;
        int keptAtLeast;  // of the 300 tracks stored before the change
    } changes[] = {
        {"removed", [](const fs::path& file) { fs::remove(file); }, Kind::writtenBack, 300},
        {"removed with its log",
         [](const fs::path& file) {
             for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
         },
         Kind::writtenBack, 300},
        {"moved", [](const fs::path& file) { fs::rename(file, file.parent_path() / "Moved.sqlite"); },
         Kind::writtenBack, 300},
        {"replaced by another library", copyOtherLibraryWithItsLog, Kind::writtenBack, 300},
        {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); },
         Kind::repairedWithLoss, 1},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        makeLibraryWithTracks(file, 300);
        LibraryStore store(file);
        std::vector<LibraryStore::Incident> told;
        store.setOnIncident([&](const LibraryStore::Incident& incident) { told.push_back(incident); });
        // Reported done before the change, and still in the log.
        store.setRating(1, 4);
        ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);

        c.change(file);
        const Track added = store.upsertTrack(makeTrack("/after.mp3", "Stored after the change"));

        // Found by that write, whatever the store's cache still held.
        ASSERT_EQ(told.size(), 1u);
        if (c.told == Kind::repairedWithLoss) {
            // What the store's cache still held of the lost pages may have spared every row.
            EXPECT_TRUE(told[0].kind == Kind::repaired || told[0].kind == Kind::repairedWithLoss);
        } else {
            EXPECT_EQ(told[0].kind, c.told);
        }
        const auto holdsEveryWrite = [&](LibraryStore& library) {
            EXPECT_GE(library.count(TrackQuery{}), c.keptAtLeast + 1);
            EXPECT_LE(library.count(TrackQuery{}), 301);
            const std::optional<Track> first = library.trackByPath("/music/0.mp3");
            ASSERT_TRUE(first);
            EXPECT_EQ(first->rating, 4);
            const std::optional<Track> after = library.trackByPath("/after.mp3");
            ASSERT_TRUE(after);
            EXPECT_EQ(after->id, added.id);
            EXPECT_TRUE(library.crates().empty());
        };
        holdsEveryWrite(store);
        closeAndReopen(store, file, holdsEveryWrite);
        // What was found in the library's place is kept whole, log included, and named.
        if (std::string(c.name) == "replaced by another library") {
            ASSERT_TRUE(told[0].keptAt);
            EXPECT_NE(told[0].keptAt->filename().string().find("Library.sqlite.replaced-"), std::string::npos);
            LibraryStore kept(*told[0].keptAt);
            EXPECT_EQ(kept.count(TrackQuery{}), 0);
            ASSERT_EQ(kept.crates().size(), 1u);
            EXPECT_EQ(kept.crates()[0].name, "Other");
        } else if (c.told == Kind::writtenBack) {
            EXPECT_FALSE(told[0].keptAt);
        } else if (told[0].kind == Kind::repairedWithLoss) {
            ASSERT_TRUE(told[0].keptAt);
            EXPECT_TRUE(fs::exists(*told[0].keptAt));
        }
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().string().find(".restore"), std::string::npos) << entry.path();
    }
}

// A library removed with its folder, where a file now stands, cannot be written back: the write
// fails with the reason instead of being reported done, the store says so, and the library it holds
// is written back by the first write once the folder can be made again.
TEST(LibraryStoreRecovery, aLibraryThatCannotBeWrittenBackFailsTheWriteAndIsWrittenBackLater) {
    TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path file = folder / "Library.sqlite";
    makeLibraryWithTracks(file, 50);
    LibraryStore store(file);
    std::vector<LibraryStore::Incident> told;
    store.setOnIncident([&](const LibraryStore::Incident& incident) { told.push_back(incident); });
    store.setRating(1, 3);
    fs::remove_all(folder);
    test::writeBytes(folder.string(), {'x'});

    try {
        store.upsertTrack(makeTrack("/refused.mp3"));
        ADD_FAILURE() << "the write was reported done";
    } catch (const LibraryError& error) {
        EXPECT_EQ(error.kind(), LibraryError::Kind::io);
        EXPECT_NE(std::string(error.what()).find("could not be written back"), std::string::npos) << error.what();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, LibraryStore::Incident::Kind::notWrittenBack);
    EXPECT_FALSE(told[0].reason.empty());
    EXPECT_EQ(store.count(TrackQuery{}), 50);  // reads go on with the library held

    fs::remove(folder);
    store.upsertTrack(makeTrack("/later.mp3"));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].kind, LibraryStore::Incident::Kind::writtenBack);
    store.close();
    LibraryStore reopened(file);
    EXPECT_EQ(reopened.count(TrackQuery{}), 51);
    EXPECT_EQ(reopened.trackByPath("/music/0.mp3")->rating, 3);
    EXPECT_FALSE(reopened.trackByPath("/refused.mp3"));
    EXPECT_TRUE(reopened.trackByPath("/later.mp3"));
}

// A library file of `tracks` tracks, open in a store, and what that store tells.
struct OpenLibrary {
    TempDir dir;
    fs::path file = dir / "Library.sqlite";
    std::vector<LibraryStore::Incident> told;
    std::unique_ptr<LibraryStore> store;
    explicit OpenLibrary(int tracks) {
        makeLibraryWithTracks(file, tracks);
        store = std::make_unique<LibraryStore>(file);
        store->setOnIncident([this](const LibraryStore::Incident& incident) { told.push_back(incident); });
    }
};

// Another library of the library's size written over its file in place while the store has it
// open, as a copy of a backup over it does: neither the file's identity nor its size tells. The
// first look at it, a read the interface makes or a track imported, finds it: the interface never
// shows a mix of the two libraries, the import is stored, this library with every write reported
// done is at its place now and at the next open, the store says what it did, and the other library
// is kept whole where it says.
TEST(LibraryStoreRecovery, anotherLibraryWrittenOverTheFileInPlaceIsFoundAndNeitherIsLost) {
    constexpr int kTracks = 5000;
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "found by a read" : "found by an import");
        OpenLibrary lib(kTracks);
        LibraryStore& store = *lib.store;
        const fs::path& file = lib.file;
        const std::vector<LibraryStore::Incident>& told = lib.told;
        // Counted as the interface counts, on a thread marked as that one.
        const auto countOnInterface = [&] {
            std::int64_t count = -1;
            std::thread([&] {
                LibraryStore::neverWaitOnThisThread();
                try {
                    count = store.count(TrackQuery{});
                } catch (const LibraryError&) {
                }
            }).join();
            return count;
        };
        ASSERT_EQ(countOnInterface(), kTracks);
        store.setRating(1, 4);  // reported done, and in the log
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        ASSERT_NO_FATAL_FAILURE(test::writeAnotherLibraryOver(file, 100));
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);

        if (readFirst) {
            EXPECT_EQ(countOnInterface(), kTracks);
            EXPECT_EQ(told.size(), 1u);
        }
        const Track added = store.upsertTrack(makeTrack("/after.mp3", "Imported after the other library came"));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, LibraryStore::Incident::Kind::writtenBack);
        ASSERT_TRUE(told[0].keptAt);
        EXPECT_EQ(told[0].keptAt->parent_path(), lib.dir.path());
        EXPECT_EQ(told[0].keptAt->filename().string().rfind("Library.sqlite.replaced-", 0), 0u);
        const auto holdsEveryWrite = [&](LibraryStore& library) {
            EXPECT_EQ(library.count(TrackQuery{}), kTracks + 1);
            EXPECT_EQ(library.trackByPath("/music/0.mp3")->rating, 4);
            EXPECT_TRUE(library.trackByPath("/music/4999.mp3"));
            const std::optional<Track> imported = library.trackByPath("/after.mp3");
            ASSERT_TRUE(imported);
            EXPECT_EQ(imported->id, added.id);
            EXPECT_FALSE(library.trackByPath("/other/0.mp3"));
            EXPECT_TRUE(library.crates().empty());
        };
        holdsEveryWrite(store);
        EXPECT_EQ(countOnInterface(), kTracks + 1);
        closeAndReopen(store, file, holdsEveryWrite);
        // The other library, as it was written.
        EXPECT_EQ(integrityCheck(*told[0].keptAt), std::vector<std::string>{"ok"});
        LibraryStore kept(*told[0].keptAt);
        EXPECT_FALSE(kept.repairedFromCorruption());
        EXPECT_EQ(kept.count(TrackQuery{}), 100);
        EXPECT_TRUE(kept.trackByPath("/other/99.mp3"));
        EXPECT_FALSE(kept.trackByPath("/music/0.mp3"));
        ASSERT_EQ(kept.crates().size(), 1u);
        EXPECT_EQ(kept.crates()[0].name, "Other");
    }
}

// The file changed in place by what is no other program's write: another connection to the library
// that folds its log into the file (its log grown past SQLite's measure for that), or the file's
// permissions changed. The store's next write tells nothing, keeps no file aside, and the library
// holds every write of both connections.
TEST(LibraryStoreRecovery, aLogFoldedInByAnotherConnectionOrNewPermissionsAreNoOtherProgramsWrite) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        int tracksAdded;
    } changes[] = {
        {"another connection folds its log into the file",
         [](const fs::path& file) {
             LibraryStore other(file);
             std::vector<Track> tracks;
             for (int n = 0; n < 3000; ++n)
                 tracks.push_back(makeTrack("/other/" + std::to_string(n) + ".mp3",
                                            "A fairly long title to fill pages " + std::to_string(n)));
             other.upsertTracks(tracks);
         },
         3000},
        {"permissions changed",
         [](const fs::path& file) {
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
         },
         0},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        OpenLibrary lib(300);
        LibraryStore& store = *lib.store;
        const fs::path& file = lib.file;
        store.setRating(1, 4);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        c.change(file);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        ASSERT_NE(std::pair(after.st_ctim.tv_sec, after.st_ctim.tv_nsec),
                  std::pair(before.st_ctim.tv_sec, before.st_ctim.tv_nsec));

        store.upsertTrack(makeTrack("/after.mp3"));
        EXPECT_TRUE(lib.told.empty()) << lib.told.size() << " told";
        for (const auto& entry : fs::directory_iterator(lib.dir.path()))
            EXPECT_EQ(entry.path().string().find(".replaced-"), std::string::npos) << entry.path();
        EXPECT_EQ(store.count(TrackQuery{}), 300 + c.tracksAdded + 1);
        EXPECT_EQ(store.trackByPath("/music/0.mp3")->rating, 4);
        store.close();
        EXPECT_EQ(integrityCheck(file), std::vector<std::string>{"ok"});
        LibraryStore reopened(file);
        EXPECT_EQ(reopened.count(TrackQuery{}), 300 + c.tracksAdded + 1);
    }
}

// A private library (its owner's alone to read) stays private in every file the store puts in its
// place, its log and shared memory with it: the library written back after its file was removed,
// replaced or written over, a file repaired from what the store reads or at the open, rows
// salvaged into a new file, a fresh library started beside a damaged one set aside.
TEST(LibraryStoreRecovery, aPrivateLibraryStaysPrivateInEveryFileTheStorePutsInItsPlace) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> beforeOpen;
        std::function<void(const fs::path&)> whileOpen;
    } changes[] = {
        {"removed", {}, [](const fs::path& file) { fs::remove(file); }},
        {"replaced by another library", {}, copyOtherLibraryWithItsLog},
        {"written over in place by another library", {},
         [](const fs::path& file) { test::writeAnotherLibraryOver(file, 20); }},
        {"cut short", {}, [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); }},
        {"index records broken", [](const fs::path& file) { garbleIndexRecords(file, "tracks_title"); }, {}},
        {"index page overwritten",
         [](const fs::path& file) { garblePage(file, pagesOf(file, "tracks_artist", false).front(), 0, kPageSize, 5); },
         {}},
        {"table page overwritten",
         [](const fs::path& file) { garblePage(file, pagesOf(file, "tracks", true).at(2), 0, 64, 9); }, {}},
        {"random bytes", writeRandomBytes, {}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "Library.sqlite";
        makeLibraryWithTracks(file, 600);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        if (c.beforeOpen) c.beforeOpen(file);
        LibraryStore store(file);
        if (c.whileOpen) {
            store.setRating(1, 2);
            ASSERT_NO_FATAL_FAILURE(c.whileOpen(file));
        }
        store.upsertTrack(makeTrack("/after.mp3"));
        EXPECT_TRUE(store.trackByPath("/after.mp3"));
        const auto privateFile = [&](const std::string& path) {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) return ::testing::AssertionSuccess();
            if ((info.st_mode & 0777) == 0600) return ::testing::AssertionSuccess();
            char mode[8];
            std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
            return ::testing::AssertionFailure() << path << " has the mode " << mode;
        };
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_TRUE(privateFile(file.string() + suffix));
        store.close();
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(privateFile(file.string()));
    }
}

TEST(LibraryStoreRecovery, takenBackupNamesGetANumber) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    std::map<std::string, int> perStamp;
    for (int round = 0; round < 3; ++round) {
        test::writeBytes(file.string(), std::vector<char>(4096, 'x'));
        LibraryStore store(file);
        ASSERT_TRUE(store.recoveredFromCorruption());
        const std::string name = store.corruptBackupURL()->filename().string();
        std::string stamp;
        int number = -1;
        ASSERT_TRUE(parseBackupName(name, "Library.sqlite", stamp, number)) << name;
        // The first backup of a given second has no number, then -2, then -3.
        const int nth = ++perStamp[stamp];
        EXPECT_EQ(number, nth == 1 ? 0 : nth) << name;
    }
    EXPECT_EQ(backupsIn(dir.path()).size(), 3u);
}

// ---- Transactions and change notification -------------------------------------------------------

int countBegins(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::string(sql).rfind("BEGIN", 0) == 0) ++*static_cast<int*>(context);
    return 0;
}

TEST(LibraryStoreTransactions, nestedWritesShareOneBeginAndCountOnce) {
    LibraryStore store(LibraryStore::InMemory{});
    int begins = 0;
    store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, countBegins, &begins);
    });
    const auto before = store.changeCount();
    store.write([&](SQLiteDatabase& db) {
        EXPECT_EQ(db.transactionDepth, 1);
        store.setSetting("a", "1");
        store.write([&](SQLiteDatabase& inner) { inner.run("DELETE FROM settings WHERE key = 'zzz'"); });
    });
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(store.changeCount(), before + 1);
    // A write that changes no row still counts.
    store.setSetting("never-set", std::nullopt);
    EXPECT_EQ(store.changeCount(), before + 2);
    EXPECT_EQ(begins, 2);
}

TEST(LibraryStoreTransactions, failedNestedWriteIsUndoneEvenWhenTheOuterBodyCatchesIt) {
    LibraryStore store(LibraryStore::InMemory{});
    store.write([&](SQLiteDatabase&) {
        store.setSetting("before", "1");
        try {
            store.write([&](SQLiteDatabase& db) {
                db.run("INSERT INTO settings (key, value) VALUES ('half', 'done')");
                throw LibraryError::conflict("second step failed");
            });
        } catch (const LibraryError&) {
        }
        store.setSetting("after", "1");
    });
    const auto settings = store.allSettings();
    EXPECT_EQ(settings.count("before"), 1u);
    EXPECT_EQ(settings.count("after"), 1u);
    EXPECT_EQ(settings.count("half"), 0u);
}

TEST(LibraryStoreTransactions, failuresRollBackAndDoNotCount) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto before = store.changeCount();
    // A foreign error becomes a file error carrying its text.
    try {
        store.write([&](SQLiteDatabase& db) {
            db.run("INSERT INTO settings (key, value) VALUES ('x', '1')");
            throw std::runtime_error("disk on fire");
        });
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e, LibraryError::io("disk on fire"));
    }
    // A COMMIT that fails (a deferred foreign key) reports that failure and rolls back.
    try {
        store.write([&](SQLiteDatabase& db) {
            db.execute("PRAGMA defer_foreign_keys = ON");
            db.run("INSERT INTO settings (key, value) VALUES ('y', '1')");
            db.run("INSERT INTO history (track_id, played_at) VALUES (42, 0)");
        });
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.kind(), LibraryError::Kind::sqlite);
        EXPECT_EQ(e.code(), 787);
    }
    EXPECT_TRUE(store.allSettings().empty());
    EXPECT_EQ(store.changeCount(), before);
    store.write([](SQLiteDatabase& db) {
        EXPECT_EQ(db.transactionDepth, 1);
        EXPECT_EQ(db.scalarInt("SELECT COUNT(*) FROM history"), 0);
    });
}

TEST(LibraryStoreTransactions, observerSignalsCollapseAndCancelledObserversHearNothing) {
    LibraryStore store(LibraryStore::InMemory{});
    LibraryChangeStream a = store.changes();
    LibraryChangeStream b = store.changes();
    store.setSetting("k", "1");
    store.setSetting("k", "2");
    EXPECT_TRUE(a.tryNext());
    EXPECT_FALSE(a.tryNext());
    b.cancel();
    store.setSetting("k", "3");
    EXPECT_FALSE(b.tryNext());
    EXPECT_TRUE(b.isFinished());
    EXPECT_TRUE(a.nextFor(std::chrono::milliseconds(0)));
}

TEST(LibraryError, descriptionsAreTheFixedTexts) {
    const std::pair<LibraryError, std::string> cases[] = {
        {LibraryError::sqlite(2067, "UNIQUE constraint failed"), "Database error 2067: UNIQUE constraint failed"},
        {LibraryError::notFound("track 4"), "Not found: track 4"},
        {LibraryError::conflict("x"), "Conflict: x"},
        {LibraryError::invalidArgument("y"), "Invalid argument: y"},
        {LibraryError::io("z"), "File error: z"},
        {LibraryError::unsupportedFormat("/a.ogg"), "Unsupported audio format: /a.ogg"},
        {LibraryError::emptyFile("/e.mp3"), "The file is empty: /e.mp3"},
        {LibraryError::protectedContent("/p.m4a"), "The file is DRM-protected and cannot be played: /p.m4a"},
        {LibraryError::unreadableFile("/u.wav", "bad header"), "The file cannot be read (bad header): /u.wav"},
        {LibraryError::closed(), "The library is closed."},
        {LibraryError::cancelled(), "Cancelled."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
    EXPECT_FALSE(LibraryError::closed() == LibraryError::cancelled());
}

}  // namespace
}  // namespace kova
