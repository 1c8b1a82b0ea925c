/*
 * Compares names by Unicode case folding and finds a free variant of a name against a list of
 * taken ones.
 */
#include "features/midi/UniqueName.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "files/NameRule.h"

namespace kova {

namespace {

// Bytes that are not valid UTF-8 become replacement characters instead of failing.
icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return utf16(a).caseCompare(utf16(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::optional<std::string> uniqueName(std::string_view base, const std::vector<std::string>& taken) {
    // With "deck" and "Deck 2" taken, the base "Deck" is refused, then "Deck 2", and "Deck 3" is
    // returned.
    return NameRule::firstFree(base, [&](const std::string& candidate) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& name) { return sameNameIgnoringCase(name, candidate); });
    });
}

}  // namespace kova
