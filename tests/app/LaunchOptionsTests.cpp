/*
 * Checks how command-line words become launch options, and that the app sections keep their order,
 * ids and some of their texts. Each launch test passes key and value words through parse() and
 * compares the fields of the result. Text that the decks, section or deck mode option does not
 * accept leaves that field empty, just as an absent key does.
 */
#include "shell/LaunchOptions.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

LaunchOptions parse(std::vector<std::string> arguments) {
    // The program name takes the first place, as in argv, so the tests list only what follows it.
    arguments.insert(arguments.begin(), "kova-dj");
    return LaunchOptions::fromArguments(arguments);
}

TEST(LaunchOptions, absentKeysGiveTheDefaults) {
    const LaunchOptions options = parse({});
    EXPECT_FALSE(options.dataDirectory);
    EXPECT_FALSE(options.section);
    EXPECT_FALSE(options.silent);
    EXPECT_FALSE(options.demo);
    EXPECT_FALSE(options.decks);
    EXPECT_FALSE(options.appearance);
    EXPECT_FALSE(options.scene);
    EXPECT_FALSE(options.deckMode);
}

TEST(LaunchOptions, decksAcceptWholeDecimalsWithAnOptionalSign) {
    // An empty expected value means the text is refused whole: "4x" does not give 4. 2147483647 is
    // the largest 32-bit int; one more gives no value instead of wrapping to a negative count.
    const struct { const char* text; std::optional<int> expected; } cases[] = {
        {"4", 4},     {"+4", 4},   {"-4", -4},  {"0", 0},          {"2147483647", 2147483647},
        {"four", {}}, {"4x", {}},  {"", {}},    {" 4", {}},        {"+", {}},
        {"+-4", {}},  {"4.0", {}}, {"2147483648", {}}, {"99999999999999999999", {}}};
    for (const auto& c : cases) {
        // The quotes make the empty text and the leading space visible in a failure message.
        EXPECT_EQ(parse({"-KOVADecks", c.text}).decks, c.expected) << '"' << c.text << '"';
    }
}

TEST(LaunchOptions, sectionAndDeckModeMatchRawValuesExactly) {
    EXPECT_EQ(parse({"-KOVASection", "midi"}).section, AppSection::midi);
    EXPECT_EQ(parse({"-KOVASection", "autoDJ"}).section, AppSection::autoDJ);
    EXPECT_FALSE(parse({"-KOVASection", "Midi"}).section);
    EXPECT_EQ(parse({"-KOVADeckMode", "vinyl"}).deckMode, DeckMode::vinyl);
    EXPECT_FALSE(parse({"-KOVADeckMode", "Vinyl"}).deckMode);
    EXPECT_FALSE(parse({"-KOVADeckMode", "turntable"}).deckMode);
}

TEST(LaunchOptions, booleansTextsAndFolders) {
    // An unknown word such as "sure" reads as false.
    const struct { const char* text; bool expected; } booleans[] = {
        {"YES", true}, {"true", true}, {"1", true}, {"NO", false}, {"false", false}, {"0", false}, {"sure", false}};
    for (const auto& c : booleans) {
        EXPECT_EQ(parse({"-KOVASilent", c.text}).silent, c.expected) << c.text;
        EXPECT_EQ(parse({"-KOVADemo", c.text}).demo, c.expected) << c.text;
    }
    // The folder's space survives because each word is a separate argument, and the trailing word
    // without a key leaves the options before it intact.
    const LaunchOptions options =
        parse({"-KOVADataDir", "/tmp/kova data", "-KOVAAppearance", "Light", "-KOVAScene", "effects", "stray"});
    EXPECT_EQ(options.dataDirectory, std::filesystem::path("/tmp/kova data"));
    EXPECT_EQ(options.appearance, "Light");
    EXPECT_EQ(options.scene, "effects");
    // A relative folder is resolved against the working directory: started in /home, "rel" becomes
    // /home/rel.
    EXPECT_EQ(parse({"-KOVADataDir", "rel"}).dataDirectory, std::filesystem::current_path() / "rel");
    // A key without a value is not an option.
    EXPECT_FALSE(parse({"-KOVASilent"}).silent);
}

TEST(AppSection, casesKeepTheSectionBarOrderAndTexts) {
    std::string ids;
    // Joining the ids lets one comparison catch a moved, missing or added section.
    for (const AppSection s : AppSections::allCases) ids += std::string(AppSections::id(s)) + ",";
    EXPECT_EQ(ids, "studio,library,effects,autoDJ,automation,docs,claude,recording,midi,performance,");
    EXPECT_EQ(AppSections::title(AppSection::recording), "Record");
    EXPECT_EQ(AppSections::title(AppSection::performance), "Perform");
    EXPECT_EQ(AppSections::symbol(AppSection::automation), "chevron.left.forwardslash.chevron.right");
}

}  // namespace
}  // namespace kova
