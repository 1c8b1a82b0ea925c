/*
 * Turns a track query into the parts of an SQL statement: the source tables, conditions with their
 * parameters, an order and the names of indexes to use. Parameters are bound by position, so they
 * must stay in the order of the question marks in the conditions: the search terms first, then the
 * scope. searchTerms and scopeParameters mark where one group ends and the next begins, and the
 * helpers after buildQuery rely on them to reorder the parts or take some out.
 */
#include "library/BuiltQuery.h"

#include <algorithm>
#include <variant>

#include "library/LibraryError.h"
#include "library/Overloaded.h"

namespace kova {

namespace {

using V = SQLiteValue;

// The id comes last to break ties between tracks of equal title and artist.
constexpr const char* kTitleOrder = "t.title_f, t.artist_f, t.id";

}  // namespace

BuiltQuery buildQuery(const TrackQuery& query,
                      const std::function<std::optional<SmartCrate>(std::int64_t)>& smartCrate, LibraryDate now,
                      const LibraryIndexes& indexes) {
    const bool scopeIndexes = indexes.scopes;
    BuiltQuery b;
    // The search's conditions come before the scope's: SQLite tests a row's conditions in the
    // order written, and a byte search of the search text costs less than most rules.
    b.search = SearchTerms::of(query.search, indexes.shortTerms, indexes.phrases);
    for (SearchTerms::Tested& tested : b.search.tested()) {
        // Each term adds exactly one condition and one parameter, which lets searchTerms serve as
        // an offset into both lists.
        b.conditions.emplace_back(tested.condition);
        b.parameters.push_back(V::text(std::move(tested.text)));
        ++b.searchTerms;
    }
    // The library, or the tracks a flag of their own row marks (with the search index of theirs).
    const auto flagScope = [&](std::string flag, std::string searchIndex) {
        // The flag stays out of `conditions` and has no parameter, so it shifts neither the
        // offsets nor the bindings.
        b.from = "tracks t";
        b.narrow = true;
        b.flag = std::move(flag);
        if (scopeIndexes && !searchIndex.empty()) b.searchIndex = std::move(searchIndex);
        b.defaultOrder = kTitleOrder;
    };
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
                       // The crate has to be looked up because its rules become part of the SQL,
                       // whereas the id of an ordinary crate or playlist is simply bound.
                       const std::optional<SmartCrate> crate = smartCrate(s.id);
                       if (!crate) throw LibraryError::notFound("smart crate " + std::to_string(s.id));
                       auto predicate = crate->predicate(now);
                       // A tempo range is a range of the scan index itself, seldom wider than
                       // one of dates.
                       if (scopeIndexes && crate->limitsToRange(SmartRule::Field::bpm)) {
                           b.scanRange = true;
                           b.rulesIndex = "tracks_scan_rules";
                           // With a single rule, that rule is the tempo range itself, and
                           // rulesListing can go through the tempo index.
                           b.tempoRangeOnly = crate->rules.size() == 1;
                       } else if (scopeIndexes && crate->limitsToRange(SmartRule::Field::dateAdded)) {
                           b.scanIndex = "tracks_scan_by_date";
                           b.scanRange = true;
                           b.rulesIndex = "tracks_scan_rules_by_date";
                       }
                       // Every order's columns are in the narrow copies; of the rules' only the
                       // tags are not.
                       const bool readsTags = std::any_of(crate->rules.begin(), crate->rules.end(),
                                                          [](const SmartRule& rule) {
                                                              return rule.field == SmartRule::Field::tag;
                                                          });
                       // Must follow the branches above, which name the index, and come before the
                       // two choices below, which test whether the name is still there.
                       if (!indexes.played || readsTags) b.rulesIndex.clear();
                       // For a crate limited by date added, with `played` set and no tag rule, a
                       // query without search terms scans tracks_scan_rules_by_date. With a search
                       // term the scan stays on tracks_scan_by_date, while listIndex is
                       // tracks_scan_rules_by_date in both cases. A tag rule leaves
                       // tracks_scan_by_date for both.
                       if (b.searchTerms == 0 && !b.rulesIndex.empty()) b.scanIndex = b.rulesIndex;
                       b.listIndex = b.scanRange ? (b.rulesIndex.empty() ? b.scanIndex : b.rulesIndex)
                                     : indexes.played && !readsTags ? "tracks_scan_rules"
                                                                    : "tracks_scan";
                       b.from = "tracks t";
                       b.smart = *crate;
                       // The parentheses keep an OR among the rules from reaching past the AND
                       // that joins the conditions. All rules form one entry, which rulesListing
                       // picks out at index searchTerms.
                       b.conditions.push_back("(" + predicate.sql + ")");
                       // Counted apart from the conditions, since this one condition may hold any
                       // number of parameters.
                       b.scopeParameters = predicate.parameters.size();
                       for (V& parameter : predicate.parameters) b.parameters.push_back(std::move(parameter));
                       b.defaultOrder = kTitleOrder;
                   },
                   [&](const TrackQuery::History& h) {
                       b.from = "history h JOIN tracks t ON t.id = h.track_id";
                       // Without a session the whole history is listed, one row per entry, so a
                       // track can appear more than once.
                       if (h.sessionID) {
                           b.conditions.emplace_back("h.session_id = ?");
                           b.parameters.push_back(V::integer(*h.sessionID));
                       }
                       b.defaultOrder = "h.played_at DESC, h.id DESC";
                   },
                   [&](const TrackQuery::All&) { flagScope("", ""); },
                   [&](const TrackQuery::Favorites&) { flagScope("t.favorite = 1", "tracks_favorite_search"); },
                   [&](const TrackQuery::Unanalysed&) {
                       flagScope("t.analysis_version = 0", "tracks_unanalysed_search");
                   },
                   [&](const TrackQuery::Missing&) { flagScope("t.missing = 1", "tracks_missing_search"); },
               },
               query.scope);
    // Set after the visit, because flagScope may have changed searchIndex.
    b.searchIndexHoldsGenre = b.searchIndex != "tracks_search" && indexes.scopeGenres;
    return b;
}

// Works on its own copy and expects a smart crate's query, the scope that sets scopeParameters.
// With two search terms and two rule parameters, conditions s1, s2, rules become rules, s1, s2,
// and parameters a, b, 120, 128 become 120, 128, a, b.
BuiltQuery rulesFirst(BuiltQuery b) {
    std::rotate(b.conditions.begin(), b.conditions.begin() + static_cast<std::ptrdiff_t>(b.searchTerms),
                b.conditions.end());
    std::rotate(b.parameters.begin(), b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms),
                b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms + b.scopeParameters));
    // No search term leads any more, so rulesListing still finds the rules, now at index 0, and a
    // second call changes nothing.
    b.searchTerms = 0;
    return b;
}

std::string whereClause(const BuiltQuery& b) {
    // The leading space lets the text follow a FROM directly; with neither flag nor conditions it
    // is empty, which outerWhereClause tests.
    std::string text = b.flag.empty() ? "" : " WHERE " + b.flag;
    for (const std::string& condition : b.conditions) text += (text.empty() ? " WHERE " : " AND ") + condition;
    return text;
}

std::string keysetTail(const BuiltQuery& b, bool hasWhere) {
    if (b.keyset.empty()) return {};
    return (hasWhere ? " AND " : " WHERE ") + b.keyset;
}

std::string outerWhereClause(const BuiltQuery& b) {
    const std::string where = whereClause(b);
    // The keyset goes last, so any parameter in it is bound after those of the conditions.
    return where + keysetTail(b, !where.empty());
}

// Takes the half-open range from `from` to `to`, which must not exceed the number of conditions.
// The flag and the keyset are not included.
std::string joinedConditions(const BuiltQuery& b, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += (i > from ? " AND " : "") + b.conditions[i];
    return text;
}

// Needs a smart crate's query: the rules are the condition right after the search terms. Only
// their parameters are copied, since the search terms do not appear in this statement.
std::pair<std::string, std::vector<V>> rulesListing(const BuiltQuery& b) {
    const auto first = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    std::vector<V> parameters(first, first + static_cast<std::ptrdiff_t>(b.scopeParameters));
    const std::string& rules = b.conditions[b.searchTerms];
    // SQLite reads the test as (t.bpm IS NULL) = 0, which leaves out tracks without a tempo.
    // INDEXED BY makes the statement fail to prepare when the named index is absent or cannot be
    // used, so the names here must match the schema.
    if (b.tempoRangeOnly)
        return {"SELECT t.id FROM tracks t INDEXED BY tracks_bpm_order WHERE t.bpm IS NULL = 0 AND " + rules,
                std::move(parameters)};
    return {"SELECT t.id FROM tracks t INDEXED BY " + b.listIndex + " WHERE " + rules, std::move(parameters)};
}

}  // namespace kova
