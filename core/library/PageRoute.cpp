/*
 * Hands routes the ids of an ask's scope and of its search, each fetched when first needed; a
 * crate's members and the search's tracks then stay with the ask.
 */
#include "library/PageRoute.h"

#include "library/PageFacts.h"

namespace kova {

const std::vector<std::int64_t>& PageAsk::scopeTracks() {
    if (!std::holds_alternative<TrackQuery::Crate>(query.scope)) {
        static const std::vector<std::int64_t> none;
        const std::vector<std::int64_t>* rules = facts.rulesList(false);
        // Null gives the static empty vector, so the reference outlives the call.
        return rules ? *rules : none;
    }
    if (!scopeTracks_) scopeTracks_ = listed(kCrateMembers, {SQLiteValue::integer(std::get<TrackQuery::Crate>(query.scope).id)});
    return *scopeTracks_;
}

const std::vector<std::int64_t>& PageAsk::searchTracks() {
    if (!searchTracks_) searchTracks_ = listedFor(b.search.trigramMatch);
    return *searchTracks_;
}

}  // namespace kova
