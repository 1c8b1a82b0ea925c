#include "files/NameRule.h"

#include <cctype>

namespace kova::NameRule {

std::string nulRefusalAfterColon() {
    std::string words(nulRefusal);
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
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
