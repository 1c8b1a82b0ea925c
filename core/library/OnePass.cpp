#include "library/OnePass.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "library/ThreadCPUClock.h"
#include "library/TrackIDs.h"

namespace kova {

namespace {

using V = SQLiteValue;

// What the one pass lately cost per track, by kind: over the search index (the flag scopes),
// over the scan index (smart crates), search first (smart crates searched with terms few tracks
// match) and over a range of the scan index's narrow copy (which reads half the pages of a range
// of the scan index: its costs would let walks judged against the scan index give up too soon);
// zero until one has run.
std::atomic<double> passNanosecondsPerTrack[4];

std::string withoutTrackIndexes(const std::string& from) {
    // CROSS JOIN keeps the scope's table as the outer loop.
    const std::string join = " JOIN tracks t ";
    const auto at = from.find(join);
    if (at == std::string::npos) return from;
    return from.substr(0, at) + " CROSS JOIN tracks t NOT INDEXED " + from.substr(at + join.size());
}

// The processor time since `start`, per track of the library.
double perTrackSince(ThreadCPUClock::time_point start, std::int64_t trackCount) {
    return std::chrono::duration<double, std::nano>(ThreadCPUClock::now() - start).count() /
           static_cast<double>(trackCount);
}

}  // namespace

std::string onePassSelection(const BuiltQuery& b, const std::string& order, bool fewSearchMatches,
                             const std::string& orderIndex) {
    const std::string tail = " ORDER BY " + order + " LIMIT ? OFFSET ?";
    if (b.narrow && !orderIndex.empty())
        return "SELECT t.id FROM tracks t INDEXED BY " + orderIndex + " WHERE " + (b.flag.empty() ? "" : b.flag + " AND ") +
               "t.id IN (SELECT t.id FROM tracks t INDEXED BY " + b.searchIndex + whereClause(b) + ")" +
               keysetTail(b, true) + tail;
    if (b.narrow)
        return "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (SELECT t.id FROM tracks t INDEXED BY " +
               b.searchIndex + whereClause(b) + ")" + keysetTail(b, true) + tail;
    if (b.from == "tracks t") {
        if (b.searchTerms == 0 || !fewSearchMatches)
            return "SELECT t.id FROM tracks t INDEXED BY " + b.scanIndex + outerWhereClause(b) + tail;
        // The search's conditions come first, so the placeholders keep the parameters' order.
        std::string sql = "SELECT t.id FROM tracks t NOT INDEXED WHERE t.id IN (SELECT t.id FROM tracks t "
                          "INDEXED BY tracks_search WHERE " + joinedConditions(b, 0, b.searchTerms) + ")";
        if (b.conditions.size() > b.searchTerms) sql += " AND " + joinedConditions(b, b.searchTerms, b.conditions.size());
        return sql + keysetTail(b, true) + tail;
    }
    return "SELECT t.id FROM " + withoutTrackIndexes(b.from) + outerWhereClause(b) + tail;
}

double OnePass::costPerTrack(PassKind kind) {
    return passNanosecondsPerTrack[static_cast<int>(kind)].load(std::memory_order_relaxed);
}

void OnePass::noteCost(PassKind kind, double perTrack) {
    // Relaxed: a reckoning that each pass refines, which no other memory depends on.
    std::atomic<double>& cost = passNanosecondsPerTrack[static_cast<int>(kind)];
    const double before = cost.load(std::memory_order_relaxed);
    cost.store(before > 0 ? (before + perTrack) / 2 : perTrack, std::memory_order_relaxed);
}

RouteOutcome OnePass::find(PageAsk& ask) const {
    const auto start = ThreadCPUClock::now();
    const BuiltQuery pass = rulesFirst ? kova::rulesFirst(ask.b) : ask.b;
    const char* direction = ask.query.ascending ? " ASC" : " DESC";
    const std::string order = inTempoOrder ? std::string("t.bpm") + direction + ", t.id" + direction : ask.order;
    std::vector<std::int64_t> ids =
        ask.ids(onePassSelection(pass, order, fewSearchMatches, orderIndex), pass.parameters);
    if (kind && !inTempoOrder && ask.facts.lastID() > 0) noteCost(*kind, perTrackSince(start, ask.facts.lastID()));
    return RouteOutcome::page(std::move(ids));
}

RouteOutcome RangeHead::find(PageAsk& ask) const {
    const auto start = ThreadCPUClock::now();
    const BuiltQuery& b = ask.b;
    if (b.rulesIndex.empty() || b.searchTerms == 0 || b.conditions.size() != b.searchTerms + 1 || ask.limit < 0 ||
        head <= 0)
        return RouteOutcome::gaveUp();
    const auto searchEnd = b.parameters.begin() + static_cast<std::ptrdiff_t>(b.searchTerms);
    // The rules' parameters, then the keyset's, if any, and last the limit and offset.
    std::vector<V> rangeParameters(searchEnd, b.parameters.end() - 2);
    rangeParameters.emplace_back();
    const std::string rangeSQL = "SELECT t.id FROM tracks t INDEXED BY " + b.rulesIndex + " WHERE " +
                                 b.conditions[b.searchTerms] + (b.keyset.empty() ? "" : " AND " + b.keyset) +
                                 " ORDER BY " + ask.order + " LIMIT ?";
    // The head's rows in its order, those that hold every term.
    const std::string searchSQL = "SELECT t.id FROM json_each(?) j CROSS JOIN tracks t ON t.id = j.value WHERE " +
                                  joinedConditions(b, 0, b.searchTerms) + " ORDER BY j.key";
    const auto wanted = static_cast<std::size_t>(ask.limit + ask.offset);
    for (std::int64_t rows = head; rows <= mostHead; rows *= 2) {
        rangeParameters.back() = V::integer(rows);
        const std::vector<std::int64_t> read = ask.ids(rangeSQL, rangeParameters);
        std::vector<V> parameters{V::text(TrackIDs::jsonList(read))};
        parameters.insert(parameters.end(), b.parameters.begin(), searchEnd);
        std::vector<std::int64_t> matches = ask.ids(searchSQL, parameters);
        if (matches.size() < wanted && static_cast<std::int64_t>(read.size()) == rows) continue;
        const std::size_t from = std::min(matches.size(), static_cast<std::size_t>(ask.offset));
        const std::size_t to = std::min(matches.size(), wanted);
        if (measured && ask.facts.lastID() > 0)
            OnePass::noteCost(PassKind::rulesIndex, perTrackSince(start, ask.facts.lastID()));
        return RouteOutcome::page(std::vector<std::int64_t>(matches.begin() + static_cast<std::ptrdiff_t>(from),
                                                            matches.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    return RouteOutcome::gaveUp();
}

}  // namespace kova
