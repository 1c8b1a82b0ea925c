#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The one rule that proposes a near name in every compiler message about a name it does not
// know. Distances count user-perceived characters (grapheme clusters) and ignore case.

// Levenshtein distance between the lower-cased texts, counted in grapheme clusters.
int editDistance(std::string_view a, std::string_view b);

// " Did you mean '<candidate>'?" (with its leading blank) for the nearest candidate when it is
// near enough, otherwise an empty text. Among equally near candidates the earliest wins.
std::string suggestion(std::string_view name, const std::vector<std::string>& candidates);

// The same search, fed one candidate at a time so that callers need not gather the names into
// a list. A proposal only counts when it is near enough, so candidates whose length alone, or
// whose characters alone, put them beyond the bound (or beyond the best so far) are passed
// over without a full distance; the result is the one `suggestion` gives.
//
// `budget`, when given, is the work left for proposals in the whole compile, in distance
// cells; each search draws on it, and a search that runs out proposes nothing. Ordinary scripts
// never come near it; it keeps a hostile script with thousands of long, similar names from
// turning every message into a quadratic search.
class NearestName {
public:
    explicit NearestName(std::string_view name, long long* budget = nullptr);

    void offer(std::string_view candidate);
    void offer(const std::vector<std::string>& candidates) {
        for (const std::string& c : candidates) offer(c);
    }
    // The proposal text, or empty when no candidate is near enough or the budget ran out.
    std::string text() const;

private:
    // Lower-cased grapheme clusters as small integers: ASCII clusters are their byte, other
    // clusters of the name an index of their own; a candidate's cluster that the name lacks
    // gets `foreign`, which equals nothing of the name.
    static constexpr std::uint32_t foreign = 0xFFFFFFFFu;
    friend int editDistance(std::string_view a, std::string_view b);
    // False, without encoding, for an ASCII candidate whose length alone rules it out.
    bool encodeCandidate(std::string_view candidate, bool checkLength);
    int boundedDistance(int limit);

    std::vector<std::uint32_t> name_;
    std::vector<std::string> nameWideClusters_;   // clusters beyond ASCII, indexed by id - 128
    std::uint64_t nameSignature_ = 0;
    std::vector<std::uint32_t> candidate_;
    std::uint64_t candidateSignature_ = 0;
    std::vector<int> row_;
    std::vector<int> next_;
    int bound_ = 0;            // the largest distance the rule accepts for this name
    int best_ = 0;             // a candidate must come strictly nearer than this to count
    std::string proposal_;
    bool found_ = false;
    bool exhausted_ = false;
    long long* budget_ = nullptr;
};

}  // namespace kova
