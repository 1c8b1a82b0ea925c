/*
 * Drives the automation host's write and perform calls against a real engine and checks what comes
 * out: rendered samples, deck status, counters, log lines and refusal texts. The scheduler thread
 * is not started here, so each call runs on the test's own thread, and audio time moves only when
 * the rig renders. The usual order is to load a deck, act, render a short block so the engine
 * catches up, then read the state. An empty optional from an action means it was accepted, and a
 * string is the refusal shown to the user.
 */
#include "session/AutomationHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "session/HostTestSupport.h"

namespace kova {
namespace {

using test::HostRig;
using test::kRate;

// The deck index is passed on unchecked, so the refusal table can name a deck that does not exist.
ActionAddress deckAction(int deck, std::string name) {
    return {SchemaArea::deck, deck, std::nullopt, std::move(name)};
}

std::optional<std::string> perform(HostRig& rig, int deck, const std::string& name,
                                   std::vector<Value> args = {}) {
    return rig.host.perform(deckAction(deck, name), args, 0);
}

// The caller must keep from + count within the buffer and count above zero: there is no bounds
// check, and a zero count divides by zero. Summing in double keeps rounding small next to the
// tolerances used.
double rms(const std::vector<float>& x, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(count));
}

TEST(AutomationHostTarget, rampedWritesGlideOverTheirSecondsAndOnlyJumpsAreTracked) {
    HostRig rig;
    rig.load(0, 4);
    ASSERT_EQ(rig.engine.play(0), std::nullopt);
    rig.render(0.1);
    // Later counts are compared with this baseline, so whatever the setup added does not matter.
    const std::uint64_t trackedBefore = rig.host.stats().trackedEvents;

    // 4 beats at 120 BPM: a 2-second glide down to -20 dB, not tracked.
    rig.host.write(ParamAddress::deckParam(0, "volume"), Value::gain(-20), 0, 4);
    // 2.5 s covers the last measuring window, which opens at 2.2 s, after the glide has ended.
    const auto out = rig.render(2.5);
    EXPECT_EQ(rig.host.stats().trackedEvents, trackedBefore);
    const std::size_t window = 480;
    const double start = rms(out[0], 0, window);
    const double at1_5 = rms(out[0], std::size_t(1.5 * kRate), window);
    const double at2_2 = rms(out[0], std::size_t(2.2 * kRate), window);
    // -20 dB is a factor of 0.1. Three quarters of the way down, a glide that is linear in dB
    // stands at -15 dB, about 0.178, and one linear in amplitude at 0.325; both exceed 1.5 * 0.1,
    // so the check does not depend on the curve.
    EXPECT_GT(at1_5, 1.5 * at2_2) << "still gliding at 1.5 s";
    EXPECT_NEAR(at2_2, start * 0.1, start * 0.002) << "at -20 dB after 2 s";

    // The same parameter with a ramp of zero beats is a jump, and it raises the count by exactly
    // one.
    rig.host.write(ParamAddress::deckParam(0, "volume"), Value::gain(0), rig.engine.clock().beat, 0);
    rig.render(0.05);
    EXPECT_EQ(rig.host.stats().trackedEvents, trackedBefore + 1);
}

TEST(AutomationHostTarget, anUnrampedWriteLandsOnTheSampleOfItsBeat) {
    HostRig rig;
    // Without the limiter's look-ahead, output sample n is engine sample n.
    ASSERT_EQ(rig.engine.set(ParamAddress::mixer("master.limiter"), Value::boolean(false)), std::nullopt);
    rig.load(0, 4);
    ASSERT_EQ(rig.engine.play(0), std::nullopt);
    // One second at 120 BPM brings the clock to beat 2, so beat 3 is still ahead when the write is
    // made and falls half a second into the next block.
    const auto before = rig.render(1.0);
    const double beat = 3;  // the free clock runs at 120 BPM: 1.5 s
    const std::int64_t expected = rig.engine.sampleTimeForBeat(beat);
    ASSERT_EQ(expected, std::int64_t(1.5 * kRate));
    rig.host.write(ParamAddress::deckParam(0, "volume"), Value::gain(-60), beat, 0);
    const auto after = rig.render(1.0);

    // The last sample before the write is the reference for all that follow. This works only while
    // the deck plays a constant level; a varying signal would pass for a step.
    const float level = before[0].back();
    ASSERT_GT(level, 0.1f);
    // Stays -1 if no sample changes, which then fails the comparison below.
    std::int64_t step = -1;
    for (std::size_t i = 0; i < after[0].size(); ++i) {
        if (std::fabs(after[0][i] - level) > 1e-4f) {
            // The index counts from the second block, so the first block's length is added to get
            // a sample time comparable with the expected one.
            step = std::int64_t(before[0].size() + i);
            break;
        }
    }
    // The engine's 4 ms declick glide starts at the event's sample, whose own gain is still the
    // old one: the first changed sample is the one after it.
    EXPECT_EQ(step, expected + 1);
    EXPECT_EQ(rig.host.stats().lateEvents, 0u);
}

TEST(AutomationHostTarget, refusedWritesBecomeOneEngineWarning) {
    HostRig rig;
    rig.host.write(ParamAddress::deckParam(0, "volume"), Value::string("loud"), 2, 0);
    const auto log = rig.host.logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, TraceKind::warning);
    // Run 0 and the name "engine" mark a line that belongs to no automation run, while the beat is
    // the one given to the write.
    EXPECT_EQ(log[0].runID, 0);
    EXPECT_EQ(log[0].automation, "engine");
    EXPECT_EQ(log[0].beat, 2);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the wording free.
    EXPECT_EQ(log[0].text.rfind("deck.A.volume: ", 0), 0u) << log[0].text;
}

TEST(AutomationHostTarget, seekConvertsBeatsThroughTheTrackGrid) {
    HostRig rig;
    rig.load(0, 10, BeatGrid{120, 0.5, 0});
    // 8 beats at 120 BPM are 4 s, and the grid's offset of 0.5 s makes 4.5 s. The deck is not
    // playing, so the position holds still for the tight tolerance.
    EXPECT_EQ(perform(rig, 0, "seek", {Value::beats(8)}), std::nullopt);
    rig.render(0.01);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 4.5, 1e-6);

    EXPECT_EQ(perform(rig, 0, "seek", {Value::seconds(2.25)}), std::nullopt);
    rig.render(0.01);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 2.25, 1e-6) << "seconds ignore the grid";

    // Loaded without a grid, so beats cannot be turned into a position.
    rig.load(1, 10);
    EXPECT_EQ(perform(rig, 1, "seek", {Value::beats(8)}),
              "Deck B has no beat grid; seek with seconds instead.");
}

TEST(AutomationHostTarget, jumpInSecondsUsesTheClockTempoWhenTheTrackHasNone) {
    HostRig rig;
    rig.load(0, 10);
    ASSERT_EQ(rig.engine.set(ParamAddress::master("bpm"), Value::number(126)), std::nullopt);
    // Rendered so the clock takes up the new tempo before the jump relies on it.
    rig.render(0.01);
    ASSERT_EQ(rig.host.clockBPM(), 126);
    ASSERT_EQ(perform(rig, 0, "seek", {Value::seconds(1)}), std::nullopt);
    rig.render(0.01);
    // 2 s at 126 BPM is 4.2 beats, which the engine moves at the clock's 126 BPM: 2 s again.
    EXPECT_EQ(perform(rig, 0, "jump", {Value::seconds(2)}), std::nullopt);
    rig.render(0.01);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 3.0, 1e-6);
}

TEST(AutomationHostTarget, loopAndBrakeConvertAtTheDeckTempoWithAFloorOf20) {
    HostRig rig;
    // A deck at 10 BPM counts as 20: 1 s is a third of a beat, 2 s of this slow track.
    rig.load(0, 10, BeatGrid{10, 0, 0});
    ASSERT_EQ(rig.engine.deckStatus(0).bpm, 10);
    EXPECT_EQ(perform(rig, 0, "loop", {Value::seconds(1)}), std::nullopt);
    const auto loop = rig.engine.deckStatus(0).loop;
    ASSERT_TRUE(loop);
    // 1 s at 20 BPM is 1/3 beat, and a beat of this track lasts 6 s, hence 2 s. Without the floor
    // it would be 1/6 beat and a loop of 1 s.
    EXPECT_NEAR(loop->end - loop->start, 2.0, 1e-6);

    // Without an argument a brake lasts one beat: 0.5 s at 120 BPM.
    rig.load(1, 10, BeatGrid{120, 0, 0});
    EXPECT_EQ(perform(rig, 1, "brake"), std::nullopt) << "a paused deck is left alone";
    ASSERT_EQ(rig.engine.play(1), std::nullopt);
    rig.render(0.1);
    EXPECT_EQ(perform(rig, 1, "brake"), std::nullopt);
    rig.render(0.4);
    EXPECT_TRUE(rig.engine.deckStatus(1).playing) << "still braking after 0.4 s";
    rig.render(0.2);
    EXPECT_FALSE(rig.engine.deckStatus(1).playing) << "stopped after 0.5 s";
}

TEST(AutomationHostTarget, hotCueNumbersCountFromOneAndAreCutTowardZero) {
    HostRig rig;
    rig.load(0, 10);
    rig.engine.restore(0, std::nullopt, {1.0, 2.0, 3.0});
    // 3.9 is cut to 3, the third cue, at 3.0 s. The deck starts playing and moves on during the
    // render, hence the wider tolerance.
    EXPECT_EQ(perform(rig, 0, "hotcue", {Value::number(3.9)}), std::nullopt);
    rig.render(0.01);
    EXPECT_TRUE(rig.engine.deckStatus(0).playing);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 3.0, 0.02);

    // None of these converts to an int: casting NaN, an infinity or 1e20 is undefined in C++, so
    // they have to be refused before any cast.
    for (const Value& bad : {Value::number(std::nan("")), Value::number(1e20),
                             Value::number(-std::numeric_limits<double>::infinity()), Value::string("3")}) {
        EXPECT_EQ(perform(rig, 0, "hotcue", {bad}), "hotcue() needs an index.") << bad.description();
    }
    EXPECT_EQ(perform(rig, 0, "hotcue"), "hotcue() needs an index.");
    EXPECT_EQ(perform(rig, 0, "hotcue", {Value::number(5)}), "Deck A: hot cue 5 is not set.");
    // The smallest 32-bit int does pass as an index, so it gets the other refusal. Subtracting one
    // to make it zero-based would overflow.
    EXPECT_EQ(perform(rig, 0, "hotcue", {Value::number(-2147483648.0)}), "No such hot cue.");

    EXPECT_EQ(perform(rig, 0, "setHotcue"), std::nullopt) << "does nothing without a number";
    // 2.5 is cut to 2, which is slot 1 in the zero-based list; the neighbouring cue must survive.
    EXPECT_EQ(perform(rig, 0, "clearHotcue", {Value::number(2.5)}), std::nullopt);
    EXPECT_FALSE(rig.engine.deckStatus(0).hotcues[1]);
    EXPECT_TRUE(rig.engine.deckStatus(0).hotcues[0]);
}

TEST(AutomationHostTarget, effectSwitchesEnableDisableAndToggle) {
    HostRig rig;
    const ActionAddress toggle{SchemaArea::fx, 1, EffectKind::echo, "toggle"};
    const ParamAddress flag = ParamAddress::fx(EffectKind::echo, 1, "enabled");
    EXPECT_EQ(rig.host.perform(toggle, {}, 0), std::nullopt);
    EXPECT_EQ(rig.engine.value(flag), Value::boolean(true)) << "an effect not yet in the rack toggles on";
    EXPECT_EQ(rig.host.perform(toggle, {}, 0), std::nullopt);
    EXPECT_EQ(rig.engine.value(flag), Value::boolean(false));
    EXPECT_EQ(rig.host.perform({SchemaArea::fx, 1, EffectKind::echo, "enable"}, {}, 0), std::nullopt);
    EXPECT_EQ(rig.engine.value(flag), Value::boolean(true));
    // Without an index the action addresses the parameter that also has none.
    EXPECT_EQ(rig.host.perform({SchemaArea::fx, std::nullopt, EffectKind::delay, "disable"}, {}, 0),
              std::nullopt);
    EXPECT_EQ(rig.engine.value(ParamAddress::fx(EffectKind::delay, std::nullopt, "enabled")),
              Value::boolean(false));
}

// The table relies on deck A staying empty and deck B being loaded and playing. Each row is a
// refusal, so no row disturbs the state the next one needs.
TEST(AutomationHostTarget, everyRefusalHasItsText) {
    HostRig rig;
    std::vector<std::pair<int, std::optional<std::string>>> loads;
    rig.load(1, 10);
    ASSERT_EQ(rig.engine.play(1), std::nullopt);

    struct Case {
        ActionAddress action;
        std::vector<Value> args;
        std::string text;
    };
    const Case cases[] = {
        {{SchemaArea::fx, 0, std::nullopt, "enable"}, {}, "No effect named."},
        {{SchemaArea::fx, 0, EffectKind::echo, "flip"}, {}, "Unknown effect action 'flip'."},
        {{SchemaArea::mixer, std::nullopt, std::nullopt, "play"}, {}, "Unknown action 'mixer.play'."},
        {deckAction(4, "play"), {}, "Unknown action 'deck.?.play'."},
        {{SchemaArea::deck, std::nullopt, std::nullopt, "play"}, {}, "Unknown action 'deck.?.play'."},
        {deckAction(0, "play"), {}, "Deck A has no track loaded."},
        {deckAction(0, "toggle"), {}, "Deck A has no track loaded."},
        {deckAction(0, "cue"), {}, "Deck A has no track loaded."},
        {deckAction(0, "seek"), {Value::seconds(1)}, "Deck A has no track loaded."},
        {deckAction(0, "jump"), {Value::beats(1)}, "Deck A has no track loaded."},
        {deckAction(1, "seek"), {}, "seek() needs a position."},
        {deckAction(1, "seek"), {Value::number(3)}, "seek() needs a position."},
        {deckAction(1, "jump"), {}, "jump() needs a distance."},
        {deckAction(1, "loop"), {}, "loop() needs a length."},
        {deckAction(1, "loop"), {Value::beats(0)}, "A loop needs a positive length."},
        {deckAction(0, "loop"), {Value::beats(1)}, "Deck A has no track loaded."},
        {deckAction(1, "loopOut"), {}, "Deck B: set a loop start first."},
        {deckAction(1, "reloop"), {}, "Deck B has no previous loop."},
        {deckAction(1, "hotcue"), {}, "hotcue() needs an index."},
        {deckAction(1, "load"), {}, "load() needs a title."},
        {deckAction(1, "load"), {Value::string("Song")}, "Deck B is playing; pause it before loading."},
        {deckAction(1, "loadNext"), {}, "Deck B is playing; pause it before loading."},
        {deckAction(0, "load"), {Value::string("Song")}, "No music library is available."},
        {deckAction(0, "loadNext"), {}, "No music library is available."},
        {deckAction(1, "eject"), {}, "Deck B is playing; pause it before ejecting."},
        {deckAction(1, "scratch"), {}, "Unknown deck action 'scratch'."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.host.perform(c.action, c.args, 0), c.text) << c.action.description();
    }

    // With a load handler, its answer passes through; a playing deck never reaches it.
    rig.engine.setLoadHandler([&](int deck, std::optional<std::string> title) -> std::optional<std::string> {
        // Recorded before answering, so the count of two below proves that the request for the
        // playing deck was refused without asking the handler.
        loads.emplace_back(deck, title);
        return title ? std::nullopt : std::optional<std::string>("The Auto DJ queue is empty.");
    });
    EXPECT_EQ(perform(rig, 0, "load", {Value::string("Song")}), std::nullopt);
    EXPECT_EQ(perform(rig, 0, "loadNext"), "The Auto DJ queue is empty.");
    EXPECT_EQ(perform(rig, 1, "loadNext"), "Deck B is playing; pause it before loading.");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], (std::pair<int, std::optional<std::string>>{0, "Song"}));
    // loadNext reaches the handler as a request without a title.
    EXPECT_EQ(loads[1], (std::pair<int, std::optional<std::string>>{0, std::nullopt}));
}

TEST(AutomationHostTarget, deckTransportActions) {
    HostRig rig;
    rig.load(0, 10, BeatGrid{120, 0, 0});
    EXPECT_EQ(perform(rig, 0, "toggle"), std::nullopt);
    EXPECT_TRUE(rig.engine.deckStatus(0).playing);
    rig.render(0.2);
    EXPECT_EQ(perform(rig, 0, "toggle"), std::nullopt);
    EXPECT_FALSE(rig.engine.deckStatus(0).playing);

    // Without an argument sync switches on; a boolean sets it explicitly.
    EXPECT_EQ(perform(rig, 0, "sync"), std::nullopt);
    EXPECT_TRUE(rig.engine.deckStatus(0).sync);
    EXPECT_EQ(perform(rig, 0, "sync", {Value::boolean(false)}), std::nullopt);
    EXPECT_FALSE(rig.engine.deckStatus(0).sync);

    EXPECT_EQ(perform(rig, 0, "play"), std::nullopt);
    // Moves the deck off zero first, so the check below can tell that stop rewinds as well as
    // halts.
    rig.render(0.2);
    EXPECT_EQ(perform(rig, 0, "stop"), std::nullopt);
    rig.render(0.01);
    EXPECT_FALSE(rig.engine.deckStatus(0).playing);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 0, 1e-6);

    // Must follow the stop, since a playing deck refuses to eject.
    EXPECT_EQ(perform(rig, 0, "eject"), std::nullopt);
    EXPECT_FALSE(rig.engine.deckStatus(0).track);
}

}  // namespace
}  // namespace kova
