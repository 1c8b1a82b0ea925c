#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::makeTrack;
using test::TempDir;
using V = SQLiteValue;

std::int64_t indexScalar(const std::string& file, const std::string& sql) {
    return std::stoll(test::rawText(file, sql));
}

std::vector<std::int64_t> idsOf(const std::vector<Track>& tracks) {
    std::vector<std::int64_t> ids;
    for (const Track& t : tracks) ids.push_back(t.id);
    return ids;
}

const char* const kWords[] = {"Deep", "House",       "Caf\xC3\xA9", "NUIT",        "50%",
                              "a_b",  "back\\slash", "Dub",         "\xC3\x89mile"};

// A library written by an older schema version (4 to 10): tracks with accents, LIKE's own
// characters, tags and comments, some analysed, some favourite or missing, a crate and two smart
// crates, one of them limited to a range of dates added.
struct OldLibrary {
    std::int64_t crate = 0;
    std::int64_t smart = 0;
    std::int64_t dated = 0;

    OldLibrary(const fs::path& file, std::int64_t version, int count) {
        LibraryStore old(file, version);
        EXPECT_EQ(old.currentSchemaVersion(), version);
        std::vector<Track> tracks;
        for (int i = 0; i < count; ++i) {
            Track t = makeTrack("/m/" + std::to_string(i) + ".mp3",
                                std::string(kWords[i % 9]) + " " + kWords[(i / 9) % 9], kWords[(i * 5) % 9]);
            t.genre = kWords[(i * 3) % 9];
            t.tags = {kWords[(i * 7) % 9]};
            t.comment = i % 4 ? "" : "vinyl rip";
            if (i % 3) t.bpm = 118 + i % 16;
            if (i % 5) t.camelot = std::to_string(1 + i % 12) + (i % 2 ? "A" : "B");
            t.analysisVersion = i % 6 ? 1 : 0;
            tracks.push_back(t);
        }
        const auto stored = old.upsertTracks(tracks);
        std::vector<std::int64_t> favourites, missing;
        for (std::size_t i = 0; i < stored.size(); i += 7) favourites.push_back(stored[i].id);
        for (std::size_t i = 3; i < stored.size(); i += 29) missing.push_back(stored[i].id);
        // One transaction for them all: each on its own would commit a write of its own.
        old.write([&](SQLiteDatabase&) {
            for (const std::int64_t id : favourites) old.setFavorite(id, true);
        });
        old.markMissing(missing, true);
        crate = old.createCrate("Warm-up").id;
        old.addTracksToCrate({stored[1].id, stored[4].id, stored[9].id, stored[40].id}, crate);
        smart = old.createSmartCrate(
                       "Fast", SmartCrate::Match::any,
                       {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::between, 124, 128),
                        SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "deep")})
                    .id;
        dated = old.createSmartCrate(
                       "Older", SmartCrate::Match::all,
                       {SmartRule(SmartRule::Field::dateAdded, SmartRule::Comparison::greaterThan, "1000"),
                        SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "e")})
                    .id;
    }

    std::vector<TrackQuery> queries() const {
        std::vector<TrackQuery> out;
        for (const std::string search :
             {"", "e", "ca", "caf\xC3\xA9 HOUSE", "50%", "a_b", "\\sla", "zqxj", "EMILE nuit", "nuit 5"})
            for (const auto key :
                 {TrackQuery::SortKey::title, TrackQuery::SortKey::bpm, TrackQuery::SortKey::key})
                for (const TrackQuery::Scope scope :
                     {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::Unanalysed{}},
                      TrackQuery::Scope{TrackQuery::Favorites{}}, TrackQuery::Scope{TrackQuery::Missing{}},
                      TrackQuery::Scope{TrackQuery::SmartCrate{smart}},
                      TrackQuery::Scope{TrackQuery::SmartCrate{dated}},
                      TrackQuery::Scope{TrackQuery::Crate{crate}}})
                    out.push_back(TrackQuery{search, scope, key, true, 50, 0, {}});
        return out;
    }
};

// One case an older schema version, so that the versions run side by side and none holds a core
// for minutes.
class OlderLibraryMigrates : public ::testing::TestWithParam<std::int64_t> {};

// A library written by an older schema keeps every track, and every listing and count gives the
// same rows in the same order on every route once its search index has been (re)built; the
// migration reports its progress as it builds, over all its steps and each index it builds. A
// version 4 file migrates all the way.
TEST_P(OlderLibraryMigrates, withoutChangingARowOrAnAnswer) {
    const std::int64_t version = GetParam();
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    OldLibrary lib(file, version, 12000);
    std::vector<TrackQuery> queries = lib.queries();
    std::vector<std::vector<std::int64_t>> answers;
    std::vector<std::int64_t> counts;
    std::vector<Track> before;
    {
        LibraryStore old(file, version);
        for (const TrackQuery& q : queries) {
            answers.push_back(idsOf(old.tracks(q)));
            counts.push_back(old.count(q));
        }
        before = old.tracks(TrackQuery{});
    }
    EXPECT_EQ(indexScalar(file.string(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tracks_fts'"),
              version >= 5 ? 1 : 0);

    std::vector<double> progress;
    LibraryStore store(file, std::nullopt, [&](double fraction) { progress.push_back(fraction); });
    EXPECT_EQ(store.currentSchemaVersion(), 14);
    EXPECT_FALSE(store.recoveredFromCorruption());
    ASSERT_GE(progress.size(), version < 6 ? 3u : 2u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Each index built moves it on, so even the steps from version 9, five indexes, are not 0
    // and then 1 alone. (The one step from version 10 builds two indexes.)
    std::set<double> between(progress.begin(), progress.end());
    between.erase(0.0);
    between.erase(1.0);
    if (version < 10) {
        EXPECT_GE(between.size(), 3u);
    }
    EXPECT_EQ(store.tracks(TrackQuery{}), before);
    using Route = RouteChoice::Route;
    for (const Route route : {Route::planned, Route::trigramIndex, Route::scopeFirst}) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            EXPECT_EQ(idsOf(store.tracks(queries[i], route)), answers[i])
                << "query " << i << " '" << queries[i].search << "' route " << static_cast<int>(route);
            EXPECT_EQ(store.count(queries[i], route), counts[i])
                << "count " << i << " '" << queries[i].search << "'";
        }
    }
    // The index agrees with the text it indexes.
    store.write([](SQLiteDatabase& db) {
        db.run("INSERT INTO tracks_fts (tracks_fts, rank) VALUES ('integrity-check', 1)");
    });
    store.close();
    // Opening again migrates nothing and reports nothing.
    progress.clear();
    {
        LibraryStore again(file, std::nullopt, [&](double fraction) { progress.push_back(fraction); });
    }
    EXPECT_TRUE(progress.empty());
}

INSTANTIATE_TEST_SUITE_P(LibrarySearchIndex, OlderLibraryMigrates, ::testing::Values(4, 5, 6, 7, 8, 9, 10, 11),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                             return "version" + std::to_string(info.param);
                         });

// The bar moves while one statement of the migration runs: migrated with a look at its progress
// every hundred instructions, a small library reports values inside the spans that, looked at
// only between statements, are reported as one step each; each value once, going up.
TEST(LibrarySearchIndex, theMigrationsProgressMovesWhileOneIndexIsBuilt) {
    TempDir dir;
    const fs::path file = dir / "Library.sqlite";
    OldLibrary lib(file, 9, 3000);
    fs::copy_file(file, dir / "Copy.sqlite");
    struct Reporting {
        Reporting(int instructions, std::chrono::milliseconds gap) {
            LibraryStore::setMigrationReportingForTesting(instructions, gap);
        }
        ~Reporting() { LibraryStore::setMigrationReportingForTesting(1000, std::chrono::milliseconds(200)); }
    };
    const auto migrated = [](const fs::path& path) {
        std::vector<double> progress;
        LibraryStore store(path, std::nullopt, [&](double fraction) { progress.push_back(fraction); });
        EXPECT_EQ(store.currentSchemaVersion(), 14);
        // The index builds' own settings of the sort end with them: a listing's sorts stay in memory.
        store.write([](SQLiteDatabase& db) {
            EXPECT_EQ(db.scalarInt("PRAGMA temp_store"), 2);
            EXPECT_EQ(db.scalarInt("PRAGMA cache_size"), -131072);
        });
        return progress;
    };
    std::vector<double> boundaries;
    {
        Reporting rarely(std::numeric_limits<int>::max(), std::chrono::hours(1));
        boundaries = migrated(file);
    }
    std::vector<double> progress;
    {
        Reporting often(100, std::chrono::milliseconds(0));
        progress = migrated(dir / "Copy.sqlite");
    }
    ASSERT_GE(boundaries.size(), 2u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<>()) == progress.end());
    // The steps from version 9 build five indexes over the tracks: each moves the bar inside.
    int spansEntered = 0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i)
        if (std::any_of(progress.begin(), progress.end(),
                        [&](double value) { return value > boundaries[i] && value < boundaries[i + 1]; }))
            ++spansEntered;
    EXPECT_GE(spansEntered, 3) << ::testing::PrintToString(boundaries);
    for (const double boundary : boundaries)
        EXPECT_TRUE(std::find(progress.begin(), progress.end(), boundary) != progress.end()) << boundary;
}

// The index follows every change of a track's search text: new tracks, edited titles and tags,
// removed tracks; a track whose text did not change is not rewritten in it.
TEST(LibrarySearchIndex, followsEveryChangeOfTheTracks) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto search = [&](const std::string& text) {
        std::vector<std::string> paths;
        for (const Track& t : store.tracks(TrackQuery{text, TrackQuery::All{}, TrackQuery::SortKey::title, true, {}, 0, {}},
                                           RouteChoice::Route::trigramIndex))
            paths.push_back(t.path);
        return paths;
    };
    auto stored = store.upsertTracks(
        {makeTrack("/a.mp3", "Sunrise Dub", "Velvet"), makeTrack("/b.mp3", "Night Drive", "Neon")});
    EXPECT_EQ(search("sunrise"), std::vector<std::string>{"/a.mp3"});
    EXPECT_EQ(search("un"), std::vector<std::string>{"/a.mp3"});
    EXPECT_EQ(search("g"), std::vector<std::string>{"/b.mp3"});
    Track edited = stored[0];
    edited.title = "Moonrise Dub";
    edited.tags = {"warm-up"};
    store.updateTrack(edited);
    EXPECT_TRUE(search("sunrise").empty());
    EXPECT_TRUE(search("un").empty());
    EXPECT_EQ(search("oo"), std::vector<std::string>{"/a.mp3"});
    EXPECT_EQ(search("moonrise"), std::vector<std::string>{"/a.mp3"});
    EXPECT_EQ(search("warm-up"), std::vector<std::string>{"/a.mp3"});
    store.setRating(stored[1].id, 5);
    EXPECT_EQ(search("night"), std::vector<std::string>{"/b.mp3"});
    store.removeTracks({stored[1].id});
    EXPECT_TRUE(search("night").empty());
    EXPECT_TRUE(search("g").empty());
    EXPECT_EQ(search("dub"), std::vector<std::string>{"/a.mp3"});
    // The index agrees with the table it indexes.
    store.write([](SQLiteDatabase& db) {
        db.run("INSERT INTO tracks_fts (tracks_fts, rank) VALUES ('integrity-check', 1)");
    });
}

// The migrating process of the test below: a new run of this program, started with the file,
// the round and the pipe to report on in kMigrationChild, which migrates the file before any
// test runs. The first round kills itself at the migration's first progress report, the others
// report it on the pipe. A fork of the test would share its memory copy-on-write, and under
// AddressSanitizer, whose allocator cycles through hundreds of megabytes, the test then paid a
// page fault for each page it wrote again after every fork.
constexpr const char* kMigrationChild = "KOVA_TEST_MIGRATION_CHILD";

class MigrationChild : public ::testing::Environment {
public:
    void SetUp() override {
        const char* spec = std::getenv(kMigrationChild);
        if (spec == nullptr) return;
        const std::string text = spec;
        const auto first = text.find('\n');
        const auto second = text.find('\n', first + 1);
        const int round = std::stoi(text.substr(0, first));
        const int fd = std::stoi(text.substr(first + 1, second - first - 1));
        const fs::path file = text.substr(second + 1);
        try {
            LibraryStore store(file, std::nullopt, [&](double fraction) {
                if (fraction == 0.0) {
                    if (round == 0) ::raise(SIGKILL);
                    const char started = 's';
                    if (::write(fd, &started, 1) != 1) _exit(3);
                }
            });
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
};

[[maybe_unused]] ::testing::Environment* const migrationChild =
    ::testing::AddGlobalTestEnvironment(new MigrationChild);

// Starts the migrating process on `file`, reporting on `fd`; its id, or -1.
pid_t startMigration(const fs::path& file, int round, int fd, int otherEnd) {
    const std::string spec = std::to_string(round) + "\n" + std::to_string(fd) + "\n" + file.string();
    std::vector<std::string> environment;
    const std::string name = std::string(kMigrationChild) + "=";
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string(*variable).rfind(name, 0) != 0) environment.emplace_back(*variable);
    environment.push_back(name + spec);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name();
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, otherEnd);
    pid_t child = -1;
    if (::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// A migration killed at any moment leaves a file that opens as the version it had or a later
// one, whole, and that then migrates (again) to the same answers.
TEST(LibrarySearchIndex, aMigrationKilledAnywhereLeavesAWholeFileOfAVersionOnTheWay) {
    for (const std::int64_t from : {4, 5, 6, 7}) {
        SCOPED_TRACE("from version " + std::to_string(from));
        TempDir dir;
        const fs::path original = dir / "Old.sqlite";
        OldLibrary lib(original, from, 3000);
        std::vector<std::vector<std::int64_t>> answers;
        const std::vector<TrackQuery> queries = lib.queries();
        {
            LibraryStore old(original, from);
            for (const TrackQuery& q : queries) answers.push_back(idsOf(old.tracks(q)));
        }
        const unsigned seed = static_cast<unsigned>(std::random_device{}());
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // The first round kills the migration at its first progress report, the others at a random
        // moment after the migration has started.
        for (int round = 0; round < 5; ++round) {
            const fs::path file = dir / ("Copy" + std::to_string(round) + ".sqlite");
            fs::copy_file(original, file);
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t child = startMigration(file, round, fds[1], fds[0]);
            ::close(fds[1]);
            ASSERT_GE(child, 0);
            char started = 0;
            const bool reported = ::read(fds[0], &started, 1) == 1;
            if (reported) ::usleep(std::uniform_int_distribution<unsigned>(0, 60000)(rng));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(fds[0]);
            const std::int64_t version = indexScalar(file.string(), "PRAGMA user_version");
            EXPECT_TRUE(version >= from && version <= LibraryStore::schemaVersion) << "round " << round << " version " << version;
            if (round == 0) {
                EXPECT_EQ(version, from);
            }
            LibraryStore store(file);
            EXPECT_FALSE(store.recoveredFromCorruption()) << "round " << round;
            EXPECT_EQ(store.currentSchemaVersion(), 14);
            store.write([](SQLiteDatabase& db) {
                EXPECT_EQ(
                    db.query("PRAGMA integrity_check", {}, [](const SQLiteRow& r) { return r.string(0); }),
                    std::vector<std::string>{"ok"});
                db.run("INSERT INTO tracks_fts (tracks_fts, rank) VALUES ('integrity-check', 1)");
            });
            for (std::size_t i = 0; i < queries.size(); ++i)
                ASSERT_EQ(idsOf(store.tracks(queries[i], RouteChoice::Route::trigramIndex)), answers[i])
                    << "round " << round << " query " << i;
        }
    }
}

}  // namespace
}  // namespace kova
