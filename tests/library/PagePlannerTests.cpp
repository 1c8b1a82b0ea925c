#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "library/BuiltQuery.h"
#include "library/OrderIndex.h"
#include "library/OrderTerm.h"
#include "library/OrderWalk.h"
#include "library/PagePlanner.h"
#include "library/ScopeSet.h"
#include "library/SearchSet.h"
#include "library/TrackCount.h"

namespace kova {
namespace {

using K = TrackQuery::SortKey;
using RouteKind = PageRoute::Kind;
using PlanPart = PagePlanner::Part;
using F = SmartRule::Field;
using C = SmartRule::Comparison;

// What the library tells the planner, given as numbers: a million tracks, none of them kept, no
// pass run yet.
struct Facts final : PageFacts {
    std::int64_t last = 1'000'000;
    std::optional<OrderSample> sample;
    std::int64_t searched = 0;
    std::int64_t rules = 0;
    std::set<std::string> keptListings;
    std::optional<std::vector<std::int64_t>> keptRules;
    std::int64_t flagScope = 0;
    bool tempoShort = false;

    std::int64_t firstID() override { return 1; }
    std::int64_t lastID() override { return last; }
    int orderSamples = 0;  // how many times the order's sample was asked for
    std::optional<OrderSample> orderSample() override {
        ++orderSamples;
        return sample;
    }
    std::int64_t searchSampled() override { return searched; }
    std::int64_t rulesSampled() override { return rules; }
    bool listingKept(const std::string& match) override { return keptListings.count(match) > 0; }
    const std::vector<std::int64_t>* rulesList(bool onlyKept) override {
        if (keptRules) return &*keptRules;
        return onlyKept ? nullptr : &none;
    }
    const std::vector<std::int64_t> none;
    std::int64_t flagScopeSize() override { return flagScope; }
    std::int64_t joinedScopeRows() override { return 0; }
    bool tempoWalkIsShort() override { return tempoShort; }
    double passNanosecondsPerTrack(PassKind) override { return 0; }
};

// A sample of 2,000 tracks: `scoped` in the scope, `searched` holding the search, `matching` both,
// the first match at `firstPlace` in the page's order; each term held as often as the search.
OrderSample sampleOf(double scoped, double searched, double matching, std::optional<double> firstPlace,
                     std::size_t terms = 1) {
    OrderSample sample;
    sample.tracks = 2000;
    sample.scoped = scoped;
    sample.searched = searched;
    sample.matching = matching;
    sample.firstPlace = firstPlace;
    sample.termHolders.assign(terms, searched);
    return sample;
}

// A page of 200 rows of `query` on a file of the latest schema, as the store builds it.
struct Page {
    TrackQuery query;
    LibraryIndexes indexes;
    BuiltQuery b;
    std::string order;
    const char* textIndex = nullptr;

    explicit Page(TrackQuery asked, std::optional<SmartCrate> crate = std::nullopt) : query(std::move(asked)) {
        indexes = {true, true, true, true, true, true, true, true, true, true, true};
        b = buildQuery(query, [&](std::int64_t) { return crate; }, LibraryDate{7e8}, indexes);
        order = query.sort ? orderClause(*query.sort, query.ascending) : b.defaultOrder;
        b.parameters.push_back(SQLiteValue::integer(*query.limit));
        b.parameters.push_back(SQLiteValue::integer(query.offset));
        textIndex = OrderIndex::withText(query, true, true, true);
    }
    PageShape shape() const { return {query, b, order, *query.limit, query.offset, indexes, textIndex}; }
};

TrackQuery asked(std::string search, TrackQuery::Scope scope, std::optional<K> sort = std::nullopt) {
    return TrackQuery{std::move(search), scope, sort, true, 200, 0, {}};
}

std::vector<RouteKind> kinds(const PagePlan& plan) {
    std::vector<RouteKind> out;
    for (const PagePlan::Step& step : plan.steps) {
        out.push_back(step.route->kind());
        EXPECT_FALSE(step.why.empty());
    }
    return out;
}

SmartCrate tempoRange(std::vector<SmartRule> more = {}) {
    std::vector<SmartRule> rules{SmartRule(F::bpm, C::between, 120, 130)};
    rules.insert(rules.end(), more.begin(), more.end());
    return SmartCrate(7, "Tempo", 0, SmartCrate::Match::all, rules);
}

// A searched page is planned from the spread sample: matches spread near the order's start walk it;
// rare matches list the search's tracks; rare matches of a flag scope far down the order read the
// scope's own index; a crate in tempo order walks the index of the tempo and the text; a tempo range
// alone passes its range there before the set. The walk is bounded, the routes after it are not.
TEST(PagePlanner, aSearchedPageTakesTheRouteItsSampleReckonsCheapest) {
    struct Case {
        const char* name;
        TrackQuery query;
        std::optional<SmartCrate> crate;
        OrderSample sample;
        std::vector<RouteKind> expected;
    };
    const Case cases[] = {
        {"common term near the start", asked("house", TrackQuery::All{}, K::title), {},
         sampleOf(2000, 1000, 1000, 1), {RouteKind::scopeSearchWalk, RouteKind::searchSet}},
        {"rare term", asked("zqxj", TrackQuery::All{}, K::title), {}, sampleOf(2000, 2, 2, 1500), {RouteKind::searchSet}},
        {"rare in a flag scope, far down", asked("e", TrackQuery::Favorites{}, K::title), {},
         sampleOf(200, 1800, 4, 1900), {RouteKind::scopeIndexRead}},
        {"a crate in tempo order", asked("house", TrackQuery::Crate{3}, K::bpm), {}, sampleOf(150, 1000, 75, 10),
         {RouteKind::setInTempoTextWalk, RouteKind::searchSet}},
        {"a tempo range alone", asked("house", TrackQuery::SmartCrate{7}, K::genre), tempoRange(),
         sampleOf(200, 1800, 180, 1900), {RouteKind::tempoRangePass, RouteKind::searchSet}},
    };
    for (const Case& c : cases) {
        const Page page(c.query, c.crate);
        Facts facts;
        facts.sample = c.sample;
        PagePlanner planner(page.shape(), c.crate.has_value(), facts);
        const PagePlan plan = planner.plan(PlanPart::sampled);
        EXPECT_EQ(kinds(plan), c.expected) << c.name;
        for (std::size_t i = 0; i + 1 < plan.steps.size(); ++i)
            if (const auto* walk = dynamic_cast<const ScopeSearchWalk*>(plan.steps[i].route.get())) {
                EXPECT_TRUE(walk->mostEntries) << c.name;
            }
    }
}

// A search's tracks are listed by one run of each longer term where that costs less than the
// phrases, unless the phrases' tracks are kept already; and a page the sample cannot plan (the
// history, a page after a pivot, a whole listing) is left to the other parts.
TEST(PagePlanner, theSetIsListedByRunsOnlyWhereThatCostsLessThanWhatIsKept) {
    Page page(asked("deep house", TrackQuery::All{}, K::title));
    OrderSample sample = sampleOf(2000, 40, 40, 1900, 2);
    sample.termHolders = {200, 100};
    // "dee", "eep"; "hou", "ous", "use".
    sample.runHolders = {250, 200, 120, 110, 130};
    sample.runStrays = {5, 3, 2, 1, 3};
    Facts facts;
    facts.sample = sample;
    const auto setOf = [](const PagePlan& plan) { return dynamic_cast<const SearchSet*>(plan.steps.back().route.get()); };
    {
        PagePlanner planner(page.shape(), false, facts);
        const PagePlan plan = planner.plan(PlanPart::sampled);
        ASSERT_FALSE(plan.empty());
        ASSERT_TRUE(setOf(plan));
        EXPECT_TRUE(setOf(plan)->byRuns);
    }
    facts.keptListings.insert(page.b.search.trigramMatch);
    {
        PagePlanner planner(page.shape(), false, facts);
        const PagePlan plan = planner.plan(PlanPart::sampled);
        ASSERT_TRUE(setOf(plan));
        EXPECT_FALSE(setOf(plan)->byRuns);
    }
    for (const TrackQuery& unplanned : {asked("house", TrackQuery::History{}),
                                        TrackQuery{"house", TrackQuery::All{}, K::title, true, 200, 0, 42}}) {
        Page other(unplanned);
        if (unplanned.after) other.b.keyset = "(t.title_f > ?)";
        PagePlanner planner(other.shape(), false, facts);
        EXPECT_TRUE(planner.plan(PlanPart::sampled).empty());
    }
}

// A smart crate held to a range, under no search: walked testing its rules where the sample promises
// the page within a few hundred rows and its tracks are not kept, else its tracks as a set.
TEST(PagePlanner, aRangeCratesPageWalksItsRulesOnlyWhileItsTracksAreNotKept) {
    const Page page(asked("", TrackQuery::SmartCrate{7}), tempoRange());
    Facts facts;
    facts.sample = sampleOf(500, 2000, 500, 1);
    PagePlanner first(page.shape(), true, facts);
    EXPECT_EQ(kinds(first.plan(PlanPart::sampled)), (std::vector<RouteKind>{RouteKind::rulesWalk, RouteKind::rulesSet}));
    facts.keptRules = std::vector<std::int64_t>{1, 2, 3};
    PagePlanner kept(page.shape(), true, facts);
    EXPECT_EQ(kinds(kept.plan(PlanPart::sampled)), std::vector<RouteKind>{RouteKind::rulesSet});
}

// A crate no range holds pays for passing over its whole covering index to read its tracks: a sparse
// one walks its rules first, with no sample of the order, where a crate held to a range reads that
// range at once.
TEST(PagePlanner, aCrateNoRangeHoldsReckonsItsTracksReadOverItsWholeIndex) {
    Facts facts;
    facts.sample = sampleOf(20, 2000, 20, 1);
    const Page ranged(asked("", TrackQuery::SmartCrate{7}), tempoRange({SmartRule(F::rating, C::greaterThan, 4, std::nullopt)}));
    PagePlanner rangePlanner(ranged.shape(), true, facts);
    EXPECT_EQ(kinds(rangePlanner.plan(PlanPart::sampled)), std::vector<RouteKind>{RouteKind::rulesSet});
    const Page unranged(asked("", TrackQuery::SmartCrate{8}),
                        SmartCrate(8, "Vocal", 0, SmartCrate::Match::all,
                                   {SmartRule(F::rating, C::greaterThan, 4, std::nullopt), SmartRule(F::tag, C::equals, "vocal")}));
    EXPECT_EQ(facts.orderSamples, 1);
    PagePlanner planner(unranged.shape(), true, facts);
    EXPECT_EQ(kinds(planner.plan(PlanPart::sampled)), (std::vector<RouteKind>{RouteKind::rulesWalk, RouteKind::rulesSet}));
    EXPECT_EQ(facts.orderSamples, 1);
}

// Under a search, such a crate's tracks are read as a set only where that costs less than every
// route testing its rules on the rows: a big crate searched in tempo order, few of its tracks
// holding the terms, reads the search's tracks and tests its rules on them, until its tracks are
// kept.
TEST(PagePlanner, aSearchedCrateNoRangeHoldsTestsItsRulesOnTheSearchsTracksUntilItsTracksAreKept) {
    const Page page(asked("deep house", TrackQuery::SmartCrate{9}, K::bpm),
                    SmartCrate(9, "Deep", 0, SmartCrate::Match::any,
                               {SmartRule(F::genre, C::contains, "deep"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)}));
    Facts facts;
    facts.sample = sampleOf(500, 40, 4, 900, 2);
    // How each route of the plan tells the crate's tracks.
    const auto tests = [&] {
        PagePlanner planner(page.shape(), true, facts);
        std::vector<ScopeTest> out;
        for (const PagePlan::Step& step : planner.plan(PlanPart::sampled).steps) {
            if (const auto* set = dynamic_cast<const SearchSet*>(step.route.get())) out.push_back(set->reading.test);
            if (const auto* walk = dynamic_cast<const ScopeSearchWalk*>(step.route.get())) out.push_back(walk->test);
            if (step.route->kind() == RouteKind::setInTempoTextWalk) out.push_back(ScopeTest::bits);
        }
        return out;
    };
    const auto allAre = [](const std::vector<ScopeTest>& all, ScopeTest test) {
        return !all.empty() && std::all_of(all.begin(), all.end(), [&](ScopeTest t) { return t == test; });
    };
    EXPECT_TRUE(allAre(tests(), ScopeTest::rules));
    facts.keptRules = std::vector<std::int64_t>{1, 2, 3};
    EXPECT_TRUE(allAre(tests(), ScopeTest::bits));
}

// The scopes with tracks of their own are walked with them as a set; the history in its own order
// walks the index of its plays; a playlist has neither.
TEST(PagePlanner, aBigScopesPageTakesItsOwnTracksAsASet) {
    struct Case {
        TrackQuery query;
        std::optional<SmartCrate> crate;
        std::vector<RouteKind> expected;
    };
    const Case cases[] = {
        {asked("", TrackQuery::Crate{3}, K::title), {}, {RouteKind::memberSet}},
        {asked("e", TrackQuery::History{}), {}, {RouteKind::historyWalk}},
        {asked("e", TrackQuery::History{}, K::rating), {}, {RouteKind::memberSet}},
        {asked("", TrackQuery::SmartCrate{9}),
         SmartCrate(9, "Either", 0, SmartCrate::Match::any,
                    {SmartRule(F::genre, C::contains, "deep"), SmartRule(F::rating, C::greaterThan, 4, std::nullopt)}),
         {RouteKind::memberSet}},
        {asked("e", TrackQuery::Playlist{4}, K::title), {}, {}},
        {asked("e", TrackQuery::All{}, K::title), {}, {}},
    };
    for (const Case& c : cases) {
        const Page page(c.query, c.crate);
        Facts facts;
        PagePlanner planner(page.shape(), c.crate.has_value(), facts);
        EXPECT_EQ(kinds(planner.plan(PlanPart::scopeSet)), c.expected) << c.query.scope.index();
    }
}

// Before any walk: a flag scope unsearched is SQLite's own walk to the page's end; a favourite
// scope whose few tracks hold a rare search reads them first; a rare search of the whole library
// reads the trigram index's tracks; a common one leaves the page to the walk. A search of one track
// in twenty leaves its first page to the walk, which passes a few thousand tracks, but reads its
// tracks for a page far down, where the walk would first pass the offset's matches.
TEST(PagePlanner, routesThatNeedNoWalkAreTakenWhereTheSearchSampleSaysTheyPay) {
    struct Case {
        const char* name;
        TrackQuery query;
        std::int64_t searched;
        std::vector<RouteKind> expected;
    };
    const Case cases[] = {
        {"favourites unsearched", asked("", TrackQuery::Favorites{}, K::title), 0, {RouteKind::plainWalk}},
        {"favourites, rare search", asked("zqx", TrackQuery::Favorites{}, K::title), 5, {RouteKind::scopeIndexRead}},
        {"library, rare search", asked("zqx", TrackQuery::All{}, K::title), 5, {RouteKind::trigramRead}},
        {"library, common search", asked("e", TrackQuery::All{}, K::title), 1800, {}},
        {"library, one in twenty, first page", asked("deep", TrackQuery::All{}, K::title), 100, {}},
        {"library, one in twenty, far down", TrackQuery{"deep", TrackQuery::All{}, K::title, true, 200, 100'000, {}},
         100, {RouteKind::trigramRead}},
    };
    for (const Case& c : cases) {
        const Page page(c.query);
        Facts facts;
        facts.searched = c.searched;
        facts.flagScope = 100'000;
        PagePlanner planner(page.shape(), false, facts);
        EXPECT_EQ(kinds(planner.plan(PlanPart::direct)), c.expected) << c.name;
    }
}

// The order's walk within a budget, then the one pass: skipped where no track of the sample holds
// the search; the whole library in tempo order walks the index of the tempo and the text where the
// sample places the page in the first half of the tempos; a range crate under a common search tests
// it on the range's head before the pass. A test's route takes the walk's budget to zero.
TEST(PagePlanner, theWalkIsBudgetedAndFollowedByARouteThatDoesNotGiveUp) {
    struct Case {
        const char* name;
        TrackQuery query;
        std::optional<SmartCrate> crate;
        std::int64_t searched;
        bool tempoShort;
        std::vector<RouteKind> expected;
    };
    const Case cases[] = {
        {"common search", asked("e", TrackQuery::All{}, K::title), {}, 1800, false, {RouteKind::plainWalk, RouteKind::onePass}},
        {"no match in the sample", asked("qq", TrackQuery::Playlist{4}, K::title), {}, 0, false, {RouteKind::onePass}},
        {"tempo order", asked("e", TrackQuery::All{}, K::bpm), {}, 1800, true, {RouteKind::tempoTextWalk, RouteKind::onePass}},
        {"a range crate", asked("e", TrackQuery::SmartCrate{7}, K::title), tempoRange(), 1800, false,
         {RouteKind::plainWalk, RouteKind::rangeHead, RouteKind::onePass}},
    };
    for (const Case& c : cases) {
        const Page page(c.query, c.crate);
        Facts facts;
        facts.searched = c.searched;
        facts.tempoShort = c.tempoShort;
        PagePlanner planner(page.shape(), c.crate.has_value(), facts);
        const PagePlan plan = planner.plan(PlanPart::walked);
        EXPECT_EQ(kinds(plan), c.expected) << c.name;
        if (const auto* walk = dynamic_cast<const PlainWalk*>(plan.steps.front().route.get())) {
            ASSERT_TRUE(walk->bound) << c.name;
            EXPECT_GT(walk->bound->budget.count(), 0) << c.name;
        }
    }
    const Page page(asked("e", TrackQuery::All{}, K::title));
    Facts facts;
    facts.searched = 1800;
    PagePlanner forced(page.shape(), false, facts, RouteChoice::Route::onePass);
    EXPECT_TRUE(forced.plan(PlanPart::sampled).empty());
    const PagePlan plan = forced.plan(PlanPart::walked);
    ASSERT_EQ(kinds(plan), (std::vector<RouteKind>{RouteKind::plainWalk, RouteKind::onePass}));
    EXPECT_EQ(dynamic_cast<const PlainWalk&>(*plan.steps.front().route).bound->budget.count(), 0);
}

// A big scope's step walks its order where that passes fewer entries than reading each track of its
// set costs, and reads the set otherwise; once a walk gave up (the matches gather somewhere in the
// order), a walk is reckoned at the whole index, which only the biggest sets outweigh.
TEST(PagePlanner, aScopesSetIsWalkedOnlyWhereTheWalkPassesLessThanTheSetReads) {
    MemberSet::Reckoning big;
    big.library = 1'000'000;
    big.wanted = 200;
    big.setSize = 20'000;
    EXPECT_TRUE(MemberSet::walkPays(big));
    MemberSet::Reckoning small = big;
    small.setSize = 300;
    EXPECT_FALSE(MemberSet::walkPays(small));
    MemberSet::Reckoning gaveUp = big;
    gaveUp.gaveUp = true;
    EXPECT_FALSE(MemberSet::walkPays(gaveUp));
    gaveUp.setSize = 80'000;
    EXPECT_TRUE(MemberSet::walkPays(gaveUp));
    MemberSet::Reckoning rare = big;
    rare.keptShare = 0.001;
    rare.readsRows = true;
    EXPECT_FALSE(MemberSet::walkPays(rare));
}

// A count is planned from the query alone: the whole library searched in the trigram index, a flag
// scope in its own indexes, a smart crate over its covering index, the others by their defining
// statement last; a test's route keeps the ways it names.
TEST(CountPlan, aCountTakesTheNarrowestWayItsQueryAllows) {
    using Way = CountPlan::Way;
    struct Case {
        const char* name;
        TrackQuery query;
        std::optional<SmartCrate> crate;
        RouteChoice route;
        std::vector<Way> expected;
    };
    const Case cases[] = {
        {"library searched", asked("house", TrackQuery::All{}), {}, {}, {Way::inTrigramIndex}},
        {"favourites searched", asked("e", TrackQuery::Favorites{}), {}, {}, {Way::inScopeSearchIndex}},
        {"favourites", asked("", TrackQuery::Favorites{}), {}, {}, {Way::flagIDs}},
        {"favourites, scope first", asked("e", TrackQuery::Favorites{}), {}, RouteChoice::Route::scopeFirst,
         {Way::flagScopeMerged, Way::scopeCandidates, Way::trigramRead, Way::searchIndex}},
        {"a crate", asked("", TrackQuery::Crate{3}), {}, {}, {Way::crateAsSet, Way::statement}},
        {"a playlist searched", asked("e", TrackQuery::Playlist{4}), {}, {}, {Way::trigramRead, Way::statement}},
        {"a range crate searched", asked("e", TrackQuery::SmartCrate{7}), tempoRange(), {},
         {Way::trigramRead, Way::anyRulesUnion, Way::rangeWithSearchSet, Way::scanIndex}},
    };
    for (const Case& c : cases) {
        const Page page(c.query, c.crate);
        const CountPlan plan = CountPlan::of(page.query, page.b, page.indexes, ForcedRoute::of(c.route));
        std::vector<Way> ways;
        for (const CountPlan::Step& step : plan.steps) ways.push_back(step.way);
        EXPECT_EQ(ways, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kova
