/*
 * Checks the table of controllable targets and the scales that turn a control position between 0
 * and 1 into a typed parameter value and back. A target id is looked up for its name and kind or
 * resolved to a parameter address, and the parameter's definition then picks the curve: linear,
 * logarithmic, fader-shaped or on/off. Most tests are tables of cases, so a new rule can usually
 * be covered by adding a row.
 */
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "session/ControlTargets.h"

namespace kova {
namespace {

// Builds a minimal definition for the scale tests. The unit matters for durations, where beats and
// milliseconds follow different curves.
ParamDef def(ScriptType type, double lo, double hi, DurationUnit unit = DurationUnit::beats) {
    ParamDef d;
    d.key = "x";
    d.type = std::move(type);
    d.min = lo;
    d.max = hi;
    d.durationUnit = unit;
    return d;
}

TEST(ControlTargets, tableHoldsEveryTargetInMenuOrder) {
    const auto& all = ControlTargets::all();
    // Four decks of 37 make 148, then come 5 mixer targets, 36 for effects and 17 for automation:
    // 206. Adding a target moves the fixed indexes below as well.
    ASSERT_EQ(all.size(), 206u);
    EXPECT_EQ(all.front().id, "deck.A.play");
    EXPECT_EQ(all.back().id, "automation.panic");
    EXPECT_EQ(all.back().name, "Emergency stop");
    // Every deck block is 37 targets long and starts with play.
    for (int d = 0; d < 4; ++d) {
        // Deck C, for example, has d = 2 and takes up indexes 74 to 110.
        const std::string letter(1, static_cast<char>('A' + d));
        EXPECT_EQ(all[static_cast<std::size_t>(d * 37)].id, "deck." + letter + ".play");
        EXPECT_EQ(all[static_cast<std::size_t>(d * 37 + 36)].id, "deck." + letter + ".hotcue.8");
        EXPECT_EQ(all[static_cast<std::size_t>(d * 37)].group, "Deck " + letter);
    }
    EXPECT_EQ(all[148].id, "mixer.crossfader");
    EXPECT_EQ(all[153].id, "fx.reverb.enabled");
    EXPECT_EQ(all[188].id, "fx.noise.mix");
    EXPECT_EQ(all[189].id, "automation.trigger.1");
    std::set<std::string> ids;
    for (const auto& t : all) ids.insert(t.id);
    // A set drops duplicates, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(ids.size(), all.size());
}

TEST(ControlTargets, namesAndKindsFollowTheTable) {
    struct Case {
        const char* id;
        const char* name;
        ControlTargetKind kind;
    };
    // The names have small rules of their own: one beat is singular, and a forward jump shows a
    // plus sign.
    const Case cases[] = {
        {"deck.A.tempo", "Tempo fader (±8 %)", ControlTargetKind::value},
        {"deck.B.loop.1", "Loop 1 beat", ControlTargetKind::trigger},
        {"deck.C.loop.16", "Loop 16 beats", ControlTargetKind::trigger},
        {"deck.B.jump.-4", "Beat jump -4", ControlTargetKind::trigger},
        {"deck.D.jump.1", "Beat jump +1", ControlTargetKind::trigger},
        {"deck.A.cueMonitor", "Headphone cue", ControlTargetKind::toggle},
        {"mixer.master.limiter", "Limiter", ControlTargetKind::toggle},
        {"fx.reverb.enabled", "Reverb on / off", ControlTargetKind::toggle},
        {"fx.echo.mix", "Echo mix", ControlTargetKind::value},
        {"automation.trigger.16", "Automation trigger 16", ControlTargetKind::trigger},
    };
    for (const Case& c : cases) {
        // An unknown id gives a null pointer, so it is checked before the fields are read.
        const ControlTarget* t = ControlTargets::target(c.id);
        ASSERT_NE(t, nullptr) << c.id;
        EXPECT_EQ(t->name, c.name) << c.id;
        EXPECT_EQ(t->kind, c.kind) << c.id;
    }
    EXPECT_EQ(ControlTargets::target("deck.E.play"), nullptr);
    EXPECT_EQ(ControlTargets::target(""), nullptr);
    EXPECT_EQ(controlTargetKindFromString("toggle"), ControlTargetKind::toggle);
    // Kind names must match in letter case.
    EXPECT_EQ(controlTargetKindFromString("Toggle"), std::nullopt);
}

TEST(ControlTargets, addressesResolveThroughTheSchema) {
    struct Case {
        const char* id;
        std::optional<ParamAddress> expected;
    };
    // The id and the parameter key can differ, as with cueMonitor and "cue". Empty parts between
    // dots are skipped, so "deck..D..volume" still resolves. Commands such as play are valid
    // targets but have no parameter address.
    const Case cases[] = {
        {"deck.A.eq.high", ParamAddress::deckParam(0, "eq.high")},
        {"deck.B.cueMonitor", ParamAddress::deckParam(1, "cue")},
        {"deck..D..volume", ParamAddress::deckParam(3, "volume")},
        {"mixer.master.limiter", ParamAddress::mixer("master.limiter")},
        {"fx.echo.mix", ParamAddress::fx(EffectKind::echo, std::nullopt, "mix")},
        {"deck.A", std::nullopt},
        {"deck.Z.volume", std::nullopt},
        {"deck.A.play", std::nullopt},
        {"fx.echo", std::nullopt},
        {"fx.wobble.mix", std::nullopt},
        {"mixer.nothing", std::nullopt},
        {"automation.panic", std::nullopt},
        {"deck", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ControlTargets::address(c.id), c.expected) << c.id;
}

TEST(ParamScale, normalizedPositions) {
    struct Case {
        ParamDef def;
        Value value;
        double expected;
    };
    // Gain from -60 to 6 dB follows a fader curve: -34 is 40 dB below the top, and 10^(-40/40) =
    // 0.1, while the lowest gain is pinned to 0. Gain from -12 to 12 is linear: (6 + 12) / 24 =
    // 0.75. Frequencies and beats are logarithmic, so half a beat is log 8 / log 64 = 0.5.
    // Milliseconds are linear: (510 - 10) / 1000 = 0.5. A range of zero width gives 0 instead of
    // dividing by zero.
    const Case cases[] = {
        {def(ScriptType::number(), 0, 2), Value::number(3), 1.5},  // not clamped
        {def(ScriptType::number(), 2, 2), Value::number(3), 0},
        {def(ScriptType::number(), 0, 2), Value::gain(1), 0},      // another type
        {def(ScriptType::gain(), -60, 6), Value::gain(6), 1.0},
        {def(ScriptType::gain(), -60, 6), Value::gain(-34), 0.1},
        {def(ScriptType::gain(), -60, 6), Value::gain(-60), 0},
        {def(ScriptType::gain(), -12, 12), Value::gain(0), 0.5},
        {def(ScriptType::gain(), -12, 12), Value::gain(-12), 0},
        {def(ScriptType::gain(), -12, 12), Value::gain(6), 0.75},
        {def(ScriptType::frequency(), 20, 20000), Value::frequency(632.455532), 0.5},
        {def(ScriptType::frequency(), 20, 20000), Value::frequency(5), 0},
        {def(ScriptType::duration(), 1.0 / 16, 4), Value::beats(0.5), std::log(8.0) / std::log(64.0)},
        {def(ScriptType::duration(), 10, 1010, DurationUnit::milliseconds), Value::seconds(0.51), 0.5},
        {def(ScriptType::boolean(), 0, 0), Value::boolean(true), 1},
        {def(ScriptType::boolean(), 0, 0), Value::boolean(false), 0},
        {def(ScriptType::string(), 0, 0), Value::string("x"), 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ParamScale::normalized(c.def, c.value), c.expected, 1e-6) << c.value.description();
}

TEST(ParamScale, valuesOfPositions) {
    struct Case {
        ParamDef def;
        double p;
        Value expected;
    };
    // Unlike the other direction, positions are clamped here: 1.5 gives the maximum, and NaN the
    // minimum. At 0.0005 the fader curve would fall to about -126 dB, so the result stops at -60.
    // For beats, 1/16 * 64^0.5 = 0.5. A switch turns on from 0.5 upwards.
    const Case cases[] = {
        {def(ScriptType::number(), 0, 2), 1.5, Value::number(2)},
        {def(ScriptType::number(), 0, 2), NAN, Value::number(0)},
        {def(ScriptType::gain(), -60, 6), 0.0005, Value::gain(-60)},
        {def(ScriptType::gain(), -60, 6), 1, Value::gain(6)},
        {def(ScriptType::gain(), -12, 12), 0.25, Value::gain(-6)},
        {def(ScriptType::gain(), -12, 12), 0.75, Value::gain(6)},
        {def(ScriptType::duration(), 1.0 / 16, 4), 0, Value::beats(1.0 / 16)},
        {def(ScriptType::duration(), 1.0 / 16, 4), 1, Value::beats(4)},
        {def(ScriptType::duration(), 1.0 / 16, 4), 0.5, Value::beats(0.5)},
        {def(ScriptType::duration(), 10, 1010, DurationUnit::milliseconds), 0.5, Value::seconds(0.51)},
        {def(ScriptType::boolean(), 0, 0), 0.5, Value::boolean(true)},
        {def(ScriptType::boolean(), 0, 0), 0.49, Value::boolean(false)},
    };
    for (const Case& c : cases) {
        const Value v = ParamScale::value(c.def, c.p);
        // The kinds must agree first, because the bare numbers compared next carry no unit.
        ASSERT_EQ(v.kind(), c.expected.kind()) << c.p;
        EXPECT_NEAR(*v.scalar(), *c.expected.scalar(), 1e-9) << c.p;
    }
    const Value fader = ParamScale::value(def(ScriptType::gain(), -60, 6), 0.5);
    // Half way on the fader is 6 + 40 * log10(0.5), about -6.04 dB.
    EXPECT_NEAR(*fader.gainValue(), -6.0412, 1e-3);
    const Value freq = ParamScale::value(def(ScriptType::frequency(), 20, 20000), 0.5);
    // The middle of a logarithmic scale is the geometric mean of its ends, about 632 Hz.
    EXPECT_NEAR(*freq.frequencyValue(), std::sqrt(20.0 * 20000.0), 1e-6);
    // No musical length within the range: the scale's own value.
    const Value odd = ParamScale::value(def(ScriptType::duration(), 5, 7), 0);
    // Position 0 is the lower end of the range, so the value is 5.
    EXPECT_DOUBLE_EQ(*odd.scalar(), 5);
}

TEST(ParamScale, beatLabels) {
    // Whole beats print without decimals and simple fractions as such, for example 0.1875 as 3/16.
    // Lengths that fit neither form, like 0.3, fall back to two decimals.
    const std::pair<double, const char*> cases[] = {
        {0.25, "1/4"}, {0.5, "1/2"}, {0.75, "3/4"}, {0.1875, "3/16"}, {1.0 / 32, "1/32"},
        {2.0, "2"},    {1.0, "1"},   {8.0, "8"},    {0.3, "0.30"},    {1.3, "1.30"},
    };
    for (const auto& [beats, text] : cases) EXPECT_EQ(ParamScale::beatLabel(beats), text) << beats;
}

}  // namespace
}  // namespace kova
