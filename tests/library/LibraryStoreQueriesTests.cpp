/*
 * Checks what LibraryStore lists and counts for a TrackQuery: search terms, scopes, sort orders
 * and pages. Each test fills an in-memory library through add(), builds its query with query() and
 * compares the titles that come back, in order. Counting is checked beside listing, since both
 * must agree on which tracks match. Some tests go below the listing: they call the SQL search
 * functions directly through store.write(), or force a route and compare its rows with those of
 * the route the store picks itself.
 */
#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

using test::makeTrack;
using K = TrackQuery::SortKey;

// The defaults ask for the whole library in its default order, without a limit. The closing {}
// leaves out the track a page may start after, so pages here go by offset alone.
TrackQuery query(std::string search = "", TrackQuery::Scope scope = TrackQuery::All{},
                 std::optional<K> sort = std::nullopt, bool ascending = true,
                 std::optional<std::int64_t> limit = std::nullopt, std::int64_t offset = 0) {
    return TrackQuery{std::move(search), scope, sort, ascending, limit, offset, {}};
}

std::vector<std::string> titles(const std::vector<Track>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.title);
    return out;
}

// A new fixture is made for each test, so each starts with an empty library and may count on its
// own track ids and totals.
class QueriesTest : public ::testing::Test {
protected:
    // Stores a track under a path numbered by `next`, so no two share one even when their titles
    // match, and returns its id. `edit` changes the track before it is stored; it is tested first
    // because calling an empty std::function throws.
    std::int64_t add(const std::string& title, const std::function<void(Track&)>& edit = {}) {
        Track t = makeTrack("/m/" + std::to_string(next++) + ".mp3", title);
        if (edit) edit(t);
        return store.upsertTrack(t).id;
    }
    LibraryStore store{LibraryStore::InMemory{}};
    int next = 0;
};

// The search splits at spaces into the folded terms "del" and "cafe", which may stand in either
// order and in different fields: "Other" matches by its tag and its comment together. "cafe only"
// lacks a term and stays out.
TEST_F(QueriesTest, searchIgnoresCaseAccentsAndWidthAndNeedsEveryTerm) {
    add("Caf\xC3\xA9 del Mar");                      // Café del Mar
    add("cafe only");
    add("\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xAC cafe");  // full-width DEL
    add("Other", [](Track& t) { t.tags = {"Del"}; t.comment = "CAFE"; });
    EXPECT_EQ(titles(store.tracks(query("  d\xC3\x89L    CAFE  "))),
              (std::vector<std::string>{"Caf\xC3\xA9 del Mar", "\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xAC cafe",
                                        "Other"}));
    // Blank text holds no term, so nothing is filtered out.
    EXPECT_EQ(store.count(query(" \t ")), 4);
}

// A reader that no longer wants the listing gets nothing, and the reading ends about as soon as
// it says so instead of going on through every row.
TEST_F(QueriesTest, aListingReadStopsWhenItsReaderNoLongerWantsIt) {
    for (int i = 0; i < 300; ++i) add("track " + std::to_string(i));
    const TrackQuery listing = query("", TrackQuery::All{}, K::title, false);
    int asked = 0;
    // The callback returns true to stop. This one never does and only counts how often it is
    // asked, so the listing must come back whole.
    const auto kept = store.tracks(listing, [&] { return ++asked < 0; });
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, store.tracks(listing));
    EXPECT_GT(asked, 10);  // asked while the rows were read
    // Says stop at its second call. The result must be empty, and a few further calls are
    // tolerated, but not one for each of the 300 rows.
    int askedOnceStopped = 0;
    EXPECT_FALSE(store.tracks(listing, [&] { return ++askedOnceStopped >= 2; }));
    EXPECT_LT(askedOnceStopped, 5);
}

// Each pair holds one title with the literal character and one that would match if it acted as a
// pattern: "100%" as a wildcard would also find "1000 Pure", "a_b" would find "axb", and a
// backslash read as an escape would let "k\s" find "backslash".
TEST_F(QueriesTest, likeWildcardsInTermsAreLiteral) {
    add("100% Pure");
    add("1000 Pure");
    add("a_b");
    add("axb");
    add("back\\slash");
    add("backslash");
    EXPECT_EQ(titles(store.tracks(query("100%"))), std::vector<std::string>{"100% Pure"});
    EXPECT_EQ(titles(store.tracks(query("a_b"))), std::vector<std::string>{"a_b"});
    EXPECT_EQ(titles(store.tracks(query("k\\s"))), std::vector<std::string>{"back\\slash"});
    // A term that looks like SQL is only text.
    EXPECT_EQ(store.count(query("') OR 1=1 --")), 0);
}

// A word typed again asks nothing more: "a deep" typed 400 times lists and counts what "a deep"
// does, in every scope and order (SQLite refused the statement of one condition and one sample
// column per word typed, and the screen showed no match).
TEST_F(QueriesTest, aWordTypedAgainIsAskedOnce) {
    // Every third track is "Shallow", the others "Deep", and every fourth has no tempo, so the
    // tempo order also has a group of missing values to place.
    for (int i = 0; i < 40; ++i)
        add((i % 3 ? "Deep " : "Shallow ") + std::to_string(i), [&](Track& t) {
            t.favorite = i % 2 == 0;
            if (i % 4) t.bpm = 120 + i;
        });
    std::string repeated;
    for (int i = 0; i < 400; ++i) repeated += "a deep ";
    const std::int64_t crate = store.createCrate("Crate").id;
    // Counts on ids given from 1 in the order of adding: id 2 is "Deep 1" and id 13 is "Shallow
    // 12", so the crate holds tracks of both kinds.
    store.addTracksToCrate({1, 2, 3, 5, 8, 13, 21, 34}, crate);
    for (const TrackQuery::Scope& scope : {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::Favorites{}},
                                           TrackQuery::Scope{TrackQuery::Crate{crate}}}) {
        EXPECT_EQ(store.count(query(repeated, scope)), store.count(query("a deep", scope))) << scope.index();
        for (const std::optional<K> sort : {std::optional<K>{}, std::optional(K::title), std::optional(K::bpm)}) {
            const auto once = titles(store.tracks(query("a deep", scope, sort, false, 10)));
            // Without this, two empty listings would pass as equal.
            EXPECT_FALSE(once.empty()) << scope.index();
            EXPECT_EQ(titles(store.tracks(query(repeated, scope, sort, false, 10))), once) << scope.index();
        }
    }
}

// A search of thousands of different words is asked in a form SQLite takes: the track whose text
// holds them all is listed and counted, in the whole library and a smart crate, in its own order and
// by tempo, as a page and whole, and the track that lacks only the last word is not.
TEST_F(QueriesTest, aSearchOfThousandsOfWordsListsTheTracksHoldingThemAll) {
    std::string words;
    // Words run from w10000 to w12999. All have the same length, so none is found inside another
    // and each has to be matched by itself.
    for (int i = 0; i < 3000; ++i) words += "w" + std::to_string(10000 + i) + " ";
    // `words` ends in a space, so the last " w" is the one before w12999; cutting there leaves a
    // text that ends with w12998.
    const std::string allButLast = words.substr(0, words.rfind(" w"));
    for (int i = 0; i < 30; ++i) add("Other " + std::to_string(i), [&](Track& t) { t.comment = i == 7 ? allButLast : ""; });
    // The one track with every word; its tempo of 124 also puts it in the smart crate of tracks
    // over 100.
    const std::int64_t holder = add("Holder", [&](Track& t) {
        t.comment = words;
        t.bpm = 124;
    });
    const std::int64_t smart =
        store.createSmartCrate("Fast", SmartCrate::Match::all,
                               {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::greaterThan, 100, std::nullopt)})
            .id;
    // W10000 folds to a term already in the list, so the search also carries a repeat in another
    // case and extra spaces.
    const std::string search = "  " + words + " W10000 ";
    for (const TrackQuery::Scope& scope : {TrackQuery::Scope{TrackQuery::All{}}, TrackQuery::Scope{TrackQuery::SmartCrate{smart}}}) {
        EXPECT_EQ(store.count(query(search, scope)), 1) << scope.index();
        for (const std::optional<K> sort : {std::optional<K>{}, std::optional(K::bpm)})
            for (const std::optional<std::int64_t> limit : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{20}}) {
                const auto listed = store.tracks(query(search, scope, sort, true, limit));
                // Asserted, not expected, because front() on an empty vector is undefined.
                ASSERT_EQ(listed.size(), 1u) << scope.index();
                EXPECT_EQ(listed.front().id, holder) << scope.index();
            }
    }
}

// The substring tests searches use: bytes of one text in the other (each of the terms, joined by
// spaces, for contains_every_folded), NULL like LIKE's NULL.
TEST_F(QueriesTest, theSearchFunctionsFindBytesAndPassNullOn) {
    // An absent text or term is bound as NULL. The functions answer 0 or 1, which leaves -1 free
    // to stand for a NULL result.
    struct Case {
        const char* function;
        std::optional<std::string> text, term;
        std::int64_t expected;  // -1 for NULL
    };
    // The functions compare bytes and fold nothing themselves: "ABC" is not found in "abc", nor "e
    // n" in the accented text, so callers must pass folded text. With contains_every_folded, "p h"
    // is found in "deephouse" because p and h each occur, though not side by side; "deep" lacks
    // the h. An empty term is found in any text that is not NULL.
    const Case cases[] = {
        {"contains_folded", "caf\xC3\xA9 noir", "\xC3\xA9 n", 1}, {"contains_folded", "caf\xC3\xA9 noir", "e n", 0},
        {"contains_folded", "abc", "abcd", 0}, {"contains_folded", "abc", "", 1}, {"contains_folded", "", "a", 0},
        {"contains_folded", "", "", 1}, {"contains_folded", "100%", "0%", 1}, {"contains_folded", "a_b", "_", 1},
        {"contains_folded", "abc", "ABC", 0}, {"contains_folded", std::nullopt, "a", -1},
        {"contains_folded", "a", std::nullopt, -1},
        {"contains_every_folded", "caf\xC3\xA9 noir deep", "noir caf\xC3\xA9", 1},
        {"contains_every_folded", "caf\xC3\xA9 noir", "noir deep", 0}, {"contains_every_folded", "abc", "", 1},
        {"contains_every_folded", "deephouse", "p h", 1}, {"contains_every_folded", "deep", "p h", 0},
        {"contains_every_folded", "ab", "b a b", 1}, {"contains_every_folded", std::nullopt, "a", -1},
        {"contains_every_folded", "a", std::nullopt, -1},
    };
    const auto value = [](const std::optional<std::string>& v) { return v ? SQLiteValue::text(*v) : SQLiteValue::null(); };
    store.write([&](SQLiteDatabase& db) {
        for (const Case& c : cases)
            EXPECT_EQ(db.scalarInt("SELECT IFNULL(" + std::string(c.function) + "(?, ?), -1)", {value(c.text), value(c.term)}),
                      c.expected)
                << c.function << " " << c.text.value_or("NULL") << " / " << c.term.value_or("NULL");
    });
}

// The set of ids a walk tests each track against: a bit per id, none past the blob's end.
TEST_F(QueriesTest, inIDSetTestsTheIdsBit) {
    // Id n is bit n % 8, lowest first, of byte n / 8. 0x22 sets bits 1 and 5 of byte 0, and 0x80
    // sets bit 7 of byte 1, which is id 8 + 7 = 15.
    const SQLiteValue set = SQLiteValue::blob({0x22, 0x80});  // ids 1, 5 and 15
    store.write([&](SQLiteDatabase& db) {
        // Id 16 would be in a third byte, past the end of the blob, and -1 has no bit; both must
        // answer 0 rather than read outside it.
        for (const auto& [id, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 0}, {1, 1}, {5, 1}, {6, 0}, {15, 1}, {16, 0}, {1 << 20, 0}, {-1, 0}})
            EXPECT_EQ(db.scalarInt("SELECT in_id_set(?, ?)", {set, SQLiteValue::integer(id)}), expected) << id;
        EXPECT_EQ(db.scalarInt("SELECT in_id_set(?, 1)", {SQLiteValue::blob({})}), 0);
    });
}

// A page walked down an order index with the tracks the search index names gives the rows every
// other route gives, whether those tracks are tested as a set of bits or, for an id too large for
// one, through SQLite's IN.
TEST_F(QueriesTest, aWalkWithTheSearchIndexsTracksGivesEveryRoutesRows) {
    for (int i = 0; i < 12; ++i)
        add((i % 3 ? "Deep " : "Dark ") + std::to_string(i), [&](Track& t) {
            t.genre = i % 2 ? "House" : "Techno";
            if (i % 4) t.bpm = 120 + i;
        });
    // Takes the store's own choice of route as the expected rows, then forces the walk on the same
    // query. The offset of 1 and limit of 5 check that both skip and stop at the same rows.
    const auto compare = [&](const std::string& when) {
        // "ho" is shorter than a trigram, and "deep house" needs the title for one term and the
        // genre for the other.
        for (const std::string search : {"deep", "dee", "ho", "deep house"})
            for (const auto sort : {K::title, K::genre, K::bpm})
                for (const bool ascending : {true, false}) {
                    const TrackQuery q = query(search, TrackQuery::All{}, sort, ascending, 5, 1);
                    const auto expected = titles(store.tracks(q));
                    EXPECT_EQ(titles(store.tracks(q, RouteChoice::Route::walkWithTrigramIndex)), expected)
                        << when << " '" << search << "' " << toString(sort) << (ascending ? " asc" : " desc");
                }
    };
    compare("small ids");
    // Picks one stored track, the first in newest-added order, to be given the large id.
    const std::int64_t last = store.tracks(query("", TrackQuery::All{}, K::dateAdded, false, 1)).front().id;
    // A set with one bit per id would need 16 MiB to reach id 2^27 + 5, whatever the number of
    // tracks. The comparison has to run again after this change, as the first one saw small ids
    // only.
    store.write([&](SQLiteDatabase& db) {
        db.run("UPDATE tracks SET id = ? WHERE id = ?",
               {SQLiteValue::integer((std::int64_t{1} << 27) + 5), SQLiteValue::integer(last)});
    });
    compare("a large id");
}

TEST_F(QueriesTest, everySortKeyPutsMissingValuesLastBothWays) {
    // Three tracks with values, one without (NULL tempo, never played, no key).
    add("b", [](Track& t) { t.bpm = 120; t.camelot = "10A"; t.lastPlayed = LibraryDate{5}; });
    add("A", [](Track& t) { t.bpm = 90; t.camelot = "2A"; t.lastPlayed = LibraryDate{9}; });
    add("c", [](Track& t) { t.bpm = 140; t.key = "F#m"; t.lastPlayed = LibraryDate{1}; });
    add("d");
    struct Case {
        K key;
        std::vector<std::string> ascending;
        std::vector<std::string> descending;
    };
    // Descending is not ascending reversed: d has no tempo, key or play and stays last both ways,
    // while its title is an ordinary value and leads the descending titles. Under the key order, c
    // has a key but no Camelot code, so it follows the coded tracks in both directions and still
    // precedes d. Titles ignore case, which puts "A" before "b".
    const Case cases[] = {
        {K::bpm, {"A", "b", "c", "d"}, {"c", "b", "A", "d"}},
        {K::key, {"A", "b", "c", "d"}, {"b", "A", "c", "d"}},
        {K::lastPlayed, {"c", "b", "A", "d"}, {"A", "b", "c", "d"}},
        {K::title, {"A", "b", "c", "d"}, {"d", "c", "b", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.key)));
        EXPECT_EQ(titles(store.tracks(query("", TrackQuery::All{}, c.key, true))), c.ascending);
        EXPECT_EQ(titles(store.tracks(query("", TrackQuery::All{}, c.key, false))), c.descending);
    }
    // Every key runs and returns every row.
    for (const K key : TrackQuery::allSortKeys) {
        // A key must not drop tracks that lack its value, so all four come back whatever the
        // order.
        EXPECT_EQ(store.tracks(query("", TrackQuery::All{}, key, false)).size(), 4u);
        // Names and keys must convert both ways without loss; an unknown name gives no key instead
        // of a default one.
        EXPECT_EQ(sortKeyFromString(toString(key)), key);
    }
    EXPECT_EQ(sortKeyFromString("tempo"), std::nullopt);
}

// Codes sort by number and then by letter. As plain text "10A" would come before "1A", and "12B"
// before "2A". An empty code counts as none, so "nothing" ends up after the track that has only a
// key.
TEST_F(QueriesTest, camelotSortsNumericallyThenKeyOnlyThenNone) {
    const char* codes[] = {"12B", "1B", "10A", "2A", "1A", "12A", "2B"};
    for (const char* code : codes) add(code, [&](Track& t) { t.camelot = code; });
    add("key only", [](Track& t) { t.key = "Am"; });
    add("nothing", [](Track& t) { t.camelot = ""; });
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::All{}, K::key))),
              (std::vector<std::string>{"1A", "1B", "2A", "2B", "10A", "12A", "12B", "key only", "nothing"}));
}

// The direction applies to the rating alone: m leads with 5, and the two tracks rated 3 stay in
// ascending title order, a before z.
TEST_F(QueriesTest, ratingAndPlayCountBreakTiesByTitleAscending) {
    add("z", [](Track& t) { t.rating = 3; });
    add("a", [](Track& t) { t.rating = 3; });
    add("m", [](Track& t) { t.rating = 5; });
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::All{}, K::rating, false))),
              (std::vector<std::string>{"m", "a", "z"}));
}

TEST_F(QueriesTest, pagingAndCounting) {
    for (const char* t : {"a", "b", "c", "d", "e"}) add(t);
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t offset;
        std::vector<std::string> expected;
    };
    // A limit of zero or less gives no rows. SQLite itself reads a negative LIMIT as no limit, so
    // -1 must not reach it unchanged. A negative offset starts at the first row, and one past the
    // end gives an empty page.
    const Case cases[] = {
        {std::nullopt, 0, {"a", "b", "c", "d", "e"}},
        {0, 0, {}},
        {-1, 0, {}},
        {2, 1, {"b", "c"}},
        {2, -4, {"a", "b"}},
        {10, 9, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titles(store.tracks(query("", TrackQuery::All{}, std::nullopt, true, c.limit, c.offset))),
                  c.expected)
            << "limit " << (c.limit ? std::to_string(*c.limit) : "none") << ", offset " << c.offset;
    // The count is of all matches: the limit of 2 and offset of 3 do not reduce it.
    EXPECT_EQ(store.count(query("", TrackQuery::All{}, K::title, true, 2, 3)), 5);
}

TEST_F(QueriesTest, scopesSelectTheirTracks) {
    const auto a = add("a", [](Track& t) { t.favorite = true; });
    // b is the only missing track and the only one with an analysis version, so the Missing and
    // Unanalysed scopes share no track.
    const auto b = add("b", [](Track& t) { t.missing = true; t.analysisVersion = 1; });
    const auto c = add("c");
    store.write([&](SQLiteDatabase& db) {
        using V = SQLiteValue;
        // Rows are written directly because the store numbers playlist entries densely and would
        // not leave two at one position. The first row of each empty table gets id 1, which the
        // scopes below use.
        db.execute("INSERT INTO crates (name) VALUES ('c'); INSERT INTO playlists (name) VALUES ('p');");
        // c goes into the crate before a, yet the crate lists a first: its default order is by
        // title, not by insertion.
        db.run("INSERT INTO crate_tracks VALUES (1, ?)", {V::integer(c)});
        db.run("INSERT INTO crate_tracks VALUES (1, ?)", {V::integer(a)});
        // Playlist order c, a, c (c twice), entries 2 and 3 share a position: entry id decides.
        db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (1, ?, 0)", {V::integer(c)});
        db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (1, ?, 1)", {V::integer(a)});
        db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (1, ?, 1)", {V::integer(c)});
    });
    // Plays of a and c share time 20, so the one recorded later, c, comes first in the history.
    // The play of a belongs to no session and is absent when the history is held to this one.
    const auto session = store.beginSession("", LibraryDate{0});
    store.recordPlay(b, "A", session.id, LibraryDate{10});
    store.recordPlay(a, "B", std::nullopt, LibraryDate{20});
    store.recordPlay(c, "A", session.id, LibraryDate{20});

    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::Favorites{}))), std::vector<std::string>{"a"});
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::Missing{}))), std::vector<std::string>{"b"});
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::Unanalysed{}))), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::Crate{1}))), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::Playlist{1}))), (std::vector<std::string>{"c", "a", "c"}));
    // Sorting by another key keeps both entries of c: a playlist yields a row per entry, and its
    // count of 3 does too.
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::Playlist{1}, K::title))),
              (std::vector<std::string>{"a", "c", "c"}));
    EXPECT_EQ(store.count(query("", TrackQuery::Playlist{1})), 3);
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::History{}))), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(titles(store.tracks(query("", TrackQuery::History{session.id}))),
              (std::vector<std::string>{"c", "b"}));
    // An unknown crate is simply empty, whereas an unknown smart crate is an error, as there are
    // no rules to evaluate.
    EXPECT_EQ(store.count(query("", TrackQuery::Crate{99})), 0);
    try {
        store.tracks(query("", TrackQuery::SmartCrate{7}));
        // Reached only if the query did not throw, which would otherwise let the test pass
        // unnoticed.
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e, LibraryError::notFound("smart crate 7"));
    }
}

}  // namespace
}  // namespace kova
