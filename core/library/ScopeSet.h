#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "library/PageRoute.h"

// A scope's own tracks as a set: a crate's members (read from its own index), the played tracks,
// a smart crate's tracks read once (from the range its rules set, or its covering index) and kept. The order's index is
// walked with the set's bits tested in the index itself and the page is full after the set's own
// tracks the order puts first, instead of reading every track of the scope and sorting them all;
// where the set is small, each of its tracks is read by id and sorted instead.
namespace kova {

// A smart crate's page under no search: its tracks as a set, kept between asks, walked in the
// order. A library whose ids outgrow a set of bits leaves it to the next routes.
class RulesSet final : public PageRoute {
public:
    RulesSet() : PageRoute(Kind::rulesSet) {}
    RouteOutcome find(PageAsk& ask) const override;
};

// A page of a big crate, of a smart crate (not in the order of the column of a range its rules set,
// whose index the ordered routes read from the range's start), or of the history in any order but
// its own.
//
// The set is a crate's members or the played tracks, a smart crate's tracks (kept, or, where a walk
// testing its rules on each track would not soon fill the page, read and kept), or, under a search,
// the tracks the trigram index names for the terms. Under a search the smaller of the search's
// tracks and the scope's decides: where the search names fewer, the set is theirs (with the
// scope's, intersected). Whatever the set leaves open (terms the trigram index does not answer
// exactly, a smart crate's rules before its tracks are read) is tested on each track of the set
// the walk passes. Each step is walked or read as walkPays reckons.
//
// A walk that tests the search's terms on each track it passes reads as many rows as the matches'
// share promises only where they lie spread over the order. The terms are words of the titles,
// artists, albums and genres, so their matches often gather in one stretch of a text order, and of
// the tempo order too (a genre's tempos): a page of "deep house" by genre going down then reads
// most of a crate before its first match. Such a walk gets about the time listing half the search's
// tracks takes; past it, the set is narrowed to those tracks. A term most tracks hold would narrow
// it little, for the cost of listing most of the library.
//
// Declines where the scope is small enough that reading each of its tracks costs less than the
// walk, as the scope's and the search's shares of the library tell (the ordered routes then).
class MemberSet final : public PageRoute {
public:
    // `runsListing`: the search's tracks listed from one run of each longer term, where the sample
    // chose that listing (RunsListing). `walkBudget`: replaces every budget of its walks (for tests:
    // zero narrows a walk to the search's tracks at once).
    MemberSet(std::string runsListing, std::optional<std::chrono::nanoseconds> walkBudget)
        : PageRoute(Kind::memberSet), runsListing(std::move(runsListing)), walkBudget(walkBudget) {}
    const std::string runsListing;
    const std::optional<std::chrono::nanoseconds> walkBudget;
    RouteOutcome find(PageAsk& ask) const override;

    // What a step of the route reckons, for `wanted` rows of a library of `library` tracks: a set of
    // `setSize` tracks (none: no set, the walk tests the scope on every entry), of which `keptShare`
    // stay after what is tested on each (the search's rate, a smart crate's rules' rate).
    struct Reckoning {
        double library = 0;
        double wanted = 0;
        std::optional<double> setSize;
        double keptShare = 1;
        // The walk tests the terms in the order's index that holds the text, and reads a row for
        // what it tests (`readsRows`).
        bool searchInIndex = false;
        bool readsRows = false;
        // A walk of this route gave up before: the matches gather somewhere in the order.
        bool gaveUp = false;
    };
    // Whether walking the order's index costs less than reading each track of the set (or, with no
    // set, passing once over a smart crate's covering index).
    static bool walkPays(const Reckoning& reckoning);
};

}  // namespace kova
