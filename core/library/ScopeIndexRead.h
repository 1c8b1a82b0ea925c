#pragma once

#include "library/PageRoute.h"

namespace kova {

// The scope's tracks among `candidates` (a JSON list, the first parameter; the built query's follow)
// that its conditions hold, each read by its id, in `order`.
std::string scopeCandidatesSelection(const BuiltQuery& b, const std::string& order);

// A flag scope's page under a search (the favourites, the missing, the unanalysed tracks) read
// from the scope's own index of the texts (schema 7): its tracks that hold the terms, found by
// testing each text there, then each read and sorted. A few tens of thousands of texts tested cost
// less than listing a common term's tracks from the trigram index, or walking the order to where
// the matches gather. On a file without that index (`fromCandidates`), the scope's tracks that the
// trigram index names for the terms (both lists in id order, merged) are each read by id instead.
class ScopeIndexRead final : public PageRoute {
public:
    explicit ScopeIndexRead(bool fromCandidates) : PageRoute(Kind::scopeIndexRead), fromCandidates(fromCandidates) {}
    const bool fromCandidates;
    RouteOutcome find(PageAsk& ask) const override;
};

}  // namespace kova
