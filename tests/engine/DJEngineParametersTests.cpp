/*
 * Checks how engine settings are read and written through parameter addresses: what a fresh engine
 * answers, how a write is clamped or refused with an exact error text, and what reaches the render
 * side. The rig owns one offline engine; a test loads a sine track where it needs one, writes with
 * set and reads back with value. Such readings follow a write at once, while the core is inspected
 * after a short render has carried the change across. Several tests build on what their earlier
 * writes left behind, so the order of rows and statements matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "engine/DJEngine.h"
#include "engine/EngineTestAudio.h"

namespace kova {
namespace {

using A = ParamAddress;
// Engine and test tracks share this rate, so a second of track and a second of output are both
// 48000 frames and expected positions need no conversion.
constexpr double kParametersRate = 48000;

// No device is started: the engine moves forward when a test calls render, so each test decides
// exactly how far the clock and the playheads have come.
struct ParamRig {
    ParamRig() : engine(EngineConfiguration{kParametersRate, 256, std::nullopt}) {}
    // An empty grid gives a loaded deck with no known tempo, which is what provokes the BPM
    // refusal. Title and key are fixed because the reading test expects them back, the key in the
    // form 8A.
    void load(int deck, std::optional<BeatGrid> grid, double seconds = 4) {
        // The shared_ptr takes over the buffer that release gives up, so the rig and the engine
        // share one owner count and the last holder frees it.
        auto b = std::shared_ptr<TrackBuffer>(
            test::makeTrack(static_cast<std::int64_t>(seconds * kParametersRate), kParametersRate,
                            test::sine(220, 220, kParametersRate))
                .release());
        LoadedTrack t;
        t.sampleRate = kParametersRate;
        t.duration = seconds;
        t.grid = grid;
        t.title = "Tone";
        t.key = KeyEstimate(9, KeyMode::minor, 0.8);
        engine.load(deck, b, t);
    }
    std::optional<Value> get(const A& a) { return engine.value(a); }
    void render(double seconds) {
        engine.renderOffline(static_cast<std::int64_t>(seconds * kParametersRate), 2);
    }
    DJEngine engine;
};

// The rows up to the deck 0 volume have an answer even with nothing loaded. The last four must
// give no value at all: a deck index past the fourth deck, a deck address without a deck, and two
// names that are not in the schema.
TEST(DJEngineParameters, freshEngineReadings) {
    ParamRig rig;
    struct Case { A address; std::optional<Value> expected; };
    const Case cases[] = {
        {A::deckParam(0, "assign"), Value::number(0)},
        {A::deckParam(1, "assign"), Value::number(1)},
        {A::deckParam(2, "eq.lowMid"), Value::gain(0)},
        {A::mixer("eqBands"), Value::number(3)},
        {A::mixer("curve"), Value::string("smooth")},
        {A::master("deck"), Value::string("")},
        {A::master("bpm"), Value::number(120)},
        {A::deckParam(0, "position"), Value::seconds(0)},
        {A::deckParam(0, "key"), Value::string("")},
        {A::deckParam(0, "loaded"), Value::boolean(false)},
        {A::deckParam(0, "volume"), Value::gain(0)},
        {A::deckParam(4, "volume"), std::nullopt},
        {A{SchemaArea::deck, std::nullopt, std::nullopt, "volume"}, std::nullopt},
        {A::master("tempo"), std::nullopt},
        {A::deckParam(0, "nonsense"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.get(c.address), c.expected) << c.address.description();
    // An effect not in the rack answers its schema default mix.
    const auto echoMix = rig.get(A::fx(EffectKind::echo, 0, "mix"));
    // Stops the test here if there is no value, because the next line dereferences it.
    ASSERT_TRUE(echoMix.has_value());
    EXPECT_NEAR(*echoMix->numberValue(), EffectCatalog::descriptor(EffectKind::echo).defaultMix, 1e-6);
    EXPECT_TRUE(rig.engine.rackStatus(0).empty());  // reading added nothing
}

// Beat 7.9 lies in the second bar of four: 7.9 / 4 = 1.975, which is bar 1 when counting from zero
// and would be 2 when counting from one. Staying a tenth of a beat short of the bar line keeps a
// rounded frame count from tipping the result.
TEST(DJEngineParameters, masterBarCountsFromZero) {
    ParamRig rig;
    rig.engine.set(A::master("bpm"), Value::number(120));
    rig.render(7.9 * 0.5);  // free clock at 120 BPM: beat 7.9
    EXPECT_EQ(rig.get(A::master("bar")), Value::number(1));
}

TEST(DJEngineParameters, deckReadingsOfALoadedTrack) {
    ParamRig rig;
    rig.load(0, BeatGrid{125, 0, 0});
    rig.engine.set(A::deckParam(0, "rate"), Value::number(1.02));
    // The deck's bpm is the grid tempo times the rate, 125 × 1.02 = 127.5, while trackBpm below
    // stays at the 125 of the grid.
    EXPECT_NEAR(*rig.get(A::deckParam(0, "bpm"))->numberValue(), 1.02 * 125, 1e-9);
    EXPECT_EQ(rig.get(A::deckParam(0, "trackBpm")), Value::number(125));
    EXPECT_EQ(rig.get(A::deckParam(0, "key")), Value::string("8A"));
    EXPECT_EQ(rig.get(A::deckParam(0, "title")), Value::string("Tone"));
    EXPECT_EQ(rig.get(A::deckParam(0, "duration")), Value::seconds(4));
    rig.engine.seek(0, 1.0);
    // The deck was not told to play, so this render hands the seek to the render side without
    // moving the playhead off 1.0 s.
    rig.render(0.01);
    EXPECT_NEAR(rig.get(A::deckParam(0, "position"))->durationValue()->magnitude(), 1.0, 1e-9);
    // Remaining time is counted in track seconds, 4 − 1 = 3. It is not divided by the rate of
    // 1.02, which would give about 2.94.
    EXPECT_NEAR(rig.get(A::deckParam(0, "remaining"))->durationValue()->magnitude(), 3.0, 1e-9);
    EXPECT_NEAR(*rig.get(A::deckParam(0, "beat"))->numberValue(), 125.0 / 60.0, 1e-9);
}

// All rows run on one engine, in order, and some depend on earlier ones. Writing 300 BPM to the
// 120 BPM deck asks for rate 2.5 and is held at 2; the refused position write then reads that 2
// back to show nothing changed. The refused write to deck 4 does the same with the key shift of
// 12. Put new rows where they do not disturb these values.
TEST(DJEngineParameters, deckWritesWithTheirErrorTexts) {
    ParamRig rig;
    rig.load(0, BeatGrid{120, 0, 0});
    // Deck C gets a track without a grid, so its BPM write fails for want of a tempo and not for
    // want of a track.
    rig.load(2, std::nullopt);
    struct Case { A address; Value value; std::optional<std::string> error; A readBack; std::optional<Value> after; };
    const Case cases[] = {
        {A::deckParam(0, "volume"), Value::number(-6), "'deck.A.volume' expects gain.", A::deckParam(0, "volume"), Value::gain(0)},
        {A::deckParam(0, "volume"), Value::gain(-6), std::nullopt, A::deckParam(0, "volume"), Value::gain(-6)},
        {A::deckParam(0, "volume"), Value::gain(20), std::nullopt, A::deckParam(0, "volume"), Value::gain(0)},
        {A::deckParam(1, "assign"), Value::number(1.5), std::nullopt, A::deckParam(1, "assign"), Value::number(2)},
        {A::deckParam(1, "assign"), Value::number(-3), std::nullopt, A::deckParam(1, "assign"), Value::number(0)},
        {A::deckParam(1, "assign"), Value::boolean(true), std::nullopt, A::deckParam(1, "assign"), Value::number(1)},
        {A::deckParam(0, "eq.lowMid"), Value::gain(-40), std::nullopt, A::deckParam(0, "eq.lowMid"), Value::gain(-26)},
        {A::deckParam(0, "bpm"), Value::number(300), std::nullopt, A::deckParam(0, "rate"), Value::number(2)},
        {A::deckParam(2, "bpm"), Value::number(128), "Deck C has no analysed tempo, so its BPM cannot be set.",
         A::deckParam(2, "rate"), Value::number(1)},
        {A::deckParam(0, "position"), Value::seconds(3), "'deck.A.position' cannot be set.", A::deckParam(0, "rate"),
         Value::number(2)},
        {A::deckParam(0, "keyShift"), Value::number(20), std::nullopt, A::deckParam(0, "keyShift"), Value::number(12)},
        {A::deckParam(4, "volume"), Value::gain(0), "No such deck.", A::deckParam(0, "keyShift"), Value::number(12)},
        {A::deckParam(0, "gain"), Value::gain(std::nan("")), "'deck.A.gain' needs a finite value.",
         A::deckParam(0, "gain"), Value::gain(0)},
        {A::deckParam(0, "keylock"), Value::boolean(true), std::nullopt, A::deckParam(0, "keylock"), Value::boolean(true)},
        {A::deckParam(0, "cue"), Value::boolean(true), std::nullopt, A::deckParam(0, "cue"), Value::boolean(true)},
    };
    // Each row checks the returned text first and then a reading, so a refused write must also
    // leave the stored value alone.
    for (const Case& c : cases) {
        EXPECT_EQ(rig.engine.set(c.address, c.value), c.error) << c.address.description();
        EXPECT_EQ(rig.get(c.readBack), c.after) << c.address.description();
    }
    // This ratio, about 1.067, lies inside the rate range, so the rate must be the plain quotient
    // and no longer the limit of 2 left by the table.
    rig.engine.set(A::deckParam(0, "bpm"), Value::number(128));
    EXPECT_NEAR(*rig.get(A::deckParam(0, "rate"))->numberValue(), 128.0 / 120.0, 1e-12);
    // The render side follows: the volume change glides, the key shift becomes a pitch ratio.
    rig.engine.set(A::deckParam(0, "volume"), Value::gain(-6), 0, 0.5);
    // 48 frames are enough to deliver the writes but hardly shorten the glide: 0.5 s is 24000
    // frames, so about 23950 remain and the check for more than 20000 holds.
    rig.render(0.001);
    const auto core = rig.engine.core();
    // The strip holds a linear factor, not decibels: −6 dB is 10^(−6/20) ≈ 0.501187. The target is
    // that end value even though the glide has just begun.
    EXPECT_NEAR(core->strip(0).volume.target, 0.501187f, 1e-5f);
    EXPECT_GT(core->strip(0).volume.remaining, 20000);
    EXPECT_DOUBLE_EQ(core->voice(0).pitchRatio, 2.0);  // +12 semitones
    EXPECT_TRUE(core->strip(0).cue);
}

// Out-of-range values are treated differently by each parameter: the crossfader is held at 1 and
// the free tempo at 20, whereas the band count 9 is stored as written and only turns into a yes or
// no for four bands on the render side. An unknown curve name leaves the earlier choice, linear,
// in place.
TEST(DJEngineParameters, mixerAndMasterWrites) {
    ParamRig rig;
    EXPECT_EQ(rig.engine.set(A::mixer("curve"), Value::string("linear")), std::nullopt);
    EXPECT_EQ(rig.engine.set(A::mixer("curve"), Value::string("wavy")), "Unknown crossfader curve.");
    EXPECT_EQ(rig.get(A::mixer("curve")), Value::string("linear"));
    EXPECT_EQ(rig.engine.set(A::mixer("eqBands"), Value::number(9)), std::nullopt);
    EXPECT_EQ(rig.get(A::mixer("eqBands")), Value::number(9));
    EXPECT_EQ(rig.engine.set(A::mixer("crossfader"), Value::number(3)), std::nullopt);
    EXPECT_EQ(rig.get(A::mixer("crossfader")), Value::number(1));
    EXPECT_EQ(rig.engine.set(A::mixer("master.level"), Value::gain(0)), "'mixer.master.level' cannot be set.");
    EXPECT_EQ(rig.engine.set(A::mixer("crossfader"), Value::string("x")), "'mixer.crossfader' expects number.");
    EXPECT_EQ(rig.engine.set(A::master("bpm"), Value::number(10)), std::nullopt);
    EXPECT_EQ(rig.engine.freeTempo(), 20.0);
    EXPECT_EQ(rig.engine.set(A::master("beat"), Value::number(1)), "'master.beat' cannot be set.");
    EXPECT_EQ(rig.engine.set(A::master("bpm"), Value::string("fast")), "'master.bpm' cannot be set.");
    rig.render(0.01);
    const auto core = rig.engine.core();
    EXPECT_EQ(core->crossfaderCurve(), 1);
    EXPECT_TRUE(core->fourBand());
    // No deck is playing, so the clock runs at the free tempo, here the 20 BPM that the request
    // for 10 was raised to.
    EXPECT_NEAR(rig.engine.clock().bpm, 20.0, 1e-12);
}

// Both grids have 128 BPM, so matching tempos needs a rate of exactly 1 and anything else in
// targetRate is the phase bend. Deck 1 starts (0.3 − 0.1) × 128 / 60 ≈ 0.43 beats after its first
// beat while deck 0 starts on its own, which gives sync an error to work on.
TEST(DJEngineParameters, syncOffResetsTheBend) {
    ParamRig rig;
    rig.load(0, BeatGrid{128, 0, 0}, 10);
    rig.load(1, BeatGrid{128, 0.1, 0}, 10);
    rig.engine.set(A::deckParam(1, "sync"), Value::boolean(true));
    // With quantize on, a synced deck would be started in phase with the master and there would be
    // no error left to bend for.
    rig.engine.set(A::deckParam(1, "quantize"), Value::boolean(false));
    rig.engine.seek(1, 0.3);  // a quarter beat or so out of phase
    rig.engine.play(0);
    rig.engine.play(1);
    rig.render(0.1);
    EXPECT_NE(rig.engine.core()->voice(1).targetRate, 1.0);  // bent to catch the phase
    rig.engine.set(A::deckParam(1, "sync"), Value::boolean(false));
    rig.render(0.01);
    EXPECT_EQ(rig.engine.core()->voice(1).targetRate, 1.0);
    EXPECT_EQ(rig.get(A::deckParam(1, "sync")), Value::boolean(false));
}

TEST(DJEngineParameters, effectWritesAddTheEffectAndConvertUnits) {
    ParamRig rig;
    EXPECT_EQ(rig.engine.set(A::fx(EffectKind::echo, 0, "mix"), Value::number(0.4)), std::nullopt);
    auto rack = rig.engine.rackStatus(0);
    // The mix write alone has put the effect into the rack, switched off: setting a value must not
    // make an effect audible.
    ASSERT_EQ(rack.size(), 1u);
    EXPECT_EQ(rack[0].kind, EffectKind::echo);
    EXPECT_FALSE(rack[0].enabled);
    EXPECT_FLOAT_EQ(rack[0].mix, 0.4f);
    EXPECT_EQ(rig.engine.set(A::fx(EffectKind::echo, 0, "mix"), Value::boolean(true)), "mix expects a number.");
    EXPECT_EQ(rig.engine.set(A::fx(EffectKind::echo, 0, "enabled"), Value::number(1)), "enabled expects true or false.");
    EXPECT_EQ(rig.engine.set(A::fx(EffectKind::echo, 0, "enabled"), Value::boolean(true)), std::nullopt);
    EXPECT_EQ(rig.get(A::fx(EffectKind::echo, 0, "enabled")), Value::boolean(true));
    EXPECT_EQ(rig.engine.set(A::fx(EffectKind::echo, 0, "wobble"), Value::number(1)), "'deck.A.fx.echo.wobble' does not exist.");
    // An effect address without a kind cannot be matched to a rack entry, so it gets its own error
    // before the name matters.
    EXPECT_EQ(rig.engine.set(A{SchemaArea::fx, 0, std::nullopt, "mix"}, Value::number(1)), "No effect named.");

    // Time parameters by their catalog unit, at the 120 BPM clock.
    for (EffectKind kind : {EffectKind::delay, EffectKind::echo, EffectKind::reverb, EffectKind::beatrepeat}) {
        const EffectDescriptor& d = EffectCatalog::descriptor(kind);
        for (std::size_t i = 0; i < d.params.size(); ++i) {
            const EffectParamSpec& p = d.params[i];
            const A address = A::fx(kind, std::nullopt, p.id);
            // 0.5 beats at 120 BPM last 250 ms. Parameters whose range leaves out 250 are skipped,
            // since clamping would change the number. The reading comes back in seconds, 0.25,
            // although the rack stores milliseconds.
            if (p.unit == EffectParamUnit::milliseconds && p.min <= 250 && 250 <= p.max) {
                EXPECT_EQ(rig.engine.set(address, Value::beats(0.5)), std::nullopt);
                // The write just made has put this kind into the master rack, after the kinds of
                // earlier rounds, so back() is the effect under test.
                EXPECT_FLOAT_EQ(rig.engine.rackStatus(std::nullopt).back().values[i], 250.0f) << p.id;
                EXPECT_EQ(rig.get(address), Value::seconds(0.25)) << p.id;
            }
            // The opposite conversion: one second at 120 BPM is 2 beats, again tried where the
            // range admits that value.
            if (p.unit == EffectParamUnit::beats && p.min <= 2 && 2 <= p.max) {
                EXPECT_EQ(rig.engine.set(address, Value::seconds(1)), std::nullopt);
                EXPECT_FLOAT_EQ(rig.engine.rackStatus(std::nullopt).back().values[i], 2.0f) << p.id;
                EXPECT_EQ(rig.get(address), Value::beats(2)) << p.id;
            }
            if (p.unit != EffectParamUnit::toggle) {
                EXPECT_EQ(rig.engine.set(address, Value::string("x")), "'" + address.description() + "' expects a number.");
            }
        }
    }
    // A ninth effect does not fit.
    const EffectKind more[] = {EffectKind::flanger, EffectKind::phaser, EffectKind::chorus, EffectKind::gate,
                               EffectKind::tremolo, EffectKind::noise, EffectKind::autopan, EffectKind::distortion};
    // Echo already takes one place in deck A's rack, so seven of these eight fit and the last is
    // turned away. The time parameters above went to the master rack and do not count here.
    for (EffectKind k : more) rig.engine.insertEffect(k, 0);
    EXPECT_EQ(rig.engine.rackStatus(0).size(), 8u);
    EXPECT_EQ(rig.engine.set(A::fx(EffectKind::bitcrusher, 0, "mix"), Value::number(1)), "The rack is full (8 effects).");
}

}  // namespace
}  // namespace kova
