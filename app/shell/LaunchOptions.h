#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/AppSection.h"

namespace kova {

// The options of one launch, given on the command line as "-KEY value" pairs (as the original
// platform's argument domain of the user defaults took them). They are read once and never
// stored anywhere.
struct LaunchOptions {
    std::optional<std::filesystem::path> dataDirectory;  // "KOVADataDir"
    std::optional<AppSection> section;                   // "KOVASection"
    bool silent = false;                                 // "KOVASilent"
    bool demo = false;                                   // "KOVADemo"
    std::optional<int> decks;                            // "KOVADecks"
    std::optional<std::string> appearance;               // "KOVAAppearance"
    std::optional<std::string> scene;                    // "KOVAScene"
    std::optional<DeckMode> deckMode;                    // "KOVADeckMode"

    // Scans the arguments after the program name. A "-KEY" followed by a value sets that key
    // (a later pair wins); anything else, and keys of no option, are skipped.
    static LaunchOptions fromArguments(const std::vector<std::string>& arguments);
};

// A decimal integer with an optional leading "+" or "-" and nothing else; none for empty text,
// any other character, or a value outside int's range.
std::optional<int> parseLaunchInteger(std::string_view text);

}  // namespace kova
