#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "library/TrackIDBits.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using K = TrackQuery::SortKey;
using V = SQLiteValue;

// The ORDER BY texts every sorted listing must reproduce, written out here as the reference.
std::string referenceOrder(K key, bool ascending) {
    const std::string d = ascending ? "ASC" : "DESC";
    switch (key) {
    case K::title: return "t.title_f " + d + ", t.artist_f " + d + ", t.id " + d;
    case K::artist: return "t.artist_f " + d + ", t.album_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::album: return "t.album_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::genre: return "t.genre_f " + d + ", t.artist_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::bpm: return "t.bpm IS NULL, t.bpm " + d + ", t.id " + d;
    case K::key:
        return "(t.camelot IS NULL OR t.camelot = '') AND (t.key IS NULL OR t.key = ''), "
               "(t.camelot IS NULL OR t.camelot = ''), CAST(t.camelot AS INTEGER) " + d +
               ", UPPER(t.camelot) " + d + ", t.key " + d + ", t.id " + d;
    case K::duration: return "t.duration " + d + ", t.id " + d;
    case K::rating: return "t.rating " + d + ", t.title_f, t.id";
    case K::dateAdded: return "t.date_added " + d + ", t.id " + d;
    case K::lastPlayed: return "t.last_played IS NULL, t.last_played " + d + ", t.id " + d;
    case K::playCount: return "t.play_count " + d + ", t.title_f, t.id";
    }
    return {};
}

// A library with ties, missing values, mixed-case Camelot codes, key texts without a code,
// repeated playlist entries, a history and smart crates. About a fifth of its tracks are not
// analysed, a few of those with a tempo or key from their tags.
struct PlanLibrary {
    test::TempDir dir;
    LibraryStore store{dir / "Library.sqlite"};
    std::int64_t crate = 0, smallCrate = 0, playlist = 0, session = 0, smartSparse = 0, smartDense = 0,
                 smartDated = 0, smartTempo = 0, smartEither = 0, smartTempoOnly = 0;

    // `idsFrom`: the first track's id (the ids count up from it).
    explicit PlanLibrary(int trackCount = 400, std::int64_t idsFrom = 1) {
        if (idsFrom > 1)
            store.write([&](SQLiteDatabase& db) {
                db.run("INSERT INTO sqlite_sequence (name, seq) VALUES ('tracks', ?)", {V::integer(idsFrom - 1)});
            });
        std::mt19937 rng(42);
        const char* words[] = {"Deep", "house", "Caf\xC3\xA9", "nuit", "Acid", "DUB", "soul", "Echo"};
        const char* camelots[] = {"", "1A", "2a", "2A", "10B", "12b", "7A"};
        std::vector<Track> tracks;
        for (int i = 0; i < trackCount; ++i) {
            Track t = test::makeTrack("/m/" + std::to_string(i) + ".mp3");
            t.title = std::string(words[rng() % 8]) + " " + words[rng() % 8];  // many equal titles
            t.artist = words[rng() % 8];
            t.album = words[rng() % 8];
            t.genre = words[rng() % 8];
            t.duration = 100 + static_cast<double>(rng() % 5);
            t.dateAdded = LibraryDate{7e8 + static_cast<double>(rng() % 50)};
            t.dateModified = t.dateAdded;
            if (rng() % 3) t.bpm = 120 + static_cast<double>(rng() % 4);
            const int k = static_cast<int>(rng() % 9);
            if (k < 7 && camelots[k][0]) t.camelot = camelots[k];
            if (k == 0 || k == 7) t.key = "F#m";
            if (k == 8) t.key = "";
            if (k == 3 && i % 2) t.key = "Am";  // a code with and without a key text
            t.analysisVersion = (t.bpm && rng() % 10 < 8) ? 1 : 0;
            t.rating = static_cast<int>(rng() % 6);
            t.favorite = rng() % 5 == 0;
            t.missing = rng() % 40 == 0;
            if (rng() % 4 == 0) {
                t.lastPlayed = LibraryDate{7.5e8 + static_cast<double>(rng() % 20)};
                t.playCount = static_cast<int>(rng() % 4);
            }
            tracks.push_back(t);
        }
        // Texts with LIKE's own characters and mixed case, which a search matches as typed.
        for (const char* title :
             {"50% Off", "a_b Side", "Back\\Slash \xC3\x89mile", "ABBA_50%", "Say \"Hi\"*"}) {
            Track t = test::makeTrack("/m/" + std::string(title) + ".mp3", title, "Caf\xC3\xA9 Nuit");
            t.rating = 4;
            tracks.push_back(t);
        }
        // Texts that hold a NUL, which their folded forms (sorted and searched) hold as a space.
        for (const std::string& title : {std::string("Deep\0house", 10), std::string("\0soul", 5), std::string("Echo\0", 5)}) {
            Track t = test::makeTrack("/m/nul" + std::to_string(tracks.size()) + ".mp3", title, std::string("Ca\0f\xC3\xA9", 6));
            t.genre = std::string("Acid\0Dub", 8);
            t.album = std::string("\0", 1);
            tracks.push_back(t);
        }
        const auto stored = store.upsertTracks(tracks);
        // Fields an import does not take are set directly.
        store.write([&](SQLiteDatabase& db) {
            for (std::size_t i = 0; i < tracks.size(); ++i)
                db.run("UPDATE tracks SET rating = ?, favorite = ?, missing = ?, play_count = ?, last_played = ? "
                       "WHERE id = ?",
                       {V::integer(tracks[i].rating), V::integer(tracks[i].favorite), V::integer(tracks[i].missing),
                        V::integer(tracks[i].playCount),
                        tracks[i].lastPlayed ? V::date(*tracks[i].lastPlayed) : V::null(), V::integer(stored[i].id)});
        });
        crate = store.createCrate("C").id;
        playlist = store.createPlaylist("P").id;
        std::vector<std::int64_t> members, entries;
        for (std::size_t i = 0; i < stored.size(); i += 3) members.push_back(stored[i].id);
        for (std::size_t i = 0; i < 200 + stored.size() / 20; ++i)
            entries.push_back(stored[(i * 7) % stored.size()].id);
        store.addTracksToCrate(members, crate);
        // A crate too small for a walk of the whole library's order to pay.
        smallCrate = store.createCrate("Small").id;
        std::vector<std::int64_t> few;
        for (std::size_t i = 5; i < stored.size(); i += 97) few.push_back(stored[i].id);
        store.addTracksToCrate(few, smallCrate);
        store.setPlaylistTracks(playlist, entries);
        session = store.beginSession("S", LibraryDate{7.6e8}).id;
        for (int p = 0; p < 200; ++p)
            store.recordPlay(stored[(p * 11) % stored.size()].id, "A", p % 2 ? std::optional(session) : std::nullopt,
                             LibraryDate{7.6e8 + p / 3});
        smartSparse = store.createSmartCrate("Sparse", SmartCrate::Match::all,
                                             {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::equals, 121, std::nullopt),
                                              SmartRule(SmartRule::Field::rating, SmartRule::Comparison::greaterThan, 3, std::nullopt)})
                          .id;
        smartDense = store.createSmartCrate("Dense", SmartCrate::Match::any,
                                            {SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "e"),
                                             SmartRule(SmartRule::Field::rating, SmartRule::Comparison::lessThan, 5, std::nullopt)})
                         .id;
        // A range of tempos, which gives every track in it a tempo, many of them equal.
        smartTempo = store.createSmartCrate("Tempo", SmartCrate::Match::all,
                                            {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::between, 121, 122),
                                             SmartRule(SmartRule::Field::rating, SmartRule::Comparison::greaterThan, 1, std::nullopt)})
                         .id;
        // A range of tempos and no other rule: its tracks are a range of the tempo's own index.
        smartTempoOnly = store.createSmartCrate("Tempo only", SmartCrate::Match::all,
                                                {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::between, 121, 122)})
                             .id;
        // Rules of which either may hold, on texts and a number: no index range holds them.
        smartEither = store.createSmartCrate("Either", SmartCrate::Match::any,
                                             {SmartRule(SmartRule::Field::title, SmartRule::Comparison::contains, "soul"),
                                              SmartRule(SmartRule::Field::rating, SmartRule::Comparison::greaterThan, 4, std::nullopt)})
                          .id;
        // A range of dates added (every track here is older than 1,000 days), read from the copy
        // of the scan index that leads with the date.
        smartDated = store.createSmartCrate("Dated", SmartCrate::Match::all,
                                            {SmartRule(SmartRule::Field::dateAdded, SmartRule::Comparison::greaterThan, "1000"),
                                             SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "ou")})
                         .id;
    }

    // The ids the listing's defining statement gives, run as one statement (through `on`, a
    // store of the same file, when given: a write through `store` would empty what it keeps).
    std::vector<std::int64_t> reference(const TrackQuery& q, LibraryStore* on = nullptr) {
        LibraryStore& store = on ? *on : this->store;
        std::string from = "tracks t", order = "t.title_f, t.artist_f, t.id";
        std::vector<std::string> conditions;
        std::vector<V> parameters;
        if (auto* c = std::get_if<TrackQuery::Crate>(&q.scope)) {
            from = "crate_tracks ct JOIN tracks t ON t.id = ct.track_id";
            conditions.push_back("ct.crate_id = ?");
            parameters.push_back(V::integer(c->id));
        } else if (auto* p = std::get_if<TrackQuery::Playlist>(&q.scope)) {
            from = "playlist_tracks pt JOIN tracks t ON t.id = pt.track_id";
            conditions.push_back("pt.playlist_id = ?");
            parameters.push_back(V::integer(p->id));
            order = "pt.position, pt.id";
        } else if (auto* h = std::get_if<TrackQuery::History>(&q.scope)) {
            from = "history h JOIN tracks t ON t.id = h.track_id";
            if (h->sessionID) {
                conditions.push_back("h.session_id = ?");
                parameters.push_back(V::integer(*h->sessionID));
            }
            order = "h.played_at DESC, h.id DESC";
        } else if (auto* s = std::get_if<TrackQuery::SmartCrate>(&q.scope)) {
            const SQLPredicate predicate = store.smartCrate(s->id)->predicate(LibraryDate::now());
            conditions.push_back("(" + predicate.sql + ")");
            parameters = predicate.parameters;
        } else if (std::holds_alternative<TrackQuery::Favorites>(q.scope)) {
            conditions.push_back("t.favorite = 1");
        } else if (std::holds_alternative<TrackQuery::Unanalysed>(q.scope)) {
            conditions.push_back("t.analysis_version = 0");
        } else if (std::holds_alternative<TrackQuery::Missing>(q.scope)) {
            conditions.push_back("t.missing = 1");
        }
        for (const std::string& term : LibraryText::splitOnWhiteSpace(LibraryText::fold(q.search))) {
            conditions.push_back("t.search_text LIKE ? ESCAPE '\\'");
            parameters.push_back(V::text("%" + LibraryText::likeEscaped(term) + "%"));
        }
        if (q.sort) order = referenceOrder(*q.sort, q.ascending);
        if (q.sort && std::holds_alternative<TrackQuery::Playlist>(q.scope)) order += ", pt.position, pt.id";
        std::string sql = "SELECT t.id FROM " + from;
        for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : " WHERE ") + conditions[i];
        sql += " ORDER BY " + order + " LIMIT ? OFFSET ?";
        parameters.push_back(V::integer(q.limit.value_or(-1)));
        parameters.push_back(V::integer(q.offset));
        return store.write([&](SQLiteDatabase& db) {
            return db.query(sql, parameters, [](const SQLiteRow& row) { return row.int64(0); });
        });
    }

    std::vector<TrackQuery::Scope> scopes() const {
        return {TrackQuery::All{},          TrackQuery::Favorites{},          TrackQuery::Unanalysed{},
                TrackQuery::Missing{},      TrackQuery::Crate{crate},         TrackQuery::Playlist{playlist},
                TrackQuery::History{},      TrackQuery::History{session},     TrackQuery::SmartCrate{smartSparse},
                TrackQuery::SmartCrate{smartDense}, TrackQuery::SmartCrate{smartDated},
                TrackQuery::SmartCrate{smartTempo}, TrackQuery::Crate{smallCrate},
                TrackQuery::SmartCrate{smartEither}, TrackQuery::SmartCrate{smartTempoOnly}};
    }
};

std::vector<std::int64_t> ids(const std::vector<Track>& tracks) {
    std::vector<std::int64_t> out;
    for (const Track& t : tracks) out.push_back(t.id);
    return out;
}

// A listing's first page: its first `rows` ids, or all of a shorter one.
std::vector<std::int64_t> firstOf(const std::vector<std::int64_t>& listing, std::ptrdiff_t rows) {
    return {listing.begin(), listing.begin() + std::min(rows, std::ssize(listing))};
}

// A page of a listing: its rows from `offset` on, `limit` of them (all when none), fewer at its end.
std::vector<std::int64_t> pageOf(const std::vector<std::int64_t>& rows, std::optional<std::int64_t> limit,
                                 std::int64_t offset) {
    const auto size = static_cast<std::int64_t>(rows.size());
    const std::int64_t from = std::min(offset, size);
    const std::int64_t to = limit ? std::min(size, from + *limit) : size;
    return std::vector<std::int64_t>(rows.begin() + from, rows.begin() + to);
}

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

}  // namespace
}  // namespace kova

namespace kova {
namespace {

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
