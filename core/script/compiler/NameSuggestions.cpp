#include "script/compiler/NameSuggestions.h"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

namespace kova {

namespace {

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

std::size_t clusterCount(std::string_view text) {
    return loweredClusters(text).size();
}

}  // namespace

int editDistance(std::string_view a, std::string_view b) {
    const std::vector<std::string> first = loweredClusters(a);
    const std::vector<std::string> second = loweredClusters(b);
    if (first.empty()) return static_cast<int>(second.size());
    if (second.empty()) return static_cast<int>(first.size());
    const std::size_t m = second.size();
    std::vector<int> row(m + 1);
    std::vector<int> next(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= first.size(); ++i) {
        next[0] = static_cast<int>(i);
        for (std::size_t j = 0; j < m; ++j) {
            const int substitution = row[j] + (first[i - 1] == second[j] ? 0 : 1);
            next[j + 1] = std::min({substitution, row[j + 1] + 1, next[j] + 1});
        }
        std::swap(row, next);
    }
    return row[m];
}

std::string suggestion(std::string_view name, const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {};
    std::size_t best = 0;
    int bestDistance = editDistance(name, candidates[0]);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const int distance = editDistance(name, candidates[i]);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    const auto n = static_cast<int>(clusterCount(name));
    const bool accepted = n < 6 ? bestDistance < 3 : bestDistance <= n / 3;
    if (!accepted) return {};
    return " Did you mean '" + candidates[best] + "'?";
}

}  // namespace kova
