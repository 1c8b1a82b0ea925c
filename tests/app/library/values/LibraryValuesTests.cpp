/*
 * Checks the library's plain values without a store, a controller or a window: row ids, sources,
 * sort keys, drag text, key and tempo matches, tags and dates. Each test calls the functions
 * directly with fixed input and shares no state with the others, so their order does not matter.
 * Several work in both directions, turning a value into its other form and back to show that
 * nothing is lost. Much of the input is malformed or missing, to pin down what is refused and what
 * is merely unknown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "features/library/shared/LibraryFormat.h"
#include "features/library/shared/LibraryTags.h"
#include "features/library/sidebar/LibrarySource.h"
#include "features/library/table/LibraryDrag.h"
#include "features/library/table/LibraryRow.h"
#include "features/library/table/LibrarySort.h"
#include "features/library/table/TrackCompatibility.h"

namespace kova {
namespace {

// Sets only the id and the title. The other fields keep their defaults, which the test of missing
// values relies on.
Track trackWithID(std::int64_t id) {
    Track t;
    t.id = id;
    t.title = "T" + std::to_string(id);
    return t;
}

TEST(LibraryRowTests, repeatsGetTheComplementOfTheirPosition) {
    EXPECT_TRUE(LibraryRow::rows({}).empty());
    std::vector<Track> tracks;
    // Track 42 stands at positions 0, 4 and 7. The first keeps the track's id; the others get the
    // complement of their position, ~4 = -5 and ~7 = -8. These are negative, so they cannot meet a
    // positive track id, and differ because the positions do.
    for (const std::int64_t id : {42, 1, 2, 3, 42, 5, 6, 42}) tracks.push_back(trackWithID(id));
    const auto rows = LibraryRow::rows(tracks);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].id, 42);
    EXPECT_EQ(rows[4].id, -5);
    EXPECT_EQ(rows[7].id, -8);
    EXPECT_EQ(rows[0].position, 0);
    EXPECT_EQ(rows[4].position, 4);
    EXPECT_EQ(rows[7].position, 7);
    // The track keeps its real id in a repeated row, so the store has to be addressed with
    // track.id and not with the row's id.
    EXPECT_EQ(rows[7].track.id, 42);
    std::unordered_set<std::int64_t> ids;
    for (const auto& row : rows) ids.insert(row.id);
    EXPECT_EQ(ids.size(), rows.size());
}

TEST(LibraryRowTests, columnAccessorsFallBackForMissingValues) {
    LibraryRow row{1, 0, trackWithID(1)};
    EXPECT_EQ(row.bpm(), 0);
    EXPECT_EQ(row.key(), "");
    row.track.bpm = 124.5;
    row.track.camelot = "8A";
    row.track.key = "Am";
    // With both notations present the Camelot code wins over the key's name.
    EXPECT_EQ(row.bpm(), 124.5);
    EXPECT_EQ(row.key(), "8A");
}

TEST(LibrarySourceTests, correspondsToEveryScopeAndBack) {
    // The crate, the playlist and the smart crate all carry the id 7, so the set keeps its full
    // size only if equality looks at the kind as well as the number.
    const std::vector<LibrarySource> sources{
        LibrarySource::history(),        LibrarySource::history(3),   LibrarySource::crate(7),
        LibrarySource::playlist(7),      LibrarySource::smartCrate(7), LibrarySource::all(),
        LibrarySource::favorites(),      LibrarySource::unanalysed(),  LibrarySource::missing()};
    std::unordered_set<LibrarySource> set(sources.begin(), sources.end());
    EXPECT_EQ(set.size(), sources.size());
    for (const auto& source : sources) EXPECT_EQ(LibrarySource::from(source.scope()), source);
    EXPECT_EQ(LibrarySource::history().scope(), TrackQuery::Scope(TrackQuery::History{}));
    EXPECT_EQ(LibrarySource::crate(7).scope(), TrackQuery::Scope(TrackQuery::Crate{7}));
    // The whole history is not session 0: a missing session has to stay distinct from every
    // number.
    EXPECT_NE(LibrarySource::history(), LibrarySource::history(0));
    EXPECT_NE(LibrarySource::crate(7), LibrarySource::playlist(7));
    // The sidebar's rows are found by these texts, so they have to stay as they are, even where
    // they differ from the function's name, as "smart-7" and "not-analysed" do.
    const std::vector<std::pair<LibrarySource, std::string>> identifiers{
        {LibrarySource::all(), "all"},          {LibrarySource::favorites(), "favourites"},
        {LibrarySource::history(), "history"},  {LibrarySource::history(12), "session-12"},
        {LibrarySource::unanalysed(), "not-analysed"}, {LibrarySource::missing(), "missing"},
        {LibrarySource::crate(7), "crate-7"},   {LibrarySource::playlist(7), "playlist-7"},
        {LibrarySource::smartCrate(7), "smart-7"}};
    for (const auto& [source, identifier] : identifiers) EXPECT_EQ(source.identifier(), identifier);
}

TEST(LibrarySortTests, columnsMapToSortKeysAndTheRestToNone) {
    using K = TrackQuery::SortKey;
    using C = LibraryColumn;
    // Album and compatibility have no sort key for a query, so they give nullopt instead of
    // falling back to another column.
    const std::vector<std::pair<C, std::optional<K>>> table{
        {C::title, K::title},       {C::artist, K::artist},     {C::genre, K::genre},
        {C::bpm, K::bpm},           {C::key, K::key},           {C::duration, K::duration},
        {C::rating, K::rating},     {C::dateAdded, K::dateAdded}, {C::playCount, K::playCount},
        {C::album, std::nullopt},   {C::compatibility, std::nullopt}};
    for (const auto& [column, key] : table) {
        EXPECT_EQ(sortKeyFrom(LibrarySortEntry{column, true}), key) << "column " << static_cast<int>(column);
        // The order is the caller's.
        EXPECT_EQ(sortKeyFrom(LibrarySortEntry{column, false}), key) << "column " << static_cast<int>(column);
    }
    EXPECT_EQ(sortKeyFrom(std::nullopt), std::nullopt);
}

TEST(LibraryDragTests, readerKeepsExactWholeLineIDsOnce) {
    const std::string p(LibraryDrag::prefix);
    // Ids are gathered over all the strings in the order they first appear: 12 and 7 from the
    // first, and the second 12 is dropped.
    EXPECT_EQ(LibraryDrag::trackIDs({p + "12\n" + p + "7", p + "12"}), (std::vector<std::int64_t>{12, 7}));
    EXPECT_EQ(LibraryDrag::trackIDs({p + "12\r\n" + p + "7\r\n"}), (std::vector<std::int64_t>{12, 7}));
    // Each of these ends a line: the Unicode line and paragraph separators, the next-line
    // character, vertical tab, form feed and a lone carriage return.
    EXPECT_EQ(LibraryDrag::trackIDs({p + "1\xE2\x80\xA8" + p + "2\xE2\x80\xA9" + p + "3\xC2\x85" + p + "4\v" +
                                     p + "5\f" + p + "6\r" + p + "7"}),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(LibraryDrag::trackIDs({p + "+12", p + "-12"}), (std::vector<std::int64_t>{12, -12}));
    // Both ends of the 64-bit range are read exactly. One above the maximum is among the refused
    // lines below, so an overflow is neither wrapped nor clamped.
    EXPECT_EQ(LibraryDrag::trackIDs({p + "9223372036854775807", p + "-9223372036854775808"}),
              (std::vector<std::int64_t>{INT64_MAX, INT64_MIN}));
    // A line counts only as a whole: the exact lower-case prefix at its start, then an optional
    // sign and digits up to its end. A space, a letter or a missing number refuses the line.
    for (const std::string& refused :
         std::vector<std::string>{p + " 12", "KOVA-TRACK:12", p, p + "12x", p + "+", p + "9223372036854775808", p + "12 ",
          "x" + p + "12", p + "1 2", std::string("plain text")})
        EXPECT_TRUE(LibraryDrag::trackIDs({refused}).empty()) << refused;
    EXPECT_TRUE(LibraryDrag::trackIDs({}).empty());
}

TEST(LibraryDragTests, writerEmitsOneLinePerTrackThatTheReaderReadsBack) {
    EXPECT_EQ(LibraryDrag::payload({3}), "kova-track:3");
    EXPECT_EQ(LibraryDrag::payload({3, 9}), "kova-track:3\nkova-track:9");
    // Three ids go in and two come back, as the reader keeps each id once.
    EXPECT_EQ(LibraryDrag::trackIDs({LibraryDrag::payload({3, 9, 3})}), (std::vector<std::int64_t>{3, 9}));
}

TEST(TrackCompatibilityTests, wordsForDistancesAndTempoChanges) {
    // Any distance from 2 up is a clash, while a missing distance is unknown and not a clash.
    const std::vector<std::pair<std::optional<int>, std::string>> keys{
        {0, "same key"}, {1, "neighbour"}, {2, "clash"}, {6, "clash"}, {std::nullopt, "key unknown"}};
    for (const auto& [distance, words] : keys) EXPECT_EQ((TrackCompatibility{distance, std::nullopt}.keyWords()), words);
    EXPECT_EQ((TrackCompatibility{std::nullopt, 3.14159}.tempoWords()), "3.1 %");
    // A change of zero is a real result and has to read differently from an unknown tempo.
    EXPECT_EQ((TrackCompatibility{std::nullopt, 0.0}.tempoWords()), "0.0 %");
    EXPECT_EQ((TrackCompatibility{std::nullopt, std::nullopt}.tempoWords()), "tempo unknown");
}

TEST(TrackCompatibilityTests, plannerMeasures) {
    EXPECT_EQ(TrackCompatibility::keyDistanceOf("8A", "8A"), 0);
    EXPECT_EQ(TrackCompatibility::keyDistanceOf("8A", "8B"), 1);
    EXPECT_EQ(TrackCompatibility::keyDistanceOf("12A", "1A"), 1);
    // Steps round the wheel and a change of letter add up: 2 to 8 is six steps, and A to B one
    // more, so 7. The numbers wrap, which makes 12A and 1A neighbours.
    EXPECT_EQ(TrackCompatibility::keyDistanceOf("2A", "8B"), 7);
    EXPECT_EQ(TrackCompatibility::keyDistanceOf("13A", "1A"), std::nullopt);
    EXPECT_EQ(TrackCompatibility::keyDistanceOf("8a", "8A"), std::nullopt);
    EXPECT_EQ(TrackCompatibility::keyDistanceOf(std::nullopt, "8A"), std::nullopt);
    // 120 / 126 is about 0.952, so the change is about 4.76 percent.
    EXPECT_NEAR(*TrackCompatibility::tempoChangeOf(120.0, 126.0), 100.0 * (1 - 120.0 / 126.0), 1e-9);
    EXPECT_NEAR(*TrackCompatibility::tempoChangeOf(120.0, 60.0), 0.0, 1e-9);  // halved into range
    EXPECT_EQ(TrackCompatibility::tempoChangeOf(0.0, 120.0), std::nullopt);
    const HarmonicReference reference{1, "8A", 128};
    const auto c = TrackCompatibility::between(reference, "9A", 128.0);
    EXPECT_EQ(c.keyDistance, 1);
    EXPECT_EQ(c.tempoWords(), "0.0 %");
}

TEST(LibraryKeyNamesTests, namesFromCamelotCodes) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> table{
        {"8A", "A minor"}, {"8B", "C major"}, {"12B", "E major"}, {"5A", "C minor"},
        {"8a", std::nullopt}, {"13A", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& [code, name] : table) EXPECT_EQ(LibraryKeyNames::musicalName(code), name);
}

TEST(LibraryTagsTests, parseTrimsSpacesDropsEmptiesAndCaseRepeats) {
    // The first spelling stays, so "house" goes as a repeat of "House". The two spaces inside
    // "Deep  House" are kept, as only the ends are trimmed.
    EXPECT_EQ(LibraryTags::parse(" House,techno ,house,,Deep  House,\tdub"),
              (std::vector<std::string>{"House", "techno", "Deep  House", "dub"}));
    // No-break and ideographic spaces are trimmed; line breaks are not.
    EXPECT_EQ(LibraryTags::parse("\xC2\xA0" "a\xE3\x80\x80, b\n"), (std::vector<std::string>{"a", "b\n"}));
    // Repeats are found beyond ASCII too: the two differ only in the case of a non-ASCII letter.
    EXPECT_EQ(LibraryTags::parse("Ärger, ärger"), (std::vector<std::string>{"Ärger"}));
    EXPECT_TRUE(LibraryTags::parse(" , ,").empty());
    EXPECT_EQ(LibraryTags::trimmedSpaces("\t x y \t"), "x y");
}

// 2024-03-05 21:41:00 UTC.
constexpr LibraryDate kMarch5 = LibraryDate{1709674860.0 - LibraryDate::unixSecondsAtReference};

TEST(LibraryFormatTests, stylesFollowTheLocale) {
    using S = LibraryFormat::Style;
    // The locale and the time zone are passed in, so the expected texts do not depend on the
    // machine's settings.
    EXPECT_EQ(LibraryFormat::format(S::day, kMarch5, "en_US", "UTC"), "Mar 5, 2024");
    EXPECT_EQ(LibraryFormat::format(S::shortDay, kMarch5, "en_US", "UTC"), "03/05/24");
    const std::string dayTime = LibraryFormat::format(S::dayTime, kMarch5, "en_US", "UTC");
    // The start and the PM are checked apart, so the test holds whichever kind of space the locale
    // data puts between them.
    EXPECT_EQ(dayTime.rfind("Mar 5, 9:41", 0), 0u) << dayTime;
    EXPECT_NE(dayTime.find("PM"), std::string::npos) << dayTime;
    const std::string german = LibraryFormat::format(S::dayTime, kMarch5, "de_DE", "UTC");
    EXPECT_NE(german.find("21:41"), std::string::npos) << german;
    EXPECT_EQ(german.find("PM"), std::string::npos) << german;
    EXPECT_EQ(LibraryFormat::format(S::shortDay, kMarch5, "de_DE", "UTC"), "05.03.24");
    // Neither a locale nor a zone is given here, so the test asks only for some text.
    EXPECT_FALSE(LibraryFormat::day(kMarch5).empty());
}

}  // namespace
}  // namespace kova
