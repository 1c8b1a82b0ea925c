#include "library/PagePlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/OnePass.h"
#include "library/OrderIndex.h"
#include "library/OrderTerm.h"
#include "library/OrderWalk.h"
#include "library/PageCosts.h"
#include "library/RangeSearchSet.h"
#include "library/ScopeIndexRead.h"
#include "library/ScopeSet.h"
#include "library/SearchSet.h"
#include "library/SearchTerms.h"
#include "library/TempoRangePass.h"

namespace kova {

namespace {

using Searched = ForcedRoute::Searched;
using K = TrackQuery::SortKey;

// Whether the trigram index's tracks, each read by id, are fewer than a walk of the order's index
// would read, as the search sample tells: they are every match, the walk about (limit + offset) /
// match rate of them. A page of every match reads them all either way. Past a sixth of the library,
// reading each match costs more than a pass over the search index, which the one pass makes.
bool trigramReadPays(std::int64_t sampled, std::int64_t sampleSize, std::int64_t trackCount, std::int64_t limit,
                     std::int64_t offset) {
    if (limit < 0 || sampled <= 0 || sampleSize <= 0) return true;
    const double rate = static_cast<double>(sampled) / static_cast<double>(sampleSize);
    const double matches = rate * static_cast<double>(trackCount);
    const double walked = static_cast<double>(limit + offset) / rate;
    return matches <= walked && rate * PageCosts::kTrigramFallbackShare <= 1;
}

// What reading a crate's tracks as a set costs where they are not kept: a crate's members, or the
// ids of the range a smart crate's rules set, gathered (`scopeShare` of the library); or, where its
// rules set no range, a pass over every entry of its covering index, which costs about what the one
// pass over the search index does before one has run (390 ms at a million tracks, measured for a
// crate of a genre or a rating).
double setReadingNs(const BuiltQuery& b, bool crate, double scopeShare, double library) {
    if (crate || b.scanRange) return scopeShare * library * PageCosts::kGatheredNs;
    return library * PageCosts::kUnmeasuredPassNanosecondsPerTrack;
}

// Whether a smart crate is held to the range of the order's own column, whose walks start at it.
bool inRangeOrder(const TrackQuery& query, const BuiltQuery& b) {
    const bool tempoRange = b.scanIndex == "tracks_scan" || b.scanIndex == "tracks_scan_rules";
    return query.sort == (tempoRange ? K::bpm : K::dateAdded);
}

}  // namespace

PagePlanner::PagePlanner(const PageShape& shape, bool rulesListed, PageFacts& facts, RouteChoice choice)
    : shape_(shape), rulesListed_(rulesListed), facts_(facts), forced_(ForcedRoute::of(choice)) {}

PagePlan PagePlanner::plan(Part part) {
    switch (part) {
    case Part::sampled: return sampled();
    case Part::scopeSet: return scopeSet();
    case Part::direct: return direct();
    case Part::walked: return walked();
    }
    return {};
}

PagePlan PagePlanner::sampled() {
    const BuiltQuery& b = shape_.b;
    if (!shape_.indexes.scopes || forced_.walkBudget || forced_.trigram || forced_.scopeFirst) return {};
    if (!(b.searchTerms > 0 ? shape_.indexes.trigram : rulesListed_) || forced_.rangeWithSet ||
        forced_.rangeRulesFirst || forced_.memberWalkBudget)
        return {};
    const auto library = static_cast<double>(facts_.lastID());
    // A smart crate held to no range whose tracks are not kept: reading them passes its whole
    // covering index, more than a walk of most orders to the page testing its rules costs. The walk
    // is tried first with no sample of the order, which costs about as much as the walk it would
    // confirm.
    if (b.searchTerms == 0 && !b.scanRange && forced_.searched == Searched::reckoned &&
        facts_.rulesList(true) == nullptr)
        return rules(nullptr, library);
    // The sample spans the ids from the first to the last.
    facts_.firstID();
    const std::optional<OrderSample> sample = facts_.orderSample();
    if (!sample) return {};
    const bool phrasesKept =
        b.searchTerms > 0 && !b.search.trigramMatch.empty() && facts_.listingKept(b.search.trigramMatch);
    std::optional<RunsListing> runs =
        RunsListing::of(b, *sample, library,
                        shape_.limit < 0 ? library : static_cast<double>(shape_.limit) + static_cast<double>(shape_.offset),
                        forced_.runsListing);
    if (runs && facts_.listingKept(runs->match)) runs->cost = runs->straysCost;
    if (runs && (forced_.runsListing || (!phrasesKept && runs->cost < runs->exactCost))) runsMatch_ = runs->match;
    if (b.searchTerms > 0) return searched(*sample, library, phrasesKept, runsMatch_.empty() ? nullptr : &*runs);
    return rules(&*sample, library);
}

PagePlan PagePlanner::searched(const OrderSample& sample, double library, bool searchKept, const RunsListing* runs) {
    using namespace PageCosts;
    const TrackQuery& query = shape_.query;
    const BuiltQuery& b = shape_.b;
    const Searched route = forced_.searched;
    const auto* crate = std::get_if<TrackQuery::Crate>(&query.scope);
    const bool smart = std::holds_alternative<TrackQuery::SmartCrate>(query.scope);
    PagePlan plan;
    // Not the history nor playlists, a page after a pivot, a whole listing, nor a search the trigram
    // index cannot list exactly; not a smart crate held to a range in the order of the range's own
    // column or of a column its rules bound, whose walks start at the range; nor the whole library
    // in tempo order, which walks the index of the tempo and the text from where the sample places
    // the page (the ordered parts).
    if ((!b.narrow && !crate && !smart) || b.searchTerms == 0 || !b.keyset.empty() || shape_.limit < 0 ||
        b.search.trigramMatch.empty() || !b.search.trigramMatchIsExact || sample.tracks <= 0 || library <= 0)
        return plan;
    if (smart && b.scanRange && inRangeOrder(query, b)) return plan;
    if (smart && b.smart && !OrderIndex::boundsOf(query, *b.smart).empty()) return plan;
    if (std::holds_alternative<TrackQuery::All>(query.scope) && query.sort == K::bpm) return plan;
    const double wanted = static_cast<double>(shape_.limit + shape_.offset);
    const double scopeShare = std::max(0.5, sample.scoped) / sample.tracks;
    const double searchShare = std::max(0.5, sample.searched) / sample.tracks;
    // The unanalysed tracks in tempo or key order have an index of their own, which holds no other
    // track: where the sample places the matches among the whole library's tracks says nothing of
    // a walk of it, which passes the scope's tracks alone, so many for each match as their shares say.
    const bool ownOrderIndex = std::holds_alternative<TrackQuery::Unanalysed>(query.scope) &&
                               (query.sort == K::bpm || query.sort == K::key);
    const double walked = ownOrderIndex ? std::min(scopeShare * library,
                                                   wanted * std::max(0.5, sample.scoped) / std::max(0.5, sample.matching))
                                        : sample.walked(wanted, library);
    // Of the entries a walk passes, the share in the scope, each tested on its row.
    const double passedInScope =
        ownOrderIndex ? 1.0 : walked > 0 ? sample.scopedPassed(wanted, library) / walked : scopeShare;

    // How the walk tells the scope's tracks: by a flag in the index, as a set of bits (a crate's
    // members, a smart crate's range of an index, read once and kept), or by a smart crate's rules
    // tested on each track's row.
    ScopeTest test = crate ? ScopeTest::bits : smart ? ScopeTest::rules : ScopeTest::flag;
    const bool rulesKept = smart && rulesListed_ && facts_.rulesList(true) != nullptr;
    // Reading the set where it is not kept.
    const double setReading =
        crate || (smart && rulesListed_ && !rulesKept) ? setReadingNs(b, crate != nullptr, scopeShare, library) : 0;
    // In tempo order a set of tracks may instead be walked in the index of the tempo and the text,
    // which tests the text of the set's tracks there instead of on their rows: a big crate's
    // tracks that hold a term gathered at one tempo ("deep house" going up) are found past tens
    // of thousands of its other tracks, each a row read in the tempo's own index. It holds only
    // the tracks with a tempo, which that order puts first: a first page that it does not fill
    // takes the other routes.
    const bool tempoTextEligible = shape_.indexes.tempoText && !shape_.textIndex && query.sort == K::bpm &&
                                   shape_.offset == 0 && (crate || (smart && rulesListed_));
    const double tempoTextEntry = kTextIndexEntryNs + scopeShare * kTextTestNs;
    const double orderBitsEntry = kEntryNs + passedInScope * kRowNs;
    // What one entry of the walk costs: the scope's test, then the search's, in the index that
    // holds the text or on the row (read once for both where the rules read it too).
    const auto walkEntry = [&](ScopeTest t) {
        switch (t) {
        case ScopeTest::flag:
            return shape_.textIndex ? kTextIndexEntryNs + scopeShare * kTextTestNs : orderBitsEntry;
        case ScopeTest::bits:
            return shape_.textIndex ? kTextIndexEntryNs + scopeShare * kTextTestNs
                   : tempoTextEligible ? std::min(tempoTextEntry, orderBitsEntry)
                                       : orderBitsEntry;
        case ScopeTest::rules:
            return shape_.textIndex ? kTextIndexEntryNs + kTextTestNs + searchShare * kRowNs : kEntryNs + kRowNs;
        }
        return kRowNs;
    };
    // Where the sample holds only a few matches, where they stand is not known: the walk is
    // reckoned at twice what their share alone says, and runs no longer than the other route costs.
    const bool placeKnown = sample.matching >= OrderSample::kFewForPlace;
    const double walkedAtWorst = placeKnown ? walked : std::min(library, 2 * walked);
    const double walkSlack = placeKnown ? 2 * walked : 0;
    double walkCost = walkedAtWorst * walkEntry(test) + (test == ScopeTest::bits ? setReading : 0);

    // The set: the search's tracks listed (nothing where kept), narrowed to the scope's where it is
    // a set; walked in the order as bits, or each read and sorted.
    double listing = 0;
    if (!searchKept)
        for (std::size_t i = 0; i < b.searchTerms && i < sample.termHolders.size(); ++i)
            listing += RunsListing::termListingNs(std::get<std::string>(b.parameters[i].value), sample.termHolders[i],
                                                  sample, library);
    // Or from one run of each longer term.
    const double phrasesListing = listing;
    if (runs) listing = std::min(listing, runs->cost);
    const double matches = std::max(0.5, sample.matching) / sample.tracks * library;
    // A walk of the set's bits reads a row only for a smart crate's rules, on the search's tracks.
    const auto bitsEntryOf = [&](ScopeTest t) { return kEntryNs + (t == ScopeTest::rules ? searchShare * kRowNs : 0); };
    const auto setCostWith = [&](double listed, ScopeTest t) {
        return listed + (t == ScopeTest::bits ? setReading : 0) +
               std::min(walkedAtWorst * bitsEntryOf(t),
                        (t == ScopeTest::rules ? searchShare : matches / library) * library * kRowNs);
    };

    // A smart crate's tracks as a set where that costs less; always for the routes of the search's
    // tracks that tests name, never for the walk they name, so that each is taken somewhere. Where
    // its rules set a range, against the walk testing them; where they set none, reading the set
    // passes the whole covering index, against every route that tests them on the rows.
    if (smart && rulesListed_ && route != Searched::walk) {
        const double withBits = walkedAtWorst * walkEntry(ScopeTest::bits) + setReading;
        const bool bitsPay = b.scanRange ? withBits < walkCost
                                         : std::min(withBits, setCostWith(listing, ScopeTest::bits)) <
                                               std::min(walkCost, setCostWith(listing, ScopeTest::rules));
        if (bitsPay || route != Searched::reckoned) {
            test = ScopeTest::bits;
            walkCost = withBits;
        }
    }
    const double bitsEntry = bitsEntryOf(test);
    const auto setCostOf = [&](double listed) { return setCostWith(listed, test); };
    const double setCost = setCostOf(listing);

    // A crate of a tempo range alone: its tracks that hold the terms are the range of the index of
    // the tempo and the text that does (TempoRangePass).
    const bool rangePasses = smart && b.tempoRangeOnly && shape_.indexes.tempoText;
    const double rangeCost = rangePasses ? scopeShare * library * (kTextIndexEntryNs + kTextTestNs) +
                                               std::min(walkedAtWorst * kEntryNs, matches * kRowNs)
                                         : std::numeric_limits<double>::infinity();
    const double otherCost = std::min(setCost, rangeCost);
    // A walk that gives up has spent its budget for nothing, and the cheaper listing by runs would
    // cut short walks that fill the page in about the time the phrases' listing costs, as they
    // did before it: a walk's budget stays what the other route costs with the phrases' listing.
    const double walkBudgetCost = std::max(otherCost, std::min(setCostOf(phrasesListing), rangeCost));

    // A flag's scope whose own index holds their texts (ScopeIndexRead).
    const bool scopeReads = b.narrow && !b.flag.empty() && b.searchIndex != "tracks_search";
    if (scopeReads &&
        (route == Searched::scopeRead ||
         (route == Searched::reckoned &&
          scopeShare * library * (kTextIndexEntryNs + kTextTestNs) + matches * kRowNs < std::min(walkCost, otherCost))))
        return plan.then<ScopeIndexRead>("the scope's own index of the texts costs least", false);

    const bool tempoTextWalk = test == ScopeTest::bits && tempoTextEligible &&
                               (route == Searched::tempoTextWalked ||
                                (route == Searched::reckoned && tempoTextEntry < orderBitsEntry));
    if (tempoTextWalk && (route == Searched::tempoTextWalked || walkCost <= otherCost)) {
        plan.then<SetInTempoTextWalk>("the set's walk in the index of the tempo and the text costs least",
                                      route == Searched::tempoTextWalked
                                          ? std::nullopt
                                          : std::optional(std::max(walkSlack, walkBudgetCost / tempoTextEntry)));
    } else if (route == Searched::walk || (route == Searched::reckoned && walkCost <= otherCost)) {
        // Past what the other route would have cost, or twice the entries the sample promised,
        // whichever is more, the walk has misjudged where the matches stand.
        plan.then<ScopeSearchWalk>("the order's walk costs least", test,
                                   route == Searched::walk
                                       ? std::nullopt
                                       : std::optional(std::max(walkSlack, walkBudgetCost / walkEntry(test))));
    }
    const SetReading reading{.way = route == Searched::setWalked  ? SetReading::Way::walked
                                    : route == Searched::reckoned ? SetReading::Way::reckoned
                                                                  : SetReading::Way::read,
                             .test = test,
                             .walkedAtWorst = walkedAtWorst,
                             .walkSlack = walkSlack,
                             .wanted = wanted,
                             .library = library,
                             .bitsEntry = bitsEntry};
    if (rangePasses && (route == Searched::rangePassed || (route == Searched::reckoned && rangeCost < setCost)))
        plan.then<TempoRangePass>("the tempo range's pass costs less than listing the search's tracks", reading);
    if (runs)
        plan.then<SearchSet>("the search's tracks, listed by one run of each longer term", runs->match, true, reading);
    else
        plan.then<SearchSet>("the search's tracks", b.search.trigramMatch, false, reading);
    return plan;
}

PagePlan PagePlanner::rules(const OrderSample* sample, double library) {
    using namespace PageCosts;
    const TrackQuery& query = shape_.query;
    const BuiltQuery& b = shape_.b;
    PagePlan plan;
    // As a searched page: not where the crate's walks start at its range.
    if (!b.smart || !rulesListed_ || b.searchTerms != 0 || !b.keyset.empty() || shape_.limit < 0 ||
        (sample && sample->tracks <= 0) || library <= 0 || b.conditions.size() != 1)
        return plan;
    if ((b.scanRange && inRangeOrder(query, b)) || !OrderIndex::boundsOf(query, *b.smart).empty()) return plan;
    const Searched route = forced_.searched;
    // Unsampled, the walk runs no longer than reading the crate's tracks would cost.
    if (!sample) {
        const double setCost = setReadingNs(b, false, 1, library);
        return plan.then<RulesWalk>("reading the crate's tracks passes its whole index", setCost / (kEntryNs + kRowNs))
            .then<RulesSet>("the crate's tracks as a set");
    }
    const double walked = sample->walked(static_cast<double>(shape_.limit + shape_.offset), library);
    // As a searched page: few of the crate's tracks in the sample say little of where they stand.
    const bool placeKnown = sample->matching >= OrderSample::kFewForPlace;
    const double walkedAtWorst = placeKnown ? walked : std::min(library, 2 * walked);
    const bool kept = facts_.rulesList(true) != nullptr;
    const double setCost =
        (kept ? 0 : setReadingNs(b, false, std::max(0.5, sample->scoped) / sample->tracks, library)) +
        walkedAtWorst * kEntryNs;
    // A walk testing the rules on each track's row, where the sample says the page comes within a
    // few hundred rows, or the crate's tracks as a set, read once and kept. The first walk runs no
    // longer than the set would have cost.
    if (route == Searched::walk ||
        (route == Searched::reckoned && !kept && walkedAtWorst * (kEntryNs + kRowNs) <= setCost))
        plan.then<RulesWalk>("the sample promises the page within a few hundred rows",
                             route == Searched::walk ? std::nullopt
                                                     : std::optional(std::max(placeKnown ? 2 * walked : 0,
                                                                              setCost / (kEntryNs + kRowNs))));
    return plan.then<RulesSet>("the crate's tracks as a set");
}

PagePlan PagePlanner::scopeSet() {
    const TrackQuery& query = shape_.query;
    const BuiltQuery& b = shape_.b;
    PagePlan plan;
    if (!shape_.indexes.scopes || forced_.walkBudget || forced_.trigram || forced_.scopeFirst) return plan;
    const auto* history = std::get_if<TrackQuery::History>(&query.scope);
    const bool crate = std::holds_alternative<TrackQuery::Crate>(query.scope);
    const bool smart = std::holds_alternative<TrackQuery::SmartCrate>(query.scope);
    // A smart crate's tracks, a set read once and kept between asks, as a crate's members are; not
    // in the order of the range's own column where its rules set one, whose index the ordered parts
    // read from the range's start.
    const bool listedRules = smart && rulesListed_ && !(b.scanRange && inRangeOrder(query, b));
    if ((!crate && !history && !listedRules) || shape_.limit < 0) return plan;
    if (facts_.lastID() <= 0) return plan;
    if (history && !query.sort) return plan.then<HistoryWalk>("the history in its own order");
    return plan.then<MemberSet>("a big scope's own tracks as a set", runsMatch_, forced_.memberWalkBudget);
}

const PagePlanner::Ordered& PagePlanner::ordered() {
    if (ordered_) return *ordered_;
    using namespace PageCosts;
    const TrackQuery& query = shape_.query;
    const BuiltQuery& b = shape_.b;
    Ordered o;
    o.sampled = b.searchTerms > 0 ? facts_.searchSampled() : -1;
    o.few = o.sampled >= 0 && o.sampled < OrderSample::kFewPerSample;
    o.trackCount = facts_.lastID();
    o.sampleSize = std::min(OrderSample::kSearchSample, o.trackCount);
    // A search that matches none of the sample matches so few tracks that a walk would visit about
    // all of the scope before its page is full, a table read each: the one pass is taken at once.
    // Likewise a joined scope's page, where the walk would read more rows than the scope's own.
    const bool joined = b.from.find(" JOIN tracks t ") != std::string::npos;
    o.walkIsHopeless =
        !forced_.walkBudget &&
        (o.sampled == 0 || (o.sampled > 0 && shape_.limit >= 0 && joined && b.searchTerms > 0 && o.trackCount > 0 &&
                            OrderSample::joinedWalkIsLonger(facts_.joinedScopeRows(), o.sampled, o.trackCount,
                                                            shape_.limit + shape_.offset)));
    // A favourite or missing scope, a small share of the library, is read first when its tracks
    // that match are fewer than a walk would read: the walk tests the search on each track of the
    // scope it passes, about (limit + offset) / match rate of them. It is also where a walk that
    // gave up goes, when few of the scope's tracks match.
    if (shape_.indexes.shortTerms && b.searchTerms > 0 &&
        (std::holds_alternative<TrackQuery::Favorites>(query.scope) ||
         std::holds_alternative<TrackQuery::Missing>(query.scope)) &&
        !forced_.walkBudget && !forced_.trigram && o.trackCount > 0) {
        const std::int64_t inScope = facts_.flagScopeSize();
        const double rate = static_cast<double>(std::max<std::int64_t>(o.sampled, 1)) / static_cast<double>(o.sampleSize);
        if (rate * static_cast<double>(inScope) <= kScopeFirstMostTracks)
            o.scopeCandidates = rate * static_cast<double>(inScope);
    }
    // A smart crate whose rules set a range of its covering index passes over that range, the
    // rules first, for less than reading each of more than a few thousand tracks the trigram index
    // names.
    o.fewForRange = !b.scanRange || static_cast<double>(std::max<std::int64_t>(o.sampled, 0)) *
                                            static_cast<double>(o.trackCount) <=
                                        static_cast<double>(kScopeFirstMostTracks * o.sampleSize);
    // The joined scopes read their own rows, seldom many, rather than every match the trigram
    // index names.
    o.trigramRoute = shape_.indexes.trigram && !b.search.trigramMatch.empty() &&
                     (forced_.trigram || (!forced_.walkBudget && b.from == "tracks t" && o.fewForRange &&
                                          trigramReadPays(o.sampled, o.sampleSize, o.trackCount, shape_.limit,
                                                          shape_.offset)));
    ordered_ = o;
    return *ordered_;
}

bool PagePlanner::scopeFirstTaken(const Ordered& o) const {
    const BuiltQuery& b = shape_.b;
    return (forced_.scopeFirst && shape_.indexes.shortTerms && b.searchTerms > 0 && !b.flag.empty() &&
            !std::holds_alternative<TrackQuery::Unanalysed>(shape_.query.scope)) ||
           (o.scopeCandidates &&
            (shape_.limit < 0 || o.sampled <= 0 ||
             *o.scopeCandidates * static_cast<double>(o.sampled) <=
                 static_cast<double>((shape_.limit + shape_.offset) * o.sampleSize)));
}

PagePlan PagePlanner::scopeFirst() const {
    // With a search index of the scope's own tracks (schema 7) its matches come from there, without
    // listing every track the trigram index names for the terms, which for a common term is most of
    // the library.
    return PagePlan().then<ScopeIndexRead>("the scope's few tracks that hold the search, read first",
                                           !(shape_.indexes.scopes && !forced_.scopeFirst));
}

// A smart crate's range under a search that names up to a sixth of the library (listing more costs
// more than the text tests it spares) is passed over with the search's tracks as a set, without a
// walk first: its cost is the range's, a bit read per track, however the matches lie in the order.
// Where reading each match by its id costs less still, the trigram index's route is taken instead.
// Taken while the search's tracks are kept from an earlier ask, or where listing them anew costs
// less than the text tests over the range that the pass would make instead: a listed track costs
// about as much as a text tested, so the range must hold twice the search's tracks, as the samples
// tell ("café n", 35,000 tracks at a million, listed in 12-18 ms, against a tempo range of a
// quarter of the library, whose texts took 70-130 ms to test on every ask).
bool PagePlanner::rangeWithSet(const Ordered& o) {
    const BuiltQuery& b = shape_.b;
    if (!shape_.indexes.trigram || b.search.trigramMatch.empty() || !b.scanRange) return false;
    if (forced_.rangeWithSet) return true;
    return !o.trigramRoute && !forced_.walkBudget && !forced_.trigram && !forced_.scopeFirst && o.sampled > 0 &&
           o.sampled * PageCosts::kTrigramFallbackShare <= o.sampleSize &&
           (facts_.listingKept(b.search.trigramMatch) || 2 * o.sampled <= facts_.rulesSampled());
}

PagePlan PagePlanner::trigramRead() const {
    // Tests reach the walk with the trigram index's tracks by also giving up every walk.
    const bool walkWithIndex = forced_.trigram && forced_.walkBudget == std::chrono::nanoseconds(0);
    const std::string walkIndex = walkWithIndex && shape_.b.narrow ? OrderIndex::of(shape_.query, true) : "";
    return PagePlan().then<TrigramRead>("the trigram index's tracks are fewer than a walk would pass",
                                        !walkIndex.empty(), walkIndex);
}

PagePlan PagePlanner::direct() {
    using namespace PageCosts;
    const TrackQuery& query = shape_.query;
    const BuiltQuery& b = shape_.b;
    PagePlan plan;
    // Over the flags alone the walk reads only the order index, a bounded cost.
    if (b.narrow && b.searchTerms == 0 && !forced_.walkBudget)
        return plan.then<PlainWalk>("a flag scope unsearched: the order's index alone", std::nullopt);
    const Ordered& o = ordered();
    if (scopeFirstTaken(o)) return scopeFirst();
    if (rangeWithSet(o)) {
        // Held to a range of tempos, every track has one: ordered by the tempo alone, the range is
        // read in order and the pass stops once the page is full.
        const bool inTempoOrder = b.scanIndex == "tracks_scan" && query.sort == K::bpm &&
                                  shape_.order == orderClause(K::bpm, query.ascending);
        if (b.tempoRangeOnly && b.search.trigramMatchIsExact && !inTempoOrder && b.keyset.empty() && shape_.limit >= 0 &&
            b.conditions.size() == b.searchTerms + 1)
            plan.then<RangeSetInTempoIndex>("a tempo range alone: its tracks holding the terms from the tempo's index");
        if (!inTempoOrder && b.keyset.empty() && shape_.limit >= 0)
            plan.then<RangeSetWalk>("the order walked with the search's tracks, within the range's pass",
                                    forced_.walkBudget.value_or(kWalkBudget), !forced_.walkBudget);
        return plan.then<RangeSetPass>("the range passed with the search's tracks", inTempoOrder);
    }
    if (o.trigramRoute) return trigramRead();
    return plan;
}

PagePlan PagePlanner::walked() {
    using namespace PageCosts;
    const TrackQuery& query = shape_.query;
    const BuiltQuery& b = shape_.b;
    const Ordered& o = ordered();
    // Only after a range's routes that could not make the search's tracks a set.
    if (o.trigramRoute) return trigramRead();
    PagePlan plan;
    const bool searchIndexed = shape_.indexes.trigram && !b.search.trigramMatch.empty();
    // A crate whose rules hold it to a range of tempos gives every track in it a tempo, so the
    // tempo order needs no group for the tracks without one. Ordered by the tempo alone, the pass
    // reads that range of the scan index (which leads with the tempo) in order and stops once the
    // page is full, instead of sorting the whole range.
    const bool passInTempoOrder = b.scanRange && (b.scanIndex == "tracks_scan" || b.scanIndex == "tracks_scan_rules") &&
                                  query.sort == K::bpm && shape_.order == orderClause(K::bpm, query.ascending);
    // Where the search rules out few tracks (or there is none), that pass reads little more than the
    // page: nothing else is tried first. A walk of the tempo's own index would start at the slowest
    // track, far below the range, and the range's head read in the full order sorts the whole range.
    const bool straightToTempoPass = passInTempoOrder && !o.few && !forced_.walkBudget && !forced_.rangeRulesFirst;
    // A search most tracks match ("e") rules out few of a range's tracks: where the walk gives up,
    // the range by its rules alone, the search tested at its head, `first` rows of it and at most
    // `second`. Reading a row for the search costs a hundred entries of the narrow index's range;
    // the range has at least the crate's tracks, and at a million tracks far more than a thousand
    // times what is read here.
    std::optional<std::pair<std::int64_t, std::int64_t>> headFirst;
    if (!straightToTempoPass && !b.rulesIndex.empty() && b.scanRange && b.searchTerms > 0 && shape_.limit >= 0 &&
        (forced_.rangeRulesFirst || (o.sampled >= OrderSample::kFewPerSample && !forced_.walkBudget))) {
        const double rate =
            static_cast<double>(std::max<std::int64_t>(o.sampled, 1)) / static_cast<double>(o.sampleSize);
        const auto head = static_cast<std::int64_t>(1.25 * static_cast<double>(shape_.limit + shape_.offset) / rate) + 32;
        if (forced_.rangeRulesFirst)
            headFirst.emplace(1, std::numeric_limits<std::int64_t>::max() / 2);
        else if (head <= o.trackCount / kRangeTracksPerHeadRow)
            headFirst.emplace(head, o.trackCount / kRangeTracksPerHeadRow);
    }
    // The one pass's kind, where its cost is known per track.
    std::optional<PassKind> kind;
    if (b.narrow)
        kind = PassKind::searchIndex;
    else if (b.from == "tracks t")
        kind = o.few && !b.scanRange ? PassKind::searchFirst
               : headFirst || (!b.rulesIndex.empty() && b.scanIndex == b.rulesIndex) ? PassKind::rulesIndex
                                                                                     : PassKind::scanIndex;
    std::optional<std::chrono::nanoseconds> passEstimate;
    if (kind && !forced_.walkBudget)
        if (const double perTrack = facts_.passNanosecondsPerTrack(*kind); perTrack > 0)
            passEstimate =
                std::chrono::nanoseconds(static_cast<std::int64_t>(perTrack * static_cast<double>(o.trackCount)));
    // Over the library's own search index (the whole library, a flag scope) a walk is held against
    // the route that follows it when it gives up: where few enough tracks match, listing them from
    // the trigram index and reading each one the page needs; otherwise the one pass, which before
    // any has run in this process is reckoned at what it costs a busy laptop. A walk on course for a
    // common term ("dee" in a fifth of the library) then finishes its page in a few thousand rows
    // instead of giving up after its few milliseconds for a pass or a listing of every match, which
    // a process's first search waited half a second for; one that reads more than those would is
    // given up sooner.
    std::optional<std::chrono::nanoseconds> walkYardstick = passEstimate;
    if (b.narrow && !forced_.walkBudget && !forced_.trigram && shape_.limit > 0 && o.sampled > 0 && o.trackCount > 0) {
        if (!o.scopeCandidates && searchIndexed && o.sampled * kTrigramFallbackShare <= o.sampleSize) {
            double nanoseconds = static_cast<double>(shape_.limit + shape_.offset) * kRowReadNanoseconds;
            if (!facts_.listingKept(b.search.trigramMatch))
                nanoseconds += static_cast<double>(o.sampled) / static_cast<double>(o.sampleSize) *
                               static_cast<double>(o.trackCount) * kListedTrackNanoseconds;
            const auto listing = std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
            walkYardstick = passEstimate ? std::min(*passEstimate, listing) : listing;
        } else if (!passEstimate) {
            walkYardstick = std::chrono::nanoseconds(
                static_cast<std::int64_t>(kUnmeasuredPassNanosecondsPerTrack * static_cast<double>(o.trackCount)));
        }
    }
    const auto budget = forced_.walkBudget.value_or(b.narrow ? kFlagWalkBudget : kWalkBudget);
    // Under the tempo order a search of the whole library walks the index of the tempo and the text
    // (TempoTextWalk). Each step costs a fraction of a step that reads a row, so where the sample
    // places the page's matches within the first half of the tempos this walk gets a budget of its
    // own that covers about that much of a million tracks: the matches of a term that gathers at one
    // tempo ("deep house") are found there. Where the sample misled it, it gives up at that budget
    // and the routes below follow. Only for a first page.
    //
    // Where the tracks the trigram index names for the terms are kept from an earlier ask and are
    // exactly those that hold them, and few enough, the tempo's own index is walked instead with
    // them as a set (the trigram index's route below): a bit read per track and no text, where that
    // walk tests the text of every track it passes ("deep house" going down from the fastest tempos
    // passed half the library's texts, 70-110 ms at a million).
    const bool allInTempoOrder = shape_.indexes.scopes && std::holds_alternative<TrackQuery::All>(query.scope) &&
                                 query.sort == K::bpm && b.searchTerms > 0;
    const bool keptSetInTempoOrder = allInTempoOrder && b.search.trigramMatchIsExact && searchIndexed &&
                                     !forced_.walkBudget && !forced_.trigram && o.sampled > 0 &&
                                     o.sampled * kTrigramFallbackShare <= o.sampleSize &&
                                     facts_.listingKept(b.search.trigramMatch);
    const bool tempoTextWalk = !keptSetInTempoOrder && allInTempoOrder && b.keyset.empty() && shape_.offset == 0 &&
                               shape_.limit > 0 && !forced_.walkBudget && o.sampled > 0 && facts_.tempoWalkIsShort();
    if (!o.walkIsHopeless && !straightToTempoPass && !keptSetInTempoOrder) {
        if (tempoTextWalk)
            plan.then<TempoTextWalk>("the sample places the page within the first half of the tempos",
                                     WalkBudget{kTempoScanWalkBudget, passEstimate});
        else
            plan.then<PlainWalk>("the order's walk, for a few milliseconds", WalkBudget{budget, walkYardstick});
    }
    if (o.scopeCandidates) return plan.then<ScopeIndexRead>("the scope's few tracks that hold the search",
                                                            !(shape_.indexes.scopes && !forced_.scopeFirst));
    // The walk found the matches sparser where it looked than the sample promised (they gather
    // elsewhere in its order): with few enough of them library-wide, reading each costs less than
    // the one pass. Over a flag scope the walk is taken again, reading only the tracks the trigram
    // index names, which finds the matches wherever they gather.
    if (!straightToTempoPass && searchIndexed && !forced_.walkBudget && b.from == "tracks t" && o.fewForRange &&
        o.sampled * kTrigramFallbackShare <= o.sampleSize)
        return plan.then<TrigramRead>("few tracks hold the search library-wide", b.narrow, OrderIndex::of(query, true));
    if (headFirst)
        plan.then<RangeHead>("a search most tracks hold, tested at the head of the range", headFirst->first,
                             headFirst->second, !forced_.rangeRulesFirst);
    // A smart crate's pass over its covering index tests its rules first; over a range of it, also
    // for a search that few tracks match.
    return plan.then<OnePass>("one pass, whatever the matches", kind,
                              !b.narrow && b.from == "tracks t" && (!o.few || b.scanRange), o.few, passInTempoOrder,
                              o.sampled >= OrderSample::kFewPerSample ? OrderIndex::of(query, shape_.indexes.trigram)
                                                                      : std::string());
}

}  // namespace kova
