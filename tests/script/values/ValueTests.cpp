/*
 * Pins how script values are written, compared and stored, from the number formatter up to the
 * diagnostic record. The text tests run tables that pair a value with its expected text, so a new
 * rule is usually one more row. Types and values are checked for equality as well as text, since a
 * matching number of another kind must not compare equal. The JSON tests encode, decode and then
 * feed in damaged input, which must end in a ScriptJSONError.
 */
#include "script/compiler/Diagnostic.h"
#include "script/values/FormatNumber.h"
#include "script/values/ScriptJSONError.h"
#include "script/values/ScriptType.h"
#include "script/values/TimeSpan.h"
#include "script/values/Value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace kova {
namespace {

using nlohmann::json;

TEST(FormatNumber, FollowsTheWholeNumberAndFixedPointRules) {
    struct Case { double x; int decimals; const char* text; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {std::nan(""), 3, "nan"}, {inf, 3, "inf"}, {-inf, 3, "-inf"},
        {4, 3, "4"}, {-0.0, 3, "0"}, {120, 2, "120"},
        {0.5, 3, "0.5"}, {2.0004, 3, "2"}, {1.23456, 2, "1.23"},
        {0.0004, 3, "0"}, {-0.0004, 3, "-0"},
        {999999999999.5, 2, "999999999999.5"}, {1e12, 3, "1000000000000"},
        {1e13 + 0.5, 3, "10000000000000.5"}, {-2.25, 1, "-2.2"},
        // No decimals: the integral zeros stay (20.5 rounds half to even).
        {20.5, 0, "20"}, {1e12 * 10, 0, "10000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.x, c.decimals), c.text) << c.x;
}

TEST(ScriptType, DescribesNamesAndComparesNestedArrays) {
    auto nested = ScriptType::array(ScriptType::array(ScriptType::gain()));
    EXPECT_EQ(nested.description(), "[[gain]]");
    EXPECT_EQ(ScriptType::boolean().description(), "bool");
    EXPECT_EQ(ScriptType::voidType().description(), "void");
    EXPECT_EQ(nested, ScriptType::array(ScriptType::array(ScriptType::gain())));
    // The difference sits only in the innermost element type, so equality has to descend through
    // both array levels.
    EXPECT_NE(nested, ScriptType::array(ScriptType::array(ScriptType::number())));
    EXPECT_NE(ScriptType::array(ScriptType::gain()), ScriptType::gain());
    // The set needs a hash that agrees with equality: the lookup below uses a freshly built nested
    // type, which must hash like the stored one to be found.
    std::unordered_set<ScriptType> set{nested, ScriptType::gain(), ScriptType::array(ScriptType::gain())};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.count(ScriptType::array(ScriptType::array(ScriptType::gain()))));

    for (const char* name : {"number", "duration", "gain", "frequency", "bool", "string", "deck"}) {
        auto t = ScriptType::named(name);
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->description(), name);
    }
    // A type can have a description and still not be nameable: "void" is refused although
    // voidType() prints it. Names are case-sensitive, and array brackets are not parsed.
    for (const char* name : {"void", "Number", "[gain]", ""}) EXPECT_FALSE(ScriptType::named(name)) << name;
}

// Each value has a source text, description(), and a display text that takes a unit. Source keeps
// the exact figure while display rounds: a gain of -60 or -80 shows as "-inf dB" but is still
// written in full. The "%" unit scales by 100, so 0.5 shows as "50 %", yet it does not reach into
// arrays. The frequency unit is picked before rounding, so 999.96 displays as "1000 Hz", not "1
// kHz".
TEST(Value, SourceAndDisplayTexts) {
    struct Case { Value value; const char* unit; const char* source; const char* display; };
    const Case cases[] = {
        {Value::number(0.5), "", "0.5", "0.5"},
        {Value::number(0.5), "%", "0.5", "50 %"},
        {Value::number(128.456), "BPM", "128.456", "128.46 BPM"},
        {Value::number(2), "st", "2", "2 st"},
        {Value::beats(1), "", "1beat", "1 beat"},
        {Value::beats(1.5), "", "1.5beats", "1.5 beats"},
        {Value::beats(0.25), "", "0.25beats", "0.25 beats"},
        {Value::seconds(0.25), "", "250ms", "0.25 s"},
        {Value::seconds(0), "", "0s", "0 s"},
        {Value::seconds(-0.5), "", "-500ms", "-0.5 s"},
        {Value::seconds(2), "", "2s", "2 s"},
        {Value::gain(-6), "", "-6dB", "-6 dB"},
        {Value::gain(-4.5), "", "-4.5dB", "-4.5 dB"},
        {Value::gain(-60), "", "-60dB", "-inf dB"},
        {Value::gain(-80), "", "-80dB", "-inf dB"},
        {Value::gain(std::nan("")), "", "nandB", "nan dB"},
        {Value::frequency(1000), "", "1kHz", "1 kHz"},
        {Value::frequency(1500), "", "1.5kHz", "1.5 kHz"},
        {Value::frequency(800), "", "800Hz", "800 Hz"},
        {Value::frequency(999.96), "", "999.96Hz", "1000 Hz"},
        {Value::boolean(true), "", "true", "true"},
        {Value::string("a\"b"), "", "\"a\\\"b\"", "a\"b"},
        {Value::string("back\\slash\n"), "", "\"back\\\\slash\n\"", "back\\slash\n"},
        {Value::deck(1), "", "deck.B", "Deck B"},
        {Value::deck(4), "", "deck.?", "Deck ?"},
        {Value::deck(-1), "", "deck.?", "Deck ?"},
        {Value::array({}), "", "[]", "[]"},
        {Value::array({Value::number(0.5), Value::gain(-3)}), "%", "[0.5, -3dB]", "[0.5, -3 dB]"},
        {Value::voidValue(), "", "void", "void"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.description(), c.source) << c.source;
        EXPECT_EQ(c.value.display(c.unit), c.display) << c.source;
    }
    // Three characters, one added backslash and two quotes make six.
    EXPECT_EQ(Value::string("a\"b").description().size(), 6u);
}

TEST(Value, TypesAccessorsAndEquality) {
    // An empty array has no element to take its type from and counts as an array of numbers.
    EXPECT_EQ(Value::array({}).type(), ScriptType::array(ScriptType::number()));
    EXPECT_EQ(Value::array({Value::gain(1)}).type(), ScriptType::array(ScriptType::gain()));
    EXPECT_EQ(Value::voidValue().type(), ScriptType::voidType());

    EXPECT_NE(Value::number(3), Value::gain(3));
    EXPECT_NE(Value::gain(3), Value::frequency(3));
    // NaN differs from itself here as in plain floating point, so a value holding it cannot be
    // found by comparison.
    EXPECT_NE(Value::number(std::nan("")), Value::number(std::nan("")));
    EXPECT_NE(Value::beats(1), Value::seconds(1));
    EXPECT_EQ(Value::array({Value::string("x")}), Value::array({Value::string("x")}));

    EXPECT_EQ(Value::number(2).numberValue(), 2.0);
    // numberValue() answers for plain numbers only; scalar() also gives the bare figure of gains,
    // durations and booleans, but nothing for strings or decks.
    EXPECT_FALSE(Value::gain(2).numberValue());
    EXPECT_EQ(Value::gain(-3).scalar(), -3.0);
    EXPECT_EQ(Value::seconds(0.5).scalar(), 0.5);
    EXPECT_EQ(Value::boolean(true).scalar(), 1.0);
    EXPECT_FALSE(Value::string("x").scalar());
    EXPECT_FALSE(Value::deck(0).scalar());
    EXPECT_EQ(Value::deck(2).deckIndex(), 2);
}

// Beats to seconds divides by the tempo, so 0 BPM counts as 1: 2 beats take 2 × 60 / 1 = 120 s.
// Seconds to beats multiplies and needs no floor: 2 × 0 / 60 = 0.
TEST(TimeSpan, ConvertsWithATempoFloorOnlyForSeconds) {
    EXPECT_DOUBLE_EQ(TimeSpan::beats(2).secondsAtBPM(0), 120.0);
    EXPECT_DOUBLE_EQ(TimeSpan::beats(2).secondsAtBPM(120), 1.0);
    EXPECT_DOUBLE_EQ(TimeSpan::seconds(2).beatsAtBPM(0), 0.0);
    EXPECT_DOUBLE_EQ(TimeSpan::seconds(2).beatsAtBPM(120), 4.0);
    EXPECT_DOUBLE_EQ(TimeSpan::seconds(2).magnitude(), 2.0);
}

TEST(TimeSpan, JsonRoundTripAndErrors) {
    EXPECT_EQ(json(TimeSpan::beats(4)).dump(), R"({"beats":{"_0":4}})");
    EXPECT_EQ(json(TimeSpan::seconds(0.25)).dump(), R"({"seconds":{"_0":0.25}})");
    // Unknown keys beside the unit are ignored; only a second known unit, as below, makes the
    // object ambiguous.
    EXPECT_EQ(json::parse(R"({"seconds":{"_0":0.5},"extra":1})").get<TimeSpan>(), TimeSpan::seconds(0.5));
    EXPECT_EQ(json::parse(R"({"beats":{"_0":4}})").get<TimeSpan>(), TimeSpan::beats(4));

    try {
        (void)json::parse(R"({"beats":{"_0":1},"seconds":{"_0":2}})").get<TimeSpan>();
        FAIL() << "two keys decoded";
    } catch (const ScriptJSONError& e) {
        EXPECT_EQ(e.kind(), ScriptJSONError::Kind::typeMismatch);
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    // In turn: no unit, no payload, a payload of the wrong type, a unit that holds no object, and
    // no object at all.
    const char* bad[] = {R"({})", R"({"beats":{}})", R"({"beats":{"_0":"4"}})", R"({"beats":4})", R"([])"};
    for (const char* text : bad) {
        EXPECT_THROW((void)json::parse(text).get<TimeSpan>(), ScriptJSONError) << text;
    }
    // JSON has no NaN, so encoding must throw rather than store something that cannot be read
    // back.
    EXPECT_THROW(json(TimeSpan::seconds(std::nan(""))), ScriptJSONError);
}

TEST(Diagnostic, ClampsLengthDescribesAndRoundTrips) {
    // The last argument is the length, which the constructor raises to at least 1; 0 and -4 both
    // become 1, while 5 stays.
    Diagnostic d(DiagnosticSeverity::error, "E-LEX", "Unterminated string.", {3, 12}, 0);
    EXPECT_EQ(d.length, 1);
    EXPECT_EQ(Diagnostic(DiagnosticSeverity::error, "E-LEX", "m", {1, 1}, -4).length, 1);
    EXPECT_EQ(Diagnostic(DiagnosticSeverity::error, "E-LEX", "m", {1, 1}, 5).length, 5);
    EXPECT_EQ(d.description(), "3:12: error: Unterminated string. [E-LEX]");

    json j = d;
    EXPECT_EQ(j["severity"], "error");
    EXPECT_EQ(j["location"], json({{"line", 3}, {"column", 12}}));
    EXPECT_EQ(j.get<Diagnostic>(), d);

    j["length"] = 0;
    j["unknown"] = true;
    EXPECT_EQ(j.get<Diagnostic>().length, 0);  // stored lengths are kept

    for (const char* key : {"severity", "message", "location", "length", "code"}) {
        json missing = d;
        missing.erase(key);
        EXPECT_THROW((void)missing.get<Diagnostic>(), ScriptJSONError) << key;
    }
    json wrong = d;
    wrong["severity"] = "Error";
    EXPECT_THROW((void)wrong.get<Diagnostic>(), ScriptJSONError);
    wrong = d;
    // A fractional line must be refused, because nlohmann's own integer conversion would quietly
    // cut 2.5 down to 2.
    wrong["location"]["line"] = 2.5;
    EXPECT_THROW((void)wrong.get<Diagnostic>(), ScriptJSONError);

    EXPECT_EQ(diagnosticSeverityFromString("warning"), DiagnosticSeverity::warning);
    EXPECT_FALSE(diagnosticSeverityFromString("Warning"));
}

}  // namespace
}  // namespace kova
