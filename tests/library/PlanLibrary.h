#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"
#include "support/TempDir.h"

namespace kova::test {

// The ORDER BY texts every sorted listing must reproduce, written out here as the reference.
inline std::string referenceOrder(TrackQuery::SortKey key, bool ascending) {
    using K = TrackQuery::SortKey;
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
    using V = SQLiteValue;

    TempDir dir;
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
            Track t = makeTrack("/m/" + std::to_string(i) + ".mp3");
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
            Track t = makeTrack("/m/" + std::string(title) + ".mp3", title, "Caf\xC3\xA9 Nuit");
            t.rating = 4;
            tracks.push_back(t);
        }
        // Texts that hold a NUL, which their folded forms (sorted and searched) hold as a space.
        for (const std::string& title : {std::string("Deep\0house", 10), std::string("\0soul", 5), std::string("Echo\0", 5)}) {
            Track t = makeTrack("/m/nul" + std::to_string(tracks.size()) + ".mp3", title, std::string("Ca\0f\xC3\xA9", 6));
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

inline std::vector<std::int64_t> ids(const std::vector<Track>& tracks) {
    std::vector<std::int64_t> out;
    for (const Track& t : tracks) out.push_back(t.id);
    return out;
}

// A listing's first page: its first `rows` ids, or all of a shorter one.
inline std::vector<std::int64_t> firstOf(const std::vector<std::int64_t>& listing, std::ptrdiff_t rows) {
    return {listing.begin(), listing.begin() + std::min(rows, std::ssize(listing))};
}

// A page of a listing: its rows from `offset` on, `limit` of them (all when none), fewer at its end.
inline std::vector<std::int64_t> pageOf(const std::vector<std::int64_t>& rows, std::optional<std::int64_t> limit,
                                 std::int64_t offset) {
    const auto size = static_cast<std::int64_t>(rows.size());
    const std::int64_t from = std::min(offset, size);
    const std::int64_t to = limit ? std::min(size, from + *limit) : size;
    return std::vector<std::int64_t>(rows.begin() + from, rows.begin() + to);
}

}  // namespace kova::test
