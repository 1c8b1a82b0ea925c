#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "PlanLibrary.h"
#include "library/LibraryStore.h"
#include "library/TrackIDBits.h"

namespace kova {
namespace {

using K = TrackQuery::SortKey;
using V = SQLiteValue;
using test::PlanLibrary;
using test::ids;
using test::firstOf;
using test::pageOf;

// The ways the store may read one listing (RouteChoice.h). A route changes how the store reads,
// never the rows.
struct ShapeRoute {
    RouteChoice choice;
    const char* name;
    const char* id;  // the test's own name for the route
};

using R = RouteChoice::Route;

const ShapeRoute kShapeRoutes[] = {
    {R::planned, "walk", "walk"},
    {R::onePass, "one pass", "onePass"},
    {R::trigramIndex, "trigram index", "trigramIndex"},
    {R::walkWithTrigramIndex, "walk with the trigram index", "walkWithTheTrigramIndex"},
    {R::scopeFirst, "scope first", "scopeFirst"},
    {R::walkNarrowedToSearch, "walk narrowed to the search's tracks", "walkNarrowedToTheSearch"},
    {R::rangeWithSearchSet, "range with the search's tracks", "rangeWithTheSearchsTracks"},
    {R::rangePassedWithSearchSet, "range passed with the search's tracks", "rangePassedWithTheSearchsTracks"},
    {R::rangeByRulesHeadSearched, "range by its rules, the search at its head", "rangeByItsRules"},
    {R::searchedWalk, "order walked testing scope and search", "searchedPageWalked"},
    {R::searchedSetWalked, "search's tracks as a set walked in order", "searchedPageSetWalked"},
    {R::searchedSetRead, "search's tracks as a set read and sorted", "searchedPageSetRead"},
    {R::searchedRangePassed, "tempo range passed in the index of the tempo and the text", "searchedPageRangePassed"},
    {R::searchedScopeRead, "flag scope's tracks read from its own index of the texts", "searchedPageScopeRead"},
    {R::searchedTempoTextWalked, "a set of tracks walked in the index of the tempo and the text",
     "searchedPageTempoTextWalked"},
    {{R::searchedSetWalked, true}, "search's tracks listed by runs, walked in order", "searchedPageRunsSetWalked"},
    {{R::searchedSetRead, true}, "search's tracks listed by runs, read and sorted", "searchedPageRunsSetRead"}};

// One case a route, so that the routes run side by side and none holds a core for minutes.
class EveryShapeOnRoute : public ::testing::TestWithParam<ShapeRoute> {};

// Every shape gives the rows and order of its defining statement, and every count its number of
// rows, on each route: walking an index, the one pass, the trigram index, walking an index with
// the trigram index's tracks, and a favourite or missing scope's tracks read first. Searches
// include terms of one and two characters (prefixes of the trigram index's runs), accents, case,
// LIKE's own characters, a backslash, and the index's own query syntax (a quote, a star).
TEST_P(EveryShapeOnRoute, givesTheDefiningStatementsRows) {
    const ShapeRoute& route = GetParam();
    PlanLibrary lib(5000);
    const std::string searches[] = {"",
                                    "e",
                                    "caf\xC3\xA9 HOUSE",
                                    "zqxj",
                                    "50% A_",
                                    "\\s \xC3\x89MILE",
                                    "ho UL",
                                    "nuit deep",
                                    "\xC3\xA9"
                                    "c",
                                    "\"h *"};
    struct Page {
        std::optional<std::int64_t> limit;
        std::int64_t offset;
    };
    const Page pages[] = {{200, 0}, {25, 1500}};
    std::vector<std::pair<std::optional<K>, bool>> orders{{std::nullopt, true}};
    for (const K key : TrackQuery::allSortKeys) {
        orders.emplace_back(key, true);
        orders.emplace_back(key, false);
    }
    // Each order's defining statement runs without a limit, and every page is the stretch of its
    // rows the page's LIMIT and OFFSET name (each order is total, ending in an id). The count is
    // the number of the first order's rows.
    int compared = 0;
    for (const auto& scope : lib.scopes())
        for (const std::string& search : searches) {
            const TrackQuery all{search, scope, std::nullopt, true, std::nullopt, 0, {}};
            const std::vector<std::int64_t> unsorted = lib.reference(all);
            ASSERT_EQ(lib.store.count(all, route.choice), static_cast<std::int64_t>(unsorted.size()))
                << "count: scope " << scope.index() << " search '" << search << "' " << route.name;
            for (const auto& [sort, ascending] : orders) {
                const std::vector<std::int64_t> rows =
                    sort ? lib.reference({search, scope, sort, ascending, std::nullopt, 0, {}}) : unsorted;
                for (const Page& page : pages) {
                    const TrackQuery q{search, scope, sort, ascending, page.limit, page.offset, {}};
                    ASSERT_EQ(ids(lib.store.tracks(q, route.choice)), pageOf(rows, page.limit, page.offset))
                        << "scope " << scope.index() << " search '" << search << "' sort "
                        << (sort ? std::string(toString(*sort)) : "none") << (ascending ? " asc" : " desc")
                        << " limit " << page.limit.value_or(-1) << " offset " << page.offset << " " << route.name;
                    ++compared;
                }
            }
        }
    EXPECT_EQ(compared, static_cast<int>(lib.scopes().size()) * 10 * 23 * 2);
}

INSTANTIATE_TEST_SUITE_P(LibraryQueryPlans, EveryShapeOnRoute, ::testing::ValuesIn(kShapeRoutes),
                         [](const ::testing::TestParamInfo<ShapeRoute>& info) { return std::string(info.param.id); });

// A searched page is planned from a sample of the library kept through this connection's edits
// of a few tracks, and its sets of tracks are bits only up to an id: whatever the sample says and
// whichever route is taken, the pages stay the defining statement's after edits that move tracks
// into and out of a scope and a search (here and on another connection), and in a library whose
// ids lie past what a set of bits holds.
TEST(LibraryQueryPlans, searchedPagesOnEveryRouteFollowEditsAndIdsPastTheSetsLimit) {
    const R routes[] = {R::planned,           R::searchedWalk,      R::searchedSetWalked,      R::searchedSetRead,
                        R::searchedRangePassed, R::searchedScopeRead, R::searchedTempoTextWalked};
    const std::pair<K, bool> orders[] = {{K::title, true},  {K::genre, false},    {K::bpm, true},
                                         {K::rating, false}, {K::dateAdded, true}, {K::album, true}};
    for (const std::int64_t idsFrom : {std::int64_t{1}, TrackIDBits::kMostID - 300}) {
        PlanLibrary lib(1500, idsFrom);
        LibraryStore referee{lib.dir / "Library.sqlite"};
        LibraryStore other{lib.dir / "Library.sqlite"};
        const TrackQuery::Scope scopes[] = {TrackQuery::All{},
                                            TrackQuery::Favorites{},
                                            TrackQuery::Crate{lib.crate},
                                            TrackQuery::SmartCrate{lib.smartTempoOnly},
                                            TrackQuery::SmartCrate{lib.smartTempo},
                                            TrackQuery::SmartCrate{lib.smartDense},
                                            TrackQuery::SmartCrate{lib.smartDated},
                                            TrackQuery::SmartCrate{lib.smartEither}};
        int compared = 0;
        const auto check = [&](const std::string& when) {
            for (const TrackQuery::Scope& scope : scopes)
                for (const std::string search : {"e", "deep", "nuit deep", "zqxj"})
                    for (const auto& [sort, ascending] : orders) {
                        const std::vector<std::int64_t> rows =
                            lib.reference({search, scope, sort, ascending, std::nullopt, 0, {}}, &referee);
                        for (const R route : routes) {
                            for (const auto& [limit, offset] : {std::pair<std::int64_t, std::int64_t>{200, 0}, {25, 300}}) {
                                const TrackQuery q{search, scope, sort, ascending, limit, offset, {}};
                                ASSERT_EQ(ids(lib.store.tracks(q, route)), pageOf(rows, limit, offset))
                                    << "ids from " << idsFrom << ", " << when << ": scope " << scope.index() << " '"
                                    << search << "' " << toString(sort) << (ascending ? " asc" : " desc") << " offset "
                                    << offset << " route " << static_cast<int>(route);
                                ++compared;
                            }
                        }
                    }
        };
        check("at first");
        // A few tracks moved into the search, the tempo range, the favourites and the crate, and
        // others out of them.
        const std::vector<Track> first = lib.store.tracks({"", TrackQuery::All{}, K::title, true, 12, 0, {}});
        ASSERT_EQ(first.size(), 12u);
        for (std::size_t i = 0; i < first.size(); ++i) {
            Track edited = *lib.store.track(first[i].id);
            edited.genre = i % 2 ? "Deep Nuit" : "Zqxj";
            edited.title = i % 3 ? "Echo" : "Nuit deep";
            edited.bpm = i % 2 ? std::optional<double>(121.5) : std::nullopt;
            lib.store.updateTrack(edited);
            lib.store.setRating(first[i].id, static_cast<int>(i % 6));
            lib.store.setFavorite(first[i].id, i % 2 == 0);
        }
        lib.store.addTracksToCrate({first[1].id, first[4].id}, lib.crate);
        check("after this connection's edits");
        const std::vector<Track> last = other.tracks({"", TrackQuery::All{}, K::title, false, 6, 0, {}});
        for (const Track& track : last) {
            Track edited = *other.track(track.id);
            edited.artist = "Deep Nuit";
            other.updateTrack(edited);
        }
        other.removeTracks({first[3].id, last[0].id});
        check("after another connection's");
        EXPECT_EQ(compared, 3 * 8 * 4 * 6 * 7 * 2) << idsFrom;
    }
}

// A search's tracks listed from one run of three characters of each longer term (cheaper than
// the term's whole phrase) name tracks that hold every run of a term but not the term ("deer
// sheep hour famous muse" holds each of "deep"'s and "house"'s runs), and, with a term of one or
// two characters left out of the listing, tracks without that term ("deep" without an "h"):
// whichever route reads that listing, every scope's pages stay the defining statement's, strays
// left out.
TEST(LibraryQueryPlans, aSearchListedByOneRunOfEachTermKeepsOutTheTracksHoldingOnlyTheRuns) {
    PlanLibrary lib(1500);
    std::vector<Track> strays;
    for (int i = 0; i < 240; ++i) {
        Track t = test::makeTrack("/m/stray" + std::to_string(i) + ".mp3", i % 2 ? "Deer Sheep" : "Famous Muse",
                                  i % 2 ? "Hour Famous Muse" : "Sheep Deer Hour");
        t.genre = i % 3 ? "Caf Nuit" : "Deep";  // "deep" alone: a stray for "house" only
        t.bpm = 120 + i % 4;
        t.rating = i % 6;
        t.favorite = i % 4 == 0;
        t.analysisVersion = i % 5 ? 1 : 0;
        t.dateAdded = LibraryDate{7e8 + i % 50};
        t.dateModified = t.dateAdded;
        strays.push_back(t);
    }
    std::vector<std::int64_t> inCrate;
    for (const Track& stored : lib.store.upsertTracks(strays))
        if (stored.id % 2) inCrate.push_back(stored.id);
    lib.store.addTracksToCrate(inCrate, lib.crate);
    const std::pair<K, bool> orders[] = {{K::title, true},     {K::genre, false},  {K::bpm, true},
                                         {K::rating, false},   {K::dateAdded, true}, {K::playCount, true}};
    int compared = 0;
    for (const R route : {R::planned, R::searchedWalk, R::searchedSetWalked, R::searchedSetRead, R::searchedScopeRead}) {
        for (const TrackQuery::Scope& scope : lib.scopes())
            for (const std::string search : {"deep house", "house nuit", "caf\xC3\xA9 deep", "deep h", "caf\xC3\xA9 d"})
                for (const auto& [sort, ascending] : orders) {
                    const std::vector<std::int64_t> rows =
                        lib.reference({search, scope, sort, ascending, std::nullopt, 0, {}});
                    for (const auto& [limit, offset] : {std::pair<std::int64_t, std::int64_t>{200, 0}, {25, 40}}) {
                        const TrackQuery q{search, scope, sort, ascending, limit, offset, {}};
                        ASSERT_EQ(ids(lib.store.tracks(q, RouteChoice(route, true))), pageOf(rows, limit, offset))
                            << "scope " << scope.index() << " '" << search << "' " << toString(sort)
                            << (ascending ? " asc" : " desc") << " offset " << offset << " route "
                            << static_cast<int>(route);
                        ++compared;
                    }
                }
    }
    EXPECT_EQ(compared, 5 * 15 * 5 * 6 * 2);
}

// The history in play-count order going up starts its walk at the first play; the history's
// tracks whose count was set back (to none, or below) are read on their own and come first. Pages
// wholly among them, across the two parts and past them give the defining statement's rows, with
// and without a search and a session.
TEST(LibraryQueryPlans, theHistoryByPlayCountPutsTracksWhoseCountWasSetBackFirst) {
    PlanLibrary lib(5000);
    lib.store.write([](SQLiteDatabase& db) {
        db.run("UPDATE tracks SET play_count = 0 WHERE id IN (SELECT track_id FROM history ORDER BY id LIMIT 40)");
        db.run("UPDATE tracks SET play_count = -2 WHERE id = (SELECT track_id FROM history ORDER BY id DESC LIMIT 1)");
    });
    struct Page {
        std::int64_t limit, offset;
    };
    int compared = 0;
    for (const TrackQuery::Scope& scope : {TrackQuery::Scope{TrackQuery::History{}},
                                           TrackQuery::Scope{TrackQuery::History{lib.session}}})
        for (const std::string search : {"", "e", "deep"})
            for (const bool ascending : {true, false})
                for (const Page page : {Page{200, 0}, Page{10, 0}, Page{10, 15}, Page{30, 15}, Page{50, 45}, Page{5, 0}}) {
                    const TrackQuery q{search, scope, K::playCount, ascending, page.limit, page.offset, {}};
                    ASSERT_EQ(ids(lib.store.tracks(q)), lib.reference(q))
                        << "session " << std::get<TrackQuery::History>(scope).sessionID.has_value() << " '" << search
                        << "' asc " << ascending << " limit " << page.limit << " offset " << page.offset;
                    ++compared;
                }
    EXPECT_EQ(compared, 2 * 3 * 2 * 6);
}

// A page that starts after the previous page's last track holds the rows of the page at that
// offset, in every order and direction, on every route: pivots fall on ties, on tracks without a
// tempo, key or play date and on unanalysed ones, and the last row's next page is empty. Where
// rows are entries (playlists, history) and where the track is gone, the offset places the page.
TEST(LibraryQueryPlans, aPageAfterATrackIsThePageAtItsOffsetOnEveryRoute) {
    PlanLibrary lib(1200);
    std::vector<std::pair<std::optional<K>, bool>> orders{{std::nullopt, true}};
    for (const K key : TrackQuery::allSortKeys) {
        orders.emplace_back(key, true);
        orders.emplace_back(key, false);
    }
    const ShapeRoute routes[] = {kShapeRoutes[0], kShapeRoutes[1], kShapeRoutes[2], kShapeRoutes[3],
                                 kShapeRoutes[5], kShapeRoutes[6], kShapeRoutes[7], kShapeRoutes[8]};
    constexpr std::int64_t kPage = 20;
    // Each listing's defining statement runs once, on the first route: the routes only change how
    // the store reads, and each asks for the listings in the same order.
    std::vector<std::vector<std::int64_t>> listings;
    int compared = 0;
    for (const ShapeRoute& route : routes) {
        std::size_t nextListing = 0;
        for (const auto& scope : lib.scopes())
            for (const std::string search : {"", "e", "nuit deep"})
                for (const auto& [sort, ascending] : orders) {
                    if (nextListing == listings.size())
                        listings.push_back(lib.reference({search, scope, sort, ascending, std::nullopt, 0, {}}));
                    const auto& listing = listings[nextListing++];
                    const auto size = static_cast<std::int64_t>(listing.size());
                    std::vector<std::int64_t> starts;
                    for (std::int64_t start = 1; start < size; start += 89) starts.push_back(start);
                    starts.push_back(size);
                    for (const std::int64_t start : starts) {
                        if (start < 1) continue;
                        const TrackQuery q{search, scope, sort, ascending, kPage, start, listing[start - 1]};
                        const std::vector<std::int64_t> expected(
                            listing.begin() + start, listing.begin() + std::min(size, start + kPage));
                        ASSERT_EQ(ids(lib.store.tracks(q, route.choice)), expected)
                            << "scope " << scope.index() << " search '" << search << "' sort "
                            << (sort ? std::string(toString(*sort)) : "none") << (ascending ? " asc" : " desc")
                            << " after row " << start - 1 << " " << route.name;
                        ++compared;
                    }
                }
    }
    EXPECT_GT(compared, 8 * 13 * 3 * 23 * 2);

    // The previous page's last track removed since: the offset places the page.
    const TrackQuery byTempo{"", TrackQuery::All{}, K::bpm, false, kPage, 300, {}};
    const std::int64_t gone = lib.reference({"", TrackQuery::All{}, K::bpm, false, 1, 299, {}}).front();
    lib.store.removeTracks({gone});
    TrackQuery afterGone = byTempo;
    afterGone.after = gone;
    EXPECT_EQ(ids(lib.store.tracks(afterGone)), lib.reference(byTempo));
}

// A tempo rule compares the tempo as the table shows it, to 0.1 BPM, whichever way the store
// reads: "between 120 and 128" holds the tracks shown as 120.0 (stored 119.9999) and 128.0 (127.999)
// and not those shown as 119.9 (119.94) or 128.1 (128.06), in the count, every page, order and
// search, and the editor's preview. The other comparisons draw their lines at the same places.
TEST(LibraryQueryPlans, tempoRulesCompareTheTempoAsShownOnEveryRoute) {
    PlanLibrary lib(2000);
    const double edges[] = {119.9999, 119.94, 127.999, 128.06};
    std::vector<Track> made;
    for (const double bpm : edges) {
        Track t = test::makeTrack("/edge/" + std::to_string(bpm) + ".mp3", "Edge mark", "Edge");
        t.bpm = bpm;
        t.analysisVersion = 1;
        made.push_back(t);
    }
    std::vector<std::int64_t> edgeIDs;
    for (const Track& t : lib.store.upsertTracks(made)) edgeIDs.push_back(t.id);

    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    struct Case {
        SmartRule rule;
        std::vector<int> edgesIn;  // indexes into `edges`
    };
    const std::vector<Case> cases = {
        {SmartRule(F::bpm, C::between, 120, 128), {0, 2}},
        {SmartRule(F::bpm, C::between, 128, 120), {0, 2}},
        {SmartRule(F::bpm, C::equals, 120, std::nullopt), {0}},
        {SmartRule(F::bpm, C::notEquals, 120, std::nullopt), {1, 2, 3}},
        {SmartRule(F::bpm, C::greaterThan, 128, std::nullopt), {3}},
        {SmartRule(F::bpm, C::lessThan, 120, std::nullopt), {1}},
    };
    const ShapeRoute routes[] = {kShapeRoutes[0], kShapeRoutes[1], kShapeRoutes[2], kShapeRoutes[3], kShapeRoutes[4],
                                 kShapeRoutes[5], kShapeRoutes[6], kShapeRoutes[7], kShapeRoutes[8]};
    const auto edgesOf = [&](const std::vector<std::int64_t>& rows) {
        std::vector<int> in;
        for (int e = 0; e < 4; ++e)
            if (std::find(rows.begin(), rows.end(), edgeIDs[static_cast<std::size_t>(e)]) != rows.end()) in.push_back(e);
        return in;
    };
    for (const Case& c : cases) {
        const std::int64_t crate =
            lib.store.createSmartCrate("Tempo", SmartCrate::Match::all, {c.rule}).id;
        const std::string what = SmartRule::toString(c.rule.comparison) + " " + c.rule.value;
        EXPECT_EQ(edgesOf(ids(lib.store.tracksMatching({c.rule}, SmartCrate::Match::all))), c.edgesIn)
            << what << " preview";
        for (const ShapeRoute& route : routes) {
            for (const std::string search : {"", "edge"})
                for (const auto& [sort, ascending] : std::vector<std::pair<std::optional<K>, bool>>{
                         {std::nullopt, true}, {K::bpm, true}, {K::bpm, false}, {K::title, false}}) {
                    const std::string where = what + " search '" + search + "' " + route.name;
                    const TrackQuery whole{search, TrackQuery::SmartCrate{crate}, sort, ascending, std::nullopt, 0, {}};
                    const std::vector<std::int64_t> rows = ids(lib.store.tracks(whole, route.choice));
                    EXPECT_EQ(edgesOf(rows), c.edgesIn) << where;
                    EXPECT_EQ(lib.store.count(whole, route.choice), static_cast<std::int64_t>(rows.size())) << where;
                    TrackQuery page = whole;
                    page.limit = 30;
                    EXPECT_EQ(ids(lib.store.tracks(page, route.choice)),
                              std::vector<std::int64_t>(rows.begin(), rows.begin() + std::min<std::size_t>(30, rows.size())))
                        << where << " first page";
                }
        }
        lib.store.deleteSmartCrate(crate);
    }
}

}  // namespace
}  // namespace kova
