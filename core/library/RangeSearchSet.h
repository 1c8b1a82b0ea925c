#pragma once

#include <string>
#include <utility>
#include <vector>

#include "library/OrderWalk.h"
#include "library/SearchSet.h"

// A smart crate whose rules set a range of its covering index, under a search: the range is read
// with the tracks the trigram index names as a set of bits, tested ahead of the rules and before
// any text is read. The text of each track in the range was otherwise searched for the terms (a
// quarter of a million tracks for a wide tempo range at a million, on every ask); a bit read costs
// a fraction of that, and where the index names exactly the tracks that hold the terms the text is
// not read at all. Each route gives up where the search's tracks cannot be a set of bits.
namespace kova {

// The statement of that range: `selected` is what it selects ("t.id" for a page, "COUNT(*)" for a
// count, which then has neither `order` nor paging). `index`, when given, is read instead of the
// range: the order's own index, walked with the set's bit read on each entry and a track's row read
// only where the bit is set, which finds a first page without passing the range at all where the
// matches lie spread over the order.
std::pair<std::string, std::vector<SQLiteValue>> rangeWithSearchSet(const BuiltQuery& b, const Members& members,
                                                                     const std::string& selected,
                                                                     const std::string& order,
                                                                     const std::string& index = {});

// A crate of a tempo range alone, with a set that names exactly the tracks that hold the terms: the
// crate's tracks the set holds are read from the range of the tempo's own index (a third of the
// scan index's pages), and the order's index is then walked with those as a set of their own, a
// bit read per track and no row read, until the page is full ("café n" over a quarter of the
// library's tempos: 15-20 ms at a million tracks, against 45-80 for the pass over the range, and
// at most the whole order index's walk, where the matches gather at its end).
class RangeSetInTempoIndex final : public PageRoute {
public:
    RangeSetInTempoIndex() : PageRoute(Kind::rangeSetInTempoIndex) {}
    RouteOutcome find(PageAsk& ask) const override;
};

// The order's index walked with the search's set and the rules tested on each track the set holds,
// within `budget` of processor time. With `paced`, a walk on course to fill the page for less than
// the pass over the range goes on past its budget, but for at most half the pass (see
// passEstimate): the search's matches gather in the text orders ("deep house" in its genre), so a
// pace that looked on course may stall, and a walk given up at the whole pass's time then cost
// twice the pass (40 ms walked, then a 50 ms pass at a million tracks).
class RangeSetWalk final : public PageRoute {
public:
    RangeSetWalk(std::chrono::nanoseconds budget, bool paced)
        : PageRoute(Kind::rangeSetWalk), budget(budget), paced(paced) {}
    const std::chrono::nanoseconds budget;
    const bool paced;
    // Half the pass over the crate's range, reckoned from how many of the first tracks its rules
    // select (a bit read for each track of the range).
    static std::chrono::nanoseconds passEstimate(std::int64_t rulesSampled, std::int64_t trackCount);
    RouteOutcome find(PageAsk& ask) const override;
};

// The range passed over with the search's set, in the page's order, or, held to a range of tempos
// and ordered by the tempo alone (`inTempoOrder`), read in that order and stopped once the page
// is full: every track in such a range has a tempo.
class RangeSetPass final : public PageRoute {
public:
    explicit RangeSetPass(bool inTempoOrder) : PageRoute(Kind::rangeSetPass), inTempoOrder(inTempoOrder) {}
    const bool inTempoOrder;
    RouteOutcome find(PageAsk& ask) const override;
};

}  // namespace kova
