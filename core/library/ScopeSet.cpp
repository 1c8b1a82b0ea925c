#include "library/ScopeSet.h"

#include <algorithm>

#include "library/OrderIndex.h"
#include "library/OrderSample.h"
#include "library/OrderWalk.h"
#include "library/PageCosts.h"
#include "library/PageFacts.h"
#include "library/SearchSet.h"
#include "library/TrackIDBits.h"
#include "library/TrackIDs.h"

namespace kova {

namespace {

using V = SQLiteValue;

// One ask of MemberSet: its set as it narrows, and the steps it takes.
class MemberWalk {
public:
    MemberWalk(PageAsk& ask, const MemberSet& route)
        : ask_(ask),
          b_(ask.b),
          route_(route),
          crate_(std::get_if<TrackQuery::Crate>(&ask.query.scope)),
          history_(std::get_if<TrackQuery::History>(&ask.query.scope)) {}

    std::optional<std::vector<std::int64_t>> page();

private:
    // The set narrowed to the search's tracks, listed by phrases or by runs.
    void withSearch();
    // The page by one way or the other, as the set and the tests left open now stand; nothing
    // where neither pays. A walk `budgeted` gives up once it has run that long, and says so by
    // leaving `gaveUp_` set.
    std::optional<std::vector<std::int64_t>> step(std::optional<std::chrono::nanoseconds> budgeted);
    // The set's tracks whose rows the order puts before the first play, from the offset on, at most
    // `wanted` of them, with the same tests as the walk.
    std::vector<std::int64_t> unplayedRows(std::int64_t wanted);
    bool searchKept() { return !b_.search.trigramMatch.empty() && ask_.facts.listingKept(b_.search.trigramMatch); }

    PageAsk& ask_;
    const BuiltQuery& b_;
    const MemberSet& route_;
    const TrackQuery::Crate* crate_;
    const TrackQuery::History* history_;
    // A smart crate's: its tracks a set read once and kept.
    bool listedRules_ = false;
    double library_ = 0;
    double wanted_ = 0;
    double searchRate_ = 1;
    double rulesRate_ = 1;
    std::vector<V>::const_iterator searchEnd_, scopeEnd_;
    // The set as it now stands: the scope's own tracks, or `narrowed_`. A smart crate's are the
    // ask's (PageFacts::rulesList), not copied.
    const std::vector<std::int64_t>* set_ = nullptr;
    std::vector<std::int64_t> narrowed_;
    bool searchTested_ = false;  // the terms' conditions stay on each track
    bool fromSearch_ = false;    // the set is (in part) the search's tracks
    // The set was narrowed to the tracks one run of each longer term names: about the search's
    // tracks, whose terms are still tested on each.
    bool byRuns_ = false;
    // The set is the smart crate's tracks, read with its rules: the rules are not tested again.
    bool rulesInSet_ = false;
    bool gaveUp_ = false;
    std::optional<std::vector<std::int64_t>> unplayed_;
};

std::optional<std::vector<std::int64_t>> MemberWalk::page() {
    using namespace PageCosts;
    const TrackQuery& query = ask_.query;
    listedRules_ = std::holds_alternative<TrackQuery::SmartCrate>(query.scope);
    searchEnd_ = b_.parameters.begin() + static_cast<std::ptrdiff_t>(b_.searchTerms);
    const std::size_t scopeParameters = crate_ ? 1 : history_ ? (history_->sessionID ? 1 : 0) : b_.scopeParameters;
    scopeEnd_ = searchEnd_ + static_cast<std::ptrdiff_t>(scopeParameters);
    const std::int64_t trackCount = ask_.facts.lastID();
    library_ = static_cast<double>(trackCount);
    wanted_ = static_cast<double>(ask_.limit + ask_.offset);
    const double sampleSize = static_cast<double>(std::min(OrderSample::kSearchSample, trackCount));
    // The shares of the library the search and the rules select, as their samples tell.
    searchRate_ = b_.searchTerms > 0 ? std::max(0.5, static_cast<double>(ask_.facts.searchSampled())) / sampleSize : 1;
    const auto rulesShare = [&] { return std::max(0.5, static_cast<double>(ask_.facts.rulesSampled())) / sampleSize; };
    searchTested_ = b_.searchTerms > 0;
    const bool searchIndexed = ask_.indexes.trigram && !b_.search.trigramMatch.empty();
    if (crate_ || history_) {
        const std::string members = crate_ ? kCrateMembers
                                           : std::string("SELECT DISTINCT track_id FROM history") +
                                                 (history_->sessionID ? " WHERE session_id = ?" : "") +
                                                 " ORDER BY track_id";
        narrowed_ = ask_.listed(members, std::vector<V>(searchEnd_, scopeEnd_));
        set_ = &narrowed_;
        if (set_->empty()) return std::nullopt;
        // Where the search's tracks are kept from an earlier ask, narrowing the set to them costs
        // nothing.
        if (searchIndexed && (searchRate_ * library_ < static_cast<double>(set_->size()) || searchKept())) withSearch();
    }
    if (listedRules_) {
        set_ = ask_.facts.rulesList(true);
        if (!set_) {
            // Where the rules and the search select so many tracks that a walk testing them on each
            // track it passes fills the page within a few hundred rows, that costs less than
            // reading the crate's tracks, for a first ask.
            rulesRate_ = rulesShare();
            if (wanted_ / (rulesRate_ * searchRate_) <= kMostRowsOfAQuickRulesWalk) {
                auto ids = step(route_.walkBudget.value_or(kFlagWalkBudget));
                if (!gaveUp_) return ids;
                gaveUp_ = false;
            }
            set_ = ask_.facts.rulesList(false);
            if (!set_) return std::nullopt;
        }
        rulesInSet_ = true;
        if (set_->empty()) return std::vector<std::int64_t>{};
        if (searchIndexed && (searchRate_ * library_ < static_cast<double>(set_->size()) || searchKept())) withSearch();
        // The rules' tracks gather where the order is akin to a rule (a genre's names, say): a
        // walk of the set that has not filled the page within its budget leaves it to the ordered
        // routes' pass over the crate's range or its covering index.
        if (!searchTested_ || byRuns_) {
            const double steps =
                wanted_ / std::max(static_cast<double>(set_->size()) / library_, 1 / library_);
            const auto expected = std::chrono::nanoseconds(static_cast<std::int64_t>(steps * kSetWalkStepNanoseconds));
            auto ids = step(route_.walkBudget.value_or(
                std::clamp<std::chrono::nanoseconds>(4 * expected, kWalkBudget, kMostMemberWalkBudget)));
            if (!gaveUp_) return ids;
            if (fromSearch_) return step(std::nullopt);
            return std::nullopt;
        }
    }
    if (searchTested_ && !fromSearch_ && searchIndexed && searchRate_ * kTrigramFallbackShare <= 1) {
        const auto listing =
            std::chrono::nanoseconds(static_cast<std::int64_t>(searchRate_ * library_ * kListedTrackNanoseconds / 2));
        const auto budget = route_.walkBudget ? *route_.walkBudget
                                              : std::clamp<std::chrono::nanoseconds>(listing, kWalkBudget,
                                                                                      kMostMemberWalkBudget);
        auto ids = step(budget);
        if (!gaveUp_) return ids;
        withSearch();
    }
    return step(std::nullopt);
}

void MemberWalk::withSearch() {
    fromSearch_ = true;
    byRuns_ = !route_.runsListing.empty() && !searchKept();
    searchTested_ = byRuns_ || !b_.search.trigramMatchIsExact;
    std::vector<std::int64_t> found = byRuns_ ? ask_.listedFor(route_.runsListing) : ask_.searchTracks();
    narrowed_ = set_ ? TrackIDs::shared(*set_, found) : std::move(found);
    set_ = &narrowed_;
}

std::vector<std::int64_t> MemberWalk::unplayedRows(std::int64_t wanted) {
    if (!unplayed_)
        unplayed_ = ask_.ids("SELECT j.value FROM json_each(?) j WHERE NOT EXISTS (SELECT 1 FROM tracks p "
                             "INDEXED BY tracks_played_ids WHERE p.play_count > 0 AND p.id = j.value)",
                             {V::text(TrackIDs::jsonList(*set_))});
    if (unplayed_->empty()) return {};
    std::vector<V> parameters{V::text(TrackIDs::jsonList(*unplayed_))};
    std::string sql = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value CROSS JOIN "
                      "history h ON h.track_id = t.id WHERE (t.play_count > 0) IS NOT 1";
    if (searchTested_) {
        for (std::size_t i = 0; i < b_.searchTerms; ++i) sql += " AND " + b_.conditions[i];
        parameters.insert(parameters.end(), b_.parameters.begin(), searchEnd_);
    }
    if (b_.conditions.size() > b_.searchTerms) {
        sql += " AND " + b_.conditions[b_.searchTerms];
        parameters.insert(parameters.end(), searchEnd_, scopeEnd_);
    }
    parameters.push_back(V::integer(wanted));
    return ask_.ids(sql + " ORDER BY " + ask_.order + " LIMIT ?", parameters);
}

std::optional<std::vector<std::int64_t>> MemberWalk::step(std::optional<std::chrono::nanoseconds> budgeted) {
    const TrackQuery& query = ask_.query;
    const bool rulesPerRow = listedRules_ && !rulesInSet_;
    // In title or artist order the search's terms are tested in the index that holds the text,
    // whose entries are about twice as wide, and no row is read for them; a smart crate's rules
    // tested on each track read its row there anyway.
    const bool searchInIndex = ask_.textIndex && searchTested_ && !rulesPerRow;
    MemberSet::Reckoning reckoning;
    reckoning.library = library_;
    reckoning.wanted = wanted_;
    if (set_) reckoning.setSize = static_cast<double>(set_->size());
    reckoning.keptShare = (searchTested_ && !byRuns_ ? searchRate_ : 1) * (rulesPerRow ? rulesRate_ : 1);
    reckoning.searchInIndex = searchInIndex;
    reckoning.readsRows = (searchTested_ && !searchInIndex) || rulesPerRow;
    reckoning.gaveUp = gaveUp_;
    // Both ways keep the search's terms, a smart crate's rules or a session's condition (a crate's
    // membership is the set itself), the page's keyset and the paging.
    std::vector<V> parameters;
    std::string where;
    const auto add = [&](const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; };
    const auto statement = [&](const std::string& sql) {
        if (searchTested_) {
            for (std::size_t i = 0; i < b_.searchTerms; ++i) add(b_.conditions[i]);
            parameters.insert(parameters.end(), b_.parameters.begin(), searchEnd_);
        }
        if (!crate_ && !rulesInSet_ && b_.conditions.size() > b_.searchTerms) {
            add(b_.conditions[b_.searchTerms]);
            parameters.insert(parameters.end(), searchEnd_, scopeEnd_);
        }
        if (!b_.keyset.empty()) add(b_.keyset);
        parameters.insert(parameters.end(), scopeEnd_, b_.parameters.end());
        return sql + where + " ORDER BY " + ask_.order + " LIMIT ? OFFSET ?";
    };
    if (!MemberSet::walkPays(reckoning)) {
        if (!set_ || !(fromSearch_ || rulesInSet_)) return std::nullopt;
        // Few tracks hold the terms, or the crate's rules: each is read by its id and sorted.
        std::string sql = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value";
        if (history_) sql += " CROSS JOIN history h ON h.track_id = t.id";
        parameters.push_back(V::text(TrackIDs::jsonList(*set_)));
        return ask_.ids(statement(sql), parameters);
    }
    std::string sql = "SELECT t.id FROM tracks t INDEXED BY " +
                      (searchInIndex ? std::string(ask_.textIndex) : OrderIndex::of(query, false));
    if (history_) sql += " CROSS JOIN history h ON h.track_id = t.id";
    if (set_) {
        const std::optional<Members> bits = Members::ofSet(b_, *set_);
        if (!bits) return std::nullopt;
        add(bits->test);
        parameters.push_back(bits->parameter);
    }
    if (rulesInSet_ && b_.smart)
        for (SQLPredicate& bound : OrderIndex::boundsOf(query, *b_.smart)) {
            add("(" + bound.sql + ")");
            for (V& parameter : bound.parameters) parameters.push_back(std::move(parameter));
        }
    std::vector<std::int64_t> ids;
    std::int64_t walkLimit = ask_.limit;
    // The history in play-count order going up: the play counts' index starts with every track
    // never played, most of a library, among which the history's tracks, having been played, are
    // seldom found. The set's tracks that the index of the played tracks does not hold (the history
    // of a track whose count was set back, say) are read on their own, sorted, and come first; the
    // walk then starts at the first play, past every track before it.
    const bool playedFirst = ask_.indexes.played && history_ && query.sort == TrackQuery::SortKey::playCount &&
                             query.ascending && b_.keyset.empty();
    if (playedFirst && set_) {
        // The rows before the first play, then the walk's for what they leave of the page.
        const std::vector<std::int64_t> first = unplayedRows(ask_.limit + ask_.offset);
        const auto before = static_cast<std::int64_t>(first.size());
        if (ask_.offset < before) ids.assign(first.begin() + static_cast<std::ptrdiff_t>(ask_.offset), first.end());
        walkLimit = ask_.limit - static_cast<std::int64_t>(ids.size());
        if (walkLimit <= 0) return ids;
        add("t.play_count > 0");
        sql = statement(sql);
        parameters.end()[-2] = V::integer(walkLimit);
        parameters.end()[-1] = V::integer(std::max<std::int64_t>(ask_.offset - before, 0));
    } else {
        sql = statement(sql);
    }
    std::vector<std::int64_t> walked;
    if (!budgeted) {
        walked = ask_.ids(sql, parameters);
    } else {
        gaveUp_ = !walkWithinBudget(ask_.db, sql, parameters, walkLimit, WalkBudget{*budgeted, std::nullopt}, walked);
        if (gaveUp_) return walked;
    }
    ids.insert(ids.end(), walked.begin(), walked.end());
    return ids;
}

}  // namespace

bool MemberSet::walkPays(const Reckoning& r) {
    using namespace PageCosts;
    // The walk's steps, each a bit test, and the rows it reads to test what the set leaves open.
    const double setShare = r.setSize ? *r.setSize / r.library : 1;
    const double steps = r.wanted / std::max(setShare * r.keptShare, 1 / r.library);
    const double stepCost = r.searchInIndex ? 2 : 1;
    // After a walk gave up, the matches are known to gather somewhere in the order: a walk may
    // pass its whole index before the page is full.
    const double walkCost = r.gaveUp ? stepCost * r.library / kStepsPerRowRead
                                     : stepCost * steps / kStepsPerRowRead +
                                           (r.readsRows ? std::min(steps, r.wanted / r.keptShare) : 0);
    // The one pass reads each track of the set, or passes once over a smart crate's covering index,
    // whose entries cost a fraction of a row each.
    const double setCost = r.setSize ? *r.setSize : r.library / kScanStepsPerRowRead;
    return !(walkCost > setCost);
}

RouteOutcome RulesSet::find(PageAsk& ask) const {
    const std::vector<std::int64_t>& tracks = ask.scopeTracks();
    if (tracks.empty()) return RouteOutcome::page({});
    const std::optional<std::vector<std::uint8_t>> bits = TrackIDBits::bitsOf(tracks);
    if (!bits) return RouteOutcome::declined();
    return RouteOutcome::page(ask.ids("SELECT t.id FROM tracks t INDEXED BY " + OrderIndex::of(ask.query, true) +
                                          " WHERE in_id_set(?, t.id) ORDER BY " + ask.order + " LIMIT ? OFFSET ?",
                                      {V::blob(*bits), V::integer(ask.limit), V::integer(ask.offset)}));
}

RouteOutcome MemberSet::find(PageAsk& ask) const {
    std::optional<std::vector<std::int64_t>> ids = MemberWalk(ask, *this).page();
    if (!ids) return RouteOutcome::declined();
    return RouteOutcome::page(std::move(*ids));
}

}  // namespace kova
