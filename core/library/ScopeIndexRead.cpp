#include "library/ScopeIndexRead.h"

#include <limits>

#include "library/OnePass.h"
#include "library/PageFacts.h"
#include "library/TrackIDs.h"

namespace kova {

std::string scopeCandidatesSelection(const BuiltQuery& b, const std::string& order) {
    std::string sql = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value WHERE " + b.flag;
    for (const std::string& condition : b.conditions) sql += " AND " + condition;
    return sql + keysetTail(b, true) + " ORDER BY " + order + " LIMIT ? OFFSET ?";
}

RouteOutcome ScopeIndexRead::find(PageAsk& ask) const {
    using V = SQLiteValue;
    const BuiltQuery& b = ask.b;
    if (fromCandidates) {
        const std::vector<std::int64_t> candidates = TrackIDs::shared(ask.listed(flagIDsSelection(ask.query), {}), ask.searchTracks());
        std::vector<V> parameters{V::text(TrackIDs::jsonList(candidates))};
        parameters.insert(parameters.end(), b.parameters.begin(), b.parameters.end());
        return RouteOutcome::page(ask.ids(scopeCandidatesSelection(b, ask.order), parameters));
    }
    // In genre order the index gives each match's genre: the genre of the page's last row is that
    // of the match `limit + offset` places in, and the matches of the genres after it cannot reach
    // the page, so only the rest are read and sorted. A search's tracks gather in few genres (most
    // of those holding "deep house" in its own), so the genres a page reaches hold far fewer of them
    // than the search does.
    if (b.searchIndexHoldsGenre && ask.query.sort == TrackQuery::SortKey::genre && b.keyset.empty() && ask.limit > 0 &&
        ask.offset <= std::numeric_limits<std::int64_t>::max() - ask.limit) {
        const char* direction = ask.query.ascending ? " ASC" : " DESC";
        const std::string sql =
            "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (WITH m AS MATERIALIZED (SELECT t.id, t.genre_f "
            "FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b) + "), cut AS (SELECT m.genre_f FROM m "
            "ORDER BY m.genre_f" + direction + " LIMIT 1 OFFSET ?) SELECT m.id FROM m WHERE NOT EXISTS (SELECT 1 "
            "FROM cut) OR m.genre_f " + (ask.query.ascending ? "<=" : ">=") + " (SELECT cut.genre_f FROM cut)) "
            "ORDER BY " + ask.order + " LIMIT ? OFFSET ?";
        std::vector<V> parameters(b.parameters.begin(), b.parameters.end() - 2);
        parameters.push_back(V::integer(ask.limit + ask.offset - 1));
        parameters.push_back(V::integer(ask.limit));
        parameters.push_back(V::integer(ask.offset));
        return RouteOutcome::page(ask.ids(sql, parameters));
    }
    return RouteOutcome::page(ask.ids(onePassSelection(b, ask.order, false, ""), b.parameters));
}

}  // namespace kova
