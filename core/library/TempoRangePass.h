#pragma once

#include "library/SearchSet.h"

namespace kova {

// A smart crate of a tempo range alone, under a search: its tracks that hold the terms are the
// range of the index of the tempo and the text that does, gathered in one pass into a set of bits
// without listing the search's tracks or the crate's, each of which costs about as much; the set is
// then turned into the page as the search's would be (SetReading). A library whose ids outgrow a set
// of bits leaves it to the next step.
class TempoRangePass final : public PageRoute {
public:
    explicit TempoRangePass(SetReading reading) : PageRoute(Kind::tempoRangePass), reading(reading) {}
    const SetReading reading;
    RouteOutcome find(PageAsk& ask) const override;
};

}  // namespace kova
