/*
 * Finds the known name nearest to an unknown one by a Levenshtein distance over lower-cased
 * grapheme clusters. The wanted name is encoded once as integers; each offered candidate is
 * encoded against the same table, passes a length filter and a character filter, and only then
 * reaches the banded distance scan. Each accepted candidate tightens the limit for those after it,
 * so the order of offers settles ties. An optional work budget, shared through a pointer, is
 * drained along the way, and running out silences the proposal.
 */
#include "script/compiler/NameSuggestions.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdint>

#include <utf8proc.h>

namespace kova {

namespace {

// Plain ASCII without a carriage return: every byte is one cluster of its own (CR LF is the
// only ASCII pair that joins), and lower-casing is the ASCII rule.
bool isPlainAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
    }
    return true;
}

std::uint32_t asciiLower(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<std::uint32_t>(u - 'A' + 'a') : u;
}

// The product wraps at 32 bits and its top six bits give a shift of 0 to 63, so id 1 lands on bit
// 39. Two ids may share a bit, which can only hide a difference, so the filter in offer never
// rejects a name that is near enough.
std::uint64_t signatureBit(std::uint32_t id) {
    return std::uint64_t{1} << ((id * 0x9E3779B1u) >> 26);
}

// Splits UTF-8 text into grapheme clusters, each lower-cased code point by code point.
// Invalid bytes become one cluster each so that malformed text still compares sensibly.
std::vector<std::string> loweredClusters(std::string_view text) {
    std::vector<std::string> clusters;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    while (remaining > 0) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &codePoint);
        if (used <= 0) {
            clusters.emplace_back(1, static_cast<char>(*bytes));
            previous = -1;
            ++bytes;
            --remaining;
            continue;
        }
        // A negative previous marks the start of the text or the place after a malformed byte.
        // Both open a cluster, so clusters.back() below has an element to append to.
        const bool breaks = previous < 0 || utf8proc_grapheme_break_stateful(previous, codePoint, &state);
        if (breaks) clusters.emplace_back();
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(codePoint), encoded);
        clusters.back().append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        previous = codePoint;
        bytes += used;
        remaining -= used;
    }
    return clusters;
}

}  // namespace

NearestName::NearestName(std::string_view name, long long* budget) : budget_(budget) {
    if (isPlainAscii(name)) {
        name_.reserve(name.size());
        for (char c : name) name_.push_back(asciiLower(c));
    } else {
        for (std::string& cluster : loweredClusters(name)) {
            if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80) {
                name_.push_back(static_cast<unsigned char>(cluster[0]));
                continue;
            }
            auto known = std::find(nameWideClusters_.begin(), nameWideClusters_.end(), cluster);
            // insert returns an iterator into the possibly reallocated vector, which keeps the
            // subtraction below valid. A repeated cluster reuses its id; the first distinct one
            // gets 128, the next 129.
            if (known == nameWideClusters_.end()) known = nameWideClusters_.insert(known, std::move(cluster));
            name_.push_back(128 + static_cast<std::uint32_t>(known - nameWideClusters_.begin()));
        }
    }
    for (std::uint32_t id : name_) nameSignature_ |= signatureBit(id);
    const auto n = static_cast<int>(name_.size());
    // Up to eight clusters allow two edits, nine allow three, twelve allow four.
    bound_ = n < 6 ? 2 : n / 3;
    // One above the bound, because offer accepts only distances strictly below best_; a candidate
    // exactly at the bound still counts.
    best_ = bound_ + 1;
    if (budget_ && *budget_ <= 0) exhausted_ = true;
}

bool NearestName::encodeCandidate(std::string_view candidate, bool checkLength) {
    candidate_.clear();
    candidateSignature_ = 0;
    if (isPlainAscii(candidate)) {
        // The length bound needs no encoding: one cluster per byte.
        const auto difference = static_cast<long long>(candidate.size()) - static_cast<long long>(name_.size());
        if (checkLength && (difference > best_ - 1 || -difference > best_ - 1)) return false;
        for (char c : candidate) candidate_.push_back(asciiLower(c));
    } else {
        for (const std::string& cluster : loweredClusters(candidate)) {
            if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80) {
                candidate_.push_back(static_cast<unsigned char>(cluster[0]));
                continue;
            }
            const auto known = std::find(nameWideClusters_.begin(), nameWideClusters_.end(), cluster);
            // Clusters the name lacks can share one id, since none of them can match a cluster of
            // the name.
            candidate_.push_back(known == nameWideClusters_.end()
                                     ? foreign
                                     : 128 + static_cast<std::uint32_t>(known - nameWideClusters_.begin()));
        }
    }
    for (std::uint32_t id : candidate_) candidateSignature_ |= signatureBit(id);
    return true;
}

// The Levenshtein distance of name_ and candidate_ when it is at most `limit`, else limit + 1.
// Only the diagonal band |i - j| <= limit can hold such a distance, and the scan stops as soon
// as a whole row of the band lies beyond the limit.
int NearestName::boundedDistance(int limit) {
    const auto n = static_cast<int>(name_.size());
    const auto m = static_cast<int>(candidate_.size());
    if (n == 0 || m == 0) return std::min(std::max(n, m), limit + 1);
    const int beyond = limit + 1;
    row_.assign(static_cast<std::size_t>(m) + 1, beyond);
    next_.assign(static_cast<std::size_t>(m) + 1, beyond);
    for (int j = 0; j <= std::min(m, limit); ++j) row_[static_cast<std::size_t>(j)] = j;
    long long cells = 0;
    for (int i = 1; i <= n; ++i) {
        const int from = std::max(1, i - limit);
        const int to = std::min(m, i + limit);
        // The cell left of the band: column 0 costs i deletions while i is within the limit, and
        // anything outside the band is blocked. With limit 2, row 5 starts at column 3 and column
        // 2 reads as beyond.
        next_[static_cast<std::size_t>(from - 1)] = from == 1 && i <= limit ? i : beyond;
        int rowMin = next_[static_cast<std::size_t>(from - 1)];
        const std::uint32_t a = name_[static_cast<std::size_t>(i - 1)];
        for (int j = from; j <= to; ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const int substitution = row_[uj - 1] + (a == candidate_[uj - 1] ? 0 : 1);
            const int value = std::min({substitution, row_[uj] + 1, next_[uj - 1] + 1, beyond});
            next_[uj] = value;
            rowMin = std::min(rowMin, value);
        }
        // The two buffers alternate, so this cell may hold a value from two rows back. The next
        // row's band reaches one column further right and reads it as its upper neighbour.
        if (to < m) next_[static_cast<std::size_t>(to) + 1] = beyond;
        cells += to - from + 1;
        std::swap(row_, next_);
        // Later rows build on this one by adding zero or more, so none can come back within the
        // limit.
        if (rowMin > limit) {
            if (budget_) *budget_ -= cells;
            return beyond;
        }
    }
    if (budget_) *budget_ -= cells;
    return std::min(row_[static_cast<std::size_t>(m)], beyond);
}

void NearestName::offer(std::string_view candidate) {
    if (exhausted_ || best_ == 0) {
        // Nothing can come strictly nearer than an exact match.
        return;
    }
    // Each candidate pays one plus its bytes before it is encoded, so those the filters drop use
    // up budget too.
    if (budget_) {
        *budget_ -= 1 + static_cast<long long>(candidate.size());
        if (*budget_ <= 0) {
            exhausted_ = true;
            return;
        }
    }
    if (!encodeCandidate(candidate, true)) return;
    const int limit = best_ - 1;
    const int lengthGap = static_cast<int>(candidate_.size()) - static_cast<int>(name_.size());
    // One edit removes at most one character the candidate lacks and brings in at most one the
    // name lacks. A substitution can do both, hence the larger count and not the sum.
    const int byCharacters = std::max(std::popcount(nameSignature_ & ~candidateSignature_),
                                      std::popcount(candidateSignature_ & ~nameSignature_));
    if (std::abs(lengthGap) > limit || byCharacters > limit) return;
    const int distance = boundedDistance(limit);
    // The scan itself may drain the budget; its result is then dropped, and text() withholds
    // earlier finds as well.
    if (budget_ && *budget_ <= 0) {
        exhausted_ = true;
        return;
    }
    if (distance <= limit) {
        // For the name dekc, deck is taken at distance 2, after which a candidate needs distance 1
        // or 0.
        best_ = distance;
        proposal_.assign(candidate);
        found_ = true;
    }
}

std::string NearestName::text() const {
    if (!found_ || exhausted_) return {};
    return " Did you mean '" + proposal_ + "'?";
}

int editDistance(std::string_view a, std::string_view b) {
    NearestName search(a);
    // The length check is off because it measures against best_, which belongs to the proposal
    // rule and would cut an exact distance short.
    search.encodeCandidate(b, false);
    // Exact: no distance exceeds the longer text.
    const int longest = static_cast<int>(std::max(search.name_.size(), search.candidate_.size()));
    return search.boundedDistance(longest);
}

std::string suggestion(std::string_view name, const std::vector<std::string>& candidates) {
    NearestName search(name);
    search.offer(candidates);
    return search.text();
}

}  // namespace kova
