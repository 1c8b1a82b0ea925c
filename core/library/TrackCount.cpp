#include "library/TrackCount.h"

#include <algorithm>

#include "library/PageCosts.h"
#include "library/RangeSearchSet.h"
#include "library/ScopeIndexRead.h"
#include "library/SearchSet.h"
#include "library/TrackIDs.h"

namespace kova {

namespace {

using V = SQLiteValue;
using Way = CountPlan::Way;

// The narrow index that holds a rule's column and each track's id, and whether the rule's
// comparison seeks a range of it rather than passing over all of it. Rules of other fields (the
// tempo, whose indexes lead with whether it is set, the key, flags, tags) have none.
struct RuleIndex {
    const char* index;
    bool seeks;
};
std::optional<RuleIndex> ruleIndexOf(const SmartRule& rule) {
    using F = SmartRule::Field;
    using C = SmartRule::Comparison;
    const bool range =
        rule.comparison == C::greaterThan || rule.comparison == C::lessThan || rule.comparison == C::between;
    const bool rangeOrEqual = range || rule.comparison == C::equals;
    switch (rule.field) {
    case F::rating: return RuleIndex{"tracks_rating_order", range};
    case F::duration: return RuleIndex{"tracks_duration_order", range};
    case F::playCount: return RuleIndex{"tracks_play_count_order", range};
    case F::dateAdded: return RuleIndex{"tracks_date_added", rangeOrEqual};
    case F::genre: return RuleIndex{"tracks_genre_order", rangeOrEqual};
    case F::title: return RuleIndex{"tracks_title", rangeOrEqual};
    case F::artist: return RuleIndex{"tracks_artist", rangeOrEqual};
    case F::album: return RuleIndex{"tracks_album_order", rangeOrEqual};
    case F::bpm:
    case F::key:
    case F::camelot:
    case F::favorite:
    case F::tag:
    case F::year:
    case F::analysed:
    case F::format: return std::nullopt;
    }
    return std::nullopt;
}

// An "any" smart crate's tracks, each rule's own read from its narrow index, marked by id; or
// nothing when a rule has no such index, when more than one rule would pass over a whole index
// (each such pass costs about half the covering index's), or when a range turns out too broad.
// A track counts when any rule holds, as the rules joined by OR say: a rule that is unknown for a
// track (a NULL) marks nothing, as OR's unknown selects nothing either.
std::optional<std::vector<bool>> anyRulesUnion(SQLiteDatabase& db, const SmartCrate& crate, LibraryDate now,
                                               std::int64_t trackCount) {
    if (crate.match != SmartCrate::Match::any || crate.rules.empty() || crate.rulesError || trackCount <= 0)
        return std::nullopt;
    std::vector<std::pair<const SmartRule*, RuleIndex>> rules;
    int passes = 0;
    for (const SmartRule& rule : crate.rules) {
        const std::optional<RuleIndex> index = ruleIndexOf(rule);
        if (!index) return std::nullopt;
        passes += index->seeks ? 0 : 1;
        rules.emplace_back(&rule, *index);
    }
    if (passes > 1) return std::nullopt;
    // The ranges first: one too broad gives up before the pass is paid for.
    std::stable_partition(rules.begin(), rules.end(), [](const auto& rule) { return rule.second.seeks; });
    const std::int64_t most = trackCount / PageCosts::kUnionRangeMostShareDivisor;
    std::vector<bool> marked(static_cast<std::size_t>(trackCount) + 1);
    for (const auto& [rule, index] : rules) {
        SQLPredicate predicate = rule->predicate(now);
        std::string sql =
            "SELECT t.id FROM tracks t INDEXED BY " + std::string(index.index) + " WHERE (" + predicate.sql + ")";
        if (index.seeks) {
            sql += " LIMIT ?";
            predicate.parameters.push_back(V::integer(most + 1));
        }
        std::int64_t rows = 0;
        bool outside = false;
        db.forEachRow(sql, predicate.parameters, [&](const SQLiteRow& row) {
            ++rows;
            const std::int64_t id = row.int64(0);
            if (id > 0 && id <= trackCount)
                marked[static_cast<std::size_t>(id)] = true;
            else
                outside = true;
        });
        // An id the bitmap cannot hold (only an odd file has one) is left to the pass.
        if (outside || (index.seeks && rows > most)) return std::nullopt;
    }
    return marked;
}

// A statement's rows, counted: its text up to its order and paging, wrapped.
std::int64_t countOf(SQLiteDatabase& db, const std::string& selection, const std::vector<V>& parameters) {
    return db.scalarInt("SELECT COUNT(*) FROM (" + selection.substr(0, selection.find(" ORDER BY ")) + ")", parameters);
}

std::optional<std::int64_t> countBy(Way way, CountAsk& ask) {
    using namespace PageCosts;
    const BuiltQuery& b = ask.b;
    const TrackQuery& query = ask.query;
    const ForcedRoute& forced = ask.forced;
    const auto sampleSize = [&] { return std::min(OrderSample::kSearchSample, ask.facts.lastID()); };
    switch (way) {
    case Way::inTrigramIndex:
        return ask.db.scalarInt("SELECT COUNT(*) FROM tracks_fts WHERE tracks_fts MATCH ?",
                                {V::text(b.search.trigramMatch)});
    case Way::inScopeSearchIndex:
    case Way::searchIndex:
        return ask.db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b),
                                b.parameters);
    case Way::flagIDs: return ask.facts.flagScopeSize();
    case Way::flagIDsSearched:
        // Unless the scope is so small that reading each of its tracks costs less than listing the
        // index's tracks of a common term could.
        if (ask.facts.flagScopeSize() > kScopeFirstMostTracks) return std::nullopt;
        return ask.db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " +
                                    std::string(std::holds_alternative<TrackQuery::Favorites>(query.scope)
                                                    ? "tracks_favorite_ids"
                                                    : "tracks_missing_ids") +
                                    whereClause(b),
                                b.parameters);
    case Way::flagScopeMerged: {
        // A term most tracks hold lists too many of them to merge faster than the pass over the
        // search index.
        const std::vector<std::int64_t> matching = TrackIDs::selected(
            ask.db, "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ? ORDER BY rowid LIMIT ?",
            {V::text(b.search.trigramMatch), V::integer(kMostIndexTracksToMerge + 1)});
        const bool few = static_cast<std::int64_t>(matching.size()) <= kMostIndexTracksToMerge;
        if (!few && !forced.scopeFirst && !forced.trigram) return std::nullopt;
        const std::vector<std::int64_t> scope = ask.kept.ids(flagIDsSelection(query), {});
        if (few) return static_cast<std::int64_t>(TrackIDs::shared(scope, matching).size());
        return static_cast<std::int64_t>(
            TrackIDs::shared(scope, ask.kept.ids(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)})).size());
    }
    case Way::scopeCandidates: {
        // The favourite or missing tracks the trigram index names, when few, are each read by their
        // id to confirm the longer terms: a small scope is not counted by a pass over the library.
        bool small = forced.scopeFirst;
        if (!small && !forced.walkBudget && !forced.trigram) {
            const std::int64_t trackCount = ask.facts.lastID();
            const std::int64_t inScope = ask.facts.flagScopeSize();
            small = trackCount > 0 && ask.facts.searchSampled() * inScope <= kScopeFirstMostTracks * sampleSize();
        }
        if (!small) return std::nullopt;
        const std::vector<std::int64_t> candidates =
            TrackIDs::shared(ask.kept.ids(flagIDsSelection(query), {}),
                             ask.kept.ids(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)}));
        std::vector<V> parameters{V::text(TrackIDs::jsonList(candidates))};
        parameters.insert(parameters.end(), b.parameters.begin(), b.parameters.end());
        return countOf(ask.db, scopeCandidatesSelection(b, "t.id"), parameters);
    }
    case Way::trigramRead: {
        // A search that few tracks match is counted over the tracks the trigram index names, each
        // read by its id; one that many match, over the search index, which costs less than reading
        // each of those tracks. The joined scopes count their own rows.
        bool few = forced.trigram;
        if (!few && !forced.walkBudget && b.from == "tracks t") {
            const std::int64_t size = sampleSize();
            few = ask.facts.searchSampled() * kManyMatchesShare < size;
        }
        if (!few) return std::nullopt;
        const Members members = Members::ofIndex(b);
        return countOf(ask.db, trigramSelection(b, "t.id", members), trigramParameters(b, members));
    }
    case Way::anyRulesUnion: {
        const std::int64_t trackCount = ask.facts.lastID();
        if (!b.smart) return std::nullopt;
        const std::optional<std::vector<bool>> marked = anyRulesUnion(ask.db, *b.smart, ask.now, trackCount);
        if (!marked) return std::nullopt;
        if (b.searchTerms == 0) return static_cast<std::int64_t>(std::count(marked->begin(), marked->end(), true));
        // The index gives its tracks in id order already, so listing them sorts nothing; the pages
        // of the same search list them too.
        return static_cast<std::int64_t>(std::ranges::count_if(
            ask.kept.ids(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)}), [&](std::int64_t id) {
                return id > 0 && id <= trackCount && (*marked)[static_cast<std::size_t>(id)];
            }));
    }
    case Way::rangeWithSearchSet: {
        const std::int64_t size = sampleSize();
        if (!forced.rangeWithSet && ask.facts.searchSampled() * kTrigramFallbackShare > size) return std::nullopt;
        const std::optional<Members> members =
            Members::ofSet(b, ask.kept.ids(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)}));
        if (!members) return std::nullopt;
        const auto [sql, parameters] = rangeWithSearchSet(b, *members, "COUNT(*)", "");
        return ask.db.scalarInt(sql, parameters);
    }
    case Way::scanIndex: {
        const BuiltQuery rules = rulesFirst(b);
        return ask.db.scalarInt("SELECT COUNT(*) FROM tracks t INDEXED BY " + b.scanIndex + whereClause(rules),
                                rules.parameters);
    }
    case Way::crateAsSet: {
        const std::vector<std::int64_t> members =
            ask.kept.ids(kCrateMembers, {V::integer(std::get<TrackQuery::Crate>(query.scope).id)});
        const std::int64_t trackCount = ask.facts.lastID();
        if (static_cast<double>(members.size()) * kStepsPerRowRead <= static_cast<double>(trackCount)) return std::nullopt;
        if (b.searchTerms > 0)
            return static_cast<std::int64_t>(
                TrackIDs::shared(members, ask.kept.ids(KeptLists::kTrigramIDs, {V::text(b.search.trigramMatch)})).size());
        // The index's ids come in tempo order: marked, not sorted.
        std::vector<bool> present(static_cast<std::size_t>(trackCount) + 1);
        ask.db.forEachRow("SELECT id FROM tracks INDEXED BY tracks_bpm_order", {}, [&](const SQLiteRow& row) {
            present[static_cast<std::size_t>(row.int64(0))] = true;
        });
        return static_cast<std::int64_t>(std::count_if(members.begin(), members.end(), [&](std::int64_t id) {
            return id > 0 && id <= trackCount && present[static_cast<std::size_t>(id)];
        }));
    }
    case Way::statement: return ask.db.scalarInt("SELECT COUNT(*) FROM " + b.from + whereClause(b), b.parameters);
    }
    return std::nullopt;
}

}  // namespace

CountPlan CountPlan::of(const TrackQuery& query, const BuiltQuery& b, const LibraryIndexes& indexes,
                        const ForcedRoute& forced) {
    CountPlan plan;
    const auto add = [&](Way way, const char* why) { plan.steps.push_back({way, why}); };
    const bool searched = b.searchTerms > 0;
    const bool exact = b.search.trigramMatchIsExact;
    const bool searchIndexed = indexes.trigram && !b.search.trigramMatch.empty();
    const bool forcedAny = forced.walkBudget || forced.trigram || forced.scopeFirst;
    const bool smallFlag = indexes.shortTerms && (std::holds_alternative<TrackQuery::Favorites>(query.scope) ||
                                                  std::holds_alternative<TrackQuery::Missing>(query.scope));
    if (indexes.trigram && exact && std::holds_alternative<TrackQuery::All>(query.scope)) {
        add(Way::inTrigramIndex, "the whole library searched by terms the trigram index answers exactly");
        return plan;
    }
    // (The ways below it stay for files of older schemas, and for tests that take them.)
    if (indexes.scopes && b.narrow && !b.flag.empty() && searched && !forcedAny) {
        add(Way::inScopeSearchIndex, "a searched flag scope, over its own index of the texts");
        return plan;
    }
    if (smallFlag && !searched) {
        add(Way::flagIDs, "the favourite or missing tracks alone");
        return plan;
    }
    if (indexes.shortTerms && exact && b.narrow && !b.flag.empty()) {
        if (smallFlag && !forced.scopeFirst && !forced.trigram)
            add(Way::flagIDsSearched, "a small favourite or missing scope, its terms tested on its own rows");
        add(Way::flagScopeMerged, "the scope's tracks merged with the search's");
    }
    if (indexes.shortTerms && searched && (std::holds_alternative<TrackQuery::Favorites>(query.scope) ||
                                           std::holds_alternative<TrackQuery::Missing>(query.scope)))
        add(Way::scopeCandidates, "the scope's few tracks that hold the search");
    if (searchIndexed) add(Way::trigramRead, "the few tracks the trigram index names");
    if (b.narrow && searched) {
        add(Way::searchIndex, "a searched flag scope, over the search index");
        return plan;
    }
    if (std::holds_alternative<TrackQuery::SmartCrate>(query.scope) && indexes.scopes && !forcedAny &&
        (!searched || (indexes.trigram && exact)))
        add(Way::anyRulesUnion, "an \"any\" smart crate, its rules' tracks each from their own index");
    if (indexes.scopes && b.scanRange && searchIndexed && !forced.walkBudget && !forced.scopeFirst &&
        (!forced.trigram || forced.rangeWithSet))
        add(Way::rangeWithSearchSet, "a smart crate's range, with the search's tracks as a set");
    if (indexes.scopes && b.from == "tracks t" && !b.narrow) {
        add(Way::scanIndex, "a smart crate over its covering index");
        return plan;
    }
    if (std::holds_alternative<TrackQuery::Crate>(query.scope) && indexes.scopes && !forcedAny &&
        (!searched || (indexes.trigram && exact)))
        add(Way::crateAsSet, "a big crate's members as a set");
    add(Way::statement, "the defining statement");
    return plan;
}

std::int64_t countByPlan(const CountPlan& plan, CountAsk& ask) {
    for (const CountPlan::Step& step : plan.steps)
        if (const std::optional<std::int64_t> counted = countBy(step.way, ask)) return *counted;
    return countBy(CountPlan::Way::statement, ask).value_or(0);
}

}  // namespace kova
