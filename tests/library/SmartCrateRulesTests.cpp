/*
 * Checks how smart crate rules become SQL and how the library store keeps and runs the crates that
 * hold them. A rule yields a predicate, which is a condition with placeholders and the values to
 * bind to them; the tests compare both and run the condition on a small library of four tracks.
 * Further tests cover faulty rules, the joining of a crate's rules, number and JSON forms, and the
 * storing, editing and previewing of crates, including one whose stored rules cannot be read.
 */
#include "library/LibraryStore.h"
#include "library/SmartCrateRules.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using test::CollectionLibrary;
using test::libraryErrorOf;
using F = SmartRule::Field;
using C = SmartRule::Comparison;

constexpr double day = 86400.0;
// The moment from which rules count ages and the fixture sets its dates, fixed so that the
// expected bounds are exact and no result depends on the clock. The rules sent through the store
// in this file use no date field.
const LibraryDate now{800000000.0};

SQLiteValue real(double v) { return SQLiteValue::real(v); }
SQLiteValue text(std::string v) { return SQLiteValue::text(std::move(v)); }

// A rule as a failed row names it: field, comparison and the values as typed.
std::string named(const SmartRule& rule) {
    std::string name = SmartRule::toString(rule.field) + " " + SmartRule::toString(rule.comparison) + " \"" +
                       rule.value + "\"";
    // Shown only when present, so a range that lacks its upper value can be told from one that has
    // it.
    if (rule.upperValue) name += " \"" + *rule.upperValue + "\"";
    return name;
}

// Four tracks whose fields separate the rules below; ids 1 … 4 in this order.
struct RuleLibrary : CollectionLibrary {
    RuleLibrary() {
        // Tracks 1 and 2 differ where a loose and a strict comparison part: the accents and case
        // of the genre are folded away, while the tag "deep house" is only the beginning of the
        // other's tag. This track's age of 1.5 days lies inside a whole-day window and not on its
        // edge.
        add([](Track& t) {
            t.title = "Café del Mar";
            t.genre = "Électro";
            t.bpm = 128.0;
            t.key = "Am";
            t.camelot = "8A";
            t.tags = {"deep house"};
            t.favorite = true;
            t.rating = 5;
            t.year = 1997;
            t.duration = 300;
            t.playCount = 3;
            t.analysisVersion = 1;
            t.format = "MP3";
            t.dateAdded = LibraryDate{now.secondsSinceReference - 1.5 * day};
        });
        add([](Track& t) {
            t.title = "Cafe Latte";
            t.genre = "electro";
            t.bpm = 128.004;
            t.key = "C";
            t.camelot = "8B";
            t.tags = {"deep house mix"};
            t.rating = 3;
            t.year = 2005;
            t.duration = 200.5;
            t.analysisVersion = 1;
            t.format = "flac";
            t.dateAdded = LibraryDate{now.secondsSinceReference - 10 * day};
        });
        // The title holds both LIKE wildcards, % and _, so a search that failed to escape them
        // would match other titles as well.
        add([](Track& t) {
            t.title = "100% Pure_Love";
            t.genre = "House";
            // Shown as 128.0, as the two above are.
            t.bpm = 128.0051;
            t.tags = {"House", "live"};
            t.year = 2020;
            t.duration = 400;
            t.format = "mp3";
            t.dateAdded = LibraryDate{now.secondsSinceReference - 40 * day};
        });
        // Has no tempo, genre, key or tags, and so shows how each comparison treats a missing
        // value.
        add([](Track& t) {
            t.title = "Untitled";
            t.format = "wav";
            t.dateAdded = LibraryDate{now.secondsSinceReference - 0.5 * day};
        });
    }

    // Stores one track under a path of its own and notes its id. The calls in the constructor
    // therefore fix the numbering: track k is ids[k - 1].
    template <class Fill>
    void add(Fill fill) {
        Track t;
        t.path = (dir / ("t" + std::to_string(nextTrack++) + ".audio")).string();
        fill(t);
        // Comes after the fill, because the fill is what sets dateAdded.
        t.dateModified = t.dateAdded;
        ids.push_back(store->upsertTrack(t).id);
    }

    // The predicate run as it stands against the tracks table.
    std::vector<std::int64_t> select(const SQLPredicate& p) {
        // The condition is the whole WHERE clause here, so it needs no parentheses. Some rules
        // contain OR, and next to another condition they would need them, as a crate's predicate
        // adds.
        return store->write([&](SQLiteDatabase& db) {
            return db.query("SELECT t.id FROM tracks t WHERE " + p.sql + " ORDER BY t.id", p.parameters,
                            [](const SQLiteRow& row) { return row.int64(0); });
        });
    }

    std::vector<std::int64_t> ids;
};

TEST(SmartCrateRules, rulesTranslateToFixedSqlWithBoundValuesAndSelectTheRightTracks) {
    // The text is compared exactly and then run, so a case fixes both the wording of the SQL and
    // the tracks it selects.
    struct Case {
        SmartRule rule;
        std::string sql;
        std::vector<SQLiteValue> parameters;
        // A missing value counts as different under notEquals. A tempo needs IS NULL for that,
        // whereas genre_f <> ? finds track 4 by itself, so the folded column holds an empty text
        // there and not NULL. List the numbers in ascending order, as the query returns ids that
        // way.
        std::vector<int> tracks;  // 1-based fixture numbers
    };
    // One whole day of age, open at its older end. The value 1.9 is cut to 1, so the window runs
    // from two days ago to one day ago and holds track 1, which is 1.5 days old.
    const std::string window = "t.date_added > ? AND t.date_added <= ?";
    // Ages turn comparisons round: less than 7 days old means a date later than n - 7 days, and
    // the range from 7 to 30 binds n - 30 days first.
    const double n = now.secondsSinceReference;
    // A tempo's bounds lie 0.05 either side of the value rounded to one decimal, the lower one
    // included and the upper one not: 128 covers 127.95 up to 128.05. Less than 128 therefore ends
    // at 127.95 and greater than 128 starts at 128.05, with no gap or overlap. Ranges given
    // backwards are put in order, so 130 to 120 binds 119.95 and 130.05. Other numeric fields bind
    // the number as given, and equality on a play count allows a difference below 0.005.
    const std::vector<Case> cases = {
        // Tempos compare as the table shows them, to 0.1 BPM: all three tempos read 128.0.
        {{F::bpm, C::equals, "128"}, "t.bpm >= ? AND t.bpm < ?", {real(127.95), real(128.05)}, {1, 2, 3}},
        {{F::bpm, C::notEquals, "128"}, "t.bpm IS NULL OR t.bpm < ? OR t.bpm >= ?", {real(127.95), real(128.05)}, {4}},
        {{F::bpm, C::equals, " 128,004\t"}, "t.bpm >= ? AND t.bpm < ?", {real(127.95), real(128.05)}, {1, 2, 3}},
        {{F::bpm, C::equals, "128.1"}, "t.bpm >= ? AND t.bpm < ?", {real(128.05), real(128.15)}, {}},
        {{F::bpm, C::between, "130", "120"}, "t.bpm >= ? AND t.bpm < ?", {real(119.95), real(130.05)}, {1, 2, 3}},
        {{F::bpm, C::between, "128.0", "128"}, "t.bpm >= ? AND t.bpm < ?", {real(127.95), real(128.05)}, {1, 2, 3}},
        {{F::bpm, C::greaterThan, "+128.004"}, "t.bpm >= ?", {real(128.05)}, {}},
        {{F::bpm, C::greaterThan, "127.9"}, "t.bpm >= ?", {real(127.95)}, {1, 2, 3}},
        {{F::bpm, C::lessThan, "128"}, "t.bpm < ?", {real(127.95)}, {}},
        {{F::bpm, C::lessThan, "128.1"}, "t.bpm < ?", {real(128.05)}, {1, 2, 3}},
        {{F::rating, C::lessThan, "4"}, "t.rating < ?", {real(4)}, {2, 3, 4}},
        {{F::year, C::between, "2000", "2020"}, "t.year BETWEEN ? AND ?", {real(2000), real(2020)}, {2, 3}},
        {{F::duration, C::lessThan, "2.5e2"}, "t.duration < ?", {real(250)}, {2, 4}},
        {{F::playCount, C::equals, "3"}, "t.play_count IS NOT NULL AND ABS(t.play_count - ?) < 0.005", {real(3)}, {1}},
        {{F::key, C::equals, "Am"}, "LOWER(IFNULL(t.key, '')) = ?", {text("am")}, {1}},
        {{F::key, C::equals, ""}, "LOWER(IFNULL(t.key, '')) = ?", {text("")}, {3, 4}},
        {{F::camelot, C::contains, "8"}, "LOWER(IFNULL(t.camelot, '')) LIKE ? ESCAPE '\\'", {text("%8%")}, {1, 2}},
        {{F::genre, C::equals, "  Électro "}, "t.genre_f = ?", {text("electro")}, {1, 2}},
        {{F::genre, C::notEquals, "electro"}, "t.genre_f <> ?", {text("electro")}, {3, 4}},
        {{F::artist, C::lessThan, "a"}, "t.artist_f < ?", {text("a")}, {1, 2, 3, 4}},
        {{F::title, C::between, "cafe z", "Cafe"}, "t.title_f BETWEEN ? AND ?", {text("cafe"), text("cafe z")}, {1, 2}},
        {{F::title, C::contains, "100%"}, "t.title_f LIKE ? ESCAPE '\\'", {text("%100\\%%")}, {3}},
        {{F::title, C::contains, "e_l"}, "t.title_f LIKE ? ESCAPE '\\'", {text("%e\\_l%")}, {3}},
        {{F::title, C::contains, "a_te"}, "t.title_f LIKE ? ESCAPE '\\'", {text("%a\\_te%")}, {}},
        {{F::title, C::contains, "CAFÉ"}, "t.title_f LIKE ? ESCAPE '\\'", {text("%cafe%")}, {1, 2}},
        {{F::album, C::greaterThan, ""}, "t.album_f > ?", {text("")}, {}},
        {{F::format, C::equals, "MP3"}, "LOWER(t.format) = ?", {text("mp3")}, {1, 3}},
        {{F::favorite, C::equals, " Yes"}, "t.favorite = 1", {}, {1}},
        {{F::favorite, C::notEquals, "no"}, "t.favorite = 1", {}, {1}},
        {{F::favorite, C::notEquals, "ON"}, "NOT (t.favorite = 1)", {}, {2, 3, 4}},
        {{F::analysed, C::equals, "false"}, "NOT (t.analysis_version > 0)", {}, {3, 4}},
        {{F::analysed, C::equals, "1"}, "t.analysis_version > 0", {}, {1, 2}},
        {{F::tag, C::equals, "Deep House"}, "t.tags_index LIKE ? ESCAPE '\\'", {text("%\x1F" "deep house\x1F%")}, {1}},
        {{F::tag, C::notEquals, "deep house"}, "t.tags_index NOT LIKE ? ESCAPE '\\'", {text("%\x1F" "deep house\x1F%")}, {2, 3, 4}},
        {{F::tag, C::contains, "house"}, "t.tags_index LIKE ? ESCAPE '\\'", {text("%house%")}, {1, 2, 3}},
        {{F::dateAdded, C::lessThan, "7"}, "t.date_added > ?", {real(n - 7 * day)}, {1, 4}},
        {{F::dateAdded, C::greaterThan, "30"}, "t.date_added < ?", {real(n - 30 * day)}, {3}},
        {{F::dateAdded, C::equals, "1.9"}, window, {real(n - 2 * day), real(n - 1 * day)}, {1}},
        {{F::dateAdded, C::notEquals, "1"}, "NOT (" + window + ")", {real(n - 2 * day), real(n - 1 * day)}, {2, 3, 4}},
        {{F::dateAdded, C::between, "7", "30"}, "t.date_added BETWEEN ? AND ?", {real(n - 30 * day), real(n - 7 * day)}, {2}},
    };
    // One library serves all cases, since the predicates only read.
    RuleLibrary lib;
    for (const auto& c : cases) {
        SCOPED_TRACE(named(c.rule));
        const SQLPredicate p = c.rule.predicate(now);
        EXPECT_EQ(p.sql, c.sql);
        // Values are bound in their final form: trimmed, folded or lowered, and escaped for LIKE,
        // so "100%" becomes %100\%%. Equality on a tag puts the separator 1F on both sides of it,
        // which is why "deep house" does not find "deep house mix".
        EXPECT_EQ(p.parameters, c.parameters);
        std::vector<std::int64_t> expected;
        for (int k : c.tracks) expected.push_back(lib.ids[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(lib.select(p), expected);
    }
}

TEST(SmartCrateRules, operandsThatLookLikeSqlAreOnlyData) {
    RuleLibrary lib;
    // The quotes would end a literal if these values were pasted into the SQL. The third also
    // holds the tag separator and a LIKE wildcard, which carry meaning inside the bound pattern
    // itself.
    const std::vector<SmartRule> hostile = {
        {F::title, C::equals, "x' OR '1'='1"},
        {F::genre, C::contains, "'); DROP TABLE tracks; --"},
        {F::tag, C::equals, "a\x1F%' OR 1=1 --"},
        {F::key, C::equals, "' OR 1=1 --"},
    };
    for (const auto& rule : hostile) {
        const SQLPredicate p = rule.predicate(now);
        EXPECT_EQ(p.sql.find(rule.value), std::string::npos) << p.sql;
        // No track has such a text, so a single row would mean that part of the operand was run as
        // SQL.
        EXPECT_TRUE(lib.select(p).empty()) << p.sql;
    }
    // Joined by OR, one condition that held for everything would be enough to return tracks.
    EXPECT_EQ(lib.store->tracksMatching(hostile, SmartCrate::Match::any).size(), 0u);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM tracks"), 4);
}

TEST(SmartCrateRules, faultsAreReportedInCheckOrder) {
    struct Case {
        SmartRule rule;
        const char* message;
    };
    // Where a rule has two faults, the message shows which check comes first. Numeric and date
    // fields refuse "contains" before reading the value, while boolean fields read the value
    // before looking at the comparison. In a range the lower value is read before the upper. One
    // comma may stand for the decimal point, but "1,2,3" is refused, as are "nan" and 1e999, which
    // is too large for a double. The value is quoted as typed, blanks included.
    const std::vector<Case> cases = {
        {{F::bpm, C::equals, ""}, "Smart rule bpm equals: \"\" is not a number"},
        {{F::bpm, C::equals, " 12x "}, "Smart rule bpm equals: \" 12x \" is not a number"},
        {{F::bpm, C::equals, "1e999"}, "Smart rule bpm equals: \"1e999\" is not a number"},
        {{F::bpm, C::equals, "nan"}, "Smart rule bpm equals: \"nan\" is not a number"},
        {{F::bpm, C::equals, "1,2,3"}, "Smart rule bpm equals: \"1,2,3\" is not a number"},
        // One sign only: the plus the rules allow, then the minus from_chars would take itself.
        {{F::bpm, C::equals, "+-5"}, "Smart rule bpm equals: \"+-5\" is not a number"},
        {{F::year, C::lessThan, " +-2000"}, "Smart rule year lessThan: \" +-2000\" is not a number"},
        {{F::bpm, C::equals, "++5"}, "Smart rule bpm equals: \"++5\" is not a number"},
        {{F::bpm, C::between, "120", "+-128"}, "Smart rule bpm between: \"+-128\" is not a number"},
        {{F::dateAdded, C::equals, "+-3"}, "Smart rule dateAdded equals: \"+-3\" is not a number"},
        {{F::bpm, C::equals, "-+5"}, "Smart rule bpm equals: \"-+5\" is not a number"},
        {{F::bpm, C::between, "120"}, "Smart rule bpm between: an upper value is required"},
        {{F::bpm, C::between, "x", "fast"}, "Smart rule bpm between: \"x\" is not a number"},
        {{F::bpm, C::between, "120", "fast"}, "Smart rule bpm between: \"fast\" is not a number"},
        {{F::rating, C::contains, "nonsense"}, "Smart rule rating contains: \"contains\" needs a text field"},
        {{F::dateAdded, C::contains, "3"}, "Smart rule dateAdded contains: \"contains\" needs a text field"},
        {{F::dateAdded, C::between, "3"}, "Smart rule dateAdded between: an upper value is required"},
        {{F::favorite, C::equals, "maybe"}, "Smart rule favorite equals: \"maybe\" is not a boolean"},
        {{F::favorite, C::greaterThan, "maybe"}, "Smart rule favorite greaterThan: \"maybe\" is not a boolean"},
        {{F::analysed, C::contains, "yes"}, "Smart rule analysed contains: boolean fields support equals and notEquals only"},
        {{F::tag, C::between, "a", "b"}, "Smart rule tag between: tags support equals, notEquals and contains only"},
        {{F::genre, C::between, "a"}, "Smart rule genre between: an upper value is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(named(c.rule));
        // A faulty rule can be built and passed around; the error comes only when its predicate is
        // asked for.
        EXPECT_EQ(libraryErrorOf([&] { (void)c.rule.predicate(now); }), LibraryError::invalidArgument(c.message));
    }
}

TEST(SmartCrateRules, cratePredicateJoinsRulesInOrder) {
    // Without rules the condition is the constant 1, which holds for every track, so the SQL
    // around it stays valid.
    EXPECT_EQ(SmartCrate().predicate(now), (SQLPredicate{"1", {}}));
    // The numeric constructor stores 120.0 as the text "120", and the predicate then turns
    // "greater than" into a lower bound of 120.05.
    SmartCrate crate(1, "c", 0, SmartCrate::Match::any,
                     {SmartRule(F::bpm, C::greaterThan, 120.0, std::nullopt), SmartRule(F::favorite, true),
                      SmartRule(F::genre, C::equals, "House")});
    EXPECT_EQ(crate.predicate(now),
              (SQLPredicate{"(t.bpm >= ?) OR (t.favorite = 1) OR (t.genre_f = ?)", {real(120.05), text("house")}}));
    crate.match = SmartCrate::Match::all;
    EXPECT_EQ(crate.predicate(now).sql, "(t.bpm >= ?) AND (t.favorite = 1) AND (t.genre_f = ?)");
    // One faulty rule fails the whole crate, even behind valid ones; it is not skipped, which
    // would widen the selection.
    crate.rules.push_back({F::tag, C::lessThan, "x"});
    EXPECT_EQ(libraryErrorOf([&] { (void)crate.predicate(now); }).message(),
              "Smart rule tag lessThan: tags support equals, notEquals and contains only");
}

TEST(SmartCrateRules, numbersAreWrittenInTheirShortestForm) {
    // Whole numbers keep plain digits up to 999999999999999, while 1e15 is written with an
    // exponent.
    const std::vector<std::pair<double, std::string>> cases = {
        {120, "120"}, {-3, "-3"}, {127.5, "127.5"}, {1e15, "1e+15"}, {999999999999999.0, "999999999999999"}, {0.1, "0.1"}};
    for (const auto& [number, expected] : cases) EXPECT_EQ(SmartRule::format(number), expected);
    // The values stay in the order given, 130 before 120.5; a range is put in order only when its
    // predicate is made.
    const SmartRule between(F::bpm, C::between, 130.0, 120.5);
    EXPECT_EQ(between.value, "130");
    EXPECT_EQ(between.upperValue, "120.5");
    EXPECT_EQ(SmartRule(F::analysed, false), (SmartRule{F::analysed, C::equals, "false"}));
}

TEST(SmartCrateRules, jsonFormUsesRawValuesAndOmitsAnAbsentUpperValue) {
    const SmartRule rule{F::dateAdded, C::lessThan, "7"};
    // The JSON library sorts an object's keys by name, so the text is stable and can be compared
    // whole.
    EXPECT_EQ(nlohmann::json(rule).dump(), R"({"comparison":"lessThan","field":"dateAdded","value":"7"})");
    EXPECT_EQ(nlohmann::json::parse(R"({"field":"bpm","comparison":"between","value":"1","upperValue":"2"})")
                  .get<SmartRule>(),
              (SmartRule{F::bpm, C::between, "1", "2"}));
    // An unknown field, an unknown comparison and a value that is a number instead of a text each
    // fail to load; no default takes their place.
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"field":"tempo","comparison":"equals","value":"1"})").get<SmartRule>());
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"field":"bpm","comparison":"like","value":"1"})").get<SmartRule>());
    EXPECT_ANY_THROW(nlohmann::json::parse(R"({"field":"bpm","comparison":"equals","value":1})").get<SmartRule>());
}

TEST(LibraryStoreSmartCrates, storeValidatesNameThenRulesBeforeWriting) {
    CollectionLibrary lib;
    // Taken before the refused calls, so that an equal count afterwards shows they wrote nothing.
    const std::uint64_t changes = lib.store->changeCount();
    // Both the name and the rule are wrong here, and the name is reported.
    EXPECT_EQ(libraryErrorOf([&] { lib.store->createSmartCrate(" ", SmartCrate::Match::all, {{F::bpm, C::contains, "1"}}); }),
              LibraryError::invalidArgument("a smart crate needs a name"));
    EXPECT_EQ(libraryErrorOf([&] { lib.store->createSmartCrate("Fast", SmartCrate::Match::all, {{F::bpm, C::contains, "1"}}); })
                  .message(),
              "Smart rule bpm contains: \"contains\" needs a text field");
    EXPECT_EQ(lib.store->changeCount(), changes);
    EXPECT_TRUE(lib.store->smartCrates().empty());

    // A crate without rules is allowed, and the blanks around its name are trimmed.
    const SmartCrate empty = lib.store->createSmartCrate(" Everything ", SmartCrate::Match::any, {});
    EXPECT_EQ(empty.name, "Everything");
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM smart_crates WHERE rules = '[]' AND match = 'any'"), 1);

    SmartCrate fast = lib.store->createSmartCrate("Fast", SmartCrate::Match::all, {{F::bpm, C::greaterThan, "140"}});
    // A new crate goes to the end of the list: the first has index 0, this one 1.
    EXPECT_EQ(fast.sortIndex, 1);
    EXPECT_EQ(lib.store->smartCrate(fast.id), fast);
    EXPECT_FALSE(lib.store->smartCrate(9999).has_value());

    // An index below the first crate's 0 moves this one to the front, which the order of the list
    // below shows.
    fast.sortIndex = -1;
    fast.rules.push_back({F::genre, C::equals, "Techno"});
    lib.store->updateSmartCrate(fast);
    EXPECT_EQ(lib.store->smartCrates(), (std::vector<SmartCrate>{fast, empty}));

    SmartCrate ghost = fast;
    ghost.id = 9999;
    // Updating an unknown id is an error, whereas deleting one, as the repeated call below does,
    // has no effect.
    EXPECT_EQ(libraryErrorOf([&] { lib.store->updateSmartCrate(ghost); }), LibraryError::notFound("smart crate 9999"));
    lib.store->deleteSmartCrate(fast.id);
    lib.store->deleteSmartCrate(fast.id);
    EXPECT_EQ(lib.store->smartCrates(), std::vector<SmartCrate>{empty});
}

TEST(LibraryStoreSmartCrates, previewOrdersByTitleArtistIdAndHonoursTheLimit) {
    RuleLibrary lib;
    const auto id = [&](int k) { return lib.ids[static_cast<std::size_t>(k - 1)]; };
    // Leaves out only track 4, the one with the format "wav".
    const std::vector<SmartRule> rules = {{F::format, C::notEquals, "wav"}};
    // Returns ids in listing order, which is what the expectations compare.
    auto titles = [](const std::vector<Track>& tracks) {
        std::vector<std::int64_t> out;
        for (const auto& t : tracks) out.push_back(t.id);
        return out;
    };
    // Folded titles: "100% pure_love", "cafe del mar", "cafe latte".
    EXPECT_EQ(titles(lib.store->tracksMatching(rules, SmartCrate::Match::all)),
              (std::vector<std::int64_t>{id(3), id(1), id(2)}));
    // The limit applies after sorting, so the first two by title remain.
    EXPECT_EQ(titles(lib.store->tracksMatching(rules, SmartCrate::Match::all, 2)),
              (std::vector<std::int64_t>{id(3), id(1)}));
    EXPECT_TRUE(lib.store->tracksMatching(rules, SmartCrate::Match::all, 0).empty());
    // A negative limit means no limit, unlike 0, which gives no tracks.
    EXPECT_EQ(lib.store->tracksMatching(rules, SmartCrate::Match::all, -5).size(), 3u);
    EXPECT_EQ(lib.store->tracksMatching({}, SmartCrate::Match::all).size(), 4u);
}

TEST(LibraryStoreSmartCrates, unreadableStoredRulesMatchNothingAndSayWhy) {
    RuleLibrary lib;
    const SmartCrate crate = lib.store->createSmartCrate("Broken", SmartCrate::Match::all, {{F::bpm, C::greaterThan, "1"}});
    const SmartCrate good = lib.store->createSmartCrate("Good", SmartCrate::Match::all, {{F::favorite, C::equals, "yes"}});
    // Well-formed JSON, but "tempo" is not a field that rules know, so it fails when turned into a
    // rule and not when parsed.
    const std::string brokenText = R"([{"field":"tempo","comparison":"equals","value":"1"}])";
    // Written straight to the table, because the store checks rules before saving and could not be
    // made to hold these.
    lib.store->write([&](SQLiteDatabase& db) {
        db.run("UPDATE smart_crates SET rules = ?, match = 'sometimes' WHERE id = ?",
               {text(brokenText), SQLiteValue::integer(crate.id)});
    });

    const auto listed = lib.store->smartCrates();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].rules.empty());
    // The error is what tells this crate from one that has no rules on purpose. An empty rule list
    // alone would match every track.
    ASSERT_TRUE(listed[0].rulesError.has_value());
    EXPECT_NE(listed[0].rulesError->find("tempo"), std::string::npos) << *listed[0].rulesError;
    // The unknown match word "sometimes" falls back to all.
    EXPECT_EQ(listed[0].match, SmartCrate::Match::all);
    EXPECT_FALSE(listed[1].rulesError.has_value());

    TrackQuery query;
    query.scope = TrackQuery::SmartCrate{crate.id};
    // Listing the crates succeeds, but asking for this crate's tracks throws, and the message
    // names the crate.
    const LibraryError error = libraryErrorOf([&] { lib.store->tracks(query); });
    EXPECT_EQ(error.kind(), LibraryError::Kind::invalidArgument);
    EXPECT_NE(error.message().find("smart crate " + std::to_string(crate.id)), std::string::npos) << error.message();
    query.scope = TrackQuery::SmartCrate{good.id};
    // The unreadable crate does not affect its neighbour, which still finds the one favourite,
    // track 1.
    EXPECT_EQ(lib.store->tracks(query).size(), 1u);

    // Renaming the crate as read keeps the stored text for repair; new rules replace it.
    SmartCrate renamed = listed[0];
    renamed.name = "Broken, renamed";
    // The copy still carries rulesError, so the update changes the name and leaves the stored
    // rules text alone.
    lib.store->updateSmartCrate(renamed);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM smart_crates WHERE rules = ?", {text(brokenText)}), 1);
    // Cleared together with setting new rules; a copy that still carried the error would count as
    // unreadable.
    renamed.rulesError.reset();
    renamed.rules = {{F::rating, C::greaterThan, "4"}};
    lib.store->updateSmartCrate(renamed);
    query.scope = TrackQuery::SmartCrate{crate.id};
    const auto fixedTracks = lib.store->tracks(query);
    ASSERT_EQ(fixedTracks.size(), 1u);
    // Only track 1, rated 5, is above 4; the next highest rating is 3.
    EXPECT_EQ(fixedTracks.front().id, lib.ids[0]);
}

}  // namespace
}  // namespace kova
