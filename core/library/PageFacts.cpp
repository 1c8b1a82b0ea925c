/*
 * Gathers the figures PagePlanner weighs routes by, each held in an optional that its first call
 * fills. Exact counts and id bounds come from the connection, while sampled figures go through the
 * kept lists. Facts that rest on others fetch them themselves, so they may be asked in any order.
 * What a route can change in between, such as a kept listing, is not held as a negative answer.
 */
#include "library/PageFacts.h"

#include "library/OnePass.h"

namespace kova {

// INDEXED BY makes SQLite refuse the statement rather than fall back on another index, so each
// WHERE must go on matching its index.
std::string flagIDsSelection(const TrackQuery& query) {
    if (std::holds_alternative<TrackQuery::Favorites>(query.scope))
        return "SELECT id FROM tracks INDEXED BY tracks_favorite_ids WHERE favorite = 1";
    if (std::holds_alternative<TrackQuery::Missing>(query.scope))
        return "SELECT id FROM tracks INDEXED BY tracks_missing_ids WHERE missing = 1";
    if (std::holds_alternative<TrackQuery::Unanalysed>(query.scope))
        return "SELECT id FROM tracks INDEXED BY tracks_unanalysed_bpm_order WHERE analysis_version = 0";
    return {};
}

// The query, its built form and the order are held by reference and must outlive this object.
LibraryPageFacts::LibraryPageFacts(SQLiteDatabase& db, KeptLists::Use& kept, const TrackQuery& query,
                                   const BuiltQuery& b, const std::string& order, std::int64_t limit, RuleIDs rulesIDs)
    : db_(db), kept_(kept), query_(query), b_(b), order_(order), limit_(limit), rulesIDs_(std::move(rulesIDs)) {}

// MIN over an empty table is NULL, which IFNULL turns into 0.
std::int64_t LibraryPageFacts::firstID() {
    if (!firstID_) firstID_ = db_.scalarInt("SELECT IFNULL(MIN(id), 0) FROM tracks");
    return *firstID_;
}

std::int64_t LibraryPageFacts::lastID() {
    if (!lastID_) lastID_ = db_.scalarInt("SELECT IFNULL(MAX(id), 0) FROM tracks");
    return *lastID_;
}

std::optional<OrderSample> LibraryPageFacts::orderSample() {
    if (!orderSample_) {
        // Filled before the statement is known, so that a scope without a sample is remembered as
        // none and not tried again.
        orderSample_.emplace();
        if (const auto statement = OrderSample::statement(query_, b_, order_, firstID(), lastID())) {
            // Runs are summed over the terms: two terms of two and three runs give 5.
            std::size_t runs = 0;
            for (const auto& termRuns : b_.search.termRuns) runs += termRuns.size();
            // Roughly: this connection's edits of a few tracks move the sample's shares by a few
            // tracks in thousands.
            *orderSample_ = OrderSample::of(kept_.sampledRow(*statement, true), runs);
        }
    }
    return *orderSample_;
}

std::int64_t LibraryPageFacts::searchSampled() {
    if (!searchSampled_) searchSampled_ = kept_.sampledCount(OrderSample::searchStatement(b_));
    return *searchSampled_;
}

std::int64_t LibraryPageFacts::rulesSampled() {
    if (!rulesSampled_) rulesSampled_ = kept_.sampledCount(OrderSample::rulesStatement(b_));
    return *rulesSampled_;
}

bool LibraryPageFacts::listingKept(const std::string& match) {
    return kept_.holds(KeptLists::kTrigramIDs, {SQLiteValue::text(match)});
}

// Once a list is held it is returned whatever `onlyKept` says. The pointer is into `rulesList_`,
// so it must not be used after this object is gone.
const std::vector<std::int64_t>* LibraryPageFacts::rulesList(bool onlyKept) {
    // A list not kept is asked for again, since a route may read it in between.
    if (!rulesList_ && rulesIDs_) rulesList_ = rulesIDs_(onlyKept);
    return rulesList_.get();
}

// Ask only for a scope flagIDsSelection knows: its empty text would leave the subquery without a
// SELECT.
std::int64_t LibraryPageFacts::flagScopeSize() {
    if (!flagScopeSize_) flagScopeSize_ = db_.scalarInt("SELECT COUNT(*) FROM (" + flagIDsSelection(query_) + ")");
    return *flagScopeSize_;
}

std::int64_t LibraryPageFacts::joinedScopeRows() {
    if (!joinedScopeRows_) joinedScopeRows_ = OrderSample::joinedScopeRows(db_, b_);
    return *joinedScopeRows_;
}

// The offset plays no part in the answer; PagePlanner::walked asks for a first page only.
bool LibraryPageFacts::tempoWalkIsShort() {
    if (!tempoWalkIsShort_) tempoWalkIsShort_ = OrderSample::tempoWalkIsShort(db_, b_, query_.ascending, limit_, lastID());
    return *tempoWalkIsShort_;
}

double LibraryPageFacts::passNanosecondsPerTrack(PassKind kind) { return OnePass::costPerTrack(kind); }

}  // namespace kova
