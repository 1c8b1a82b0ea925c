#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/PageRoute.h"

// The order's walk: an index of the page's order read from its start until the page is full,
// testing the scope and the search on each entry (in the index where it holds them, else on the
// track's row). What it reads grows with where the page's last match stands in the order, not with
// how many tracks match. A walk that may run long is bounded: by processor time, paced against what
// follows it (WalkPace), or by the entries it passes, a bound in work done that a busy machine does
// not move; past it the walk gives up and the plan's next step looks.
namespace kova {

// A walk's bound in processor time: `budget`, stretched or cut short against `passEstimate`, what
// the route that follows it is expected to cost (WalkPace).
struct WalkBudget {
    std::chrono::nanoseconds budget{0};
    std::optional<std::chrono::nanoseconds> passEstimate;
};

// Walks `sql` for the page's ids (`limit` of them, all when negative) within the budget. False
// when it gave up.
bool walkWithinBudget(SQLiteDatabase& db, const std::string& sql, const std::vector<SQLiteValue>& parameters,
                      std::int64_t limit, const WalkBudget& bound, std::vector<std::int64_t>& ids);

// Walks `sql` for its ids, giving up once it has passed about `mostEntries` entries of its index.
// False when it gave up.
bool walkWithinEntries(SQLiteDatabase& db, const std::string& sql, const std::vector<SQLiteValue>& parameters,
                       double mostEntries, std::vector<std::int64_t>& ids);

// SQLite's own walk of the order (statement), to the page's end or within a budget.
class PlainWalk final : public PageRoute {
public:
    explicit PlainWalk(std::optional<WalkBudget> bound) : PageRoute(Kind::plainWalk), bound(bound) {}
    const std::optional<WalkBudget> bound;
    RouteOutcome find(PageAsk& ask) const override;

    // Every condition, over the order's index: the unanalysed tracks' own in their tempo and key
    // orders (SQLite would otherwise walk the whole library's, whose unanalysed tracks all come
    // last); for a smart crate whose rules set a range of its covering scan index, which SQLite
    // would read whole and sort, the order's own; for a search of the whole library or a flag scope
    // in an order whose index holds the text, that index, which tests each track it passes without
    // reading its row. The parameters are the built query's.
    static std::string statement(const PageShape& shape);
};

// A search of the whole library in tempo order walks the index of the tempo and the text (schema 9;
// before it, the scan index, which leads with the same two): the same tracks in the same order as
// the tempo's own index, without reading each one's row for its text. It holds only the tracks with
// a tempo, which that order puts first: a page it does not fill is given up.
class TempoTextWalk final : public PageRoute {
public:
    explicit TempoTextWalk(WalkBudget bound) : PageRoute(Kind::tempoTextWalk), bound(bound) {}
    const WalkBudget bound;
    RouteOutcome find(PageAsk& ask) const override;
};

// A scope's page under a search: the order's index (`ask.textIndex` where the file has one) walked
// with the scope told by `test` and the search's terms tested on each entry. Within `mostEntries`
// where given. A scope whose tracks cannot be made a set of bits is left to the next routes.
class ScopeSearchWalk final : public PageRoute {
public:
    ScopeSearchWalk(ScopeTest test, std::optional<double> mostEntries)
        : PageRoute(Kind::scopeSearchWalk), test(test), mostEntries(mostEntries) {}
    const ScopeTest test;
    const std::optional<double> mostEntries;
    RouteOutcome find(PageAsk& ask) const override;
};

// A set of tracks (a crate's, a smart crate's) in tempo order, walked in the index of the tempo and
// the text, which tests the text of the set's tracks there instead of on their rows. It holds only
// the tracks with a tempo: a first page it does not fill is given up.
class SetInTempoTextWalk final : public PageRoute {
public:
    explicit SetInTempoTextWalk(std::optional<double> mostEntries)
        : PageRoute(Kind::setInTempoTextWalk), mostEntries(mostEntries) {}
    const std::optional<double> mostEntries;
    RouteOutcome find(PageAsk& ask) const override;
};

// A smart crate's page under no search: its order's index walked with its rules tested on each
// track's row. Within `mostEntries` where given.
class RulesWalk final : public PageRoute {
public:
    explicit RulesWalk(std::optional<double> mostEntries) : PageRoute(Kind::rulesWalk), mostEntries(mostEntries) {}
    const std::optional<double> mostEntries;
    RouteOutcome find(PageAsk& ask) const override;
};

// The history in its own order, newest first: the index of its plays' times walked backwards,
// which holds each play's id after its time and so gives the order's tie-break as well. A search
// that few tracks hold is a set of them the walk tests before reading a play's track.
class HistoryWalk final : public PageRoute {
public:
    HistoryWalk() : PageRoute(Kind::historyWalk) {}
    RouteOutcome find(PageAsk& ask) const override;
};

}  // namespace kova
