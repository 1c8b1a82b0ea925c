/*
 * Splits a search into distinct folded terms and derives from them the trigram index's query and
 * the conditions that test each track. The query may name too many tracks but must not miss one
 * that holds the terms, so its shortcuts only ever ask for less, and trigramMatchIsExact records
 * when nothing is left to test. Each entry of termRuns belongs to the condition at the same place
 * in tested(), so `of` and `tested` must switch to the single condition at the same number of
 * terms.
 */
#include "library/SearchTerms.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "library/LibraryText.h"

namespace kova {

SearchTerms SearchTerms::of(std::string_view search, bool shortTerms, bool phrases) {
    SearchTerms s;
    std::unordered_set<std::string> seen;
    for (std::string& term : LibraryText::splitOnWhiteSpace(LibraryText::fold(search)))
        if (seen.insert(term).second) s.terms.push_back(std::move(term));
    s.shortTermsListed = shortTerms;
    if (s.terms.size() > kMostTermsApart) {
        // The trigram index is asked for the longest terms alone, which name the fewest tracks: a
        // query of thousands of phrases took it half a second, however small the library. The
        // condition of every term tests the rest on the tracks it names.
        std::vector<std::string> longest = s.terms;
        // Length is counted in bytes here, not characters. The stable sort keeps terms of equal
        // length in the order typed. trigramMatchIsExact stays false on this path, since the terms
        // cut off are unknown to the index.
        std::stable_sort(longest.begin(), longest.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        longest.resize(kMostTermsApart);
        s.trigramMatch = trigramMatchOf(longest, shortTerms, phrases);
        s.termRuns.emplace_back();
        return s;
    }
    s.trigramMatch = trigramMatchOf(s.terms, shortTerms, phrases);
    // all_of is true for an empty list, hence the check for terms. Without phrases, "beat" is
    // asked for as "bea" AND "eat", which "bear eats" also matches, so a longer term is exact only
    // as a phrase.
    s.trigramMatchIsExact = !s.terms.empty() && std::all_of(s.terms.begin(), s.terms.end(), [&](const std::string& term) {
        const std::size_t characters = characterCount(term);
        return characters == 3 || (shortTerms && characters < 3) || (phrases && characters > 3);
    });
    for (const std::string& term : s.terms)
        s.termRuns.push_back(phrases && characterCount(term) > 3 ? runsOf(term, kMostRunsPerTerm)
                                                                 : std::vector<std::string>{});
    return s;
}

std::vector<SearchTerms::Tested> SearchTerms::tested() const {
    std::vector<Tested> conditions;
    if (terms.size() > kMostTermsApart) {
        std::string all;
        for (const std::string& term : terms) all += (all.empty() ? "" : " ") + term;
        conditions.push_back({"contains_every_folded(t.search_text, ?)", std::move(all)});
        return conditions;
    }
    for (const std::string& term : terms) conditions.push_back({"contains_folded(t.search_text, ?)", term});
    return conditions;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" stored as C3 A9 is one
// character. A combining mark counts as a character of its own.
std::size_t SearchTerms::characterCount(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> SearchTerms::runsOf(const std::string& term, std::size_t most) {
    std::vector<std::size_t> starts;  // where each character begins
    for (std::size_t i = 0; i < term.size(); ++i)
        if ((static_cast<unsigned char>(term[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() < 3) return {};
    const std::size_t count = starts.size() - 3;  // runs start at characters 0 … count
    // The end of the text serves as one more start, so that starts[at + 3] is valid for the last
    // run too.
    starts.push_back(term.size());
    const std::size_t taken = std::min(count + 1, most);
    std::vector<std::string> runs;
    for (std::size_t k = 0; k < taken; ++k) {
        // "abcdefgh" with `most` 4 has count 5 and starts at 0, 1, 3 and 5: "abc", "bcd", "def",
        // "fgh". A single run is handled apart because the divisor would be zero.
        const std::size_t at = taken == 1 ? 0 : k * count / (taken - 1);
        std::string run = term.substr(starts[at], starts[at + 3] - starts[at]);
        // Repeated text yields fewer runs than `taken`: "aaaaaa" gives just "aaa".
        if (std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(std::move(run));
    }
    return runs;
}

std::string SearchTerms::trigramMatchOf(const std::vector<std::string>& terms, bool shortTerms, bool phrases) {
    constexpr std::size_t kMostPerTerm = 8;
    // Each run with whether it is a prefix.
    std::vector<std::pair<std::string, bool>> runs;
    const auto add = [&](std::string run, bool prefix) {
        std::pair<std::string, bool> entry{std::move(run), prefix};
        // Terms can share runs: without phrases, "abcd" and "bcde" both contribute "bcd", which is
        // asked for once.
        if (std::find(runs.begin(), runs.end(), entry) == runs.end()) runs.push_back(std::move(entry));
    };
    for (const std::string& term : terms) {
        const std::size_t characters = characterCount(term);
        if (characters < 3) {
            if (shortTerms && characters > 0) add(term, true);
            continue;
        }
        if (phrases) {
            add(term, false);
            continue;
        }
        for (std::string& run : runsOf(term, kMostPerTerm)) add(std::move(run), false);
    }
    std::string match;
    // With both flags set, "dj" and "house" give "dj"* AND "house". A quote inside a run is
    // doubled, as it would otherwise end the string early: a"b becomes "a""b".
    for (const auto& [run, prefix] : runs) {
        match += match.empty() ? "\"" : " AND \"";
        for (const char c : run) {
            if (c == '"') match += '"';
            match += c;
        }
        match += prefix ? "\"*" : "\"";
    }
    return match;
}

// Accepts only the form that trigramMatchOf writes and undoes its quoting. A phrase comes back
// whole, not cut into runs of three.
std::optional<std::vector<std::string>> SearchTerms::runsOfMatch(const std::string& match) {
    std::vector<std::string> runs;
    std::size_t at = 0;
    while (at < match.size()) {
        if (!runs.empty()) {
            // The separator must be followed by another run: a query ending in " AND " passes here
            // and is refused by the next check.
            if (match.compare(at, 5, " AND ") != 0) return std::nullopt;
            at += 5;
        }
        if (at >= match.size() || match[at] != '"') return std::nullopt;
        std::string run;
        for (++at;; ++at) {
            if (at >= match.size()) return std::nullopt;
            if (match[at] == '"') {
                if (at + 1 < match.size() && match[at + 1] == '"') {
                    run += '"';
                    // Steps over the first quote of a doubled pair; the loop's own increment,
                    // which `continue` still runs, steps over the second. At a closing quote
                    // `break` skips that increment, so `at` is advanced by hand there.
                    ++at;
                    continue;
                }
                ++at;
                break;
            }
            run += match[at];
        }
        // The prefix mark is dropped, so "dj"* comes back as plain dj and the caller cannot tell
        // it was a prefix.
        if (at < match.size() && match[at] == '*') ++at;
        if (run.empty()) return std::nullopt;
        runs.push_back(std::move(run));
    }
    // An empty query gives none, not an empty list, so a result always holds at least one run.
    if (runs.empty()) return std::nullopt;
    return runs;
}

}  // namespace kova
