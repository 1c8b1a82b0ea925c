#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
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
using R = RouteChoice::Route;

// Plan lines of the statements SQLite was asked to run, gathered by tracing.
int collectStatement(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::string(sql).rfind("SELECT t.id FROM", 0) == 0)
        static_cast<std::vector<std::string>*>(context)->push_back(sql);
    return 0;
}

int collectCount(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::string(sql).rfind("SELECT COUNT(*) FROM tracks t", 0) == 0)
        static_cast<std::vector<std::string>*>(context)->push_back(sql);
    return 0;
}

std::vector<std::string> planOf(SQLiteDatabase& db, const std::string& sql, int parameters) {
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> lines;
    EXPECT_EQ(sqlite3_prepare_v2(db.rawHandle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr), SQLITE_OK);
    for (int i = 1; i <= parameters; ++i) sqlite3_bind_int64(st, i, 1);
    while (sqlite3_step(st) == SQLITE_ROW) lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    return lines;
}

// A sorted page of the whole library, of a flag scope, or of the library searched, first walks
// the sort key's own index: no full scan of the tracks table and no sort of the whole library.
// The favourite and missing tracks, a small share, may be read first under a search that few of
// them match: their matches in the scope's own search index, each read by its id, sorted.
TEST(LibraryQueryPlans, everySortKeyWalksItsOwnIndex) {
    // Large enough that a search matching half of it is found faster by the walk.
    PlanLibrary lib(5000);
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    for (const auto& scope : {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::Favorites{}},
                              TrackQuery::Scope{TrackQuery::Unanalysed{}}, TrackQuery::Scope{TrackQuery::Missing{}}})
        for (const std::string search : {"", "deep"})
            for (const auto& [sort, ascending] : [] {
                     std::vector<std::pair<std::optional<K>, bool>> orders{{std::nullopt, true}};
                     for (const K key : TrackQuery::allSortKeys) {
                         orders.emplace_back(key, true);
                         orders.emplace_back(key, false);
                     }
                     return orders;
                 }()) {
                statements.clear();
                lib.store.tracks(TrackQuery{search, scope, sort, ascending, 200, 0, {}});
                ASSERT_FALSE(statements.empty());
                const std::string& sql = statements.front();
                const int placeholders = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
                const auto plan = lib.store.write([&](SQLiteDatabase& db) { return planOf(db, sql, placeholders); });
                std::string text;
                for (const auto& line : plan) text += line + "\n";
                const std::string shape = "scope " + std::to_string(scope.index()) + " search '" + search + "' " +
                                          (sort ? std::string(toString(*sort)) : "default") + (ascending ? " asc" : " desc");
                EXPECT_NE(text.find("USING "), std::string::npos) << shape << "\n" << text;
                EXPECT_EQ(text.find("SCAN t\n"), std::string::npos) << shape << "\n" << text;
                // Read first: the scope's own search index names its matches, each read by its id.
                const bool favourites = std::holds_alternative<TrackQuery::Favorites>(scope);
                if (!search.empty() && text.rfind("SEARCH t USING INTEGER PRIMARY KEY", 0) == 0) {
                    EXPECT_TRUE(favourites || std::holds_alternative<TrackQuery::Missing>(scope)) << shape;
                    EXPECT_EQ(text, std::string("SEARCH t USING INTEGER PRIMARY KEY (rowid=?)\nLIST SUBQUERY 1\n"
                                                "SCAN t USING COVERING INDEX tracks_") +
                                        (favourites ? "favorite" : "missing") +
                                        "_search\nUSE TEMP B-TREE FOR ORDER BY\n")
                        << shape;
                    continue;
                }
                // A search of the whole library under the tempo order walks the index of the tempo
                // and the text; only tracks of equal tempo are put in order of their ids, a few at
                // a time.
                if (!search.empty() && std::holds_alternative<TrackQuery::All>(scope) && sort == K::bpm) {
                    EXPECT_EQ(text, "SEARCH t USING COVERING INDEX tracks_tempo_search (bpm>?)\n"
                                    "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY\n")
                        << shape;
                    continue;
                }
                EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << shape << "\n" << text;
                // The unanalysed tracks, which sit at the end of the tempo and key orders, have
                // those orders' indexes of their own.
                if (std::holds_alternative<TrackQuery::Unanalysed>(scope) && (sort == K::bpm || sort == K::key)) {
                    EXPECT_NE(text.find("INDEX tracks_unanalysed_"), std::string::npos) << shape << "\n" << text;
                }
                const bool covering = text.find("COVERING INDEX") != std::string::npos;
                // Without a search the index alone answers (the key order reads its codes).
                if (search.empty() && sort != K::key) {
                    EXPECT_TRUE(covering) << shape << "\n" << text;
                }
            }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A smart crate's page first walks its order's own index, whatever range its rules set, and
// sorts nothing; its one pass reads the scan index alone, for every order and whatever its rules
// (a range of the tempo it leads with, or of the date added in its copy led by that date, then
// whatever the search; without a search, of their narrow copies without the text); searched with terms that few tracks match and no such range, it takes its
// candidates from the search index and reads only their rows by rowid. Neither pass reads the
// tracks table through.
TEST(LibraryQueryPlans, smartCratePassesReadTheirIndexesAndNotTheTracksTableThrough) {
    PlanLibrary lib;
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    std::vector<std::pair<std::optional<K>, bool>> orders{{std::nullopt, true}};
    for (const K key : TrackQuery::allSortKeys) {
        orders.emplace_back(key, true);
        orders.emplace_back(key, false);
    }
    struct Case {
        TrackQuery::Scope scope;
        std::string search;
    };
    std::vector<Case> cases;
    for (const std::int64_t smart : {lib.smartSparse, lib.smartDense, lib.smartDated, lib.smartTempo})
        for (const std::string search : {"", "e", "zqxj"}) cases.push_back({TrackQuery::SmartCrate{smart}, search});
    const auto planText = [&](const std::string& sql) {
        const int placeholders = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
        const auto plan = lib.store.write([&](SQLiteDatabase& db) { return planOf(db, sql, placeholders); });
        std::string text;
        for (const auto& line : plan) text += line + "\n";
        return std::pair{plan, text};
    };
    for (const Case& c : cases)
        for (const auto& [sort, ascending] : orders) {
            statements.clear();
            lib.store.tracks(TrackQuery{c.search, c.scope, sort, ascending, 200, 0, {}}, R::onePass);
            const std::string shape = "scope " + std::to_string(c.scope.index()) + " search '" + c.search + "' " +
                                      (sort ? std::string(toString(*sort)) : "default") + (ascending ? " asc" : " desc");
            const auto isPass = [](const std::string& sql) {
                return sql.find("INDEXED BY tracks_scan") != std::string::npos ||
                       sql.find("INDEXED BY tracks_search") != std::string::npos;
            };
            const auto walk = std::find_if(statements.begin(), statements.end(), [&](const std::string& sql) {
                return sql.find("INDEXED BY") != std::string::npos && !isPass(sql);
            });
            ASSERT_NE(walk, statements.end()) << shape;
            const auto [walkPlan, walkText] = planText(*walk);
            EXPECT_EQ(walkText.find("TEMP B-TREE"), std::string::npos) << shape << "\n" << walkText;
            // From its start, or from where a rule's range of its leading term begins.
            EXPECT_TRUE(walkText.rfind("SCAN t USING ", 0) == 0 || walkText.rfind("SEARCH t USING ", 0) == 0)
                << shape << "\n" << walkText;
            const auto pass = std::find_if(statements.begin(), statements.end(), isPass);
            ASSERT_NE(pass, statements.end()) << shape;
            const auto [plan, text] = planText(*pass);
            int readsOfTracks = 0;
            for (const auto& line : plan) {
                if (line.rfind("SCAN t ", 0) != 0 && line.rfind("SEARCH t ", 0) != 0) continue;
                ++readsOfTracks;
                const std::string narrow = c.search.empty() ? "_rules" : "";
                if (c.scope == TrackQuery::Scope{TrackQuery::SmartCrate{lib.smartDated}}) {
                    EXPECT_EQ(line, "SEARCH t USING COVERING INDEX tracks_scan" + narrow + "_by_date (date_added<?)")
                        << shape << "\n" << text;
                } else if (c.scope == TrackQuery::Scope{TrackQuery::SmartCrate{lib.smartTempo}}) {
                    EXPECT_EQ(line, "SEARCH t USING COVERING INDEX tracks_scan" + narrow + " (bpm>? AND bpm<?)")
                        << shape << "\n" << text;
                } else if (c.search == "zqxj") {
                    EXPECT_TRUE(line == "SCAN t USING COVERING INDEX tracks_search" ||
                                line.rfind("SEARCH t USING INTEGER PRIMARY KEY", 0) == 0)
                        << shape << "\n" << text;
                } else {
                    // A range of the BPM it leads with, where a rule gives one, or all of it.
                    EXPECT_TRUE(line == "SCAN t USING COVERING INDEX tracks_scan" ||
                                line.rfind("SEARCH t USING COVERING INDEX tracks_scan (bpm", 0) == 0)
                        << shape << "\n" << text;
                }
            }
            EXPECT_GT(readsOfTracks, 0) << shape << "\n" << text;
        }
    // Counted over the same index, with the same range.
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectCount, &statements);
    });
    statements.clear();
    lib.store.count(TrackQuery{"e", TrackQuery::SmartCrate{lib.smartDated}, std::nullopt, true, {}, 0, {}}, R::onePass);
    const auto counted = std::find_if(statements.begin(), statements.end(), [](const std::string& sql) {
        return sql.find("INDEXED BY tracks_scan_by_date") != std::string::npos;
    });
    ASSERT_NE(counted, statements.end());
    EXPECT_EQ(planText(*counted).second, "SEARCH t USING COVERING INDEX tracks_scan_by_date (date_added<?)\n");
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A crate held to a range of tempos, in tempo order, with no search or one most tracks match,
// reads its range of the scan index once, in that order, and stops at the page: it neither walks
// the tempo's own index (which starts at the slowest track, far below the range) nor sorts the
// whole range. Its rows are the defining statement's on every route (EveryShapeOnRoute).
TEST(LibraryQueryPlans, aTempoRangeCrateInTempoOrderReadsItsRangeInOrderAlone) {
    PlanLibrary lib(3000);
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    for (const std::string search : {"", "e"})
        for (const bool ascending : {true, false}) {
            const std::string shape = "search '" + search + "' " + (ascending ? "asc" : "desc");
            const TrackQuery query{search, TrackQuery::SmartCrate{lib.smartTempo}, K::bpm, ascending, 50, 0, {}};
            const std::vector<std::int64_t> reference = lib.reference(query);
            statements.clear();
            EXPECT_EQ(ids(lib.store.tracks(query)), reference) << shape;
            ASSERT_EQ(statements.size(), 1U) << shape << "\n" << (statements.empty() ? "" : statements.front());
            const int placeholders = static_cast<int>(std::count(statements[0].begin(), statements[0].end(), '?'));
            const auto plan = lib.store.write([&](SQLiteDatabase& db) { return planOf(db, statements[0], placeholders); });
            std::string text;
            for (const auto& line : plan) text += line + "\n";
            EXPECT_EQ(text.rfind("SEARCH t USING COVERING INDEX tracks_scan", 0), 0U) << shape << "\n" << text;
            EXPECT_NE(text.find("(bpm>? AND bpm<?)"), std::string::npos) << shape << "\n" << text;
            // Ties of one tempo are put in id order as they come; the range itself is not sorted.
            EXPECT_EQ(text.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << shape << "\n" << text;
        }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A tempo range passed with the search's tracks as a set reads no text where the set names
// exactly the tracks that hold the terms (every term, on this schema: a phrase of runs, or a
// prefix of runs for one or two characters): it passes the copy of the scan index without the
// texts, half the pages, and tests no term. The rows are the defining statement's.
TEST(LibraryQueryPlans, aRangePassedWithAnExactSearchSetReadsTheIndexWithoutTheTexts) {
    PlanLibrary lib(3000);
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    for (const std::string search : {"deep house", "e", "caf\xC3\xA9 n"})
        for (const auto& [sort, ascending] :
             std::vector<std::pair<std::optional<K>, bool>>{{std::nullopt, true}, {K::lastPlayed, false}, {K::genre, false}}) {
            const TrackQuery query{search, TrackQuery::SmartCrate{lib.smartTempo}, sort, ascending, 50, 0, {}};
            const std::string shape = "'" + search + "' " + (sort ? std::string(toString(*sort)) : "default");
            statements.clear();
            EXPECT_EQ(ids(lib.store.tracks(query, R::rangePassedWithSearchSet)), lib.reference(query)) << shape;
            const auto pass = std::find_if(statements.begin(), statements.end(), [](const std::string& sql) {
                return sql.find("INDEXED BY tracks_scan") != std::string::npos && sql.find("in_id_set") != std::string::npos;
            });
            ASSERT_NE(pass, statements.end()) << shape;
            EXPECT_NE(pass->find("INDEXED BY tracks_scan_rules "), std::string::npos) << shape << "\n" << *pass;
            EXPECT_EQ(pass->find("contains_folded"), std::string::npos) << shape << "\n" << *pass;
        }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A big crate's page and the history's in any order walk the order's index with the scope's tracks
// as a set, and stop at the page: no sort, and no read of every member. An "any" smart crate does so
// with its tracks read once and kept, as a crate held to a range does; under a search that most of
// its tracks hold, it walks the order's index that holds the text, its rules read only for the
// tracks that hold the terms. The history in its own order walks the index of its plays' times.
TEST(LibraryQueryPlans, bigScopesWalkTheOrderIndexWithTheirTracksAsASet) {
    PlanLibrary lib(3000);
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    const auto planText = [&](const std::string& sql) {
        const int placeholders = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
        std::string text;
        for (const auto& line : lib.store.write([&](SQLiteDatabase& db) { return planOf(db, sql, placeholders); }))
            text += line + "\n";
        return text;
    };
    struct Case {
        TrackQuery::Scope scope;
        std::string search;
        std::optional<K> sort;
        std::string index;  // the index the page's statement walks
    };
    const Case cases[] = {
        {TrackQuery::Crate{lib.crate}, "", std::nullopt, "tracks_title"},
        {TrackQuery::Crate{lib.crate}, "", K::bpm, "tracks_bpm_order"},
        {TrackQuery::Crate{lib.crate}, "e", K::dateAdded, "tracks_date_added"},
        {TrackQuery::SmartCrate{lib.smartDense}, "nuit deep", K::artist, "tracks_artist_search"},
        {TrackQuery::SmartCrate{lib.smartEither}, "", K::duration, "tracks_duration_order"},
        {TrackQuery::History{}, "", K::title, "tracks_title"},
        {TrackQuery::History{}, "e", std::nullopt, "history_played"},
        {TrackQuery::History{lib.session}, "", std::nullopt, "history_session"},
    };
    for (const Case& c : cases) {
        statements.clear();
        lib.store.tracks(TrackQuery{c.search, c.scope, c.sort, true, 50, 0, {}});
        const std::string shape = "scope " + std::to_string(c.scope.index()) + " search '" + c.search + "' " +
                                  (c.sort ? std::string(toString(*c.sort)) : "default");
        ASSERT_EQ(statements.size(), 1U) << shape;
        EXPECT_NE(statements[0].find("INDEXED BY " + c.index + " "), std::string::npos) << shape << "\n" << statements[0];
        const std::string plan = planText(statements[0]);
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << shape << "\n" << plan;
        // A smart crate's rules are tested on each track the walk passes.
        const bool bySet = std::holds_alternative<TrackQuery::Crate>(c.scope) ||
                           (std::holds_alternative<TrackQuery::History>(c.scope) && c.sort);
        EXPECT_EQ(statements[0].find("in_id_set") != std::string::npos, bySet) << shape << "\n" << statements[0];
    }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A flag scope's page that many tracks match, when the walk gives up (a page far down), looks the
// search's ids up while walking the order's index: no sort of the result and no table read.
TEST(LibraryQueryPlans, farPagesOfManyMatchesWalkTheOrderIndexWithTheSearchsIDs) {
    PlanLibrary lib(3000);
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    for (const auto& scope : {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::Unanalysed{}},
                              TrackQuery::Scope{TrackQuery::Favorites{}}})
        for (const auto& [sort, ascending] : std::vector<std::pair<std::optional<K>, bool>>{
                 {std::nullopt, true}, {K::title, false}, {K::bpm, true}, {K::key, false}, {K::playCount, true}}) {
            statements.clear();
            lib.store.tracks(TrackQuery{"e", scope, sort, ascending, 50, 400, {}}, R::onePass);
            // The search index of the library, or of the scope's own tracks.
            const auto pass = std::find_if(statements.begin(), statements.end(), [](const std::string& sql) {
                return sql.find("INDEXED BY tracks_search") != std::string::npos ||
                       sql.find("INDEXED BY tracks_unanalysed_search") != std::string::npos ||
                       sql.find("INDEXED BY tracks_favorite_search") != std::string::npos;
            });
            const std::string shape = "scope " + std::to_string(scope.index()) + " " +
                                      (sort ? std::string(toString(*sort)) : "default") + (ascending ? " asc" : " desc");
            ASSERT_NE(pass, statements.end()) << shape;
            const int placeholders = static_cast<int>(std::count(pass->begin(), pass->end(), '?'));
            const auto plan = lib.store.write([&](SQLiteDatabase& db) { return planOf(db, *pass, placeholders); });
            std::string text;
            for (const auto& line : plan) text += line + "\n";
            EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << shape << "\n" << text;
            EXPECT_EQ(text.find("SCAN t\n"), std::string::npos) << shape << "\n" << text;
            EXPECT_EQ(text.find("INTEGER PRIMARY KEY"), std::string::npos) << shape << "\n" << text;
        }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A search through the trigram index reads the tracks the index names, by id, and the scope's
// rows for those tracks alone: no pass over the tracks table or any index of it, in any scope
// or order.
TEST(LibraryQueryPlans, trigramSearchesReadOnlyTheTracksTheIndexNames) {
    PlanLibrary lib;
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    for (const auto& scope : lib.scopes())
        for (const std::string search : {"zqxj", "caf\xC3\xA9 HOUSE", "e nuit"})
            for (const auto& [sort, ascending] : std::vector<std::pair<std::optional<K>, bool>>{
                     {std::nullopt, true}, {K::title, true}, {K::bpm, false}, {K::key, true}}) {
                statements.clear();
                lib.store.tracks(TrackQuery{search, scope, sort, ascending, 200, 0, {}}, R::trigramIndex);
                const std::string shape = "scope " + std::to_string(scope.index()) + " search '" + search +
                                          "' " + (sort ? std::string(toString(*sort)) : "default");
                ASSERT_EQ(statements.size(), 1u) << shape;
                const std::string& sql = statements.front();
                const int placeholders = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
                const auto plan =
                    lib.store.write([&](SQLiteDatabase& db) { return planOf(db, sql, placeholders); });
                std::string text;
                for (const auto& line : plan) text += line + "\n";
                EXPECT_NE(text.find("SCAN tracks_fts VIRTUAL TABLE"), std::string::npos) << shape << "\n"
                                                                                         << text;
                EXPECT_NE(text.find("SEARCH t USING INTEGER PRIMARY KEY"), std::string::npos) << shape << "\n"
                                                                                              << text;
                for (const auto& line : plan)
                    EXPECT_TRUE(line.rfind("SCAN ", 0) != 0 || line.rfind("SCAN tracks_fts", 0) == 0)
                        << shape << "\n"
                        << text;
            }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

int collectEveryStatement(unsigned, void* context, void* statement, void*) {
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
        static_cast<std::vector<std::string>*>(context)->push_back(sql);
    return 0;
}

// A search of any terms is counted over the whole library in the trigram index alone, and
// exactly: LIKE's own characters, accents, case, a repeated term, a term repeating a run of its
// own ("nunu"), a term whose runs a text holds apart ("echou" in "echo house") and the index's query
// syntax included. A flag scope's search is counted over the search index of that scope's own
// tracks, and reads no track either.
TEST(LibraryQueryPlans, searchesOfTheWholeLibraryAreCountedInTheTrigramIndexAlone) {
    PlanLibrary lib;
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectEveryStatement, &statements);
    });
    for (const std::string search :
         {"dub", "DUB sou", "50%", "a_b", "CAF", "\\sl", "\\s", "\xC3\x89mi", "dub dub", "zqx", "nuit",
          "e dub", "e", "\xC3\xA9 c", "_", "\"h *", "nu it", "deep house", "echou", "nunu", "uit  de",
          "\xC3\xA9mile", "50% off", "back\\sl"})
        for (const TrackQuery::Scope& scope :
             {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::Favorites{}},
              TrackQuery::Scope{TrackQuery::Unanalysed{}}, TrackQuery::Scope{TrackQuery::Missing{}}}) {
            const TrackQuery all{search, scope, std::nullopt, true, std::nullopt, 0, {}};
            statements.clear();
            const std::int64_t counted = lib.store.count(all);
            const std::vector<std::string> ran = statements;
            EXPECT_EQ(counted, static_cast<std::int64_t>(lib.reference(all).size()))
                << search << " scope " << scope.index();
            std::string text;
            for (const auto& sql : ran) text += sql + "\n";
            if (!std::holds_alternative<TrackQuery::All>(scope)) {
                ASSERT_EQ(ran.size(), 1u) << search << "\n" << text;
                EXPECT_EQ(text.find("SELECT COUNT(*) FROM tracks t INDEXED BY tracks_"), 0u) << text;
                EXPECT_NE(text.find("_search WHERE t."), std::string::npos) << text;
            } else {
                EXPECT_EQ(text.find("FROM tracks t"), std::string::npos) << search << "\n" << text;
            }
        }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// A page after a track seeks the order's index to that track (a tempo and key order group by
// group), for every order and direction, whether or not the track has a tempo, key or play date:
// no pass over the scope and no sort.
TEST(LibraryQueryPlans, aPageAfterATrackSeeksTheOrdersIndex) {
    PlanLibrary lib;
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
    });
    const auto byTempo = lib.reference({"", TrackQuery::All{}, K::bpm, true, std::nullopt, 0, {}});
    std::vector<std::pair<std::optional<K>, bool>> orders{{std::nullopt, true}};
    for (const K key : TrackQuery::allSortKeys) {
        orders.emplace_back(key, true);
        orders.emplace_back(key, false);
    }
    // The slowest tempo, and a track without any.
    for (const std::int64_t pivot : {byTempo.front(), byTempo.back()})
        for (const auto& scope : {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::Favorites{}},
                                  TrackQuery::Scope{TrackQuery::Unanalysed{}}})
            for (const auto& [sort, ascending] : orders) {
                statements.clear();
                lib.store.tracks(TrackQuery{"", scope, sort, ascending, 20, 100, pivot});
                const std::string shape = "scope " + std::to_string(scope.index()) + " " +
                                          (sort ? std::string(toString(*sort)) : "default") +
                                          (ascending ? " asc" : " desc") + " after " + std::to_string(pivot);
                ASSERT_FALSE(statements.empty()) << shape;
                for (const std::string& sql : statements) {
                    const int placeholders = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
                    const auto plan =
                        lib.store.write([&](SQLiteDatabase& db) { return planOf(db, sql, placeholders); });
                    std::string text;
                    for (const auto& line : plan) text += line + "\n";
                    EXPECT_NE(text.find("SEARCH t USING COVERING INDEX"), std::string::npos) << shape << "\n" << sql << "\n" << text;
                    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << shape << "\n" << sql << "\n" << text;
                }
            }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}


// An "any" smart crate is counted as the union of its rules' tracks, each rule's read from its own
// narrow index, when at most one rule passes over a whole index and no range holds more than a
// quarter of the library; otherwise over the covering index. Either way the count is the defining
// statement's, without a search and under searches that match many, few or no tracks.
TEST(LibraryQueryPlans, anAnySmartCrateIsCountedAsTheUnionOfItsRulesTracks) {
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    PlanLibrary lib;
    struct Case {
        const char* name;
        std::vector<SmartRule> rules;
        // The narrow indexes the union reads, or none when the crate is counted by the pass.
        std::vector<std::string> indexes;
    };
    const std::vector<Case> cases{
        {"text or top rating",
         {SmartRule(F::title, C::contains, "soul"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)},
         {"tracks_title", "tracks_rating_order"}},
        {"text unequal or a rating range",
         {SmartRule(F::genre, C::notEquals, "deep"), SmartRule(F::rating, C::between, 1, 1)},
         {"tracks_genre_order", "tracks_rating_order"}},
        {"equal artist, album text or long",
         {SmartRule(F::artist, C::equals, "dub"), SmartRule(F::album, C::contains, "caf"),
          SmartRule(F::duration, C::greaterThan, 103.5, std::nullopt)},
         {"tracks_artist", "tracks_album_order", "tracks_duration_order"}},
        {"play count or added today",
         {SmartRule(F::playCount, C::equals, 2, std::nullopt), SmartRule(F::dateAdded, C::equals, "0")},
         {"tracks_play_count_order", "tracks_date_added"}},
        {"a range too broad", {SmartRule(F::rating, C::lessThan, 5, std::nullopt), SmartRule(F::genre, C::contains, "e")}, {}},
        {"two passes", {SmartRule(F::title, C::contains, "a"), SmartRule(F::genre, C::contains, "e")}, {}},
        {"a rule without its own index",
         {SmartRule(F::bpm, C::greaterThan, 121, std::nullopt), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)},
         {}},
    };
    std::vector<std::string> statements;
    lib.store.write([&](SQLiteDatabase& db) {
        sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectEveryStatement, &statements);
    });
    for (const Case& c : cases) {
        const std::int64_t id = lib.store.createSmartCrate(c.name, SmartCrate::Match::any, c.rules).id;
        // A search few tracks match is counted over the tracks the trigram index names, whatever
        // the scope: the union is for no search and for searches many tracks match.
        for (const auto& [search, many] : std::initializer_list<std::pair<std::string, bool>>{
                 {"", true}, {"e", true}, {"dub", true}, {"deep house", true}, {"50%", false}, {"zqx", false}}) {
            const TrackQuery query{search, TrackQuery::SmartCrate{id}, std::nullopt, true, std::nullopt, 0, {}};
            statements.clear();
            const std::int64_t counted = lib.store.count(query);
            std::string text;
            for (const auto& sql : statements) text += sql + "\n";
            EXPECT_EQ(counted, static_cast<std::int64_t>(lib.reference(query).size()))
                << c.name << " '" << search << "'\n" << text;
            const bool unionRead = text.find("SELECT t.id FROM tracks t INDEXED BY ") != std::string::npos;
            // A range too broad is given up once read past its limit, and the pass counts.
            if (!many || !c.indexes.empty()) {
                EXPECT_EQ(unionRead, many) << c.name << " '" << search << "'\n" << text;
            }
            if (!many) continue;
            EXPECT_EQ(text.find("INDEXED BY tracks_scan") != std::string::npos, c.indexes.empty())
                << c.name << " '" << search << "'\n" << text;
            for (const std::string& index : c.indexes)
                EXPECT_NE(text.find("INDEXED BY " + index + " WHERE ("), std::string::npos)
                    << c.name << " '" << search << "'\n" << text;
        }
    }
    lib.store.write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

// The statements a store ran that read track ids, from the moment this is made to its end.
struct TrackIDStatements {
    LibraryStore& store;
    std::vector<std::string> statements;
    explicit TrackIDStatements(LibraryStore& store) : store(store) {
        store.write([&](SQLiteDatabase& db) {
            sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collectStatement, &statements);
        });
    }
    ~TrackIDStatements() {
        store.write([](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
    }
    std::string planText(const std::string& sql) {
        const int placeholders = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
        std::string text;
        for (const auto& line : store.write([&](SQLiteDatabase& db) { return planOf(db, sql, placeholders); }))
            text += line + "\n";
        return text;
    }
};

// A search of the library in title or artist order, either way, walks the order's index that holds
// the search text as well: the walk reads no track's row for the text.
TEST(LibraryQueryPlans, aSearchInTitleOrArtistOrderIsTestedInTheOrdersIndexOfTheText) {
    PlanLibrary lib(3000);
    TrackIDStatements traced(lib.store);
    for (const auto& [sort, index] : {std::pair{K::title, "tracks_title_search"}, std::pair{K::artist, "tracks_artist_search"}})
        for (const bool ascending : {true, false}) {
            const TrackQuery page{"e", TrackQuery::All{}, sort, ascending, 200, 0, {}};
            const std::string shape = std::string(toString(sort)) + (ascending ? " asc" : " desc");
            const std::vector<std::int64_t> expected = firstOf(lib.reference(page), 200);
            traced.statements.clear();
            EXPECT_EQ(ids(lib.store.tracks(page)), expected) << shape;
            ASSERT_FALSE(traced.statements.empty()) << shape;
            const std::string& sql = traced.statements.front();
            EXPECT_NE(sql.find(std::string("INDEXED BY ") + index + " "), std::string::npos) << shape << "\n" << sql;
            const std::string plan = traced.planText(sql);
            EXPECT_NE(plan.find(std::string("COVERING INDEX ") + index), std::string::npos) << shape << "\n" << plan;
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << shape << "\n" << plan;
        }
}

// A file of schema 11 made before the artist order had its index of the text (a build between
// the two) is read without it: a search in artist order gives the same tracks.
TEST(LibraryQueryPlans, aSchema11FileWithoutTheArtistsIndexOfTheTextIsSearchedInArtistOrder) {
    PlanLibrary lib(3000);
    const TrackQuery page{"e", TrackQuery::All{}, K::artist, true, 200, 0, {}};
    const std::vector<std::int64_t> expected = firstOf(lib.reference(page), 200);
    {
        SQLiteDatabase db((lib.dir / "Library.sqlite").string());
        db.execute("DROP INDEX tracks_artist_search");
    }
    LibraryStore reopened{lib.dir / "Library.sqlite"};
    EXPECT_EQ(reopened.currentSchemaVersion(), 14);
    EXPECT_EQ(ids(reopened.tracks(page)), expected);
}

// A smart crate's tracks walked as a set in the order of a column its rules bound (a rating over
// 1) start at the bound, either way: the tracks the order puts before it, most of a library where
// few tracks are rated, are not passed. Rules of which either may hold bound nothing.
TEST(LibraryQueryPlans, aCratesTracksWalkedInTheOrderOfAColumnItsRulesBoundStartAtTheBound) {
    PlanLibrary lib(3000);
    struct Case {
        std::string search;
        bool ascending;
    };
    for (const Case& c : {Case{"e", true}, Case{"e", false}, Case{"", true}}) {
        const TrackQuery all{c.search, TrackQuery::SmartCrate{lib.smartTempo}, K::rating, c.ascending, std::nullopt, 0, {}};
        const std::vector<std::int64_t> expected = lib.reference(all);
        TrackQuery page = all;
        // The first page a set is read for; the next is walked with it.
        page.limit = 2000;
        EXPECT_EQ(ids(lib.store.tracks(page)), firstOf(expected, 2000));
        page.limit = 50;
        page.offset = 10;
        TrackIDStatements traced(lib.store);
        const std::string shape = "'" + c.search + "'" + (c.ascending ? " asc" : " desc");
        EXPECT_EQ(ids(lib.store.tracks(page)),
                  std::vector<std::int64_t>(expected.begin() + 10, expected.begin() + 60))
            << shape;
        const auto walk = std::find_if(traced.statements.begin(), traced.statements.end(), [](const std::string& sql) {
            return sql.find("in_id_set") != std::string::npos && sql.find(" ORDER BY ") != std::string::npos;
        });
        ASSERT_NE(walk, traced.statements.end()) << shape;
        const std::string plan = traced.planText(*walk);
        EXPECT_NE(plan.find("INDEX tracks_rating_order" + std::string(c.ascending ? " " : "_desc ") + "(rating>?)"),
                  std::string::npos)
            << shape << "\n" << *walk << "\n" << plan;
    }
}

// The file's pages the statement that selects a page's ids reads, from a cache emptied as it starts.
struct PagesReadForIDs {
    sqlite3* db = nullptr;
    int pages = 0;
    static int trace(unsigned type, void* context, void* statement, void*) {
        auto* self = static_cast<PagesReadForIDs*>(context);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (!sql || std::string(sql).rfind("SELECT t.id FROM", 0) != 0) return 0;
        int current = 0, highest = 0;
        if (type == SQLITE_TRACE_STMT) {
            sqlite3_db_release_memory(self->db);
            sqlite3_db_status(self->db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
        } else {
            sqlite3_db_status(self->db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
            self->pages += current;
        }
        return 0;
    }
};

// A flag scope's search in genre order reads the rows of the genres its page reaches alone: the
// scope's index of the texts gives each match's genre, so the many matches of the genre after the
// page's last one are never read (here 2,000 rows of most of a page each, against a page of 50
// from a genre of 60).
TEST(LibraryQueryPlans, aFlagScopesSearchInGenreOrderReadsOnlyTheGenresItsPageReaches) {
    PlanLibrary lib(0);
    std::vector<Track> tracks;
    const auto add = [&](const std::string& genre, const std::string& title, int count) {
        for (int i = 0; i < count; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%04d", i);
            Track t = test::makeTrack("/m/" + genre + number + ".mp3", title + " " + number, "Artist");
            t.genre = genre;
            t.bookmark = std::vector<std::uint8_t>(3000, 0x5A);
            tracks.push_back(t);
        }
    };
    add("Acid House", "Deep house acid", 60);
    add("Deep House", "Night", 2000);
    add("Tech House", "Deep house dub", 60);
    lib.store.upsertTracks(tracks);
    lib.store.write([](SQLiteDatabase& db) { db.run("UPDATE tracks SET favorite = 1, missing = 1, analysis_version = 0"); });
    PagesReadForIDs read;
    lib.store.write([&](SQLiteDatabase& db) {
        read.db = db.rawHandle();
        sqlite3_trace_v2(read.db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, PagesReadForIDs::trace, &read);
    });
    const TrackQuery::Scope scopes[] = {TrackQuery::Unanalysed{}, TrackQuery::Favorites{}, TrackQuery::Missing{}};
    for (const TrackQuery::Scope& scope : scopes)
        for (const bool ascending : {true, false}) {
            const std::string shape = "scope " + std::to_string(scope.index()) + (ascending ? " asc" : " desc");
            read.pages = 0;
            const TrackQuery page{"deep house", scope, K::genre, ascending, 50, 0, {}};
            EXPECT_EQ(ids(lib.store.tracks(page, R::searchedScopeRead)), firstOf(lib.reference(page), 50)) << shape;
            EXPECT_GT(read.pages, 0) << shape;
            EXPECT_LT(read.pages, 500) << shape;
        }
    lib.store.write([](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr); });
}

}  // namespace
}  // namespace kova
