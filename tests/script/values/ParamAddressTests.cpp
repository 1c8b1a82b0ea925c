/*
 * Checks the addresses that name script parameters, actions and events: their text form, their use
 * as hash keys and, for parameters, their JSON form. Text output is lenient and prints a question
 * mark for a part it cannot name, while reading JSON is strict and throws. An absent deck and deck
 * 0 must stay distinct throughout.
 */
#include "script/values/ParamAddress.h"
#include "script/values/ScriptJSONError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>

namespace kova {
namespace {

using nlohmann::json;

TEST(ParamAddress, TextForms) {
    // Deck indices 0 to 3 print as A to D, and an absent or out-of-range index prints as a
    // question mark. Parts an area does not use are dropped: the mixer row ignores its deck and
    // effect, and the deck row its effect. An effect address gets the deck prefix only when a deck
    // is set, as in deck.B.fx.echo.mix against fx.echo.mix.
    struct Case { ParamAddress address; const char* text; };
    const Case cases[] = {
        {ParamAddress::deckParam(0, "volume"), "deck.A.volume"},
        {ParamAddress::deckParam(1, "eq.low"), "deck.B.eq.low"},
        {ParamAddress::deckParam(4, "volume"), "deck.?.volume"},
        {ParamAddress::deckParam(-1, "volume"), "deck.?.volume"},
        {{SchemaArea::deck, std::nullopt, std::nullopt, "volume"}, "deck.?.volume"},
        {{SchemaArea::deck, 2, EffectKind::echo, "rate"}, "deck.C.rate"},
        {ParamAddress::mixer("crossfader"), "mixer.crossfader"},
        {ParamAddress::mixer("master.volume"), "mixer.master.volume"},
        {{SchemaArea::mixer, 1, EffectKind::delay, "cue.mix"}, "mixer.cue.mix"},
        {ParamAddress::master("bpm"), "master.bpm"},
        {ParamAddress::fx(EffectKind::delay, std::nullopt, "time"), "fx.delay.time"},
        {ParamAddress::fx(EffectKind::echo, 1, "mix"), "deck.B.fx.echo.mix"},
        {ParamAddress::fx(EffectKind::echo, std::nullopt, "mix"), "fx.echo.mix"},
        {{SchemaArea::fx, std::nullopt, std::nullopt, "mix"}, "fx.?.mix"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.address.description(), c.text);

    EXPECT_EQ((ActionAddress{SchemaArea::deck, 0, std::nullopt, "play"}).description(), "deck.A.play");
    EXPECT_EQ((ActionAddress{SchemaArea::fx, std::nullopt, EffectKind::reverb, "enable"}).description(),
              "fx.reverb.enable");
    EXPECT_EQ((ActionAddress{SchemaArea::fx, 2, EffectKind::gate, "toggle"}).description(), "deck.C.fx.gate.toggle");

    EXPECT_EQ(EventKey::trigger(16).description(), "trigger(16)");
    EXPECT_EQ(EventKey::deck(3, "loaded").description(), "deck.D.loaded");
    EXPECT_EQ(EventKey::deck(0, "trackEnd").description(), "deck.A.trackEnd");
    EXPECT_EQ(EventKey::beat().description(), "beat");
    EXPECT_EQ(EventKey::bar().description(), "bar");
}

TEST(ParamAddress, AbsentAndZeroDeckAreDifferentKeys) {
    ParamAddress none{SchemaArea::deck, std::nullopt, std::nullopt, "volume"};
    ParamAddress zero = ParamAddress::deckParam(0, "volume");
    EXPECT_NE(none, zero);
    std::unordered_map<ParamAddress, int> map{{none, 1}, {zero, 2}};
    // Both entries survive even if their hashes collide, since equality compares the optional deck
    // and not a default of 0.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(ParamAddress::deckParam(0, "volume")), 2);

    std::unordered_set<EventKey> events{EventKey::beat(), EventKey::bar(), EventKey::trigger(1),
                                        EventKey::trigger(1), EventKey::deck(0, "play")};
    // Five keys go in, but trigger(1) is there twice, so four remain.
    EXPECT_EQ(events.size(), 4u);
}

TEST(ParamAddress, JsonRoundTripsAndRejectsMalformedForms) {
    json mixer = ParamAddress::mixer("crossfader");
    // Absent parts are left out of the object rather than written as null.
    EXPECT_EQ(mixer, json({{"area", "mixer"}, {"key", "crossfader"}}));
    EXPECT_EQ(mixer.get<ParamAddress>(), ParamAddress::mixer("crossfader"));

    auto fx = ParamAddress::fx(EffectKind::beatrepeat, 3, "length");
    json j = fx;
    // The deck is stored as its index, 3, and not as the letter D used in the text form.
    EXPECT_EQ(j, json({{"area", "fx"}, {"deck", 3}, {"effect", "beatrepeat"}, {"key", "length"}}));
    EXPECT_EQ(j.get<ParamAddress>(), fx);

    // On reading, null means the same as a missing part, and the unknown member x is ignored.
    auto nulls = json::parse(R"({"area":"deck","deck":null,"effect":null,"key":"volume","x":1})");
    EXPECT_EQ(nulls.get<ParamAddress>(), (ParamAddress{SchemaArea::deck, std::nullopt, std::nullopt, "volume"}));

    const char* bad[] = {
        R"({"key":"volume"})",
        R"({"area":"deck"})",
        R"({"area":"Deck","key":"volume"})",
        R"({"area":"deck","deck":"A","key":"volume"})",
        R"({"area":"deck","deck":2.5,"key":"volume"})",
        R"({"area":"deck","deck":4,"key":"volume"})",
        R"({"area":"deck","deck":-1,"key":"volume"})",
        R"({"area":"fx","effect":"Reverb","key":"mix"})",
        R"({"area":"fx","effect":3,"key":"mix"})",
        R"({"area":"mixer","key":7})",
        R"(["mixer","crossfader"])",
    };
    // Each text is valid JSON, so the exception has to come from the conversion. A syntax error
    // would throw the library's own type and fail the test.
    for (const char* text : bad) EXPECT_THROW((void)json::parse(text).get<ParamAddress>(), ScriptJSONError) << text;
}

}  // namespace
}  // namespace kova
