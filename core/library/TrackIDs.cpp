/*
 * Turns a caller's id query into an ascending list without repeats, by either of two routes: one
 * aggregate that returns the ids as bits, or a read row by row. `shared` relies on that order,
 * since set_intersection needs both inputs sorted.
 */
#include "library/TrackIDs.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "library/TrackIDBits.h"

namespace kova::TrackIDs {

using V = SQLiteValue;

std::vector<std::int64_t> selected(SQLiteDatabase& db, const std::string& sql, const std::vector<V>& parameters) {
    // The largest stored id picks the route; an empty table counts as 0.
    const std::int64_t most = db.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
    if (most <= TrackIDBits::kMostID) {
        std::vector<V> withMost = parameters;
        // Bound last, because its placeholder comes after those of the wrapped statement.
        withMost.push_back(V::integer(most));
        std::optional<std::vector<std::uint8_t>> bits;
        db.forEachRow("WITH listed(id) AS (" + sql + ") SELECT id_bits(id, ?) FROM listed", withMost,
                      [&](const SQLiteRow& row) { bits = row.optionalData(0); });
        // Without a value here, the statement runs again row by row below.
        if (bits) return TrackIDBits::ids(*bits);
    }
    std::vector<std::int64_t> ids;
    db.forEachRow(sql, parameters, [&](const SQLiteRow& row) { ids.push_back(row.int64(0)); });
    // unique drops only adjacent repeats, so sorting must come first.
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<std::int64_t> shared(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::vector<std::int64_t> both;
    both.reserve(std::min(a.size(), b.size()));
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

std::string jsonList(const std::vector<std::int64_t>& ids) {
    std::string text = "[";
    // Ids 4 and 9 give "[4,9]"; an empty list gives "[]".
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    return text + "]";
}

}  // namespace kova::TrackIDs
