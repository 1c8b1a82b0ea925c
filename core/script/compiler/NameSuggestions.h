#pragma once

#include <cstddef>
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

}  // namespace kova
