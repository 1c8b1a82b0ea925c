#include <algorithm>
#include <atomic>
#include <mutex>

#include "library/BuiltQuery.h"
#include "library/LibraryStore.h"
#include "library/OrderIndex.h"
#include "library/OrderTerm.h"
#include "library/OrderWalk.h"
#include "library/PageFacts.h"
#include "library/PagePlanner.h"
#include "library/TrackCount.h"

namespace kova {

using V = SQLiteValue;

namespace {

std::mutex& idSelectionHookLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(const TrackQuery&)>& idSelectionHook() {
    static std::function<void(const TrackQuery&)> hook;
    return hook;
}
// Read on every check of every id selection: the lock is taken only when a test set a hook.
std::atomic<bool> idSelectionHooked{false};

void runIDSelectionHook(const TrackQuery& query) {
    std::function<void(const TrackQuery&)> hook;
    {
        std::lock_guard guard(idSelectionHookLock());
        hook = idSelectionHook();
    }
    if (hook) hook(query);
}

}  // namespace

void LibraryStore::setIDSelectionHookForTesting(std::function<void(const TrackQuery&)> hook) {
    std::lock_guard guard(idSelectionHookLock());
    idSelectionHooked.store(static_cast<bool>(hook));
    idSelectionHook() = std::move(hook);
}

LibraryIndexes LibraryStore::indexes() const {
    LibraryIndexes indexes;
    indexes.trigram = trigramIndex_;
    indexes.shortTerms = paddedSearchIndex_;
    indexes.scopes = scopeIndexes_;
    indexes.phrases = exactSearchIndex_;
    indexes.tempoText = tempoSearchIndex_;
    indexes.played = playedIndex_;
    indexes.titleText = titleSearchIndex_;
    indexes.artistText = artistSearchIndex_;
    indexes.genreAlbumText = genreAlbumSearchIndexes_;
    indexes.ruleListsInFile = ruleListsInFile_;
    indexes.scopeGenres = scopeGenreIndexes_;
    return indexes;
}

std::vector<Track> LibraryStore::tracks(const TrackQuery& query) { return tracksOf(query, nullptr); }

std::vector<Track> LibraryStore::tracks(const TrackQuery& query, RouteChoice route) {
    return tracksOf(query, nullptr, nullptr, route);
}

std::vector<Track> LibraryStore::tracksOf(const TrackQuery& query, const SmartCrate* rules,
                                          const std::function<bool()>* stop, RouteChoice route) {
    const auto readPage = [&](SQLiteDatabase& db) {
        const LibraryIndexes indexes = this->indexes();
        KeptLists::Use kept(kept_, db, db.transactionDepth < 1 && !onSideConnection(), indexes.shortTerms,
                            indexes.ruleListsInFile);
        const LibraryDate now = LibraryDate::now();
        BuiltQuery b = buildQuery(
            query,
            [&](std::int64_t id) { return rules ? std::optional<SmartCrate>(*rules) : loadSmartCrate(id, db); },
            now, indexes);
        std::string order = query.sort ? orderClause(*query.sort, query.ascending) : b.defaultOrder;
        // Entries of one track tie on every sort key; their playlist order breaks the tie, so the
        // k-th listed row of a track is its k-th entry in any sorted listing as well.
        if (query.sort && std::holds_alternative<TrackQuery::Playlist>(query.scope)) order += ", pt.position, pt.id";
        std::int64_t limit = query.limit.value_or(-1);
        if (query.limit && limit < 0) limit = 0;
        const char* textIndex = OrderIndex::withText(query, indexes.titleText, indexes.artistText, indexes.genreAlbumText);

        // The ids of `limit` rows (all when negative) from `offset` on, in `order`, of the rows `b`
        // selects: planned part by part, each part's routes tried in turn until one finds them.
        const auto pageIDs = [&](BuiltQuery b, const std::string& order, std::int64_t limit, std::int64_t offset) {
            b.parameters.push_back(V::integer(limit));
            b.parameters.push_back(V::integer(offset));
            // A smart crate's tracks, kept or read once and kept.
            RuleIDs rulesIDs;
            if (b.smart && b.conditions.size() == b.searchTerms + 1)
                rulesIDs = [&](bool onlyKept) {
                    const auto [pass, parameters] = rulesListing(b);
                    return kept.ruleIDs(*b.smart, now, pass, parameters, onlyKept);
                };
            const PageShape shape{query, b, order, limit, offset, indexes, textIndex};
            LibraryPageFacts facts(db, kept, query, b, order, limit, rulesIDs);
            PageAsk ask(shape, db, kept, facts);
            PagePlanner planner(shape, static_cast<bool>(rulesIDs), facts, route);
            for (const PagePlanner::Part part : PagePlanner::kParts)
                for (const PagePlan::Step& step : planner.plan(part).steps) {
                    RouteOutcome found = step.route->find(ask);
                    if (found.kind == RouteOutcome::Kind::page) return std::move(found.ids);
                    if (found.kind == RouteOutcome::Kind::declined) break;
                }
            // The last part always ends in a route that gives the page (the one pass, mostly).
            return ask.ids(PlainWalk::statement(shape), b.parameters);
        };

        // Both statements see one snapshot, also against writers in other processes.
        const bool ownSnapshot = db.transactionDepth < 1;
        if (ownSnapshot) db.execute("BEGIN");
        try {
            // A page that starts after a track the caller names seeks to that track's sort key.
            // Only where every row is a track of its own: a playlist's or the history's rows are
            // entries, which the offset counts. A track removed since leaves the offset to say
            // where the page starts.
            const bool rowsAreTracks = !std::holds_alternative<TrackQuery::Playlist>(query.scope) &&
                                       !std::holds_alternative<TrackQuery::History>(query.scope);
            const std::vector<OrderTerm> terms =
                query.sort ? orderTerms(*query.sort, query.ascending) : orderTerms(TrackQuery::SortKey::title, true);
            std::optional<std::vector<V>> pivot;
            if (query.after && rowsAreTracks) {
                std::string values;
                for (const OrderTerm& term : terms) values += (values.empty() ? "" : ", ") + term.expression;
                db.forEachRow("SELECT " + values + " FROM tracks t WHERE t.id = ?", {V::integer(*query.after)},
                              [&](const SQLiteRow& row) {
                                  pivot.emplace();
                                  for (std::size_t i = 0; i < terms.size(); ++i)
                                      pivot->push_back(row.value(static_cast<int>(i)));
                              });
            }
            std::vector<std::int64_t> ids;
            const auto selectIDs = [&] {
                if (!pivot) {
                    ids = pageIDs(b, order, limit, std::max<std::int64_t>(query.offset, 0));
                    return;
                }
                // The rest of the pivot's group first, then each later group (see keysetParts).
                for (KeysetPart& part : keysetParts(terms, *pivot)) {
                    BuiltQuery partQuery = b;
                    partQuery.keyset = "(" + part.condition + ")";
                    for (V& parameter : part.parameters) partQuery.parameters.push_back(std::move(parameter));
                    const std::int64_t rest = limit < 0 ? -1 : limit - static_cast<std::int64_t>(ids.size());
                    const std::vector<std::int64_t> found = pageIDs(std::move(partQuery), part.order, rest, 0);
                    ids.insert(ids.end(), found.begin(), found.end());
                    if (limit >= 0 && static_cast<std::int64_t>(ids.size()) >= limit) break;
                }
            };
            // A reader that no longer wants the answer stops the ids' selection as well as the
            // rows' reading: the whole listing's ids take seconds to select at a million tracks.
            if (const bool hooked = idSelectionHooked.load(); stop || hooked) {
                const std::function<bool()> stopped = [&] {
                    if (hooked) runIDSelectionHook(query);
                    return stop && (*stop)();
                };
                if (!db.runInterruptible(stopped, selectIDs)) ids.clear();
            } else {
                selectIDs();
            }
            std::vector<Track> page;
            if (!ids.empty()) page = loadTracks(ids, db, stop);
            if (ownSnapshot) db.execute("COMMIT");
            return page;
        } catch (...) {
            if (ownSnapshot) {
                try {
                    db.execute("ROLLBACK");
                } catch (...) {
                }
            }
            throw;
        }
    };
    if (query.limit) return read(readPage);
    // A whole listing (seconds at a million tracks) is read beside the store's connection.
    std::optional<std::vector<Track>> page;
    readWholeListing([&](SQLiteDatabase& db) { page.emplace(readPage(db)); });
    return std::move(*page);
}

std::int64_t LibraryStore::count(const TrackQuery& query) { return count(query, RouteChoice{}); }

std::int64_t LibraryStore::count(const TrackQuery& query, RouteChoice route) {
    return read([&](SQLiteDatabase& db) {
        const LibraryIndexes indexes = this->indexes();
        KeptLists::Use kept(kept_, db, db.transactionDepth < 1 && !onSideConnection(), indexes.shortTerms,
                            indexes.ruleListsInFile);
        const LibraryDate now = LibraryDate::now();
        const BuiltQuery b = buildQuery(query, [&](std::int64_t id) { return loadSmartCrate(id, db); }, now, indexes);
        const std::string order;
        LibraryPageFacts facts(db, kept, query, b, order, -1, {});
        const ForcedRoute forced = ForcedRoute::of(route);
        CountAsk ask{db, kept, facts, query, b, indexes, forced, now};
        return countByPlan(CountPlan::of(query, b, indexes, forced), ask);
    });
}

}  // namespace kova
