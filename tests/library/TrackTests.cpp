/*
 * Pins down how a Track and its lists turn into JSON and back. Whole tracks go through nlohmann's
 * conversions, starting from the one makeTrack builds, while lists go through LibraryStore's
 * static encode and decode functions, so no store is opened. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

using nlohmann::json;

TEST(TrackJSON, roundTripsAndOmitsAbsentOptionals) {
    Track t = test::makeTrack("/m/a.mp3");
    // Holds a zero byte and bytes that are not valid UTF-8, so a bookmark handled as plain text
    // would not come back equal.
    t.bookmark = std::vector<std::uint8_t>{0, 1, 254, 255};
    t.tags = {"x"};
    t.bpm = 127.5;
    t.cues = {{-1, 12.5, "Cue", "#FF9F0A"}};
    t.savedLoops = {{1, 4, "l"}};
    const json j = t;
    EXPECT_FALSE(j.contains("lastPlayed"));
    EXPECT_FALSE(j.contains("key"));
    EXPECT_FALSE(j.contains("unreadableLists"));
    // The sum is 26 top-level keys; adding a field to Track's JSON changes it, and a new optional
    // left unset here raises both 36 and 12.
    EXPECT_EQ(j.size(), 36u - 12u + 2u);  // 12 optionals, of which bookmark and bpm are present
    EXPECT_EQ(j.get<Track>(), t);
}

TEST(TrackJSON, decodingIsStrict) {
    const json good = test::makeTrack("/m/a.mp3");
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool decodes;
    };
    // Null counts as absent for an optional, but a required key must be there. Numbers are judged
    // by value: 2001.0 passes as a year and 2001.5 does not, whereas nlohmann's own integer
    // conversion would cut it to 2001.
    const Case cases[] = {
        {"unknown key ignored", [](json& j) { j["extra"] = 1; }, true},
        {"optional null", [](json& j) { j["bpm"] = nullptr; }, true},
        {"missing rating", [](json& j) { j.erase("rating"); }, false},
        {"fractional year", [](json& j) { j["year"] = 2001.5; }, false},
        {"integral float year", [](json& j) { j["year"] = 2001.0; }, true},
        {"string duration", [](json& j) { j["duration"] = "180"; }, false},
        {"tag not a string", [](json& j) { j["tags"] = json::array({1}); }, false},
        {"cue without colour", [](json& j) { j["cues"] = json::array({{{"index", -1}, {"seconds", 1}, {"label", "C"}}}); }, false},
        {"bad base64", [](json& j) { j["bookmark"] = "@@@@"; }, false},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy, so one case's damage cannot make a later one fail.
        json j = good;
        c.edit(j);
        bool decoded = true;
        try {
            (void)j.get<Track>();
        } catch (const std::exception&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.what;
    }
    Track nonFinite = test::makeTrack("/m/a.mp3");
    nonFinite.duration = NAN;
    // By default nlohmann's dump writes NaN as null without throwing, so the exception has to come
    // from converting the Track.
    EXPECT_THROW((void)json(nonFinite).dump(), std::exception);
}

TEST(TrackJSON, listColumns) {
    EXPECT_EQ(LibraryStore::encodeJSON(std::vector<CuePoint>{}), "[]");
    const std::string text = LibraryStore::encodeJSON(std::vector<CuePoint>{{-1, 12.5, "Cue", "#FF9F0A"}});
    EXPECT_EQ(LibraryStore::decodeJSON<CuePoint>(text), (std::vector<CuePoint>{{-1, 12.5, "Cue", "#FF9F0A"}}));
    EXPECT_TRUE(LibraryStore::decodeJSON<CuePoint>("").empty());
    // Valid JSON that is not an array gives nullopt, which keeps it distinct from an empty list.
    EXPECT_EQ(LibraryStore::tryDecodeJSON<CuePoint>("{}"), std::nullopt);
    // One element of the wrong type refuses the whole list; "a" is not kept on its own.
    EXPECT_EQ(LibraryStore::tryDecodeJSON<std::string>("[\"a\",2]"), std::nullopt);
    // Nesting is capped.
    EXPECT_EQ(LibraryStore::tryDecodeJSON<std::string>(std::string(500, '[') + std::string(500, ']')),
              std::nullopt);
    // Invalid UTF-8 in a tag is written with a replacement character, never lost.
    EXPECT_EQ(LibraryStore::decodeJSON<std::string>(LibraryStore::encodeJSON(std::vector<std::string>{"a\xFF"})),
              std::vector<std::string>{"a\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace kova
