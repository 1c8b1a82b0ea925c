#pragma once

#include <array>
#include <string_view>

namespace kova {

// Language constants shared by the compiler, the reference and the file store.
namespace KOVAScriptLanguage {
inline constexpr std::string_view version = "1.0";
inline constexpr std::string_view fileExtension = "kovadj";
// Bars in scripts are always 4 beats of the master clock.
inline constexpr double beatsPerBar = 4.0;
}  // namespace KOVAScriptLanguage

// The letter of deck index i is deckLetters[i]; every text naming a deck takes it from here.
inline constexpr std::array<std::string_view, 4> deckLetters = {"A", "B", "C", "D"};

// The letter of a deck index, or "?" for an index outside 0…3 (negative ones included).
inline std::string_view deckLetter(long long index) {
    return index >= 0 && index < static_cast<long long>(deckLetters.size())
               ? deckLetters[static_cast<std::size_t>(index)]
               : std::string_view("?");
}

}  // namespace kova
