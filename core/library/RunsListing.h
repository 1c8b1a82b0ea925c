#pragma once

#include <optional>
#include <string>

#include "library/BuiltQuery.h"
#include "library/OrderSample.h"

namespace kova {

// The search's tracks listed from one run of each longer term, which the trigram index lists
// without comparing the places of the term's runs track by track: "deep house" as "dee" and
// "hou", 12 ms at a million tracks against 31 as the two phrases. The listing then holds a few
// tracks more than hold the terms (a "deer hour"), so what reads it tests the terms on the rows
// it reads, which it reads anyway: each such track it passes costs a row read. Of each term the
// run that the fewest of the sample's tracks hold is taken. A term of one or two characters,
// which the index lists as a prefix of its runs, is left out where the tracks the rest of the
// listing names without it would cost less to read than listing it does: the "n" still being
// typed after "café" names most of the library, 40 ms, and turns away a twentieth of café's
// tracks. Some term of three characters or more stays.
//
// A page's reading passes the listed tracks in its order until it holds `wanted` matches: for
// each match on the page, about as many strays as the listing holds for each of its matches,
// counted twice over for where the matches stand; every stray where the sample holds too few
// matches to tell, or the page is the whole listing. `cost` counts those strays' rows
// (`straysCost`, all a listing kept from an earlier ask costs); `exactCost` is the phrases'
// listing.
struct RunsListing {
    std::string match;  // the trigram index's query
    double cost = 0;
    double straysCost = 0;
    double exactCost = 0;

    // None where the listing would be the phrases', or the file's index keeps no runs' places or
    // lists no short term. `shortTermsOut`: every short term left out wherever some longer term is
    // listed, whatever it costs.
    static std::optional<RunsListing> of(const BuiltQuery& b, const OrderSample& sample, double library, double wanted,
                                         bool shortTermsOut);

    // What listing the tracks the sample's `holders` tracks stand for costs, for a term as its phrase
    // (or, shorter than a run, as a prefix of the runs).
    static double termListingNs(const std::string& term, double holders, const OrderSample& sample, double library);
};

}  // namespace kova
