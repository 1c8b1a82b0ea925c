#include "library/PageRoute.h"

#include "library/PageFacts.h"

namespace kova {

const std::vector<std::int64_t>& PageAsk::scopeTracks() {
    if (!scopeTracks_) {
        if (const auto* crate = std::get_if<TrackQuery::Crate>(&query.scope))
            scopeTracks_ = listed(kCrateMembers, {SQLiteValue::integer(crate->id)});
        else
            scopeTracks_ = facts.rulesList(false).value_or(std::vector<std::int64_t>{});
    }
    return *scopeTracks_;
}

const std::vector<std::int64_t>& PageAsk::searchTracks() {
    if (!searchTracks_) searchTracks_ = listedFor(b.search.trigramMatch);
    return *searchTracks_;
}

}  // namespace kova
