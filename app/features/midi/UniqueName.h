#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Whether two UTF-8 names are the same name to a user: full Unicode case folding, the same in
// every locale ("Deck" and "DECK" clash, "Straße" and "STRASSE" too).
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// The base itself when no taken name equals it ignoring case, else the first free of
// "<base> 2", "<base> 3", ... under the same rule; nothing when the search gives up
// (NameRule::firstFree).
std::optional<std::string> uniqueName(std::string_view base, const std::vector<std::string>& taken);

}  // namespace kova
