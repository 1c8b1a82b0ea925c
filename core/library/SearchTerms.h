#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// A search's terms, folded and split at white space, and what the trigram index of the tracks'
// texts is asked for them. Every term must occur in a track's folded text, as a substring, in any
// order: a term typed twice asks nothing more, and is kept once.
struct SearchTerms {
    std::vector<std::string> terms;
    // The trigram index's query for the terms (see trigramMatchOf); empty without a search, and on
    // a schema 5 file when every term is shorter than three characters. Every track holding the
    // terms matches it, so it narrows the tracks to read; the terms' own conditions still decide.
    std::string trigramMatch;
    // Every term is three characters long (one run each) or, on schema 6, shorter (a prefix of
    // runs): the trigram index then names exactly the tracks that hold them all, with nothing
    // left for the terms' conditions to turn away.
    bool trigramMatchIsExact = false;
    // The trigram index lists a term of one or two characters as a prefix of its runs (schema 6).
    bool shortTermsListed = false;
    // For each condition (see tested), the runs of three characters one of which may stand for its
    // term in a listing of the trigram index that names more tracks than hold the term (see
    // RunsListing): up to kMostRunsPerTerm of them, evenly spaced, for a term of four characters or
    // more on a file whose index keeps the runs' positions; none for another term, nor for the one
    // condition of many terms.
    std::vector<std::vector<std::string>> termRuns;

    // Past so many terms one condition tests them all, since SQLite limits what one statement
    // may hold: the conditions joined by AND nest one level deeper for each term (it allows 1,000
    // levels), and the library's sample of a page's order takes nine columns for each (it allows
    // 2,000). A search field takes 32,767 characters, some 16,000 terms.
    static constexpr std::size_t kMostTermsApart = 64;

    // What one condition of the search tests: the SQL of the condition, with one placeholder, and
    // the text bound to it.
    struct Tested {
        const char* condition;
        std::string text;
    };
    // The search's conditions in order: one for each term, or, past kMostTermsApart terms, one for
    // them all (contains_every_folded, the terms joined by single spaces, which no term holds).
    std::vector<Tested> tested() const;

    // `shortTerms`: the index lists terms of one or two characters (schema 6); `phrases`: it keeps
    // the runs' positions (schema 8).
    static SearchTerms of(std::string_view search, bool shortTerms, bool phrases);

    // The most runs of one term the library's sample tests, for a listing by one of them.
    static constexpr std::size_t kMostRunsPerTerm = 4;

    // The characters of a UTF-8 text.
    static std::size_t characterCount(const std::string& text);

    // Up to `most` of a term's runs of three characters, evenly spaced, its first and last among
    // them; none for a term shorter than three characters.
    static std::vector<std::string> runsOf(const std::string& term, std::size_t most);

    // The trigram index's query for the search's terms, all required, each run quoted for its query
    // syntax: a term of three characters is one run; a longer one contributes evenly spaced runs
    // (its first and last among them) rather than every one, since the terms' own conditions still
    // check each track, so fewer runs only let a few more tracks through to that check. A term of
    // one or two characters is a prefix query of the runs when the index has runs starting at every
    // character (`shortTerms`, schema 6), and left out otherwise. Where the index keeps the runs'
    // positions (`phrases`, schema 8) a longer term is one phrase, all its runs one after another,
    // which a track's text matches exactly when it holds the term.
    static std::string trigramMatchOf(const std::vector<std::string>& terms, bool shortTerms, bool phrases);

    // The runs of characters a query of the trigram index (as trigramMatchOf writes it: quoted
    // runs, some of them prefixes, joined by AND) asks for; none for a query of any other form.
    static std::optional<std::vector<std::string>> runsOfMatch(const std::string& match);
};

}  // namespace kova
