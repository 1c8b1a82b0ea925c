#pragma once

#include <filesystem>
#include <map>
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
    // Every "-KEY value" pair given, keys without the dash, for the screens that read options of
    // their own (the studio's).
    std::map<std::string, std::string> pairs;

    // A given key's text; none when the key was not given.
    std::optional<std::string> text(const std::string& key) const;
    // A given key read as a Boolean ("YES", "true", "1"…); false when it was not given.
    bool flag(const std::string& key) const;

    // Scans the arguments after the program name. A "-KEY" followed by a value sets that key
    // (a later pair wins); anything else, and keys of no option, are skipped.
    static LaunchOptions fromArguments(const std::vector<std::string>& arguments);
};

// A decimal integer with an optional leading "+" or "-" and nothing else; none for empty text,
// any other character, or a value outside int's range.
std::optional<int> parseLaunchInteger(std::string_view text);
// A decimal number written with a point, whatever the locale (a launch option is typed the same
// on every machine): an optional leading "+" or "-", digits with an optional point and exponent,
// and nothing else; none for empty text, any other character, or a value outside double's range.
std::optional<double> parseLaunchNumber(std::string_view text);

}  // namespace kova
