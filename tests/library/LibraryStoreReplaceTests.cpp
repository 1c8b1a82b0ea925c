// The library's place while a file takes it: a repair, a write-back or a fresh start ended by the
// process's end between any two of its steps, then a start; and a link at the library's place to
// a file that is no library.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "support/ChildWatch.h"
#include "support/OtherLibrary.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using Kind = LibraryStore::Incident::Kind;
using test::garbleIndexRecords;
using test::garblePage;
using test::kPageSize;
using test::makeLibraryWithTracks;
using test::makeTrack;
using test::namesIn;
using test::TempDir;

constexpr int kTracks = 600;
constexpr int kFinished = 43;

// Runs `scenario` in a child process that kills itself at the `cutAt`th step of a replacement of
// the library's file, as a power cut or an out-of-memory kill there would end it: nothing after
// the step runs, no file is closed by the program. The step it was cut at; nothing when the
// scenario ended before that step.
std::optional<std::string> cutAtStep(int cutAt, const std::function<void()>& scenario) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        int steps = 0;
        LibraryStore::setReplacementStepForTesting([&](std::string_view step) {
            if (++steps < cutAt) return;
            [[maybe_unused]] const ssize_t written = ::write(fds[1], step.data(), step.size());
            ::kill(::getpid(), SIGKILL);
        });
        try {
            scenario();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(kFinished);
    }
    ::close(fds[1]);
    // A child that hangs is killed past the hang limit, which ends the read below too.
    test::ChildWatch watch(child);
    std::string step;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        step.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    const std::optional<int> ended = watch.wait();
    if (!ended) {
        ADD_FAILURE() << "the scenario did not end within the hang limit and was killed";
        return std::nullopt;
    }
    const int status = *ended;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return step;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFinished)
        << "the scenario failed, status " << status;
    return std::nullopt;
}

bool isSideFile(const std::string& name) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) return true;
    return false;
}

// The files set aside beside the library (not their side files) whose name holds `mark`.
std::vector<fs::path> setAside(const fs::path& folder, const std::string& mark) {
    std::vector<fs::path> found;
    for (const std::string& name : namesIn(folder))
        if (name.find(mark) != std::string::npos && !isSideFile(name)) found.push_back(folder / name);
    return found;
}

// What a start tells of the library's file.
bool told(const LibraryStore& store) {
    return store.startIncident() || store.repairedFromCorruption() || store.recoveredFromCorruption();
}

// Each damage takes another road to a new file in the library's place: a rebuild of the indexes
// at the open or at the write that meets the damage, a rebuild that may have dropped rows, the
// rows a read still reaches copied into a new library, a new empty library beside a file that is
// no database at all. Cut between any two of its steps, the next start has every row the whole
// repair keeps, tells what it did, keeps the damaged original byte for byte wherever the whole
// repair keeps it, and leaves none of the repair's own files behind. (Before, a cut between the
// set-aside and the rename left no library: the next start began an empty one and said nothing.)
TEST(LibraryStoreReplacement, aRepairCutAtAnyStepKeepsEveryRowAtTheNextStart) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool metByAWrite;
    } damages[] = {
        {"index page overwritten",
         [](const fs::path& file) {
             garblePage(file, test::pagesOf(file, "tracks_artist", false).front(), 0, kPageSize, 5);
         },
         false},
        {"index records broken", [](const fs::path& file) { garbleIndexRecords(file, "tracks_title"); },
         true},
        {"table leaf cut short", [](const fs::path& file) { ASSERT_TRUE(test::cutTracksLeafCells(file)); },
         false},
        {"table page overwritten",
         [](const fs::path& file) { garblePage(file, test::pagesOf(file, "tracks", true).at(2), 0, 64, 9); },
         false},
        {"random bytes",
         [](const fs::path& file) {
             std::mt19937 rng(7);
             std::vector<char> bytes(16384);
             for (char& b : bytes) b = static_cast<char>(rng());
             test::writeBytes(file.string(), bytes);
         },
         false},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        TempDir source;
        const fs::path damaged = source / "Library.sqlite";
        makeLibraryWithTracks(damaged, kTracks);
        ASSERT_NO_FATAL_FAILURE(d.damage(damaged));
        const std::vector<char> damagedBytes = test::readBytes(damaged.string());
        const auto scenario = [&](const fs::path& file) {
            LibraryStore store(file);
            if (d.metByAWrite) store.upsertTrack(makeTrack("/after.mp3"));
        };
        // What the repair keeps when nothing cuts it.
        std::int64_t kept = 0;
        bool originalKept = false;
        {
            TempDir whole;
            fs::copy_file(damaged, whole / "Library.sqlite");
            scenario(whole / "Library.sqlite");
            LibraryStore store(whole / "Library.sqlite");
            kept = store.count(TrackQuery{});
            originalKept = !setAside(whole.path(), ".corrupt-").empty();
        }
        int cuts = 0;
        for (int cutAt = 1; cutAt < 12; ++cutAt) {
            TempDir dir;
            const fs::path file = dir / "Library.sqlite";
            fs::copy_file(damaged, file);
            const std::optional<std::string> step = cutAtStep(cutAt, [&] { scenario(file); });
            if (!step) break;
            SCOPED_TRACE("cut at \"" + *step + "\"");
            ++cuts;
            {
                LibraryStore start(file);
                bool toldLater = false;
                start.setOnIncident([&](const LibraryStore::Incident&) { toldLater = true; });
                // The write the cut ended was never reported done: it is made again.
                if (d.metByAWrite) start.upsertTrack(makeTrack("/after.mp3"));
                EXPECT_EQ(start.count(TrackQuery{}), kept);
                // Cut after its last step, the repair is whole; before it, the start finishes it
                // or makes it again, and says so.
                if (*step != "replaced") {
                    EXPECT_TRUE(told(start) || toldLater) << "nothing was said";
                }
            }
            if (originalKept) {
                const auto aside = setAside(dir.path(), ".corrupt-");
                EXPECT_TRUE(std::any_of(aside.begin(), aside.end(), [&](const fs::path& p) {
                    return test::readBytes(p.string()) == damagedBytes;
                })) << "the damaged original is not kept";
            }
            for (const std::string& name : namesIn(dir.path()))
                for (const char* own : {".repair", ".salvage", ".repair-file", ".salvage-file", ".restore", ".fresh"})
                    EXPECT_FALSE(name.ends_with(own)) << name << " is left";
        }
        EXPECT_GE(cuts, 2) << "the replacement ran fewer steps than expected";
    }
}

// Another library, made apart with a crate "Other", renamed over `file`: a user's copy of a backup
// put in the library's place.
void renameAnotherLibraryOver(const fs::path& file) {
    const fs::path other = file.parent_path() / "other.sqlite";
    {
        LibraryStore store(other);
        store.createCrate("Other");
    }
    fs::rename(other, file);
}

// The library's file removed, replaced or written over under the running store, then a write: the
// store writes the library it holds back to the place. Cut between any two steps of that, the next
// start has every write reported done before, says what it finished, and keeps whatever it found
// in the library's place. (Before, a cut between the set-aside and the rename left no library: the
// next start began an empty one and said nothing, and the next write-back deleted the copy that
// held the rows.)
TEST(LibraryStoreReplacement, aWriteBackCutAtAnyStepKeepsEveryWriteReportedDoneAtTheNextStart) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool foundKept;
    } changes[] = {
        {"removed", [](const fs::path& file) { fs::remove(file); }, false},
        {"replaced by another library", renameAnotherLibraryOver, true},
        {"written over in place by another library",
         [](const fs::path& file) { test::writeAnotherLibraryOver(file, 100); }, true},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        int cuts = 0;
        for (int cutAt = 1; cutAt < 12; ++cutAt) {
            TempDir dir;
            const fs::path file = dir / "Library.sqlite";
            makeLibraryWithTracks(file, 300);
            const std::optional<std::string> step = cutAtStep(cutAt, [&] {
                LibraryStore store(file);
                store.setRating(1, 4);  // reported done, and in the log
                c.change(file);
                store.upsertTrack(makeTrack("/after.mp3"));
            });
            if (!step) break;
            SCOPED_TRACE("cut at \"" + *step + "\"");
            ++cuts;
            {
                LibraryStore start(file);
                EXPECT_EQ(start.count(TrackQuery{}), 300);
                const std::optional<Track> rated = start.trackByPath("/music/0.mp3");
                ASSERT_TRUE(rated);
                EXPECT_EQ(rated->rating, 4);
                EXPECT_TRUE(start.crates().empty()) << "the other library is in the library's place";
                if (*step != "replaced") {
                    ASSERT_TRUE(start.startIncident()) << "nothing was said";
                    EXPECT_EQ(start.startIncident()->kind, Kind::resumed);
                }
            }
            const auto kept = setAside(dir.path(), ".replaced-");
            if (c.foundKept) {
                ASSERT_EQ(kept.size(), 1u) << "what was found in the library's place is not kept";
                LibraryStore other(kept.front());
                ASSERT_EQ(other.crates().size(), 1u);
                EXPECT_EQ(other.crates()[0].name, "Other");
            } else {
                EXPECT_TRUE(kept.empty());
            }
            for (const std::string& name : namesIn(dir.path()))
                EXPECT_FALSE(name.ends_with(".restore")) << name << " is left";
        }
        EXPECT_GE(cuts, 2) << "the write-back ran fewer steps than expected";
    }
}

// Another program's database with its schema version set (as many programs set one) and a table
// `table` of its own, kept with a rollback journal or a write-ahead log.
std::function<void(const fs::path&)> otherProgramsDatabase(int version, bool writeAheadLog, const char* table) {
    return [=](const fs::path& p) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
        const std::string script = std::string(writeAheadLog ? "PRAGMA journal_mode = WAL;" : "") + "CREATE TABLE " +
                                   table + " (id INTEGER PRIMARY KEY, path TEXT, title TEXT); INSERT INTO " + table +
                                   " (path, title) VALUES ('/home/dj/a.mp3', 'A'); PRAGMA user_version = " +
                                   std::to_string(version) + ";";
        EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
}

// A link at the library's place to a file that is no library, a text file or another program's
// database (whatever its schema version, even the library's own): the start refuses it, naming it,
// and changes nothing: the file keeps every byte, and nothing is made, renamed or written beside it
// or beside the link. A library reached through a link is still opened, or repaired in its own
// folder when damaged, and an empty file becomes a library. (Before, the text file was renamed
// aside as a damaged library and an empty library made under its name; another program's database
// with its version set was taken for a library: its journal mode changed, and at version 1 it
// gained the library's tables.)
TEST(LibraryStoreReplacement, aLinkToAFileThatIsNoLibraryIsRefusedAndNothingChanges) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool refused;
    } targets[] = {
        {"notes.txt",
         [](const fs::path& p) {
             test::writeBytes(p.string(), {'M', 'Y', ' ', 'N', 'O', 'T', 'E', 'S', '\n'});
         },
         true},
        {"places.sqlite",
         [](const fs::path& p) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(
                 sqlite3_exec(db, "CREATE TABLE bookmarks (url TEXT); INSERT INTO bookmarks VALUES ('x');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
             sqlite3_close(db);
         },
         true},
        {"marked.sqlite",
         [](const fs::path& p) {
             // Another program's database with nothing in it yet but that program's application id.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db, "PRAGMA application_id = 1145128264;", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
         },
         true},
        {"history-v1.sqlite", otherProgramsDatabase(1, false, "history"), true},
        {"history-v7.sqlite", otherProgramsDatabase(7, true, "history"), true},
        {"music-v14.sqlite", otherProgramsDatabase(14, false, "tracks"), true},
        {"music-v14-log.sqlite", otherProgramsDatabase(14, true, "tracks"), true},
        {"damaged library",
         [](const fs::path& p) {
             makeLibraryWithTracks(p, kTracks);
             garblePage(p, test::pagesOf(p, "tracks", true).at(2), 0, 64, 9);
         },
         false},
        {"empty file", [](const fs::path& p) { test::writeBytes(p.string(), {}); }, false},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        const fs::path outside = dir / "outside";
        const fs::path target = outside / t.name;
        const fs::path link = dir / "data" / "Library.sqlite";
        fs::create_directories(outside);
        fs::create_directories(link.parent_path());
        ASSERT_NO_FATAL_FAILURE(t.make(target));
        fs::create_symlink(target, link);
        const std::vector<char> before = test::readBytes(target.string());
        if (t.refused) {
            try {
                LibraryStore store(link);
                ADD_FAILURE() << "the link was opened";
            } catch (const LibraryError& error) {
                EXPECT_EQ(error.kind(), LibraryError::Kind::io);
                const std::string message = error.what();
                EXPECT_NE(message.find(target.string()), std::string::npos) << message;
                EXPECT_NE(message.find("is not a KOVA DJ library; nothing was changed"), std::string::npos)
                    << message;
            }
            EXPECT_EQ(test::readBytes(target.string()), before);
            EXPECT_EQ(namesIn(outside), std::vector<std::string>{t.name});
        } else {
            {
                LibraryStore store(link);
                store.upsertTrack(makeTrack("/linked.mp3"));
                EXPECT_TRUE(store.trackByPath("/linked.mp3"));
                if (store.corruptBackupURL()) {
                    EXPECT_EQ(store.corruptBackupURL()->parent_path(), outside);
                }
            }
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_TRUE(LibraryStore(target).trackByPath("/linked.mp3"));
        }
        EXPECT_EQ(namesIn(link.parent_path()), std::vector<std::string>{"Library.sqlite"});
        EXPECT_EQ(fs::read_symlink(link), target);
    }
}

// A link at the library's place to another program's database kept with a write-ahead log, its
// schema still in that log (the program ended without folding it in): the start refuses it without
// opening anything beside it, so no shared memory is made there and the log and the file keep every
// byte. (Before, the check read the schema through the log, which made the shared memory beside
// another program's database, and held its log while open.)
TEST(LibraryStoreReplacement, aLinkToAnotherProgramsDatabaseWithItsSchemaInItsLogIsRefusedOpeningNothingBesideIt) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    const fs::path target = outside / "history.sqlite";
    const fs::path link = dir / "data" / "Library.sqlite";
    fs::create_directories(outside);
    fs::create_directories(link.parent_path());
    ASSERT_NO_FATAL_FAILURE(test::makeOtherProgramsDatabase(target, "history", 1, true));
    fs::remove(target.string() + "-shm");
    ASSERT_GT(fs::file_size(target.string() + "-wal"), 0u);
    fs::create_symlink(target, link);
    const std::vector<char> file = test::readBytes(target.string());
    const std::vector<char> log = test::readBytes(target.string() + "-wal");
    try {
        LibraryStore store(link);
        ADD_FAILURE() << "the link was opened";
    } catch (const LibraryError& error) {
        EXPECT_EQ(error.kind(), LibraryError::Kind::io);
        EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("nothing was changed"), std::string::npos) << error.what();
    }
    EXPECT_EQ(namesIn(outside), (std::vector<std::string>{"history.sqlite", "history.sqlite-wal"}));
    EXPECT_EQ(test::readBytes(target.string()), file);
    EXPECT_EQ(test::readBytes(target.string() + "-wal"), log);
    EXPECT_EQ(namesIn(link.parent_path()), std::vector<std::string>{"Library.sqlite"});
}

// A library reached through a link whose file is replaced, while the store runs, by a file of the
// user's that is no library: the next write fails saying so, that file and its folder stay as they
// were, and the store goes on with the library it holds. (Before, the file was renamed aside in
// its folder and the library written under its name.)
TEST(LibraryStoreReplacement, aFileThatIsNoLibraryPutAtALinksEndWhileOpenIsLeftAlone) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    const fs::path target = outside / "Library.sqlite";
    const fs::path link = dir / "data" / "Library.sqlite";
    fs::create_directories(outside);
    fs::create_directories(link.parent_path());
    makeLibraryWithTracks(target, 50);
    fs::create_symlink(target, link);
    LibraryStore store(link);
    std::vector<LibraryStore::Incident> told;
    store.setOnIncident([&](const LibraryStore::Incident& incident) { told.push_back(incident); });
    store.setRating(1, 3);

    fs::remove(target);
    const std::vector<char> notes{'M', 'Y', ' ', 'N', 'O', 'T', 'E', 'S', '\n'};
    test::writeBytes(target.string(), notes);
    try {
        store.upsertTrack(makeTrack("/refused.mp3"));
        ADD_FAILURE() << "the write was reported done";
    } catch (const LibraryError& error) {
        EXPECT_NE(std::string(error.what())
                      .find(target.string() + " is not a KOVA DJ library; nothing was changed"),
                  std::string::npos)
            << error.what();
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Kind::notWrittenBack);
    EXPECT_EQ(test::readBytes(target.string()), notes);
    for (const std::string& name : namesIn(outside))
        EXPECT_TRUE(name == "Library.sqlite" || isSideFile(name)) << name << " was made beside the file";
    EXPECT_EQ(store.count(TrackQuery{}), 50);
    EXPECT_EQ(store.trackByPath("/music/0.mp3")->rating, 3);
}

// The first track's rating as the file at `file` holds it, log included.
std::string firstRating(const fs::path& file) {
    return test::rawText(file.string(), "SELECT rating FROM tracks WHERE id = 1");
}

// Where the file system makes no hard link, each second name a replacement gives is a copy. Cut at
// any step and finished by the next start, a write-back and a repair keep what they found in the
// library's place once, whole. (Before, a start finishing a replacement cut after that copy was
// made did not know it for what was kept already, and kept the file a second time.)
TEST(LibraryStoreReplacement, withoutHardLinksACutReplacementKeepsWhatItFoundOnce) {
    LibraryStore::setHardLinksRefusedForTesting(true);
    struct LinksBack {
        ~LinksBack() { LibraryStore::setHardLinksRefusedForTesting(false); }
    } linksBack;
    const struct {
        const char* name;
        const char* mark;
        std::function<void(const fs::path&)> make;
        std::function<void(const fs::path&)> scenario;
        // What the kept file holds, `made` being the bytes `make` left.
        std::function<void(const fs::path& kept, const std::vector<char>& made)> holds;
    } cases[] = {
        {"a write-back over another library put in its place", ".replaced-",
         [](const fs::path& file) { makeLibraryWithTracks(file, 300); },
         [](const fs::path& file) {
             LibraryStore store(file);
             store.setRating(1, 4);
             renameAnotherLibraryOver(file);
             store.upsertTrack(makeTrack("/after.mp3"));
         },
         [](const fs::path& kept, const std::vector<char>&) {
             LibraryStore other(kept);
             ASSERT_EQ(other.crates().size(), 1u);
             EXPECT_EQ(other.crates()[0].name, "Other");
         }},
        {"a repair of a damaged table page", ".corrupt-",
         [](const fs::path& file) {
             makeLibraryWithTracks(file, kTracks);
             garblePage(file, test::pagesOf(file, "tracks", true).at(2), 0, 64, 9);
         },
         [](const fs::path& file) { LibraryStore store(file); },
         [](const fs::path& kept, const std::vector<char>& made) {
             EXPECT_EQ(test::readBytes(kept.string()), made) << "the damaged original is not kept whole";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir source;
        const fs::path original = source / "Library.sqlite";
        ASSERT_NO_FATAL_FAILURE(c.make(original));
        const std::vector<char> made = test::readBytes(original.string());
        int cuts = 0;
        for (int cutAt = 1; cutAt < 12; ++cutAt) {
            TempDir dir;
            const fs::path file = dir / "Library.sqlite";
            fs::copy_file(original, file);
            const std::optional<std::string> step = cutAtStep(cutAt, [&] { c.scenario(file); });
            if (!step) break;
            SCOPED_TRACE("cut at \"" + *step + "\"");
            ++cuts;
            { LibraryStore start(file); }
            const auto kept = setAside(dir.path(), c.mark);
            ASSERT_EQ(kept.size(), 1u) << "what was found is kept " << kept.size() << " times";
            c.holds(kept.front(), made);
        }
        EXPECT_GE(cuts, 3) << "the replacement ran fewer steps than expected";
    }
}

// A repair at the open cut again and again at its first step, once its copy of the damaged file is
// made: each start repairs the damaged file in the library's place anew, and once one ends the
// folder holds one copy of the damaged file, the original the repair keeps. (Before, each cut's
// copy was kept as another damaged library beside it: 50 cuts grew a 25 MB library's folder to
// 558 MB.)
TEST(LibraryStoreReplacement, aRepairCutAgainAndAgainKeepsOneCopyOfTheDamagedFile) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(file, kTracks);
    garblePage(file, test::pagesOf(file, "tracks", true).at(2), 0, 64, 9);
    const std::vector<char> damagedBytes = test::readBytes(file.string());
    for (int cut = 0; cut < 3; ++cut)
        ASSERT_EQ(cutAtStep(1, [&] { LibraryStore store(file); }), std::optional<std::string>("copied"));
    {
        LibraryStore start(file);
        EXPECT_TRUE(start.repairMayHaveLostRows());
        EXPECT_GT(start.count(TrackQuery{}), 0);
    }
    const auto kept = setAside(dir.path(), ".corrupt-");
    ASSERT_EQ(kept.size(), 1u) << "the damaged file is kept " << kept.size() << " times";
    EXPECT_EQ(test::readBytes(kept.front().string()), damagedBytes);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"Library.sqlite", kept.front().filename().string()}));
}

// A start that finds the library sharing its file with a name kept beside it, found in its place or
// set aside as damaged (the last run ended after giving that name, and what it was putting in place
// is gone), with the log kept with it or none: the library gets a file of its own, its log's
// changes in it, before anything is written, and the kept file and log keep every byte. (Before,
// the start's writes went into the kept file.)
TEST(LibraryStoreReplacement, aLibrarySharingItsFileWithAKeptNameGetsAFileOfItsOwnBeforeAWrite) {
    for (const char* mark : {".replaced-", ".corrupt-"}) {
        for (const bool withLog : {false, true}) {
            SCOPED_TRACE(std::string(mark) + (withLog ? ", with its log" : ""));
            TempDir dir;
            const fs::path file = dir / "Library.sqlite";
            makeLibraryWithTracks(file, 300);
            if (withLog) {
                // A rating left in the log, as a connection that never folded it leaves it.
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(db, "UPDATE tracks SET rating = 4 WHERE id = 1", nullptr, nullptr, nullptr),
                          SQLITE_OK);
                sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                sqlite3_close(db);
                ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
            }
            const fs::path kept = dir / ("Library.sqlite" + std::string(mark) + "20250101-000000");
            std::error_code linked;
            fs::create_hard_link(file, kept, linked);
            if (!linked && withLog) fs::create_hard_link(file.string() + "-wal", kept.string() + "-wal", linked);
            if (linked)
                GTEST_SKIP() << "the file system of " << dir.path() << " makes no hard link (" << linked.message()
                             << "), which this case is about";
            const std::vector<char> keptBytes = test::readBytes(kept.string());
            const std::vector<char> keptLog = withLog ? test::readBytes(kept.string() + "-wal") : std::vector<char>{};
            {
                LibraryStore start(file);
                start.setRating(2, 5);
                start.upsertTrack(makeTrack("/after.mp3"));
            }
            EXPECT_EQ(test::readBytes(kept.string()), keptBytes) << "the kept file was written";
            if (withLog) {
                EXPECT_EQ(test::readBytes(kept.string() + "-wal"), keptLog) << "the kept log was written";
            }
            EXPECT_EQ(fs::hard_link_count(kept), 1u);
            EXPECT_EQ(firstRating(kept), withLog ? "4" : "0");
            LibraryStore reopened(file);
            EXPECT_TRUE(reopened.trackByPath("/after.mp3"));
            EXPECT_EQ(reopened.track(2)->rating, 5);
            EXPECT_EQ(reopened.track(1)->rating, withLog ? 4 : 0);
        }
    }
}

// A start that finishes a write-back finds a log in the library's place without its file (the
// program that put a file there removed it since): the log is kept aside, and what the start tells
// names no kept file that is not there. (Before, it named the log's kept name without the log's
// suffix, where nothing is.)
TEST(LibraryStoreReplacement, aResumedWriteBackNamesNoKeptFileThatIsNotThere) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    makeLibraryWithTracks(dir / "Library.sqlite.restore", 10);
    const std::vector<char> log(4096, 'x');
    test::writeBytes(file.string() + "-wal", log);

    LibraryStore start(file);
    ASSERT_TRUE(start.startIncident());
    EXPECT_EQ(start.startIncident()->kind, Kind::resumed);
    if (const auto keptAt = start.startIncident()->keptAt) {
        EXPECT_TRUE(fs::is_regular_file(*keptAt)) << *keptAt << " is told, and is not there";
    }
    EXPECT_EQ(start.count(TrackQuery{}), 10);
    bool logKept = false;
    for (const std::string& name : namesIn(dir.path()))
        if (name.find(".replaced-") != std::string::npos && name.ends_with("-wal"))
            logKept = test::readBytes((dir / name).string()) == log;
    EXPECT_TRUE(logKept) << "the log found in the library's place is not kept";
}

}  // namespace
}  // namespace kova
