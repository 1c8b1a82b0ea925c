/*
 * Reads the command line in one pass into a map of keys and texts, then converts the keys it knows
 * into typed fields. The whole map stays in pairs, where text() and flag() look keys up later.
 */
#include "shell/LaunchOptions.h"

#include <charconv>
#include <map>

#include "files/AsciiText.h"
#include "shell/SettingsStore.h"

namespace kova {


std::optional<int> parseLaunchInteger(std::string_view text) { return AsciiText::wholeNumber<int>(text); }

std::optional<double> parseLaunchNumber(std::string_view text) {
    // The general format takes both 0.5 and 5e-1.
    return AsciiText::wholeNumber<double>(text, std::chars_format::general);
}

std::optional<std::string> LaunchOptions::text(const std::string& key) const {
    const auto it = pairs.find(key);
    if (it == pairs.end()) return std::nullopt;
    return it->second;
}

bool LaunchOptions::flag(const std::string& key) const {
    const auto given = text(key);
    return given && settingsTextIsTrue(*given);
}

LaunchOptions LaunchOptions::fromArguments(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> given;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Whatever follows a key is its value, even with a dash: "-KOVADecks -2" stores "-2". A
        // last argument has no value and is skipped.
        if (argument.size() < 2 || argument.front() != '-' || i + 1 >= arguments.size()) continue;
        given[argument.substr(1)] = arguments[i + 1];
        // Steps over the value, so it is not read as a key in turn.
        ++i;
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = given.find(key);
        if (it == given.end()) return std::nullopt;
        return it->second;
    };

    LaunchOptions options;
    options.pairs = given;
    // Resolved against the working directory now, so a later change of directory does not move it.
    if (const auto dir = text("KOVADataDir"); dir && !dir->empty())
        options.dataDirectory = std::filesystem::absolute(*dir).lexically_normal();
    if (const auto section = text("KOVASection")) options.section = AppSections::fromRawValue(*section);
    if (const auto silent = text("KOVASilent")) options.silent = settingsTextIsTrue(*silent);
    if (const auto demo = text("KOVADemo")) options.demo = settingsTextIsTrue(*demo);
    // Text that is no integer leaves decks empty, as if not given.
    if (const auto decks = text("KOVADecks")) options.decks = parseLaunchInteger(*decks);
    options.appearance = text("KOVAAppearance");
    options.scene = text("KOVAScene");
    if (const auto mode = text("KOVADeckMode")) options.deckMode = DeckModes::fromRawValue(*mode);
    return options;
}

}  // namespace kova
