#pragma once

#include <chrono>
#include <optional>

namespace kova {

// The route a test makes the library's pages and counts take, wherever that route serves them: every
// route gives the rows and the count of the query's defining statement, and tests compare them.
struct RouteChoice {
    enum class Route {
        // The store's own choice.
        planned,
        // The order's walk alone, never given up.
        orderWalk,
        // The order's walk given up at once, and what follows it: the one pass, mostly.
        onePass,
        // The trigram index's tracks read by id; also walked in a flag scope's order as a set.
        trigramIndex,
        walkWithTrigramIndex,
        // A favourite or missing scope's tracks that the trigram index names, read first (the older
        // schemas' way).
        scopeFirst,
        // A big scope's walk that tests the search on each track narrows its set to the search's at
        // once.
        walkNarrowedToSearch,
        // A smart crate's range read with the search's tracks as a set: walked, or passed over at once.
        rangeWithSearchSet,
        rangePassedWithSearchSet,
        // A smart crate's range passed by its rules alone, the search tested on its head, a few rows
        // at a time.
        rangeByRulesHeadSearched,
        // A scope's page under a search: the order walked testing scope and search; the search's
        // tracks as a set walked or read; a tempo range passed in the index of the tempo and the text;
        // a flag scope's own index of the texts; a set of tracks walked in the index of the tempo and
        // the text.
        searchedWalk,
        searchedSetWalked,
        searchedSetRead,
        searchedRangePassed,
        searchedScopeRead,
        searchedTempoTextWalked,
    };
    Route route = Route::planned;
    // The search's tracks listed from one run of each longer term wherever a searched page lists
    // them, whatever that costs.
    bool listedByRuns = false;

    RouteChoice() = default;
    RouteChoice(Route route, bool listedByRuns = false) : route(route), listedByRuns(listedByRuns) {}
};

// What a route chosen for a test changes in the plan: the knobs the planner reads in its place.
struct ForcedRoute {
    // Every walk's budget (zero gives a walk up at once) and what it skips of the planned routes.
    std::optional<std::chrono::nanoseconds> walkBudget;
    bool trigram = false;
    bool scopeFirst = false;
    // A big scope's walks' budget.
    std::optional<std::chrono::nanoseconds> memberWalkBudget;
    bool rangeWithSet = false;
    bool rangeRulesFirst = false;
    // How a scope's page under a search is found, and whether its set is listed by runs.
    enum class Searched { reckoned, walk, setWalked, setRead, rangePassed, scopeRead, tempoTextWalked };
    Searched searched = Searched::reckoned;
    bool runsListing = false;

    static ForcedRoute of(RouteChoice choice) {
        using namespace std::chrono_literals;
        using Route = RouteChoice::Route;
        ForcedRoute forced;
        forced.runsListing = choice.listedByRuns;
        switch (choice.route) {
        case Route::planned: break;
        case Route::orderWalk: forced.walkBudget = std::chrono::hours(1); break;
        case Route::onePass: forced.walkBudget = 0ns; break;
        case Route::trigramIndex: forced.trigram = true; break;
        case Route::walkWithTrigramIndex:
            forced.walkBudget = 0ns;
            forced.trigram = true;
            break;
        case Route::scopeFirst: forced.scopeFirst = true; break;
        case Route::walkNarrowedToSearch: forced.memberWalkBudget = 0ns; break;
        case Route::rangeWithSearchSet: forced.rangeWithSet = true; break;
        case Route::rangePassedWithSearchSet:
            forced.walkBudget = 0ns;
            forced.rangeWithSet = true;
            break;
        case Route::rangeByRulesHeadSearched:
            forced.walkBudget = 0ns;
            forced.rangeRulesFirst = true;
            break;
        case Route::searchedWalk: forced.searched = Searched::walk; break;
        case Route::searchedSetWalked: forced.searched = Searched::setWalked; break;
        case Route::searchedSetRead: forced.searched = Searched::setRead; break;
        case Route::searchedRangePassed: forced.searched = Searched::rangePassed; break;
        case Route::searchedScopeRead: forced.searched = Searched::scopeRead; break;
        case Route::searchedTempoTextWalked: forced.searched = Searched::tempoTextWalked; break;
        }
        return forced;
    }
};

}  // namespace kova
