#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/PageFacts.h"
#include "library/PageRoute.h"

// The one pass: the page's selection made in one pass whose cost does not hang on how many tracks
// match or where they stand in the order, for where walking the order's index is slow. What a pass
// of each kind costs per track of the library is kept for the process (a machine's speed and load,
// not one library's, so shared by every store), and a later walk is paced against it.
namespace kova {

// The one-pass selection of a page's ids; the same rows in the same order as the walk, with the
// same parameters. For a flag scope the matching ids come from the narrow search index and only
// they are read from the table. For a smart crate searched with terms that few tracks match
// (`fewSearchMatches`), the search index likewise gives the candidates and the crate's rules are
// read for those alone, unless the rules set a range of the crate's covering index, which is then
// passed over alone; any other smart crate page is one pass over the scan index, which holds every
// column its rules, its search and any order read. The joined scopes, seldom more than a fraction of
// the library, read the tracks table by rowid only, after the scope's own table.
//
// Over a flag scope, when many tracks match (`orderIndex` names the order's index), the ids the
// search index gives are instead looked up while walking the order's index, which needs no table
// read at all: a page far down a long result is found without sorting the result.
std::string onePassSelection(const BuiltQuery& b, const std::string& order, bool fewSearchMatches,
                             const std::string& orderIndex);

class OnePass final : public PageRoute {
public:
    // `kind`: the pass's cost is measured and kept as that kind's (none: not measured). `rulesFirst`:
    // a smart crate's pass over its covering index tests its rules first (rulesFirst). With
    // `inTempoOrder`, a crate held to a range of tempos, ordered by the tempo alone, reads that range
    // of the scan index (which leads with the tempo) in order and stops once the page is full,
    // instead of sorting the whole range; such a pass, stopped early, says nothing of what a pass
    // costs.
    OnePass(std::optional<PassKind> kind, bool rulesFirst, bool fewSearchMatches, bool inTempoOrder,
            std::string orderIndex)
        : PageRoute(Kind::onePass),
          kind(kind),
          rulesFirst(rulesFirst),
          fewSearchMatches(fewSearchMatches),
          inTempoOrder(inTempoOrder),
          orderIndex(std::move(orderIndex)) {}
    const std::optional<PassKind> kind;
    const bool rulesFirst;
    const bool fewSearchMatches;
    const bool inTempoOrder;
    const std::string orderIndex;
    RouteOutcome find(PageAsk& ask) const override;

    // What a pass of `kind` lately cost per track of the library in this process; 0 before one ran.
    static double costPerTrack(PassKind kind);
    // Notes a pass of `kind` that took `perTrack` per track: the mean with the last one noted.
    static void noteCost(PassKind kind, double perTrack);
};

// A smart crate held to a range of its narrow scan index, under a search most tracks match: the
// range is passed over in the page's order by the rules alone, reading half the pages the pass that
// also tests the text reads, and only the rows at its head are read for the search, in that order,
// `head` of them. Where the search's matches among them do not reach the page's end (and the range
// had more), twice as many, up to `mostHead`; gives up past that. With `measured`, what it cost is
// kept as the rules index's pass's.
class RangeHead final : public PageRoute {
public:
    RangeHead(std::int64_t head, std::int64_t mostHead, bool measured)
        : PageRoute(Kind::rangeHead), head(head), mostHead(mostHead), measured(measured) {}
    const std::int64_t head;
    const std::int64_t mostHead;
    const bool measured;
    RouteOutcome find(PageAsk& ask) const override;
};

}  // namespace kova
