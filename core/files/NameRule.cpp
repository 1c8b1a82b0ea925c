#include "files/NameRule.h"

#include "files/AsciiText.h"

#include <cctype>

namespace kova::NameRule {

std::string nulRefusalAfterColon() {
    std::string words(nulRefusal);
    return AsciiText::lowercased(words.substr(0, 1)) + words.substr(1);
}

std::optional<std::string> firstFree(std::string_view base, const std::function<bool(const std::string&)>& isTaken) {
    std::string candidate(base);
    for (int n = 2; n <= maxCandidates + 1; ++n) {
        if (!isTaken(candidate)) return candidate;
        candidate = std::string(base) + " " + std::to_string(n);
    }
    return std::nullopt;
}

std::string noFreeName(std::string_view base) {
    return "every name from \"" + std::string(base) + "\" to \"" + std::string(base) + " " +
           std::to_string(maxCandidates) + "\" is taken";
}

}  // namespace kova::NameRule
