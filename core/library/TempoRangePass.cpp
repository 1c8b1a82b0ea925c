/*
 * Finds a page by one pass over the tempo index that gathers the matching tracks as bits, and
 * gives up when the query yields no bits.
 */
#include "library/TempoRangePass.h"

#include "library/TrackIDBits.h"

namespace kova {

RouteOutcome TempoRangePass::find(PageAsk& ask) const {
    using V = SQLiteValue;
    const BuiltQuery& b = ask.b;
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    std::vector<V> parameters{V::integer(static_cast<std::int64_t>(reading.library))};
    // The scope's parameters follow the search's in `b`, but here the tempo condition stands
    // before the search terms, so its values are moved ahead to fit the question marks.
    parameters.insert(parameters.end(), searchEnd, searchEnd + static_cast<std::ptrdiff_t>(b.scopeParameters));
    parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
    std::optional<std::vector<std::uint8_t>> bits;
    ask.db.forEachRow("SELECT id_bits(t.id, ?) FROM tracks t INDEXED BY tracks_tempo_search WHERE " +
                          b.conditions[b.searchTerms] + " AND " + joinedConditions(b, 0, b.searchTerms),
                      parameters, [&](const SQLiteRow& row) { bits = row.optionalData(0); });
    if (!bits) return RouteOutcome::gaveUp();
    return RouteOutcome::page(reading.page(ask, TrackIDBits::ids(*bits), true));
}

}  // namespace kova
