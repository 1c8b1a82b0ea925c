/*
 * Drives a simulated rig directly, without a script: actions and parameter writes change its
 * decks, step() moves its beat forward, and the tests then look at deck state, readable parameters
 * and queued events. Unless a test changes the configuration, deck A is playing at 128 BPM and
 * leads the clock, while deck B is loaded but stopped and deck C is empty. An action answers with
 * nothing on success and with an error text on failure. Events stay queued until they are drained,
 * so a check sees what has happened since the previous drain.
 */
#include "script/runtime/SimulatedRig.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kova {
namespace {

// Decks are counted from 0, so 0 is deck A. The empty third field is the effect kind, which a deck
// action does not have.
ActionAddress deckAction(int deck, const char* name) { return {SchemaArea::deck, deck, std::nullopt, name}; }

// Performs the action at the rig's current beat, so events it queues carry that beat.
std::optional<std::string> perform(SimulatedRig& rig, int deck, const char* name, std::vector<Value> args = {}) {
    return rig.perform(deckAction(deck, name), args, rig.beat());
}

// Empties the queue as it reads, so a second call without new activity returns nothing.
// std::to_string writes six decimals, which is why beat 0 appears as "@0.000000".
std::vector<std::string> eventTexts(SimulatedRig& rig) {
    std::vector<std::string> texts;
    for (const auto& e : rig.drainEvents()) texts.push_back(e.event.description() + "@" + std::to_string(e.beat));
    return texts;
}

TEST(SimulatedRigTests, theDefaultRigIsLedByDeckA) {
    SimulatedRig rig{SimulationConfig()};
    EXPECT_EQ(rig.masterDeck(), 0);
    EXPECT_EQ(rig.clockBPM(), 128);
    // The track is 512 beats long, and 512 * 60 / 128 is 240 seconds.
    EXPECT_EQ(rig.read(ParamAddress::deckParam(0, "duration")), Value::seconds(240));
    EXPECT_EQ(rig.read(ParamAddress::master("deck")), Value::string("A"));
    EXPECT_EQ(rig.read(ParamAddress::deckParam(0, "level")), Value::gain(-6)) << "volume 0 dB, minus 6";
    EXPECT_EQ(rig.read(ParamAddress::deckParam(1, "level")), Value::gain(-60)) << "a stopped deck";
    EXPECT_EQ(rig.read(ParamAddress::deckParam(0, "eq.low")), Value::gain(0)) << "unwritten values are the defaults";
    EXPECT_EQ(rig.read(ParamAddress::master("volume")), std::nullopt);

    // A written tempo leads only once no deck plays.
    rig.write(ParamAddress::master("bpm"), Value::number(100), 0, 0);
    // The written 100 is kept while deck A leads and becomes the clock as soon as the pause below
    // leaves no playing deck.
    EXPECT_EQ(rig.clockBPM(), 128);
    EXPECT_EQ(perform(rig, 0, "pause"), std::nullopt);
    EXPECT_EQ(rig.masterDeck(), std::nullopt);
    EXPECT_EQ(rig.clockBPM(), 100);
    EXPECT_EQ(rig.read(ParamAddress::master("deck")), Value::string(""));
}

TEST(SimulatedRigTests, deckActionsReportTheirOwnErrors) {
    SimulatedRig rig{SimulationConfig()};
    struct Case { int deck; const char* action; std::vector<Value> args; std::optional<std::string> error; };
    // The cases run in order on one rig, so none of them may change what a later one relies on.
    // The deck picks the condition: C is empty, B is loaded and stopped, A is playing. For hot
    // cues, NaN and 1e300 have to be turned away while still doubles, since converting either to
    // an int is undefined in C++.
    const std::vector<Case> cases = {
        {2, "play", {}, "Deck C has no track loaded."},
        {1, "seek", {}, "seek() needs a position."},
        {1, "jump", {Value::number(1)}, "jump() needs a distance."},
        {1, "loop", {Value::beats(0)}, "loop() needs a length."},
        {1, "loopOut", {}, "Deck B: call loopIn() before loopOut()."},
        {1, "reloop", {}, "Deck B has no previous loop."},
        {1, "hotcue", {Value::number(3)}, "Deck B: hot cue 3 is not set."},
        {1, "hotcue", {Value::number(std::numeric_limits<double>::quiet_NaN())}, "hotcue() needs an index."},
        {1, "setHotcue", {Value::number(1e300)}, "setHotcue() needs an index."},
        {1, "clearHotcue", {Value::string("1")}, "clearHotcue() needs an index."},
        {1, "load", {}, "load() needs a title."},
        {0, "eject", {}, "Deck A is playing; pause it before ejecting."},
        {0, "loadNext", {}, "Deck A is playing; pause it before loading."},
        {1, "scratch", {}, "Unknown deck action 'scratch'."},
    };
    for (const Case& c : cases) EXPECT_EQ(perform(rig, c.deck, c.action, c.args), c.error) << c.action;
    EXPECT_TRUE(rig.drainEvents().empty()) << "failed actions queue nothing";
    EXPECT_EQ(rig.perform({SchemaArea::mixer, std::nullopt, std::nullopt, "panic"}, {}, 0), "Unknown action 'mixer.panic'.");
    EXPECT_EQ(rig.perform({SchemaArea::fx, 1, EffectKind::echo, "bypass"}, {}, 0), "Unknown effect action 'bypass'.");
}

TEST(SimulatedRigTests, loadingMatchesLibraryTitles) {
    SimulatedRig rig{SimulationConfig()};
    // "DRIVE" finds "Night Drive", so a part of the title is enough and case does not matter.
    EXPECT_EQ(perform(rig, 1, "load", {Value::string("DRIVE")}), std::nullopt);
    EXPECT_EQ(rig.decks()[1].title, "Night Drive");
    EXPECT_EQ(eventTexts(rig), (std::vector<std::string>{"deck.B.loaded@0.000000"}));

    // A failed load leaves the track that was there before.
    EXPECT_EQ(perform(rig, 1, "load", {Value::string("Nowhere")}), "No library track matches \"Nowhere\".");
    EXPECT_EQ(rig.decks()[1].title, "Night Drive");

    // Deck C starts empty and is filled by the load. The title found is the library's last, which
    // makes the following loadNext wrap to the first.
    EXPECT_EQ(perform(rig, 2, "load", {Value::string("Deep")}), std::nullopt);
    EXPECT_EQ(perform(rig, 2, "loadNext"), std::nullopt);
    EXPECT_EQ(rig.decks()[2].title, "Track A") << "wraps after the last title";
    EXPECT_EQ(rig.decks()[2].trackBPM, 128);
    EXPECT_EQ(rig.decks()[2].lengthBeats, 512);

    // An empty library has no next title; the deck stays as it is.
    rig.library.clear();
    EXPECT_EQ(perform(rig, 2, "loadNext"), "No library track matches \"Track A\".");
    EXPECT_EQ(rig.decks()[2].title, "Track A");
}

TEST(SimulatedRigTests, loopsAndCuesQuantizeToWholeBeats) {
    SimulationConfig config;
    // Between two beats on purpose: with quantize on, 3.4 becomes 3, and with it off the exact 3.4
    // is kept.
    config.decks[1].positionBeats = 3.4;
    SimulatedRig rig{config};
    EXPECT_EQ(perform(rig, 1, "setCue"), std::nullopt);
    EXPECT_EQ(rig.decks()[1].cueBeats, 3);
    rig.write(ParamAddress::deckParam(1, "quantize"), Value::boolean(false), 0, 0);
    EXPECT_EQ(perform(rig, 1, "setCue"), std::nullopt);
    EXPECT_EQ(rig.decks()[1].cueBeats, 3.4);
    rig.write(ParamAddress::deckParam(1, "quantize"), Value::boolean(true), 0, 0);

    // loopIn and loopOut both round the unchanged position 3.4 to 3, so the loop would have no
    // length and is refused. The loop of 1/16 beat then starts at 3 as well, is halved once to
    // 1/32 and stays there on the second halving.
    EXPECT_EQ(perform(rig, 1, "loopIn"), std::nullopt);
    EXPECT_EQ(perform(rig, 1, "loopOut"), "Deck B: the loop end must be after the loop start.");
    EXPECT_EQ(perform(rig, 1, "loop", {Value::beats(1.0 / 16)}), std::nullopt);
    EXPECT_EQ(perform(rig, 1, "loopHalve"), std::nullopt);
    EXPECT_EQ(rig.decks()[1].loop, (SimulatedRig::Loop{3, 1.0 / 32}));
    EXPECT_EQ(perform(rig, 1, "loopHalve"), std::nullopt);
    EXPECT_EQ(rig.decks()[1].loop, (SimulatedRig::Loop{3, 1.0 / 32})) << "no shorter than 1/32 beat";
}

TEST(SimulatedRigTests, aDeckReachingTheEndStopsWithBeatTrackEndAndPause) {
    SimulationConfig config;
    // A step of 0.0625 would carry the deck to 512.0125, past its 512 beats, so the position is
    // held at exactly 512. The events carry the beat at the end of the step, 0.0625, and not the
    // moment of the crossing at 0.05.
    config.decks[0].positionBeats = 511.95;
    SimulatedRig rig{config};
    // Has no effect while deck A leads; it becomes the clock once the deck has stopped at its end.
    rig.write(ParamAddress::master("bpm"), Value::number(90), 0, 0);
    rig.step(1.0 / 16);
    EXPECT_EQ(rig.decks()[0].positionBeats, 512);
    EXPECT_FALSE(rig.decks()[0].playing);
    EXPECT_EQ(eventTexts(rig), (std::vector<std::string>{"deck.A.beat@0.062500", "deck.A.trackEnd@0.062500",
                                                         "deck.A.pause@0.062500"}));
    EXPECT_EQ(rig.masterDeck(), std::nullopt);
    EXPECT_EQ(rig.clockBPM(), 90);
}

TEST(SimulatedRigTests, aLoopWrapsWithoutABeatEvent) {
    SimulationConfig config;
    config.decks[0].positionBeats = 4;
    SimulatedRig rig{config};
    EXPECT_EQ(perform(rig, 0, "loop", {Value::beats(2)}), std::nullopt);
    // The loop covers 4 to 6. Moving 0.06 on from 5.98 gives 6.04, which wraps by the loop length
    // of 2 to 4.04. Beat 6 is passed on the way, yet no beat event is queued, and neither the loop
    // nor the seek queues one.
    EXPECT_EQ(perform(rig, 0, "seek", {Value::beats(5.98)}), std::nullopt);
    rig.step(0.06);
    EXPECT_NEAR(rig.decks()[0].positionBeats, 4.04, 1e-9);
    EXPECT_TRUE(rig.drainEvents().empty());
}

TEST(SimulatedRigTests, tempoWritesAndSync) {
    SimulationConfig config;
    config.decks[1].bpm = 100;
    SimulatedRig rig{config};
    // 400 on a track of 100 BPM would be a rate of 4, which is cut to 2. Sync then replaces that
    // rate with 128 / 100 = 1.28.
    rig.write(ParamAddress::deckParam(1, "bpm"), Value::number(400), 0, 0);
    EXPECT_EQ(rig.decks()[1].rate, 2) << "limited to twice the track tempo";
    rig.write(ParamAddress::deckParam(1, "sync"), Value::boolean(true), 0, 0);
    EXPECT_DOUBLE_EQ(rig.decks()[1].rate, 1.28) << "follows the master at 128 BPM";
    EXPECT_EQ(perform(rig, 1, "play"), std::nullopt);
    EXPECT_EQ(eventTexts(rig), (std::vector<std::string>{"deck.B.play@0.000000"}));
    EXPECT_EQ(perform(rig, 1, "play"), std::nullopt);
    EXPECT_TRUE(rig.drainEvents().empty()) << "already playing: nothing happens";

    // A brake times the stop without slowing the deck.
    EXPECT_EQ(perform(rig, 1, "brake", {Value::beats(0.5)}), std::nullopt);
    // Half of the brake's 0.5 beats: the deck still counts as playing and stops when the second
    // quarter completes the length.
    rig.step(0.25);
    EXPECT_TRUE(rig.decks()[1].playing);
    rig.step(0.25);
    EXPECT_FALSE(rig.decks()[1].playing);
}

TEST(SimulatedRigTests, effectActionsFlipTheEnabledFlag) {
    SimulatedRig rig{SimulationConfig()};
    // The parameter address takes the effect kind before the index, while the action addresses
    // below take the index first. Both have to name echo at index 1 for the flag to follow the
    // actions.
    const ParamAddress flag = ParamAddress::fx(EffectKind::echo, 1, "enabled");
    EXPECT_EQ(rig.read(flag), Value::boolean(false));
    EXPECT_EQ(rig.perform({SchemaArea::fx, 1, EffectKind::echo, "toggle"}, {}, 0), std::nullopt);
    EXPECT_EQ(rig.read(flag), Value::boolean(true));
    EXPECT_EQ(rig.perform({SchemaArea::fx, 1, EffectKind::echo, "disable"}, {}, 0), std::nullopt);
    EXPECT_EQ(rig.read(flag), Value::boolean(false));
}

TEST(SimulatedRigTests, moreThanFourDecksAreRefused) {
    SimulationConfig config;
    // One deck more than the default configuration already exceeds the limit, and the constructor
    // throws instead of dropping it.
    config.decks.push_back(SimulatedDeckConfig());
    EXPECT_THROW(SimulatedRig{config}, SimulationConfigError);
    // Fewer decks are accepted: the rig is filled up to four, and the added ones have no track.
    config.decks.resize(2);
    SimulatedRig padded{config};
    EXPECT_EQ(padded.decks().size(), 4u);
    EXPECT_FALSE(padded.decks()[3].loaded);
}

}  // namespace
}  // namespace kova
