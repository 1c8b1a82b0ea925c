/*
 * Checks the schema tables that describe what scripts may address: parameters, actions, events,
 * keywords and effects. Fixed sizes and positions guard the tables themselves, and further tests
 * follow the data derived from them: effect rows built from the effect catalog, range texts,
 * definitions found by address, and completion paths. Lookups return pointers to rows, or null for
 * an unknown name. Adding a row usually means updating the sizes here and the positions in the
 * completion test.
 */
#include "script/values/ScriptSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kova {
namespace {

using namespace ScriptSchema;

// Gathers pointers to the rows of all areas so that one rule can be checked across them. Rows
// common to the effects can appear more than once, which does no harm to a check made row by row.
std::vector<const ParamDef*> everyParamRow() {
    std::vector<const ParamDef*> rows;
    for (const auto& p : deckParams()) rows.push_back(&p);
    for (const auto& p : mixerParams()) rows.push_back(&p);
    for (const auto& p : masterParams()) rows.push_back(&p);
    for (const auto& p : fxCommonParams()) rows.push_back(&p);
    for (EffectKind kind : allEffectKinds) {
        // Looks the row up again instead of taking the address of p, so the pointer does not
        // depend on the list that fxParams returned for this loop. A failed lookup adds null,
        // which the caller asserts against.
        for (const auto& p : fxParams(kind)) rows.push_back(fxParam(kind, p.key));
    }
    return rows;
}

TEST(ScriptSchema, TableSizesAndOrder) {
    EXPECT_EQ(deckParams().size(), 28u);
    EXPECT_EQ(deckParams().front().key, "volume");
    const std::vector<std::string> tail{"looping", "level", "key", "title"};
    // With 28 rows, indices 24 to 27 are the last four.
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(deckParams()[24 + i].key, tail[i]);
    EXPECT_EQ(deckActions().size(), 23u);
    EXPECT_EQ(deckActions().front().name, "play");
    EXPECT_EQ(deckActions().back().name, "eject");
    EXPECT_EQ(deckEvents().size(), 5u);
    EXPECT_EQ(globalEvents().size(), 3u);
    EXPECT_EQ(mixerParams().size(), 7u);
    EXPECT_EQ(mixerChannelAliases().size(), 8u);
    EXPECT_EQ(masterParams().size(), 4u);
    EXPECT_EQ(fxActions().size(), 3u);
    EXPECT_EQ(builtins().size(), 19u);
    EXPECT_EQ(keywords().size(), 41u);
    // A set drops repeats, so the same count of 41 proves that no keyword is listed twice.
    EXPECT_EQ(std::set<std::string>(keywords().begin(), keywords().end()).size(), 41u);
    EXPECT_EQ(keywords().front(), "automation");
    EXPECT_EQ(keywords().back(), "none");
    EXPECT_EQ(rampCurves(), (std::vector<std::string>{"linear", "easeIn", "easeOut", "smooth", "exp"}));
    EXPECT_EQ(mixerParam("curve")->allowed, crossfaderCurves());
}

TEST(ScriptSchema, EveryRowFollowsTheRampableRule) {
    for (const ParamDef* p : everyParamRow()) {
        ASSERT_NE(p, nullptr);
        const auto k = p->type.kind();
        bool continuous = k == ScriptType::Kind::number || k == ScriptType::Kind::gain ||
                          k == ScriptType::Kind::frequency;
        // Compares the row's address and not its key, because the deck table has a bpm row as
        // well, and that one may be ramped.
        bool masterBpm = p == masterParam("bpm");
        EXPECT_EQ(p->rampable, p->writable && continuous && !masterBpm) << p->key;
        if (p->type.kind() != ScriptType::Kind::duration) {
            // Beats is the neutral value for rows that are not durations; only a duration may
            // carry another unit.
            EXPECT_EQ(p->durationUnit, DurationUnit::beats) << p->key;
        }
    }
    EXPECT_TRUE(deckParam("bpm")->rampable);
    EXPECT_FALSE(masterParam("bpm")->rampable);
    EXPECT_TRUE(masterParam("bpm")->writable);
    EXPECT_EQ(masterParam("bpm")->defaultValue, Value::number(120));
    EXPECT_FALSE(deckParam("trackBpm")->writable);
    EXPECT_EQ(deckParam("level")->type, ScriptType::gain());
}

TEST(ScriptSchema, RangeTexts) {
    struct Case { const ParamDef* def; const char* text; };
    const auto delay = fxParams(EffectKind::delay);
    const Case cases[] = {
        {mixerParam("curve"), "\"smooth\" / \"linear\" / \"cut\""},
        {deckParam("title"), "text"},
        {deckParam("keylock"), "true / false"},
        {deckParam("keyShift"), "-12 \u2026 12 st"},
        {deckParam("bpm"), "20 \u2026 400 BPM"},
        {deckParam("volume"), "-60 \u2026 0 dB"},
        {deckParam("position"), "0 \u2026 0 ms"},
        {deckParam("filter.lowpass"), "20 \u2026 20000 Hz"},
        // printf rounds the exact tie 0.0625 to even.
        {fxParam(EffectKind::delay, "time"), "0.062 \u2026 4 beats"},
        {fxParam(EffectKind::compressor, "attack"), "0.1 \u2026 200 ms"},
        {fxParam(EffectKind::delay, "feedback"), "0 \u2026 0.95"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.def->rangeText(), c.text) << c.def->key;

    // A percent range is stored as a fraction and scaled by 100 for display, so 0.5 reads as 50 %.
    // Unlike the units in the table above, the sign is repeated at both ends.
    ParamDef percent;
    percent.type = ScriptType::number();
    percent.min = 0;
    percent.max = 0.5;
    percent.unit = "%";
    EXPECT_EQ(percent.rangeText(), "0 % \u2026 50 %");
    // A type without a range gives an empty text even though the limits and the unit are still
    // set.
    percent.type = ScriptType::deck();
    EXPECT_EQ(percent.rangeText(), "");
}

TEST(ScriptSchema, EffectRowsDeriveFromTheCatalog) {
    std::size_t catalogParams = 0;
    for (const auto& d : EffectCatalog::all()) catalogParams += d.params.size();
    EXPECT_EQ(catalogParams, 47u);

    const auto delay = fxParams(EffectKind::delay);
    // The list holds the effect's own parameters first, then mix and enabled.
    ASSERT_EQ(delay.size(), 5u);
    EXPECT_EQ(delay[0].key, "time");
    EXPECT_EQ(delay[0].type, ScriptType::duration());
    EXPECT_EQ(delay[0].defaultValue, Value::beats(0.5));
    EXPECT_FALSE(delay[0].rampable);
    EXPECT_EQ(delay[0].doc, "Delay length in beats. Seconds are converted with the current tempo.");
    EXPECT_EQ(delay[2].type, ScriptType::boolean());
    EXPECT_EQ(delay[2].defaultValue, Value::boolean(false));
    EXPECT_EQ(delay[3].key, "mix");
    // The catalog stores 32-bit floats and the schema doubles, so the expected value is widened
    // the same way. For 0.25 this changes nothing, as it is exact in both, but 0.3f widens to a
    // double that differs from 0.3 and would fail an exact comparison.
    EXPECT_EQ(delay[3].defaultValue, Value::number(static_cast<double>(0.25f)));
    EXPECT_EQ(delay[4], fxCommonParams()[1]);

    // Widening keeps the 32-bit value; three decimals still print the catalog's text.
    EXPECT_EQ(delay[1].max, 0.949999988079071);
    EXPECT_EQ(delay[1].defaultValue, Value::number(0.3499999940395355));
    EXPECT_EQ(delay[1].defaultValue.description(), "0.35");

    const ParamDef* attack = fxParam(EffectKind::compressor, "attack");
    EXPECT_EQ(attack->durationUnit, DurationUnit::milliseconds);
    // The default is held in seconds although the row's unit is milliseconds: 0.01 s is 10 ms.
    EXPECT_EQ(attack->defaultValue, Value::seconds(0.01));
    EXPECT_EQ(fxParam(EffectKind::echo, "tone")->type, ScriptType::frequency());
    EXPECT_EQ(fxParam(EffectKind::noise, "level")->type, ScriptType::gain());
    EXPECT_EQ(fxParam(EffectKind::bitcrusher, "bits")->type, ScriptType::number());
    // Mix has a default for each effect: 0.3 here against 0.25 for the delay.
    EXPECT_EQ(fxParam(EffectKind::reverb, "mix")->defaultValue, Value::number(static_cast<double>(0.3f)));
    EXPECT_EQ(fxParam(EffectKind::delay, "Mix"), nullptr);
}

TEST(ScriptSchema, LookupsAndDefinitions) {
    EXPECT_EQ(deckParam("Volume"), nullptr);
    EXPECT_EQ(deckParam("vol"), nullptr);
    ASSERT_NE(deckParam("volume"), nullptr);
    EXPECT_EQ(mixerParam("master.volume")->type, ScriptType::gain());

    // Channel paths are aliases and have no row of their own, so an address must name the deck
    // parameter instead.
    EXPECT_EQ(definition(ParamAddress::mixer("channel.A.volume")), nullptr);
    EXPECT_EQ(definition(ParamAddress::deckParam(0, "volume")), deckParam("volume"));
    // Only the area and the key select a deck row; the index is not checked, so a caller cannot
    // use this lookup to validate a deck.
    EXPECT_EQ(definition(ParamAddress{SchemaArea::deck, 7, std::nullopt, "volume"}), deckParam("volume"));
    EXPECT_EQ(definition(ParamAddress::master("volume")), nullptr);
    EXPECT_EQ(definition(ParamAddress::master("bpm")), masterParam("bpm"));
    const ParamDef* channelMix = definition(ParamAddress::fx(EffectKind::delay, 2, "mix"));
    const ParamDef* masterMix = definition(ParamAddress::fx(EffectKind::delay, std::nullopt, "mix"));
    ASSERT_NE(channelMix, nullptr);
    // One row serves an effect on a deck and on the master, so the two addresses must give the
    // same pointer.
    EXPECT_EQ(channelMix, masterMix);
    EXPECT_EQ(channelMix->defaultValue, Value::number(0.25));
    EXPECT_EQ(*fxParam(EffectKind::delay, "enabled"), fxCommonParams()[1]);
    EXPECT_EQ(definition(ParamAddress{SchemaArea::fx, std::nullopt, std::nullopt, "mix"}), nullptr);

    ASSERT_NE(deckAction("play"), nullptr);
    EXPECT_TRUE(deckAction("play")->params.empty());
    EXPECT_EQ(deckAction("Play"), nullptr);
    EXPECT_NE(fxAction("enable"), nullptr);
    EXPECT_EQ(deckAction("enable"), nullptr);

    // A question mark after the type marks an argument that may be left out.
    EXPECT_EQ(deckAction("brake")->signature(), "brake(length: duration?)");
    EXPECT_EQ(deckAction("load")->signature(), "load(title: string)");
    EXPECT_EQ(deckAction("sync")->signature(), "sync(on: bool?)");
    EXPECT_EQ(deckAction("play")->signature(), "play()");
    EXPECT_TRUE(isKeyword("nextBeat"));
    EXPECT_FALSE(isKeyword("print"));
}

TEST(ScriptSchema, CompletionPaths) {
    // The deck letter goes into the deck paths and the mixer channel aliases, while the master and
    // effect paths do not contain it.
    const auto rows = completionPaths("B");
    ASSERT_EQ(rows.size(), 212u);
    EXPECT_EQ(rows.front(), (CompletionPath{"deck.B.volume", "gain",
                                            "Channel fader. -60 dB is silence. A plain number or percentage is "
                                            "taken as a linear fader position."}));
    // Finds a row by its full path, so these checks do not depend on its position; a missing path
    // gives the end iterator.
    auto find = [&](const std::string& path) {
        return std::find_if(rows.begin(), rows.end(), [&](const CompletionPath& r) { return r.path == path; });
    };
    ASSERT_NE(find("deck.B.seek(position: duration)"), rows.end());
    EXPECT_EQ(find("deck.B.seek(position: duration)")->detail, "action");
    EXPECT_EQ(find("deck.B.trackBpm")->detail, "number (read-only)");
    EXPECT_EQ(find("deck.B.trackEnd")->detail, "event");
    EXPECT_EQ(find("mixer.channel.B.cue")->doc, "Same as deck.B.cue.");
    EXPECT_EQ(find("mixer.master.level")->detail, "gain (read-only)");
    EXPECT_EQ(find("fx.delay.enable()")->detail, "action");
    EXPECT_EQ(find("fx.delay.enabled")->detail, "bool");

    // Aliases sorted by name, then master, then effects alternating parameters and actions.
    const std::vector<std::string> aliases{"cue", "eq.high", "eq.low", "eq.mid", "filter", "gain", "level", "volume"};
    // The positions follow from the table sizes: 28 + 23 + 5 deck rows and 7 mixer rows make 63,
    // the 8 aliases lead to 71, and the 4 master rows to 75, where the effects begin.
    for (std::size_t i = 0; i < aliases.size(); ++i) EXPECT_EQ(rows[63 + i].path, "mixer.channel.B." + aliases[i]);
    EXPECT_EQ(rows[71].path, "master.bpm");
    EXPECT_EQ(rows[75].path, "fx.reverb.size");
    EXPECT_EQ(rows[81].path, "fx.reverb.enable()");
    EXPECT_EQ(rows[84].path, "fx.delay.time");
    EXPECT_EQ(rows.back().path, "fx.noise.toggle()");
}

}  // namespace
}  // namespace kova
