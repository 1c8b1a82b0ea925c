#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PlanLibrary.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

using K = TrackQuery::SortKey;
using V = SQLiteValue;
using test::PlanLibrary;
using test::ids;
using test::firstOf;

int collectIDLists(unsigned, void* context, void* statement, void*) {
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql.find("tracks_fts MATCH") != std::string::npos || sql.find("FROM crate_tracks WHERE") != std::string::npos ||
        sql.find("SELECT DISTINCT track_id FROM history") != std::string::npos)
        static_cast<std::vector<std::string>*>(context)->push_back(sql);
    return 0;
}

// The id lists a store keeps between reads (the tracks the trigram index names for a search, a
// crate's members, the played tracks) are read once for a listing's pages and count, and never
// outlive a change: after each change, made through the store or by another connection to the
// file, every page and count of the scopes that read them is the defining statement's again.
TEST(LibraryQueryPlans, keptIDListsAreReadOnceAndNeverOutliveAChange) {
    PlanLibrary lib(1500);
    LibraryStore other{lib.dir / "Library.sqlite"};
    LibraryStore referee{lib.dir / "Library.sqlite"};
    std::vector<std::string> listings;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectIDLists, &listings);
    });
    const auto check = [&](const std::string& when) {
        for (const TrackQuery::Scope& scope : {TrackQuery::Scope{TrackQuery::Crate{lib.crate}},
                                               TrackQuery::Scope{TrackQuery::History{}},
                                               TrackQuery::Scope{TrackQuery::Favorites{}},
                                               TrackQuery::Scope{TrackQuery::SmartCrate{lib.smartEither}}})
            for (const std::string search : {"", "soul", "deep house"})
                for (const auto& [sort, ascending] :
                     {std::pair{std::optional<K>{}, true}, std::pair{std::optional(K::genre), false}}) {
                    const TrackQuery q{search, scope, sort, ascending, 200, 0, {}};
                    TrackQuery all = q;
                    all.limit = std::nullopt;
                    const std::vector<std::int64_t> expected = lib.reference(all, &referee);
                    const std::string shape = "scope " + std::to_string(scope.index()) + " '" + search + "' " +
                                              (sort ? "by genre" : "in its order") + " " + when;
                    EXPECT_EQ(ids(lib.store.tracks(q)), firstOf(expected, 200)) << shape;
                    EXPECT_EQ(lib.store.count(all), std::ssize(expected)) << shape;
                }
    };
    check("at first");
    ASSERT_FALSE(listings.empty());
    listings.clear();
    check("asked again");
    EXPECT_TRUE(listings.empty()) << listings.front();

    const std::vector<Track> tracks = lib.store.tracks({"", TrackQuery::All{}, K::title, true, 4, 0, {}});
    ASSERT_EQ(tracks.size(), 4u);
    const auto retitled = [](Track track, const char* title) {
        track.title = title;
        return track;
    };
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"after a track joined the crate", [&] { lib.store.addTracksToCrate({tracks[0].id}, lib.crate); }},
        {"after a title came to hold the terms",
         [&] { lib.store.updateTrack(retitled(tracks[1], "Deep Soul House")); }},
        {"after a play", [&] { lib.store.recordPlay(tracks[2].id, "A", std::nullopt, LibraryDate{7.7e8}); }},
        {"after another connection's crate change", [&] { other.addTracksToCrate({tracks[3].id}, lib.crate); }},
        {"after another connection's title change",
         [&] { other.updateTrack(retitled(*other.track(tracks[3].id), "soul deep HOUSE")); }},
        {"after another connection's play",
         [&] { other.recordPlay(tracks[3].id, "B", std::nullopt, LibraryDate{7.8e8}); }},
    };
    for (const auto& [when, change] : changes) {
        change();
        check(when);
    }
    // A rating or a play, here or by another connection, leaves every search's tracks as they
    // were: the search index's lists outlive them, so a searched listing's first ask after one
    // does not list its terms' tracks again. This connection's rating or play leaves a crate's
    // members as they were too, and its rating the played tracks.
    struct Unrelated {
        const char* when;
        std::function<void()> change;
        bool keepsMembers;  // the crate's members and, unless `played`, the played tracks
        bool played = false;
    };
    const Unrelated unrelated[] = {
        {"after a rating", [&] { lib.store.setRating(tracks[0].id, 5); }, true},
        {"after another connection's rating", [&] { other.setRating(tracks[1].id, 2); }, false},
        {"after a play once more",
         [&] { lib.store.recordPlay(tracks[2].id, "A", std::nullopt, LibraryDate{7.9e8}); }, true, true},
        {"after a rating once more", [&] { lib.store.setRating(tracks[2].id, 1); }, true},
        // The search index's own tables, which no update hook sees either, change with a tag or a
        // title: a crate's members and the played tracks stay as they were.
        {"after a tag given to a track", [&] {
             Track track = *lib.store.track(tracks[1].id);
             track.tags.push_back("peak time");
             lib.store.updateTrack(track);
         }, true},
        {"after a title edited", [&] {
             Track track = *lib.store.track(tracks[3].id);
             track.title = "Retitled Once More";
             lib.store.updateTrack(track);
         }, true},
    };
    for (const auto& [when, change, keepsMembers, played] : unrelated) {
        listings.clear();
        change();
        check(when);
        for (const std::string& sql : listings) {
            EXPECT_EQ(sql.find("FROM tracks_fts WHERE tracks_fts MATCH ? ORDER BY rowid"), std::string::npos)
                << when << ": " << sql;
            if (keepsMembers) {
                EXPECT_EQ(sql.find("FROM crate_tracks WHERE"), std::string::npos) << when << ": " << sql;
            }
            if (keepsMembers && !played) {
                EXPECT_EQ(sql.find("FROM history"), std::string::npos) << when << ": " << sql;
            }
        }
    }
    // Changes of what those lists hold, which no update hook sees or which reach them through a
    // removed track, still let them go.
    const std::pair<const char*, std::function<void()>> related[] = {
        {"after a track left the crate", [&] { lib.store.removeTracksFromCrate({tracks[0].id}, lib.crate); }},
        {"after a member was removed from the library", [&] {
             const auto members = lib.reference({"", TrackQuery::Crate{lib.crate}, K::title, true, 1, 0, {}}, &referee);
             ASSERT_EQ(lib.store.removeTracks(members), 1);
         }},
        {"after a played track was removed from the library", [&] {
             const auto played = lib.reference({"", TrackQuery::History{}, std::nullopt, true, 1, 0, {}}, &referee);
             ASSERT_EQ(lib.store.removeTracks(played), 1);
         }},
        {"after the history was cleared", [&] { lib.store.clearHistory(); }},
    };
    for (const auto& [when, change] : related) {
        change();
        check(when);
    }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A search's tracks kept from an earlier ask follow this connection's edits of a few tracks'
// texts (a title or tags made to hold the terms or to lose them, a track added or removed): every
// page and count is the defining statement's again, and the search is not listed again. An edit
// by another connection still lets the list go.
TEST(LibraryQueryPlans, keptSearchListsFollowThisConnectionsEditsOfAFewTracks) {
    PlanLibrary lib(1500);
    LibraryStore other{lib.dir / "Library.sqlite"};
    LibraryStore referee{lib.dir / "Library.sqlite"};
    std::vector<std::string> listings;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectIDLists, &listings);
    });
    const auto searchesListed = [&] {
        return std::count_if(listings.begin(), listings.end(), [](const std::string& sql) {
            return sql.find("FROM tracks_fts WHERE tracks_fts MATCH ? ORDER BY rowid") != std::string::npos;
        });
    };
    const auto check = [&](const std::string& when) {
        for (const TrackQuery::Scope& scope : {TrackQuery::Scope{TrackQuery::All{}},
                                               TrackQuery::Scope{TrackQuery::Crate{lib.crate}},
                                               TrackQuery::Scope{TrackQuery::SmartCrate{lib.smartTempo}}})
            for (const std::string search : {"soul", "deep house", "ca", "caf\xC3\xA9 n"})
                for (const auto sort : {K::title, K::bpm}) {
                    const TrackQuery all{search, scope, sort, true, std::nullopt, 0, {}};
                    TrackQuery page = all;
                    page.limit = 200;
                    const std::vector<std::int64_t> expected = lib.reference(all, &referee);
                    const std::string shape =
                        "scope " + std::to_string(scope.index()) + " '" + search + "' " + std::string(toString(sort)) + " " + when;
                    EXPECT_EQ(ids(lib.store.tracks(all)), expected) << shape;
                    EXPECT_EQ(ids(lib.store.tracks(page)), firstOf(expected, 200)) << shape;
                    EXPECT_EQ(lib.store.count(all), std::ssize(expected)) << shape;
                }
    };
    check("at first");
    ASSERT_GT(searchesListed(), 0);

    const std::vector<Track> tracks = lib.store.tracks({"", TrackQuery::All{}, K::title, true, 6, 0, {}});
    ASSERT_EQ(tracks.size(), 6u);
    const auto edited = [&](std::size_t i, const char* title, std::vector<std::string> tags) {
        Track track = *lib.store.track(tracks[i].id);
        track.title = title;
        track.tags = std::move(tags);
        return track;
    };
    const std::vector<std::int64_t> holding =
        lib.reference({"soul", TrackQuery::All{}, K::title, true, std::nullopt, 0, {}}, &referee);
    ASSERT_FALSE(holding.empty());
    const Track soulful = *lib.store.track(holding.back());
    struct Change {
        const char* when;
        std::function<void()> change;
        bool listsAgain;
    };
    const Change changes[] = {
        {"after a title came to hold the terms",
         [&] { lib.store.updateTrack(edited(0, "Deep Soul House", {})); }, false},
        {"after tags came to hold them", [&] { lib.store.updateTrack(edited(1, "Plain", {"soul", "deep house"})); },
         false},
        {"after a text lost them", [&] {
             Track track = soulful;
             track.title = "Plain";
             track.artist = "Plain";
             track.album = "Plain";
             track.genre = "Plain";
             track.tags = {};
             track.comment = "";
             lib.store.updateTrack(track);
         }, false},
        {"after two edits in one write", [&] {
             lib.store.write([&](SQLiteDatabase&) {
                 lib.store.updateTrack(edited(2, "Soul", {"deep"}));
                 lib.store.updateTrack(edited(3, "house deep", {}));
             });
         }, false},
        {"after a track came in holding them",
         [&] { lib.store.upsertTracks({test::makeTrack("/m/new.mp3", "Deep House Soul", "Someone")}); }, false},
        {"after a track holding them was removed", [&] { lib.store.removeTracks({tracks[0].id}); }, false},
        {"after another connection's edit",
         [&] { other.updateTrack(edited(4, "soul deep HOUSE", {})); }, true},
    };
    for (const auto& [when, change, listsAgain] : changes) {
        change();
        listings.clear();
        check(when);
        EXPECT_EQ(searchesListed() > 0, listsAgain) << when;
    }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}


// Collects into `passes` each pass a store makes of a smart crate's rules alone: their index's
// range, with nothing of the page's.
void traceRulePasses(LibraryStore& store, std::vector<std::string>& passes) {
    store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(
            db.rawHandle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* statement, void*) {
                // A list of ids is gathered by the statement that selects them, wrapped.
                std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                if (const std::string gathered = "WITH listed(id) AS ("; sql.rfind(gathered, 0) == 0)
                    sql = sql.substr(gathered.size(), sql.find(") SELECT id_bits(") - gathered.size());
                if (sql.rfind("SELECT t.id FROM tracks t INDEXED BY", 0) == 0 && sql.find(" ORDER BY ") == std::string::npos &&
                    sql.find(" LIMIT ") == std::string::npos)
                    static_cast<std::vector<std::string>*>(context)->push_back(sql);
                return 0;
            },
            &passes);
    });
}

// Each crate's first pages (and, with `counted`, its counts) asked by a process's first store of the
// library's file, checked against the defining statement; how many times it passed over a crate's
// rules to list its tracks (traced where no other connection writes).
std::size_t rulePassesOfFirstAsks(PlanLibrary& lib, LibraryStore& referee, const std::vector<std::int64_t>& crates,
                                  const std::string& when, bool counted, bool traced = true) {
    LibraryStore fresh{lib.dir / "Library.sqlite"};
    std::vector<std::string> passes;
    if (traced) traceRulePasses(fresh, passes);
    for (const std::int64_t crate : crates)
        for (const std::string search : {"", "soul"})
            for (const std::optional<K> sort : {std::optional<K>{}, std::optional(K::artist)}) {
                const TrackQuery all{search, TrackQuery::SmartCrate{crate}, sort, true, std::nullopt, 0, {}};
                TrackQuery page = all;
                page.limit = 300;
                const std::vector<std::int64_t> expected = lib.reference(all, &referee);
                const std::string shape = "crate " + std::to_string(crate) + " '" + search + "' " + when;
                EXPECT_EQ(ids(fresh.tracks(page)), firstOf(expected, 300)) << shape;
                if (counted) {
                    EXPECT_EQ(fresh.count(all), std::ssize(expected)) << shape;
                }
            }
    if (traced) fresh.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
    return passes.size();
}

// A smart crate's tracks read from its index range are read once for its pages, counts and
// searches, and follow this connection's edits of a few tracks (a tempo, rating or genre moved
// into or out of its rules, a track added or removed) and the moment a date rule's bound passes a
// track: every page and count is the defining statement's again, and the range is not read again.
// A removal or an edit by another connection lets this connection's list go; the one kept in the
// file is brought up to date from the file's log of changed tracks instead of the range being read.
TEST(LibraryQueryPlans, keptRuleTracksFollowThisConnectionsEditsAndTheDateBound) {
    PlanLibrary lib(1500);
    LibraryStore other{lib.dir / "Library.sqlite"};
    LibraryStore referee{lib.dir / "Library.sqlite"};
    std::vector<std::string> passes;
    traceRulePasses(lib.store, passes);
    const auto check = [&](const std::string& when) {
        for (const std::int64_t crate : {lib.smartTempo, lib.smartTempoOnly, lib.smartDated})
            for (const std::string search : {"", "soul"})
                for (const auto& [sort, ascending] : {std::pair{std::optional<K>{}, true}, std::pair{std::optional(K::title), false},
                                                      std::pair{std::optional(K::artist), true}}) {
                    const TrackQuery all{search, TrackQuery::SmartCrate{crate}, sort, ascending, std::nullopt, 0, {}};
                    TrackQuery page = all;
                    page.limit = 300;
                    const std::vector<std::int64_t> expected = lib.reference(all, &referee);
                    const std::string shape = "crate " + std::to_string(crate) + " '" + search + "' " +
                                              (sort ? std::string(toString(*sort)) : "default") + " " + when;
                    EXPECT_EQ(ids(lib.store.tracks(page)), firstOf(expected, 300)) << shape;
                    EXPECT_EQ(ids(lib.store.tracks(all)), expected) << shape;
                    EXPECT_EQ(lib.store.count(all), std::ssize(expected)) << shape;
                }
    };
    const auto firstCheck = std::chrono::steady_clock::now();
    check("at first");
    ASSERT_FALSE(passes.empty());
    // A check takes as long as this machine's load makes it: the track below comes in short of the
    // date rule's bound by four of them (a second at least), so that the bound passes after the
    // check of its coming in, not during it.
    const double margin =
        std::max(1.0, 4 * std::chrono::duration<double>(std::chrono::steady_clock::now() - firstCheck).count());

    const std::vector<std::int64_t> tempo =
        lib.reference({"", TrackQuery::SmartCrate{lib.smartTempo}, K::title, true, std::nullopt, 0, {}}, &referee);
    const std::vector<std::int64_t> dated =
        lib.reference({"", TrackQuery::SmartCrate{lib.smartDated}, K::title, true, std::nullopt, 0, {}}, &referee);
    const std::vector<Track> tracks = lib.store.tracks({"", TrackQuery::All{}, K::title, true, 4, 0, {}});
    ASSERT_GE(tempo.size(), 2u);
    ASSERT_FALSE(dated.empty());
    ASSERT_EQ(tracks.size(), 4u);
    const auto edit = [&](std::int64_t id, const std::function<void(Track&)>& how) {
        Track track = *lib.store.track(id);
        how(track);
        lib.store.updateTrack(track);
    };
    // Not older than the date rule's 1,000 days by the margin, from when it comes in: it comes in
    // to the rules once the margin has passed.
    LibraryDate firstAsked = LibraryDate::now();
    Track crossing = test::makeTrack("/m/crossing.mp3", "Crossing Soul", "Someone");
    crossing.genre = "House";
    struct Change {
        const char* when;
        std::function<void()> change;
        bool readsAgain;
    };
    const Change changes[] = {
        {"after a tempo moved into the range",
         [&] { edit(tracks[0].id, [](Track& t) { t.bpm = 121.5; t.rating = 4; }); }, false},
        {"after a rating moved out of the rules", [&] { lib.store.setRating(tempo[0], 0); }, false},
        {"after a tempo moved out of the range", [&] { edit(tempo[1], [](Track& t) { t.bpm = 90; }); }, false},
        {"after a genre lost the text", [&] { edit(dated[0], [](Track& t) { t.genre = "Techno"; }); }, false},
        {"after two edits in one write", [&] {
             lib.store.write([&](SQLiteDatabase&) {
                 edit(tracks[1].id, [](Track& t) { t.genre = "Soul"; });
                 edit(tracks[2].id, [](Track& t) { t.bpm = 122; t.rating = 5; });
             });
         }, false},
        {"after a track came in short of the date rule", [&] {
             firstAsked = LibraryDate::now();
             crossing.dateAdded = LibraryDate{firstAsked.secondsSinceReference - 1000 * 86400.0 + margin};
             lib.store.upsertTracks({crossing});
         }, false},
        {"after the date rule's bound passed it", [&] {
             const auto deadline = std::chrono::steady_clock::now() + test::hangLimit();
             while (LibraryDate::now().secondsSinceReference < firstAsked.secondsSinceReference + margin + 0.5 &&
                    std::chrono::steady_clock::now() < deadline)
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             ASSERT_FALSE(lib.reference({"crossing", TrackQuery::SmartCrate{lib.smartDated}, K::title, true,
                                         std::nullopt, 0, {}}, &referee).empty());
         }, false},
        {"after a track in the rules was removed", [&] { lib.store.removeTracks({tempo.back()}); }, false},
        {"after another connection's edit",
         [&] { other.updateTrack([&] { Track t = *other.track(tracks[3].id); t.bpm = 121; t.rating = 3; return t; }()); },
         false},
    };
    for (const auto& [when, change, readsAgain] : changes) {
        change();
        passes.clear();
        check(when);
        EXPECT_EQ(!passes.empty(), readsAgain) << when << (passes.empty() ? "" : ": " + passes.front());
    }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A smart crate's tracks, once read, are kept in the file: a process's first ask of the crate reads
// them and tests again only the tracks the file's log names as changed since, whichever connection
// changed them. Past so many changes, or with a list that cannot be read, the rules' range is read
// again; the pages are the defining statement's throughout, and a writer holding the file leaves
// the list unkept rather than the ask waiting.
TEST(LibraryQueryPlans, aSmartCratesTracksKeptInTheFileServeAProcesssFirstAsk) {
    PlanLibrary lib(1500);
    const std::filesystem::path file = lib.dir / "Library.sqlite";
    LibraryStore other{file};
    LibraryStore referee{file};
    const std::vector<std::int64_t> crates{lib.smartTempo, lib.smartTempoOnly, lib.smartDated};
    const auto firstAsks = [&](const std::string& when, bool traced = true) {
        return rulePassesOfFirstAsks(lib, referee, crates, when, true, traced);
    };
    const auto rawScalar = [](const std::filesystem::path& at, const std::string& sql) { return std::stoll(test::rawText(at.string(), sql)); };
    const auto kept = [&] { return rawScalar(file, "SELECT COUNT(*) FROM smart_crate_lists"); };
    const auto bpmEdits = [&](LibraryStore& on, int tracks) {
        on.write([&](SQLiteDatabase& db) {
            db.run("UPDATE tracks SET bpm = CASE WHEN bpm IS NULL THEN 121.5 ELSE NULL END WHERE id IN "
                   "(SELECT id FROM tracks ORDER BY id DESC LIMIT ?)", {V::integer(tracks)});
        });
    };
    // A writer holding the file: the first asks answer, and keep nothing.
    referee.write([&](SQLiteDatabase& db) {
        db.run("UPDATE tracks SET year = year WHERE id = 1");
        firstAsks("while another connection writes", false);
    });
    EXPECT_EQ(kept(), 0);
    EXPECT_GT(firstAsks("at first"), 0u);
    EXPECT_EQ(kept(), 3);
    const std::vector<std::int64_t> tempo =
        lib.reference({"", TrackQuery::SmartCrate{lib.smartTempo}, K::title, true, std::nullopt, 0, {}}, &referee);
    ASSERT_GE(tempo.size(), 2u);
    struct Change {
        const char* when;
        std::function<void()> change;
        bool readsAgain;
    };
    const Change changes[] = {
        {"with nothing changed", [] {}, false},
        {"after another connection's edit",
         [&] { other.updateTrack([&] { Track t = *other.track(tempo[0]); t.bpm = 90; return t; }()); }, false},
        {"after a rating", [&] { lib.store.setRating(tempo[1], 0); }, false},
        {"after a track in the rules was removed", [&] { other.removeTracks({tempo.back()}); }, false},
        {"after a track was added", [&] {
             Track added = test::makeTrack("/m/added.mp3", "Added Soul", "Someone");
             added.bpm = 121.5;
             added.rating = 4;
             added.genre = "House";
             other.upsertTracks({added});
         }, false},
        {"after 200 edits in one write", [&] { bpmEdits(other, 200); }, false},
        {"after 300 edits", [&] { bpmEdits(other, 300); }, true},
        {"after the kept lists were damaged",
         [&] {
             // Whole header, its tracks' bits written over.
             other.write([](SQLiteDatabase& db) {
                 db.run("UPDATE smart_crate_lists SET ids = substr(ids, 1, 9) || zeroblob(length(ids) - 10) || x'ff'");
             });
         }, true},
        {"after a list of another format", [&] {
             other.write([](SQLiteDatabase& db) { db.run("UPDATE smart_crate_lists SET ids = x'020102'"); });
         }, true},
        {"after more changes than the log keeps", [&] { bpmEdits(other, 1200); }, true},
    };
    for (const auto& [when, change, readsAgain] : changes) {
        change();
        EXPECT_EQ(firstAsks(when) > 0, readsAgain) << when;
    }
    // A preview of rules being edited keeps nothing in the file.
    const std::int64_t keptBefore = kept();
    for (const double low : {110.0, 115.0, 120.0})
        EXPECT_FALSE(lib.store.tracksMatching({SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::between, low, 122),
                                               SmartRule(SmartRule::Field::rating, SmartRule::Comparison::greaterThan, 1, std::nullopt)},
                                              SmartCrate::Match::all, 300).empty());
    EXPECT_EQ(kept(), keptBefore);
    // The log keeps its last 1,024 changes, and each change of a track row is one.
    EXPECT_EQ(rawScalar(file, "SELECT COUNT(*) FROM track_changes"), 1024);
    const std::int64_t last = rawScalar(file, "SELECT MAX(seq) FROM track_changes");
    lib.store.setRating(tempo[2], 3);
    EXPECT_EQ(rawScalar(file, "SELECT MAX(seq) FROM track_changes"), last + 1);
    EXPECT_EQ(rawScalar(file, "SELECT track_id FROM track_changes ORDER BY seq DESC LIMIT 1"), tempo[2]);
}

// Every smart crate's tracks are kept as a range crate's are, whatever its rules test: a crate of a
// rating and a tag, and one of a genre or a rating, which no range of an index holds, are read once,
// kept in the file, and serve a process's first ask without passing over their rules again. The
// pages are the defining statement's throughout.
TEST(LibraryQueryPlans, aSmartCrateWhoseRulesSetNoRangeIsKeptInTheFileAsWell) {
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    PlanLibrary lib(1500);
    const std::filesystem::path file = lib.dir / "Library.sqlite";
    const std::vector<Track> tracks = lib.store.tracks({"", TrackQuery::All{}, K::title, true, std::nullopt, 0, {}});
    lib.store.write([&](SQLiteDatabase&) {
        for (std::size_t i = 0; i < tracks.size(); i += 5) lib.store.setTags(tracks[i].id, {"vocal"});
    });
    const std::vector<std::int64_t> crates{
        lib.store
            .createSmartCrate("Vocal", SmartCrate::Match::all,
                              {SmartRule(F::rating, C::greaterThan, 3, std::nullopt), SmartRule(F::tag, C::equals, "vocal")})
            .id,
        lib.store
            .createSmartCrate("Deep or top", SmartCrate::Match::any,
                              {SmartRule(F::genre, C::contains, "deep"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)})
            .id};
    LibraryStore referee{file};
    const auto firstAsks = [&](const std::string& when) { return rulePassesOfFirstAsks(lib, referee, crates, when, false); };
    const auto kept = [&] { return std::stoll(test::rawText(file.string(), "SELECT COUNT(*) FROM smart_crate_lists")); };
    EXPECT_GT(firstAsks("at first"), 0u);
    EXPECT_EQ(kept(), 2);
    EXPECT_EQ(firstAsks("in the next process"), 0u);
}

// A smart crate's tracks kept a few edits before this connection has noted so many changed tracks
// that it lets the oldest go are still brought up to date after those edits, not read again; the
// pages stay right.
TEST(LibraryQueryPlans, keptRuleTracksOutliveTheOldestChangedTracksLetGo) {
    PlanLibrary lib(1500);
    // A connection of its own, which has noted no change yet.
    LibraryStore store{lib.dir / "Library.sqlite"};
    LibraryStore referee{lib.dir / "Library.sqlite"};
    std::vector<std::string> passes;
    traceRulePasses(store, passes);
    // Changes of tracks' rows that no rule reads, one noted change each: 4,000 in all.
    const auto touch = [&](std::int64_t tracks) {
        store.write([&](SQLiteDatabase& db) { db.run("UPDATE tracks SET year = year WHERE id <= ?", {V::integer(tracks)}); });
    };
    for (int i = 0; i < 2; ++i) touch(1500);
    touch(1000);
    const TrackQuery all{"", TrackQuery::SmartCrate{lib.smartTempo}, K::title, true, std::nullopt, 0, {}};
    TrackQuery page = all;
    page.limit = 300;
    EXPECT_EQ(ids(store.tracks(page)), firstOf(lib.reference(all, &referee), 300));
    ASSERT_FALSE(passes.empty());
    passes.clear();
    // A hundred more, and one that takes a track out of the crate.
    touch(100);
    const std::vector<std::int64_t> before = lib.reference(all, &referee);
    ASSERT_FALSE(before.empty());
    store.setRating(before.front(), 0);
    EXPECT_EQ(ids(store.tracks(page)), firstOf(lib.reference(all, &referee), 300));
    EXPECT_TRUE(passes.empty()) << passes.front();
    store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

}  // namespace
}  // namespace kova
