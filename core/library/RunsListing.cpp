#include "library/RunsListing.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "library/PageCosts.h"
#include "library/SearchTerms.h"

namespace kova {

double RunsListing::termListingNs(const std::string& term, double holders, const OrderSample& sample, double library) {
    using namespace PageCosts;
    return library * std::max(0.5, holders) / sample.tracks *
           (SearchTerms::characterCount(term) >= 3 ? kTermTrackNs : kPrefixTrackNs);
}

std::optional<RunsListing> RunsListing::of(const BuiltQuery& b, const OrderSample& sample, double library, double wanted,
                                           bool shortTermsOut) {
    using namespace PageCosts;
    if (sample.tracks <= 0 || sample.termHolders.size() < b.searchTerms || b.search.termRuns.size() < b.searchTerms)
        return std::nullopt;
    RunsListing listing;
    const double matches = sample.matching / sample.tracks * library;
    const double straysRead =
        sample.matching < OrderSample::kFewForPlace ? 1.0 : std::min(1.0, 2 * wanted / std::max(1.0, matches));
    std::vector<std::string> terms;
    std::vector<double> termCosts;  // each term's as its phrase or prefix
    // Each term's part of the listing, in the terms' order; empty for a short term left out.
    std::vector<std::string> parts(b.searchTerms);
    std::vector<std::size_t> shortTerms;
    double strays = 0;
    // The fewest of the sample's tracks any listed part names: about those the listing names.
    std::optional<double> listedHolders;
    std::size_t at = 0;
    for (std::size_t i = 0; i < b.searchTerms; ++i) {
        const auto& term = std::get<std::string>(b.parameters[i].value);
        const double termCost = termListingNs(term, sample.termHolders[i], sample, library);
        listing.exactCost += termCost;
        terms.push_back(term);
        termCosts.push_back(termCost);
        const std::vector<std::string>& runs = b.search.termRuns[i];
        if (runs.empty()) {
            const std::size_t characters = SearchTerms::characterCount(term);
            // A longer term without runs: the file's index lists it by evenly spaced runs, not
            // as one phrase.
            if (characters > 3) return std::nullopt;
            if (characters < 3) {
                if (!b.search.shortTermsListed) return std::nullopt;
                shortTerms.push_back(i);
                continue;
            }
            parts[i] = term;
            listing.cost += termCost;
            listedHolders = std::min(listedHolders.value_or(sample.termHolders[i]), sample.termHolders[i]);
            continue;
        }
        if (at + runs.size() > sample.runHolders.size() || at + runs.size() > sample.runStrays.size())
            return std::nullopt;
        std::size_t fewest = 0;
        for (std::size_t k = 1; k < runs.size(); ++k)
            if (sample.runHolders[at + k] < sample.runHolders[at + fewest]) fewest = k;
        parts[i] = runs[fewest];
        const double holders = sample.runHolders[at + fewest];
        listing.cost += library * std::max(0.5, holders) / sample.tracks * kRunTrackNs;
        strays += sample.runStrays[at + fewest];
        listedHolders = std::min(listedHolders.value_or(holders), holders);
        at += runs.size();
    }
    for (const std::size_t i : shortTerms) {
        // The listed tracks that do not hold the term, were it left out: as many of them as of
        // the sample's tracks.
        const double without =
            listedHolders ? *listedHolders * std::max(0.0, 1 - sample.termHolders[i] / sample.tracks) : 0;
        if (listedHolders &&
            (shortTermsOut || library * std::max(0.5, without) / sample.tracks * straysRead * kRowNs < termCosts[i])) {
            strays += without;
        } else {
            parts[i] = terms[i];
            listing.cost += termCosts[i];
        }
    }
    std::vector<std::string> listed;
    for (std::string& part : parts)
        if (!part.empty()) listed.push_back(std::move(part));
    if (listed == terms) return std::nullopt;
    listing.straysCost = library * std::max(0.5, strays) / sample.tracks * straysRead * kRowNs;
    listing.cost += listing.straysCost;
    listing.match = SearchTerms::trigramMatchOf(listed, true, true);
    return listing;
}

}  // namespace kova
