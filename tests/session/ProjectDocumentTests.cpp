/*
 * Checks ProjectJSON, the text form of a ProjectDocument, purely in memory, with no session or
 * engine running. The larger tests start from fullDocument() and spoil one thing at a time: either
 * the document before it is encoded, or its JSON tree before it is decoded. encoded() supplies
 * that tree, and decodeError() turns a changed tree back into text, decodes it and hands the error
 * over for comparison. The tests share no mutable state, since each builds its own document or
 * copies the JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "session/ProjectDocument.h"

using namespace kova;
using json = nlohmann::json;
using namespace std::chrono;

namespace {

// Adds the time of day to midnight UTC of the date, so the machine's time zone plays no part and
// the expected "Z" strings hold anywhere. The sum is in whole seconds; a test that needs a
// fraction adds it itself.
system_clock::time_point at(int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// The first deck has its optional fields set and the other three stay at their defaults, so one
// document covers both present and absent keys. Other tests rely on details here: the position
// 12.25 is searched for as text, the first rack needs its slot, and the profile must be set for
// its key to be written.
ProjectDocument fullDocument() {
    ProjectDocument doc;
    doc.name = "Friday / late";
    doc.notes = "ünïcode notes\nsecond line";
    doc.savedAt = at(2024, 3, 5, 14, 7, 9);
    ProjectDeck a;
    a.trackPath = "/music/a b.flac";
    a.trackTitle = "A track";
    // Seven bytes make two full base64 groups and one byte left over, which forces "==" padding.
    // The middle group 250, 251, 255 encodes as "+vv/", so both non-alphanumeric characters of the
    // alphabet occur.
    a.bookmark = std::vector<std::uint8_t>{0, 1, 2, 250, 251, 255, 7};
    a.position = 12.25;
    a.cuePoint = 3;
    a.hotcues = {1.5, std::nullopt, 4.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 99.0};
    a.loopStart = 8;
    a.loopEnd = 16;
    a.rate = 1.04;
    a.keylock = true;
    a.keyShift = -2;
    a.sync = true;
    a.quantize = false;
    a.values = {{"volume", -3.5}, {"eq.low", 0}, {"pfl", 1}};
    doc.decks = {a, ProjectDeck{}, ProjectDeck{}, ProjectDeck{}};
    doc.mixer = {{"crossfader", -0.25}, {"master.volume", 0}};
    doc.crossfaderCurve = "sharp";
    doc.racks = {EffectChain{"Deck A", {EffectSlotStatus{EffectKind::echo, true, 0.5f, {0.25f, 0.5f}}}},
                 EffectChain{"Master", {}}};
    doc.masterLeft = 2;
    doc.masterRight = 3;
    doc.cueLeft = 0;
    doc.cueRight = 1;
    doc.splitCue = true;
    doc.autoDJ.style = AutoDJStyle::filterSweep;
    doc.autoDJ.bars = 16;
    doc.scripts = {{"Intro", "automation \"x\" {\n}\n"}, {"A/B", "// b\n"}};
    MIDIMappingProfile profile;
    profile.name = "Controller";
    doc.midiProfile = profile;
    return doc;
}

// Parses the text that encode() really produced, so the tests look at what would be stored and not
// at an intermediate tree.
json encoded(const ProjectDocument& doc) { return json::parse(ProjectJSON::encode(doc)); }

// Catches ProjectError alone: any other exception type escapes and fails the calling test.
ProjectError decodeError(const json& j) {
    try {
        (void)ProjectJSON::decode(j.dump());
    } catch (const ProjectError& e) {
        return e;
    }
    ADD_FAILURE() << "decoded: " << j.dump();
    // ADD_FAILURE does not end the function, so a value is still needed. Its io kind differs from
    // the unreadable and newerFormat errors the callers expect, so their comparisons fail as well.
    return ProjectError::io("none");
}

}  // namespace

TEST(ProjectDocument, defaultsAndErrorTexts) {
    ProjectDocument doc;
    EXPECT_EQ(doc.formatVersion, 1);
    EXPECT_EQ(doc.languageVersion, "1.0");
    EXPECT_EQ(doc.name, "Untitled");
    EXPECT_EQ(doc.crossfaderCurve, "smooth");
    // -1 is also the lowest value reading accepts here: the strict-type test has -2 refused.
    EXPECT_EQ(doc.cueLeft, -1);
    EXPECT_EQ(doc.autoDJ, AutoDJSettings());
    EXPECT_STREQ(ProjectError::unreadable("project.json is missing").what(),
                 "The project could not be read: project.json is missing");
    EXPECT_STREQ(ProjectError::newerFormat(2).what(),
                 "This project was saved by a newer version of KOVA DJ (format 2).");
    EXPECT_STREQ(ProjectError::io("disk full").what(), "The project could not be saved: disk full");
    // The same detail text under two kinds must not compare equal, or the checks on whole errors
    // below would prove less.
    EXPECT_NE(ProjectError::io("x"), ProjectError::unreadable("x"));
}

TEST(ProjectDocument, roundTripsEveryFieldToTheSecond) {
    ProjectDocument doc = fullDocument();
    // The fraction must be cut, not rounded: 9.75 seconds is written as 09, where rounding would
    // give 10.
    doc.savedAt += milliseconds(750);
    const std::string text = ProjectJSON::encode(doc);
    const json j = json::parse(text);
    EXPECT_EQ(j["savedAt"], "2024-03-05T14:07:09Z");
    EXPECT_EQ(j["decks"][0]["bookmark"], "AAEC+vv/Bw==");
    EXPECT_NE(text.find("\n  \"autoDJ\": {"), std::string::npos);  // pretty-printed

    ProjectDocument back = ProjectJSON::decode(text);
    EXPECT_EQ(back.savedAt, at(2024, 3, 5, 14, 7, 9));
    // Takes over the decoded time, because the 750 ms lost in writing would otherwise make the
    // whole-document comparison fail.
    doc.savedAt = back.savedAt;
    EXPECT_EQ(back, doc);
    // Written with its keys sorted, in every object.
    const auto ordered = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    // ordered_json keeps the order found in the text. Plain json sorts its keys itself and would
    // pass this check whatever was written.
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    keys.clear();
    for (const auto& [key, value] : ordered["decks"][0].items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ProjectDocument, emptyPartsAreWrittenAsEmptyAndAbsentOnesLeftOut) {
    ProjectDocument doc;
    doc.decks = {ProjectDeck{}};
    // Empty slots have to be written as null, since a cue's slot is known only by its place in the
    // array: cues in slots 1 and 3 give [null, 2.0, null, 6.5, ...].
    doc.decks[0].hotcues.assign(8, std::nullopt);
    doc.decks[0].hotcues[1] = 2.0;
    doc.decks[0].hotcues[3] = 6.5;
    const json j = encoded(doc);
    for (const char* key : {"racks", "scripts", "autoDJQueue", "recordings"}) EXPECT_EQ(j[key], json::array()) << key;
    EXPECT_EQ(j["mixer"], json::object());
    EXPECT_FALSE(j.contains("midiProfile"));
    for (const char* key : {"trackPath", "trackTitle", "bookmark", "loopStart", "loopEnd"})
        EXPECT_FALSE(j["decks"][0].contains(key)) << key;
    EXPECT_EQ(j["decks"][0]["hotcues"], json::parse("[null, 2.0, null, 6.5, null, null, null, null]"));
    EXPECT_EQ(j["decks"][0]["values"], json::object());
    // One more trip through encode and decode must change nothing, whether the text read was
    // compact, as from dump(), or indented.
    EXPECT_EQ(ProjectJSON::decode(j.dump()), ProjectJSON::decode(ProjectJSON::encode(ProjectJSON::decode(j.dump()))));
}

TEST(ProjectDocument, numbersThatAreNotFiniteFailTheSave) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case pairs a change with the path the error must contain. JSON has no notation for NaN
    // or infinity and nlohmann writes null for them, so without a refusal the number would be lost
    // silently.
    std::vector<std::pair<const char*, std::function<void(ProjectDocument&)>>> cases = {
        {"decks[0].position", [&](ProjectDocument& d) { d.decks[0].position = nan; }},
        {"decks[0].hotcues[2]", [&](ProjectDocument& d) { d.decks[0].hotcues[2] = inf; }},
        {"decks[0].loopEnd", [&](ProjectDocument& d) { d.decks[0].loopEnd = nan; }},
        {"mixer.crossfader", [&](ProjectDocument& d) { d.mixer["crossfader"] = -inf; }},
        {"decks[0].values.volume", [&](ProjectDocument& d) { d.decks[0].values["volume"] = nan; }},
        {"racks[0].slots[0].mix", [&](ProjectDocument& d) { d.racks[0].slots[0].mix = NAN; }},
        {"autoDJ.maxTempoChange", [&](ProjectDocument& d) { d.autoDJ.maxTempoChange = nan; }},
    };
    for (auto& [field, change] : cases) {
        // A fresh document for each case keeps a single bad value in it, so the error can name
        // only that field.
        ProjectDocument doc = fullDocument();
        change(doc);
        try {
            (void)ProjectJSON::encode(doc);
            ADD_FAILURE() << field;
        } catch (const ProjectError& e) {
            EXPECT_EQ(e.kind(), ProjectError::Kind::io) << field;
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
            // rfind with position 0 matches only at the start, which makes this a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("The project could not be saved: ", 0), 0u) << e.what();
        }
    }
}

TEST(ProjectDocument, everyRequiredKeyIsRequiredAndOnlyTheProfileIsOptional) {
    const json full = encoded(fullDocument());
    // Walks the keys actually written, so a new top-level key is held to the same rule without a
    // change here.
    for (const auto& [key, value] : full.items()) {
        json j = full;
        j.erase(key);
        if (key == "midiProfile") {
            EXPECT_EQ(ProjectJSON::decode(j.dump()).midiProfile, std::nullopt);
        } else if (key == "formatVersion") {
            EXPECT_EQ(decodeError(j), ProjectError::unreadable("project.json is not valid"));
        } else {
            const auto e = decodeError(j);
            EXPECT_EQ(e.kind(), ProjectError::Kind::unreadable) << key;
            EXPECT_NE(e.text().find(key), std::string::npos) << key << ": " << e.text();
        }
    }
    // Uses the second deck, which is all defaults: these keys are written and required even when
    // nothing was set.
    for (const char* key : {"position", "cuePoint", "hotcues", "rate", "keylock", "keyShift", "sync", "quantize", "values"}) {
        json j = full;
        j["decks"][1].erase(key);
        const auto e = decodeError(j);
        EXPECT_NE(e.text().find(std::string("decks[1].") + key), std::string::npos) << e.text();
    }
    json j = full;
    for (const char* key : {"trackPath", "trackTitle", "bookmark", "loopStart", "loopEnd"}) j["decks"][0].erase(key);
    j["unknownKey"] = {{"anything", 1}};
    EXPECT_NO_THROW((void)ProjectJSON::decode(j.dump()));
}

TEST(ProjectDocument, theFormatVersionIsTestedFirst) {
    json j = encoded(fullDocument());
    j["formatVersion"] = 2;
    // The wrong type and the missing decks would each be an error of their own. Getting
    // newerFormat(2) shows the version was judged before either was looked at.
    j["name"] = 5;
    j.erase("decks");
    EXPECT_EQ(decodeError(j), ProjectError::newerFormat(2));
    j = encoded(fullDocument());
    // Versions count from 1: no build ever wrote a lower one.
    j["formatVersion"] = 0;
    EXPECT_EQ(decodeError(j), ProjectError::unreadable("project.json is not valid"));
    // 1e2 is a whole number in value, but the parser stores it as floating point, so it is refused
    // like 1.5. The other texts lack the key, hold the wrong type, are no object, or are not
    // complete JSON.
    for (const char* bad : {R"({"formatVersion": 1.5})", R"({"formatVersion": "1"})", R"([1])", "not json", "",
                            R"({"name": "x"})", "{\"formatVersion\": ", R"({"formatVersion": 1e2})"}) {
        try {
            (void)ProjectJSON::decode(bad);
            ADD_FAILURE() << bad;
        } catch (const ProjectError& e) {
            EXPECT_EQ(e, ProjectError::unreadable("project.json is not valid")) << bad;
        }
    }
}

TEST(ProjectDocument, readsEveryTypeStrictly) {
    const json full = encoded(fullDocument());
    struct Case {
        const char* pointer;
        json value;
    };
    // Each value replaces one entry of a valid document. 4294967296 is 2^32, which cut to 32 bits
    // would pass as 0; 1e300 fits a double but not a float; 30 February is well formed but no real
    // day.
    const Case cases[] = {
        {"/masterLeft", 2.5},
        {"/masterLeft", "0"},
        {"/cueLeft", -2},
        {"/cueRight", 4294967296LL},
        {"/splitCue", 1},
        {"/name", nullptr},
        {"/savedAt", "2024-03-05 14:07:09"},
        {"/savedAt", "2024-02-30T14:07:09Z"},
        {"/savedAt", 1709647629},
        {"/decks/0/position", "0"},
        {"/decks/0/hotcues/0", "1.5"},
        {"/decks/0/hotcues", json::object()},
        {"/decks/0/bookmark", "not base64!"},
        {"/decks/0/trackPath", 7},
        {"/decks/0/values/volume", true},
        {"/decks/0/keylock", "true"},
        {"/mixer", json::array()},
        {"/racks/0/slots/0/mix", 1e300},
        {"/racks/0/slots/0/values/0", "0.5"},
        {"/racks/0/slots/0/kind", "blender"},
        {"/racks/0/slots/0/enabled", 0},
        {"/autoDJ/style", "Blend"},
        {"/autoDJ/bars", 8.5},
        {"/autoDJQueue", json::array({1})},
        {"/scripts/0/name", 3},
        {"/midiProfile/formatVersion", 2},
        {"/midiProfile/name", 1},
        {"/decks/0", "deck"},
    };
    for (const auto& c : cases) {
        json j = full;
        // Assigning through a pointer replaces the value in place, so each path must exist in what
        // fullDocument() encodes.
        j[json::json_pointer(c.pointer)] = c.value;
        const auto e = decodeError(j);
        EXPECT_EQ(e.kind(), ProjectError::Kind::unreadable) << c.pointer << " " << c.value;
    }
    // A field holding a double takes a JSON integer.
    json j = full;
    j["decks"][0]["position"] = 0;
    j["decks"][0]["rate"] = 1;
    j["mixer"]["crossfader"] = -1;
    const auto doc = ProjectJSON::decode(j.dump());
    EXPECT_EQ(doc.decks[0].position, 0.0);
    EXPECT_EQ(doc.decks[0].rate, 1.0);

    // Numbers beyond double and nesting beyond the cap.
    std::string text = full.dump();
    // Edited as text because a json double cannot hold 1e999. dump() puts no space after the
    // colon, and 16 is the length of the piece replaced; a changed position in fullDocument()
    // would break the search.
    text.replace(text.find("\"position\":12.25"), 16, "\"position\":1e999");
    EXPECT_THROW((void)ProjectJSON::decode(text), ProjectError);
    j = full;
    json deep = 1;
    // Forty arrays wrapped around a number, under a key that is otherwise ignored: the depth limit
    // applies to unknown parts too.
    for (int i = 0; i < 40; ++i) deep = json::array({deep});
    j["unknown"] = deep;
    EXPECT_EQ(decodeError(j), ProjectError::unreadable("project.json is nested too deeply"));
}

TEST(ProjectDocument, datesAndBase64) {
    // Rounding the 999 ms up would carry into the year 2000.
    EXPECT_EQ(ProjectJSON::formatDate(at(1999, 12, 31, 23, 59, 59) + milliseconds(999)), "1999-12-31T23:59:59Z");
    // The offset is subtracted to reach UTC: 15:07:09 at +01:00 is 14:07:09.
    EXPECT_EQ(ProjectJSON::parseDate("2024-03-05T15:07:09+01:00"), at(2024, 3, 5, 14, 7, 9));
    for (const char* bad : {"2024-03-05T14:07:09", "2024-03-05T14:07:09.5Z", "2024-13-05T14:07:09Z",
                            "2024-03-05T24:00:00Z", "2024-3-05T14:07:09Z", "2024-03-05T14:07:09z"})
        EXPECT_EQ(ProjectJSON::parseDate(bad), std::nullopt) << bad;
    // Lengths 0 to 7 cover the empty input and every remainder of the three-byte groups, hence
    // each form of padding. The cast wraps modulo 256, giving 200, 41, 138 and so on.
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 97 + 200));
        EXPECT_EQ(ProjectJSON::fromBase64(ProjectJSON::base64(bytes)), bytes);
    }
    EXPECT_EQ(ProjectJSON::base64({'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(ProjectJSON::base64({'M'}), "TQ==");
    // In order: a length that is no multiple of four, a single character too short for a byte,
    // data after padding, padding before the last group, and a space.
    for (const char* bad : {"TQ=", "T===", "TQ=a", "TQ==TWFu", "TW u"})
        EXPECT_EQ(ProjectJSON::fromBase64(bad), std::nullopt) << bad;
}
