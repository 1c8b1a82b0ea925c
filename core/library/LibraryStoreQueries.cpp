#include <array>
#include <type_traits>

#include "library/LibraryStore.h"

namespace kova {

using V = SQLiteValue;

namespace {

constexpr const char* kTitleOrder = "t.title_f, t.artist_f, t.id";

struct BuiltQuery {
    std::string from;
    std::vector<std::string> conditions;
    std::vector<V> parameters;
    std::string defaultOrder;
};

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

std::string orderClause(TrackQuery::SortKey key, bool ascending) {
    const std::string d = ascending ? "ASC" : "DESC";
    using K = TrackQuery::SortKey;
    switch (key) {
    case K::title:
        return "t.title_f " + d + ", t.artist_f " + d + ", t.id " + d;
    case K::artist:
        return "t.artist_f " + d + ", t.album_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::album:
        return "t.album_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::genre:
        return "t.genre_f " + d + ", t.artist_f " + d + ", t.title_f " + d + ", t.id " + d;
    case K::bpm:
        return "t.bpm IS NULL, t.bpm " + d + ", t.id " + d;
    case K::key:
        return "(t.camelot IS NULL OR t.camelot = '') AND (t.key IS NULL OR t.key = ''), "
               "(t.camelot IS NULL OR t.camelot = ''), CAST(t.camelot AS INTEGER) " +
               d + ", UPPER(t.camelot) " + d + ", t.key " + d + ", t.id " + d;
    case K::duration:
        return "t.duration " + d + ", t.id " + d;
    case K::rating:
        return "t.rating " + d + ", t.title_f, t.id";
    case K::dateAdded:
        return "t.date_added " + d + ", t.id " + d;
    case K::lastPlayed:
        return "t.last_played IS NULL, t.last_played " + d + ", t.id " + d;
    case K::playCount:
        return "t.play_count " + d + ", t.title_f, t.id";
    }
    return kTitleOrder;
}

}  // namespace

std::string_view toString(TrackQuery::SortKey key) {
    using K = TrackQuery::SortKey;
    switch (key) {
    case K::title: return "title";
    case K::artist: return "artist";
    case K::album: return "album";
    case K::genre: return "genre";
    case K::bpm: return "bpm";
    case K::key: return "key";
    case K::duration: return "duration";
    case K::rating: return "rating";
    case K::dateAdded: return "dateAdded";
    case K::lastPlayed: return "lastPlayed";
    case K::playCount: return "playCount";
    }
    return {};
}

std::optional<TrackQuery::SortKey> sortKeyFromString(std::string_view text) {
    for (const auto key : TrackQuery::allSortKeys)
        if (toString(key) == text) return key;
    return std::nullopt;
}

// A query's FROM, conditions, parameters and default order. Every value is a bound parameter;
// the SQL text comes only from the scope and sort enumerations and the number of search terms.
static BuiltQuery build(const TrackQuery& query,
                        const std::function<std::optional<SQLPredicate>(std::int64_t)>& smartCrate) {
    BuiltQuery b;
    std::visit(Overloaded{
                   [&](const TrackQuery::Crate& c) {
                       b.from = "crate_tracks ct JOIN tracks t ON t.id = ct.track_id";
                       b.conditions.emplace_back("ct.crate_id = ?");
                       b.parameters.push_back(V::integer(c.id));
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Playlist& p) {
                       b.from = "playlist_tracks pt JOIN tracks t ON t.id = pt.track_id";
                       b.conditions.emplace_back("pt.playlist_id = ?");
                       b.parameters.push_back(V::integer(p.id));
                       b.defaultOrder = "pt.position, pt.id";
                   },
                   [&](const TrackQuery::SmartCrate& s) {
                       auto predicate = smartCrate(s.id);
                       if (!predicate)
                           throw LibraryError::notFound("smart crate " + std::to_string(s.id));
                       b.from = "tracks t";
                       b.conditions.push_back("(" + predicate->sql + ")");
                       b.parameters = std::move(predicate->parameters);
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::History& h) {
                       b.from = "history h JOIN tracks t ON t.id = h.track_id";
                       if (h.sessionID) {
                           b.conditions.emplace_back("h.session_id = ?");
                           b.parameters.push_back(V::integer(*h.sessionID));
                       }
                       b.defaultOrder = "h.played_at DESC, h.id DESC";
                   },
                   [&](const TrackQuery::All&) {
                       b.from = "tracks t";
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Favorites&) {
                       b.from = "tracks t";
                       b.conditions.emplace_back("t.favorite = 1");
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Unanalysed&) {
                       b.from = "tracks t";
                       b.conditions.emplace_back("t.analysis_version = 0");
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::Missing&) {
                       b.from = "tracks t";
                       b.conditions.emplace_back("t.missing = 1");
                       b.defaultOrder = kTitleOrder;
                   },
               },
               query.scope);
    for (const std::string& term : LibraryText::splitOnWhiteSpace(LibraryText::fold(query.search))) {
        b.conditions.emplace_back("t.search_text LIKE ? ESCAPE '\\'");
        b.parameters.push_back(V::text("%" + LibraryText::likeEscaped(term) + "%"));
    }
    return b;
}

static std::string whereClause(const BuiltQuery& b) {
    if (b.conditions.empty()) return {};
    std::string text = " WHERE ";
    for (std::size_t i = 0; i < b.conditions.size(); ++i)
        text += (i ? " AND " : "") + b.conditions[i];
    return text;
}

std::vector<Track> LibraryStore::tracks(const TrackQuery& query) {
    return read([&](SQLiteDatabase& db) {
        const LibraryDate now = LibraryDate::now();
        BuiltQuery b = build(query, [&](std::int64_t id) { return smartCratePredicate(db, id, now); });
        const std::string order = query.sort ? orderClause(*query.sort, query.ascending) : b.defaultOrder;
        const std::string sql = "SELECT " + trackSelect() + " FROM " + b.from + whereClause(b) +
                                " ORDER BY " + order + " LIMIT ? OFFSET ?";
        std::int64_t limit = query.limit.value_or(-1);
        if (query.limit && limit < 0) limit = 0;
        b.parameters.push_back(V::integer(limit));
        b.parameters.push_back(V::integer(std::max<std::int64_t>(query.offset, 0)));
        return db.query(sql, b.parameters, decodeTrack);
    });
}

std::int64_t LibraryStore::count(const TrackQuery& query) {
    return read([&](SQLiteDatabase& db) {
        const LibraryDate now = LibraryDate::now();
        const BuiltQuery b =
            build(query, [&](std::int64_t id) { return smartCratePredicate(db, id, now); });
        return db.scalarInt("SELECT COUNT(*) FROM " + b.from + whereClause(b), b.parameters);
    });
}

}  // namespace kova
