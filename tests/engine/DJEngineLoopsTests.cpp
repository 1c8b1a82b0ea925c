#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "engine/DJEngine.h"
#include "engine/EngineTestAudio.h"

namespace kova {
namespace {

constexpr double kLoopsRate = 48000;
constexpr double kBeat = 24000;  // frames per beat at 120 BPM

struct LoopRig {
    explicit LoopRig(double seconds = 12, bool withGrid = true)
        : engine(EngineConfiguration{kLoopsRate, 256, std::nullopt}) {
        buffer = std::shared_ptr<TrackBuffer>(test::makeTrack(static_cast<std::int64_t>(seconds * kLoopsRate),
                                                              kLoopsRate, test::sine(220, 220, kLoopsRate))
                                                  .release());
        LoadedTrack t;
        t.sampleRate = kLoopsRate;
        t.duration = seconds;
        if (withGrid) t.grid = BeatGrid{120, 0, 0};
        engine.load(0, buffer, t);
    }
    void at(double beat) { engine.seek(0, beat * 0.5); }
    double position() { return engine.deckStatus(0).position * kLoopsRate; }
    std::optional<LoopRegion> loop() { return engine.deckStatus(0).loop; }
    void render(double seconds) { engine.renderOffline(static_cast<std::int64_t>(seconds * kLoopsRate), 2); }
    DJEngine engine;
    std::shared_ptr<TrackBuffer> buffer;
};

TEST(DJEngineLoops, beatLoopsStartOnTheBeatJustPassedOrTheOneComing) {
    struct Case { double beat; bool quantize; double startBeat; };
    for (const Case c : {Case{12.3, true, 12}, Case{12.9, true, 13}, Case{12.875, true, 12}, Case{12.3, false, 12.3}}) {
        LoopRig rig;
        rig.engine.set(ParamAddress::deckParam(0, "quantize"), Value::boolean(c.quantize));
        rig.at(c.beat);
        EXPECT_EQ(rig.engine.loop(0, 4), std::nullopt);
        const auto loop = rig.loop();
        ASSERT_TRUE(loop.has_value());
        EXPECT_NEAR(loop->start * 2, c.startBeat, 1e-9) << c.beat;
        EXPECT_NEAR(loop->end * 2, c.startBeat + 4, 1e-9) << c.beat;
        EXPECT_TRUE(loop->active);
        EXPECT_NEAR(rig.position(), c.beat * kBeat, 1e-6);  // the playhead does not move
    }
}

TEST(DJEngineLoops, loopErrorsAndTheTrackEnd) {
    LoopRig rig(10);  // 20 beats
    EXPECT_EQ(rig.engine.loop(0, 0), "A loop needs a positive length.");
    EXPECT_EQ(rig.engine.loop(0, -1), "A loop needs a positive length.");
    EXPECT_EQ(rig.engine.loop(0, std::nan("")), "A loop needs a positive length.");
    EXPECT_EQ(rig.engine.loop(2, 4), "Deck C has no track loaded.");
    EXPECT_EQ(rig.engine.loop(9, 4), "No such deck.");
    rig.at(17);
    EXPECT_EQ(rig.engine.loop(0, 16), std::nullopt);
    EXPECT_NEAR(rig.loop()->end, 10.0, 1e-9);  // cut at the track's end
    rig.engine.seek(0, 10.0);
    rig.engine.set(ParamAddress::deckParam(0, "quantize"), Value::boolean(false));
    EXPECT_EQ(rig.engine.loop(0, 4), "The loop does not fit before the end of the track.");
}

TEST(DJEngineLoops, manualLoopInAndOut) {
    LoopRig rig;
    EXPECT_EQ(rig.engine.loopOut(0), "Deck A: set a loop start first.");
    rig.at(4.1);
    rig.engine.loopIn(0);
    rig.at(4.2);
    EXPECT_EQ(rig.engine.loopOut(0), "Deck A: the loop end must be after the loop start.");
    rig.at(7.9);
    EXPECT_EQ(rig.engine.loopOut(0), std::nullopt);
    EXPECT_NEAR(rig.loop()->start * 2, 4, 1e-9);
    EXPECT_NEAR(rig.loop()->end * 2, 8, 1e-9);
    EXPECT_NEAR(rig.position(), 4 * kBeat, 1e-6);  // back to the loop start at once
    // The render side loops: two seconds of play stay inside beats 4-8.
    rig.engine.play(0);
    rig.render(2.5);
    EXPECT_GE(rig.position(), 4 * kBeat);
    EXPECT_LT(rig.position(), 8 * kBeat);
}

TEST(DJEngineLoops, exitReloopAndScale) {
    LoopRig rig;
    EXPECT_EQ(rig.engine.reloop(0), "Deck A has no previous loop.");
    rig.at(2);
    rig.engine.loop(0, 1);
    rig.engine.scaleLoop(0, 2);
    EXPECT_NEAR(rig.loop()->end * 2, 4, 1e-9);
    rig.engine.scaleLoop(0, 0.5);
    EXPECT_NEAR(rig.loop()->end * 2, 3, 1e-9);
    rig.engine.loopExit(0);
    EXPECT_FALSE(rig.loop()->active);
    rig.engine.scaleLoop(0, 2);  // only an active loop scales
    EXPECT_NEAR(rig.loop()->end * 2, 3, 1e-9);
    rig.at(10);
    EXPECT_EQ(rig.engine.reloop(0), std::nullopt);
    EXPECT_TRUE(rig.loop()->active);
    EXPECT_NEAR(rig.position(), 2 * kBeat, 1e-6);
    // A 96-frame loop cannot be halved; a doubling past the end is refused.
    rig.engine.set(ParamAddress::deckParam(0, "quantize"), Value::boolean(false));
    rig.engine.seek(0, 11.99);
    rig.engine.loop(0, 96.0 / kBeat);
    const auto before = *rig.loop();
    rig.engine.scaleLoop(0, 0.5);
    EXPECT_EQ(*rig.loop(), before);
    rig.engine.scaleLoop(0, 1000);
    EXPECT_EQ(*rig.loop(), before);
}

// A loop changed or made while the playhead already stands past its far edge in the direction of
// play: the deck must go on inside it, never run on to the end of the track with the loop still lit.
TEST(DJEngineLoops, aLoopChangedBehindThePlayheadKeepsTheDeckInsideIt) {
    struct Case {
        const char* name;
        bool keylock;
        bool reverse;
        double startBeat;                        // where the deck plays from
        std::function<void(LoopRig&)> before;    // the loop it plays in, if any
        double playSeconds;                      // how far it plays before the change
        std::function<void(LoopRig&)> change;
        double loopStartBeat, loopEndBeat;       // the loop after the change
        double landsOnBeat;                      // where the change puts the playhead
    };
    const auto fourBeats = [](LoopRig& r) { r.engine.loop(0, 4); };
    const Case cases[] = {
        // Halved after its second beat: beat 4.5 lies past the new end (4), 2.5 beats into a 2-beat loop.
        {"halved", false, false, 2, fourBeats, 1.25, [](LoopRig& r) { r.engine.scaleLoop(0, 0.5); }, 2, 4, 2.5},
        {"halved with key lock", true, false, 2, fourBeats, 1.25, [](LoopRig& r) { r.engine.scaleLoop(0, 0.5); },
         2, 4, 2.5},
        // A quarter-beat loop made at beat 4.5 starts on the beat passed (4) and ends behind the playhead.
        {"a shorter loop made", false, false, 2, fourBeats, 1.25, [](LoopRig& r) { r.engine.loop(0, 0.25); }, 4,
         4.25, 4.0},
        // Playing backwards to 6.95, a loop made within the last eighth of a beat starts on the
        // coming beat (7, ahead in forward terms), so the reversed playhead is already before it.
        {"made ahead while reversed", false, true, 7.0, {}, 0.025, [](LoopRig& r) { r.engine.loop(0, 0.25); }, 7,
         7.25, 7.2},
    };
    // ASSERT in a case ends that case only.
    const auto check = [](const Case& c) {
        LoopRig rig;
        rig.engine.set(ParamAddress::deckParam(0, "keylock"), Value::boolean(c.keylock));
        rig.engine.set(ParamAddress::deckParam(0, "reverse"), Value::boolean(c.reverse));
        rig.at(c.startBeat);
        if (c.before) c.before(rig);
        rig.engine.play(0);
        rig.render(c.playSeconds);
        c.change(rig);
        const auto loop = rig.loop();
        ASSERT_TRUE(loop.has_value());
        EXPECT_NEAR(loop->start * 2, c.loopStartBeat, 1e-9);
        EXPECT_NEAR(loop->end * 2, c.loopEndBeat, 1e-9);
        EXPECT_TRUE(loop->active);
        rig.render(64 / kLoopsRate);  // one chunk takes the change to the render side
        EXPECT_NEAR(rig.position() / kBeat, c.landsOnBeat, 0.02);
        // Eight seconds in small steps: every position read stays inside the loop.
        for (int step = 0; step < 160; ++step) {
            rig.render(0.05);
            const double beat = rig.position() / kBeat;
            ASSERT_GE(beat, c.loopStartBeat - 0.02) << "step " << step;
            ASSERT_LE(beat, c.loopEndBeat + 0.02) << "step " << step;
        }
        EXPECT_TRUE(rig.engine.deckStatus(0).playing);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST(DJEngineLoops, hotCues) {
    LoopRig rig;
    EXPECT_EQ(rig.engine.hotcue(0, 8), "No such hot cue.");
    EXPECT_EQ(rig.engine.hotcue(5, 0), "No such hot cue.");
    EXPECT_EQ(rig.engine.hotcue(0, 2), "Deck A: hot cue 3 is not set.");
    rig.at(6.1);
    rig.engine.setHotcue(0, 2);
    EXPECT_NEAR(*rig.engine.deckStatus(0).hotcues[2] * 2, 6, 1e-9);
    // Stopped: lands exactly on the cue and starts.
    rig.at(1);
    EXPECT_EQ(rig.engine.hotcue(0, 2), std::nullopt);
    EXPECT_NEAR(rig.position(), 6 * kBeat, 1e-6);
    EXPECT_TRUE(rig.engine.deckStatus(0).playing);
    // Playing 0.25 beats past a beat: lands 0.25 beats after the cue.
    rig.at(9.25);
    rig.render(0.0);
    EXPECT_EQ(rig.engine.hotcue(0, 2), std::nullopt);
    EXPECT_NEAR(rig.position(), 6.25 * kBeat, 1.0);
    rig.engine.clearHotcue(0, 2);
    EXPECT_FALSE(rig.engine.deckStatus(0).hotcues[2].has_value());
    rig.engine.setHotcue(3, 0);  // empty deck: nothing
    EXPECT_FALSE(rig.engine.deckStatus(3).hotcues[0].has_value());
    rig.engine.clearHotcue(3, 0);
}

TEST(DJEngineLoops, hotCuesOfAnUnloadedTrackStillSeekButCannotPlay) {
    LoopRig rig;
    rig.at(3);
    rig.engine.setHotcue(0, 0);
    ASSERT_TRUE(rig.engine.unload(0));
    EXPECT_EQ(rig.engine.hotcue(0, 0), "Deck A has no track loaded.");
}

}  // namespace
}  // namespace kova
