/*
 * Exercises a library store's scripts end to end: naming, tagging, saving, restoring, renaming,
 * duplicating, deleting and searching them, and turning records into JSON and back. Apart from the
 * JSON case, each test builds its own CollectionLibrary and works through lib.store, so no state
 * passes between tests. SQL is used directly only to plant values or to look at what is stored and
 * how it is queried. The updatedAt of the latest record is the token for the next save, so the
 * order of calls within a test matters. Expected failures are caught by libraryErrorOf and
 * compared as whole LibraryError values.
 */
#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/SQLiteDatabase.h"

namespace kova {
namespace {

using test::CollectionLibrary;
using test::libraryErrorOf;
using Origin = ScriptRecord::Origin;

// Keeps the order of the records, so comparing the result checks the sorting of a list as well as
// its contents.
std::vector<std::string> namesOf(const std::vector<ScriptRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    return names;
}

TEST(LibraryStoreScripts, namesAreTrimmedAndMadeUniqueByNumbering) {
    CollectionLibrary lib;
    auto create = [&](const std::string& name) { return lib.store->createScript(name, "").name; };
    EXPECT_EQ(create("  Set A \n"), "Set A");
    // A name that is blank once trimmed becomes "Untitled", which is then numbered like a typed
    // name.
    EXPECT_EQ(create(" \n\t"), "Untitled");
    EXPECT_EQ(create(""), "Untitled 2");
    // Names are compared without regard to case but stored as typed: "untitled" meets "Untitled"
    // and "Untitled 2", so it gets 3.
    EXPECT_EQ(create("untitled"), "untitled 3");
    EXPECT_EQ(create("Intro"), "Intro");
    EXPECT_EQ(create("intro"), "intro 2");
    EXPECT_EQ(create("INTRO"), "INTRO 3");
    // The number is added to the whole requested name, not counted up from one already in it.
    // "intro 2" holds this name, so the result is "Intro 2 2" and not "Intro 4".
    EXPECT_EQ(create("Intro 2"), "Intro 2 2");
    // NOCASE folds ASCII letters only, so these are two names.
    EXPECT_EQ(create("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(create("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");

    ASSERT_TRUE(lib.store->scriptNamed("set a").has_value());
    EXPECT_FALSE(lib.store->scriptNamed(" Set A").has_value()) << "the looked-up name is not trimmed";
}

TEST(LibraryStoreScripts, createStoresNormalisedTagsAndVersionOne) {
    CollectionLibrary lib;
    // Five tags go in and two stay: blanks are trimmed, the empty tag is dropped, and the first
    // spelling of a duplicate wins. Tags fold accents as well as case, so "Lïve" counts as "Live",
    // while script names fold ASCII case alone.
    const ScriptRecord r = lib.store->createScript("Drop", "play A", {"Live", "live", " warm-up\n", "", "L\xC3\xAFve"},
                                                   true, Origin::ai);
    EXPECT_EQ(r.tags, (std::vector<std::string>{"Live", "warm-up"}));
    EXPECT_EQ(r.createdAt, r.updatedAt);
    EXPECT_EQ(lib.store->script(r.id), r) << "the returned record is what a read gives back";
    const auto versions = lib.store->scriptVersions(r.id);
    ASSERT_EQ(versions.size(), 1u);
    // The version's row id is assigned by the store, so it is taken from the result itself; the
    // other four fields are what is checked.
    EXPECT_EQ(versions[0], (ScriptVersion{versions[0].id, r.id, 1, "play A", r.createdAt}));
    EXPECT_TRUE(lib.store->scriptVersions(999).empty());
}

TEST(LibraryStoreScripts, savesAreOptimisticAndStrictlyIncreasing) {
    CollectionLibrary lib;
    ScriptRecord r = lib.store->createScript("Set", "v1");
    // A stored time ahead of the clock stands for two saves within one clock tick.
    lib.exec("UPDATE scripts SET updated_at = updated_at + 1000 WHERE id = " + std::to_string(r.id));
    // The UPDATE moved the time behind r's back, so r is read again; its old token would now be
    // refused as stale.
    r = *lib.store->script(r.id);

    const ScriptRecord s2 = lib.store->saveScript(r.id, "v2", r.updatedAt);
    const ScriptRecord s3 = lib.store->saveScript(r.id, "v3", s2.updatedAt);
    // When the clock is not past the stored time, a save steps one millisecond on from that time.
    // Without the step two quick saves could share a token, and a stale editor would pass the
    // check.
    EXPECT_EQ(s2.updatedAt.secondsSinceReference, r.updatedAt.secondsSinceReference + 0.001);
    EXPECT_EQ(s3.updatedAt.secondsSinceReference, s2.updatedAt.secondsSinceReference + 0.001);
    EXPECT_EQ(lib.store->script(r.id), s3) << "the token compares exactly as stored";
    auto versions = lib.store->scriptVersions(r.id);
    ASSERT_EQ(versions.size(), 3u);
    // Versions are listed newest first.
    EXPECT_EQ(versions[0].version, 3);
    EXPECT_EQ(versions[0].createdAt, s3.updatedAt);
    EXPECT_EQ(versions[1].version, 2);

    // An unchanged source writes nothing.
    EXPECT_EQ(lib.store->saveScript(r.id, "v3", s3.updatedAt), s3);
    EXPECT_EQ(lib.store->scriptVersions(r.id).size(), 3u);

    // A stale token: the other editor loses and nothing changes.
    EXPECT_EQ(libraryErrorOf([&] { lib.store->saveScript(r.id, "mine", s2.updatedAt); }),
              LibraryError::conflict("script \"Set\" was modified elsewhere; reload it before saving"));
    EXPECT_EQ(lib.store->script(r.id), s3);
    EXPECT_EQ(lib.store->scriptVersions(r.id).size(), 3u);
    // The refused save left the token as it was, so the same text goes through with s3's.
    EXPECT_EQ(lib.store->saveScript(r.id, "mine", s3.updatedAt).source, "mine");

    EXPECT_EQ(libraryErrorOf([&] { lib.store->saveScript(77, "x", s3.updatedAt); }), LibraryError::notFound("script 77"));
}

TEST(LibraryStoreScripts, restoreAppendsAVersionAndNeverRewritesHistory) {
    CollectionLibrary lib;
    ScriptRecord r = lib.store->createScript("Set", "one");
    r = lib.store->saveScript(r.id, "two", r.updatedAt);
    r = lib.store->saveScript(r.id, "three", r.updatedAt);
    const auto versions = lib.store->scriptVersions(r.id);  // 3, 2, 1
    // Restoring takes the version's row id, not its number. The list runs 3, 2, 1, so index 1 is
    // version 2.
    const std::int64_t versionTwo = versions[1].id;

    r = lib.store->restoreScriptVersion(r.id, versionTwo);
    EXPECT_EQ(r.source, "two");
    auto after = lib.store->scriptVersions(r.id);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].version, 4);
    EXPECT_EQ(after[0].source, "two");
    // The three older versions follow the new one with the same ids, texts and dates.
    EXPECT_EQ(std::vector<ScriptVersion>(after.begin() + 1, after.end()), versions);

    EXPECT_EQ(lib.store->restoreScriptVersion(r.id, versionTwo), r) << "same source: nothing changes";
    EXPECT_EQ(lib.store->scriptVersions(r.id).size(), 4u);

    // The version exists but belongs to the first script, and an id from another script's history
    // counts as not found.
    const ScriptRecord other = lib.store->createScript("Other", "x");
    EXPECT_EQ(libraryErrorOf([&] { lib.store->restoreScriptVersion(other.id, versionTwo); }),
              LibraryError::notFound("version " + std::to_string(versionTwo) + " of script " + std::to_string(other.id)));
}

// The version list holds numbers and dates only, and reaches them without reading any version's
// text: a thousand saves of a long script are a quarter of a gigabyte of it.
TEST(LibraryStoreScripts, versionHeadersAreListedWithoutReadingAnyText) {
    CollectionLibrary lib;
    ScriptRecord r = lib.store->createScript("Set", std::string(5000, 'a'));
    r = lib.store->saveScript(r.id, std::string(6000, 'b'), r.updatedAt);
    lib.store->createScript("Other", "x");
    std::vector<ScriptVersion> expected = lib.store->scriptVersions(r.id);
    // A header is a ScriptVersion with an empty source, so clearing the text gives the expected
    // list.
    for (ScriptVersion& v : expected) v.source.clear();

    std::vector<std::string> statements;
    // SQLite takes a plain function pointer, so the lambda captures nothing and reaches the vector
    // through the context argument. Only statements starting with SELECT are kept, which leaves
    // out transaction control.
    const auto collect = [](unsigned, void* context, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string(sql).rfind("SELECT", 0) == 0) static_cast<std::vector<std::string>*>(context)->push_back(sql);
        return 0;
    };
    // A trace belongs to one connection, so this sees the header query because that runs on the
    // same handle.
    lib.store->write([&](SQLiteDatabase& db) { sqlite3_trace_v2(db.rawHandle(), SQLITE_TRACE_STMT, collect, &statements); });
    EXPECT_EQ(lib.store->scriptVersionHeaders(r.id), expected);
    lib.store->write([&](SQLiteDatabase& db) {
        // The trace goes first: lib outlives the vector, and a trace left in place would hold a
        // dangling pointer.
        sqlite3_trace_v2(db.rawHandle(), 0, nullptr, nullptr);
        ASSERT_EQ(statements.size(), 1u);
        std::string plan;
        sqlite3_stmt* st = nullptr;
        // sqlite3_sql gives the text with its placeholder unfilled, so the script id has to be
        // bound again before stepping. Column 3 of each plan row is its description.
        ASSERT_EQ(sqlite3_prepare_v2(db.rawHandle(), ("EXPLAIN QUERY PLAN " + statements.front()).c_str(), -1, &st,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(st, 1, r.id);
        while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        sqlite3_finalize(st);
        // A covering index holds every column the query needs, so SQLite never visits the table
        // rows where the text lies.
        EXPECT_NE(plan.find("COVERING INDEX"), std::string::npos) << plan;
    });
}

TEST(LibraryStoreScripts, renameTagDuplicateAndDelete) {
    CollectionLibrary lib;
    const ScriptRecord intro = lib.store->createScript("Intro", "src", {"a"}, true, Origin::preset);
    const ScriptRecord outro = lib.store->createScript("Outro", "");

    // The script's own row is left out of the uniqueness check; otherwise this would become "intro
    // 2".
    ScriptRecord renamed = lib.store->renameScript(intro.id, "  intro ");
    EXPECT_EQ(renamed.name, "intro") << "a script may change the case of its own name";
    EXPECT_GT(renamed.updatedAt, intro.updatedAt);
    EXPECT_EQ(lib.store->renameScript(intro.id, "intro"), renamed) << "same name: untouched";
    EXPECT_EQ(lib.store->renameScript(outro.id, "INTRO").name, "INTRO 2");
    // False means no favourite filter, not "only those that are not favourites": intro is a
    // favourite and is still counted.
    EXPECT_TRUE(lib.store->scripts("", std::nullopt, false).size() == 2u);

    // An empty optional leaves its field alone, yet the call still moves updatedAt on, unlike a
    // rename to the same name.
    const ScriptRecord touched = lib.store->updateScript(intro.id, std::nullopt, std::nullopt);
    EXPECT_GT(touched.updatedAt, renamed.updatedAt);
    const ScriptRecord tagged = lib.store->updateScript(intro.id, std::vector<std::string>{"B", "b", " c "}, false);
    EXPECT_EQ(tagged.tags, (std::vector<std::string>{"B", "c"}));
    EXPECT_FALSE(tagged.favorite);

    // The favourite is set again so that the copy's false shows a reset and not an inherited
    // value.
    lib.store->updateScript(intro.id, std::nullopt, true);
    const ScriptRecord copy = lib.store->duplicateScript(intro.id);
    // "intro" and "INTRO 2" are taken, so the copy gets the next free number.
    EXPECT_EQ(copy.name, "intro 3");
    EXPECT_EQ(copy.source, "src");
    EXPECT_EQ(copy.tags, tagged.tags);
    EXPECT_FALSE(copy.favorite);
    EXPECT_EQ(copy.origin, Origin::user);
    EXPECT_EQ(lib.store->scriptVersions(copy.id).size(), 1u);

    lib.store->deleteScript(copy.id);
    EXPECT_TRUE(lib.store->scriptVersions(copy.id).empty());
    EXPECT_EQ(libraryErrorOf([&] { lib.store->deleteScript(copy.id); }),
              LibraryError::notFound("script " + std::to_string(copy.id)));
    // The unary plus turns each lambda into a function pointer, giving the braced list one element
    // type. The restore case also shows that a missing script is reported before a missing
    // version.
    for (auto op : {+[](LibraryStore& s) { s.renameScript(404, "x"); },
                    +[](LibraryStore& s) { s.updateScript(404, std::nullopt, true); },
                    +[](LibraryStore& s) { s.duplicateScript(404); },
                    +[](LibraryStore& s) { s.restoreScriptVersion(404, 1); }})
        EXPECT_EQ(libraryErrorOf([&] { op(*lib.store); }), LibraryError::notFound("script 404"));
}

TEST(LibraryStoreScripts, searchMatchesEveryFoldedTermLiterallyAndListsByName) {
    CollectionLibrary lib;
    lib.store->createScript("Dance", "fade 100% now", {"peak"}, false, Origin::ai);
    const ScriptRecord accented = lib.store->createScript("Caf\xC3\xA9", "x", {}, true);
    const ScriptRecord plain = lib.store->createScript("Cafe", "Caf\xC3\xA9 crossfade");
    lib.store->createScript("under_score", "a_b");

    EXPECT_EQ(namesOf(lib.store->scripts(" \n ")), (std::vector<std::string>{"Caf\xC3\xA9", "Cafe", "Dance", "under_score"}));
    // Both names fold to "cafe", so the tie goes to the lower id; plain byte order would put
    // "Cafe" first.
    EXPECT_LT(accented.id, plain.id);
    EXPECT_EQ(namesOf(lib.store->scripts("CAFE")), (std::vector<std::string>{"Caf\xC3\xA9", "Cafe"}));
    // Terms may match in different fields and in any order, here the source and the name, and the
    // double space adds no empty term.
    EXPECT_EQ(namesOf(lib.store->scripts("crossfade  cafe")), (std::vector<std::string>{"Cafe"}));
    EXPECT_EQ(namesOf(lib.store->scripts("100%")), (std::vector<std::string>{"Dance"}));
    EXPECT_TRUE(lib.store->scripts("100%x").empty());
    // As a LIKE wildcard the underscore would match all four scripts.
    EXPECT_EQ(namesOf(lib.store->scripts("_")), (std::vector<std::string>{"under_score"}));
    EXPECT_EQ(namesOf(lib.store->scripts("PEAK")), (std::vector<std::string>{"Dance"})) << "tags are searched";
    EXPECT_EQ(namesOf(lib.store->scripts("", Origin::ai)), (std::vector<std::string>{"Dance"}));
    EXPECT_EQ(namesOf(lib.store->scripts("", std::nullopt, true)), (std::vector<std::string>{"Caf\xC3\xA9"}));
}

// A script search asks each word once, and thousands of different words in a form SQLite takes: a
// pair typed 1,200 times finds what the pair finds, and 3,000 words find the script that holds them
// all, where SQLite refused a statement of one condition per word.
TEST(LibraryStoreScripts, aSearchOfThousandsOfWordsIsAskedInAStatementSQLiteTakes) {
    CollectionLibrary lib;
    std::string words;
    // The words run from w10000 to w12999, all six characters long, so none can match inside
    // another.
    for (int i = 0; i < 3000; ++i) words += "w" + std::to_string(10000 + i) + " ";
    lib.store->createScript("Every word", words);
    lib.store->createScript("Two words", "w10000 W10001");
    std::string repeated;
    for (int i = 0; i < 1200; ++i) repeated += "w10000 w10001 ";
    EXPECT_EQ(namesOf(lib.store->scripts(repeated)), (std::vector<std::string>{"Every word", "Two words"}));
    EXPECT_EQ(namesOf(lib.store->scripts(words)), std::vector<std::string>{"Every word"});
    // One absent word among 3,001 is enough to rule the script out.
    EXPECT_TRUE(lib.store->scripts(words + " w99999").empty());
}

TEST(LibraryStoreScripts, oddStoredValuesReadSafelyAndUnreadableTagsAreKept) {
    CollectionLibrary lib;
    const ScriptRecord r = lib.store->createScript("Set", "src", {"keep"});
    // The tags are valid JSON but an object instead of a list, and the origin is not a known one.
    lib.exec("UPDATE scripts SET origin = 'robot', tags = '{\"not\": \"a list\"}' WHERE id = " + std::to_string(r.id));

    ScriptRecord read = *lib.store->script(r.id);
    EXPECT_EQ(read.origin, Origin::user);
    EXPECT_TRUE(read.tags.empty());
    // The flag tells tags that could not be read from a list that is really empty.
    EXPECT_TRUE(read.unreadableTags);

    // Reads the raw column, since a ScriptRecord would show these tags as empty.
    auto storedTags = [&] {
        return lib.store->write([&](SQLiteDatabase& db) {
            return db.query("SELECT tags FROM scripts WHERE id = ?", {SQLiteValue::integer(r.id)},
                            [](const SQLiteRow& row) { return row.string(0); });
        }).front();
    };
    lib.store->updateScript(r.id, std::nullopt, true);
    lib.store->renameScript(r.id, "Renamed");
    // The update and the rename each moved updatedAt on, so the token is read afresh.
    lib.store->saveScript(r.id, "new", lib.store->script(r.id)->updatedAt);
    EXPECT_EQ(storedTags(), "{\"not\": \"a list\"}") << "writes that do not replace the tags keep them";
    const ScriptRecord copy = lib.store->duplicateScript(r.id);
    EXPECT_TRUE(copy.unreadableTags);

    // Giving a list replaces the stored text, and the record reads normally again.
    const ScriptRecord fixed = lib.store->updateScript(r.id, std::vector<std::string>{"new"}, std::nullopt);
    EXPECT_FALSE(fixed.unreadableTags);
    EXPECT_EQ(storedTags(), "[\"new\"]");
}

TEST(LibraryStoreScripts, jsonFormRoundTripsAndIsStrict) {
    ScriptRecord r;
    r.id = 3;
    r.name = "Set";
    r.source = "src";
    r.tags = {"a"};
    r.favorite = true;
    r.createdAt = LibraryDate{1.5};
    r.updatedAt = LibraryDate{2.25};
    r.origin = Origin::preset;
    const nlohmann::json j = r;
    EXPECT_EQ(j.at("origin"), "preset");
    EXPECT_EQ(j.get<ScriptRecord>(), r);
    nlohmann::json bad = j;
    // JSON input with an unknown origin is rejected, whereas the same value in the database reads
    // as user.
    bad["origin"] = "robot";
    EXPECT_ANY_THROW(bad.get<ScriptRecord>());
    bad = j;
    bad.erase("tags");
    EXPECT_ANY_THROW(bad.get<ScriptRecord>());

    const ScriptVersion v{9, 3, 2, "src", LibraryDate{4.0}};
    EXPECT_EQ(nlohmann::json(v).get<ScriptVersion>(), v);
}

}  // namespace
}  // namespace kova
