/*
 * Tests the whole engine from the outside: transport, loading, ownership of buffers and effect
 * units, master clock, sync, effect racks, device starts and rebuilds. Most tests use a rig that
 * renders offline in blocks of up to 256 frames, with a service step after each block that updates
 * the clock and the sync rates. Calls change the engine's model at once and reach the core's
 * voices and slots with a later render, which is why many tests render briefly before looking at
 * the core. The device tests replace the sound system with small providers that play nothing but
 * record or supply what the engine asks for.
 */
#include "engine/DJEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/AudioRing.h"
#include "engine/EngineTestAudio.h"
#include "support/FreezeGuard.h"

namespace kova {
namespace {

constexpr double kRate = 48000;

// A rate other than the engine's gives a track whose frames are not output frames, which the cue
// tests use to tell the two apart.
std::shared_ptr<TrackBuffer> toneBuffer(double seconds, double rate = kRate) {
    return std::shared_ptr<TrackBuffer>(
        test::makeTrack(static_cast<std::int64_t>(seconds * rate), rate, test::sine(220, 330, rate, 0.3f)).release());
}

// Duration and sample rate are read from the buffer itself, so the description cannot disagree
// with the audio. Without a grid the deck has no tempo of its own, and beat jumps use the clock's.
LoadedTrack info(const TrackBuffer& b, std::optional<BeatGrid> grid = std::nullopt) {
    LoadedTrack t;
    t.title = "tone";
    t.duration = b.duration();
    t.sampleRate = b.sampleRate();
    t.grid = grid;
    return t;
}

BeatGrid grid(double bpm, double first = 0, std::int64_t downbeat = 0) { return BeatGrid{bpm, first, downbeat}; }

// Besides the engine this keeps a log of its events as deck:name, for example 0:play, so that a
// test can compare both what happened and in which order.
struct Rig {
    Rig() : engine(EngineConfiguration{kRate, 256, std::nullopt}) {
        engine.setOnEvent([this](const EngineEvent& e) {
            // The same mutex is taken in takeEvents, so the list is not read and cleared while a
            // callback is adding to it.
            std::lock_guard<std::mutex> g(m);
            events.push_back(std::to_string(e.deck) + ":" + e.name);
        });
    }
    void render(double seconds) { engine.renderOffline(static_cast<std::int64_t>(seconds * kRate), 2); }
    // Leaves out names starting with beat, whose number depends on how long a test rendered, and
    // then empties the whole log. A second call therefore returns just what happened after the
    // first.
    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> out;
        for (auto& e : events) {
            if (e.find(":beat") == std::string::npos) out.push_back(e);
        }
        events.clear();
        return out;
    }
    DJEngine engine;
    std::mutex m;
    std::vector<std::string> events;
};

TEST(DJEngine, newEngineIsOfflineWithDefaultRouting) {
    DJEngine e;
    EXPECT_TRUE(e.isOffline());
    EXPECT_FALSE(e.isRunning());
    EXPECT_EQ(e.outputChannelCount(), 2);
    EXPECT_FALSE(e.currentDevice().has_value());
    EXPECT_EQ(e.routing(), DJEngine::Routing{});
    // Checked on its own because the comparison with a default Routing would still pass if that
    // default were changed.
    EXPECT_EQ(e.routing().cueLeft, -1);
    EXPECT_EQ(e.configuration().sampleRate, 48000.0);
}

// 1000 frames are not a multiple of 256, so the last block is a short one of 232. The clock
// reading 1000 as well shows that the service step also ran after that short block.
TEST(DJEngine, offlineRenderRunsOneServiceStepPerBlock) {
    Rig rig;
    const auto out = rig.engine.renderOffline(1000, 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 1000u);
    const EngineRenderState s = rig.engine.renderState();
    EXPECT_EQ(s.sampleTime, 1000);
    EXPECT_EQ(s.renderCalls, 4u);  // 256, 256, 256, 232
    EXPECT_EQ(rig.engine.clock().sampleTime, 1000);
}

// The positions form one chain: 2.0 after playing, 10.0 after the seek, 10.5 after half a second
// more, then four beats of 0.5 s back to 8.5. A seek before the start is held at 0.
TEST(DJEngine, trackPlaysInRealTimeAndSeeksLandWhereAsked) {
    Rig rig;
    auto b = toneBuffer(30);
    ASSERT_TRUE(rig.engine.load(0, b, info(*b)));
    EXPECT_EQ(rig.engine.play(0), std::nullopt);
    rig.render(2.0);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 2.0, 1e-6);
    rig.engine.seek(0, 10.0);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 10.0, 1e-9);  // the pending seek shows at once
    rig.render(0.5);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 10.5, 1e-6);
    rig.engine.jump(0, -4);  // no grid: beats at the 120 BPM clock, 0.5 s each
    // A render of zero frames moves no playhead, so the 8.5 read next can come from the jump
    // alone.
    rig.render(0.0);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 8.5, 1e-6);
    rig.engine.seek(0, -3);
    EXPECT_EQ(rig.engine.deckStatus(0).position, 0.0);
    // The seeks and the jump leave no trace in the log; loading and starting the deck are the two
    // events expected.
    EXPECT_EQ(rig.takeEvents(), (std::vector<std::string>{"0:loaded", "0:play"}));
}

// The track runs at 44100 Hz under a 48000 Hz engine. The first beat at 0.42 s is frame 0.42 ×
// 44100 = 18522 of the track, so a cue computed with the engine's rate would miss. The short
// render must not move the deck, which has not been started.
TEST(DJEngine, loadingPutsCueAndPlayheadOnTheFirstBeat) {
    Rig rig;
    auto b = toneBuffer(5, 44100);
    ASSERT_TRUE(rig.engine.load(1, b, info(*b, grid(120, 0.42))));
    DeckStatus s = rig.engine.deckStatus(1);
    EXPECT_NEAR(s.cuePoint * 44100, 18522, 1e-6);
    EXPECT_NEAR(s.position * 44100, 18522, 1e-6);
    rig.render(0.01);
    EXPECT_NEAR(rig.engine.deckStatus(1).position * 44100, 18522, 1e-6);
    auto c = toneBuffer(5, 44100);
    ASSERT_TRUE(rig.engine.load(1, c, info(*c, grid(120, -0.1))));
    // The grid puts a beat at −0.1 s, before the audio begins. The cue goes to 0 and not to the
    // next beat at 0.4 s.
    EXPECT_EQ(rig.engine.deckStatus(1).cuePoint, 0.0);
    // Hot cues and cue point restored in seconds; only the first eight count.
    rig.engine.restore(1, 1.5, std::vector<std::optional<double>>(10, 2.0));
    s = rig.engine.deckStatus(1);
    EXPECT_DOUBLE_EQ(s.cuePoint, 1.5);
    for (const auto& h : s.hotcues) EXPECT_EQ(h, 2.0);
    // Empty means two things here: an empty cue point keeps the old 1.5, while an empty hot cue
    // inside the list clears its slot. Slots beyond the end of the list, such as the third, keep
    // what they had.
    rig.engine.restore(1, std::nullopt, {3.0, std::nullopt});
    s = rig.engine.deckStatus(1);
    EXPECT_DOUBLE_EQ(s.cuePoint, 1.5);
    EXPECT_EQ(s.hotcues[0], 3.0);
    EXPECT_EQ(s.hotcues[1], std::nullopt);
    EXPECT_EQ(s.hotcues[2], 2.0);
}

// A refusal comes back as false, −1 or a text, depending on the call, and must leave the engine as
// it was: the deck keeps its track and the free tempo is still 120 after the infinite value.
TEST(DJEngine, playingDecksRefuseLoadsAndUnknownDecksAreRefused) {
    Rig rig;
    auto b = toneBuffer(5);
    ASSERT_TRUE(rig.engine.load(0, b, info(*b)));
    rig.engine.play(0);
    auto c = toneBuffer(5);
    EXPECT_FALSE(rig.engine.load(0, c, info(*c)));
    EXPECT_FALSE(rig.engine.unload(0));
    EXPECT_FALSE(rig.engine.load(4, c, info(*c)));
    EXPECT_FALSE(rig.engine.load(-1, c, info(*c)));
    EXPECT_EQ(rig.engine.play(7), "No such deck.");
    EXPECT_EQ(rig.engine.play(2), "Deck C has no track loaded.");
    EXPECT_EQ(rig.engine.insertEffect(EffectKind::echo, 4), -1);
    EXPECT_EQ(rig.engine.insertEffect(EffectKind::echo, -1), -1);
    // The engine holds on to the one buffer it accepted; the refused loads must not add theirs to
    // the count.
    EXPECT_EQ(rig.engine.retainedCount(), 1u);
    EXPECT_EQ(rig.engine.set(ParamAddress::deckParam(0, "rate"), Value::number(std::nan(""))), "'deck.A.rate' needs a finite value.");
    EXPECT_EQ(rig.engine.set(ParamAddress::master("bpm"), Value::number(INFINITY)), "'master.bpm' needs a finite value.");
    EXPECT_EQ(rig.engine.freeTempo(), 120.0);
}

// The track has 0.2 s of audio and 0.5 s are rendered, so the deck runs out by itself. Listeners
// hear of the end before the pause, and can thus tell it from a pause asked for by the user.
TEST(DJEngine, trackEndReportsTrackEndThenPause) {
    Rig rig;
    auto b = toneBuffer(0.2);
    rig.engine.load(2, b, info(*b));
    rig.engine.play(2);
    rig.render(0.5);
    EXPECT_EQ(rig.takeEvents(), (std::vector<std::string>{"2:loaded", "2:play", "2:trackEnd", "2:pause"}));
    EXPECT_FALSE(rig.engine.deckStatus(2).playing);
}

// The engine keeps its own reference to each buffer and effect unit until the render side has
// handed it back. The weak pointer shows when the first buffer is really gone, without keeping it
// alive.
TEST(DJEngine, releasedBuffersAndUnitsAreFreedOffTheRenderThread) {
    Rig rig;
    std::weak_ptr<TrackBuffer> first;
    {
        auto b = toneBuffer(1);
        first = b;
        rig.engine.load(0, b, info(*b));
        auto c = toneBuffer(1);
        // Both local pointers end with this block, so from here on the engine is the sole owner
        // and any survival is its doing.
        rig.engine.load(0, c, info(*c));  // the first buffer comes back
    }
    const int slot = rig.engine.insertEffect(EffectKind::reverb, std::nullopt);
    // Two buffers and one reverb unit: the replaced buffer still counts, as nothing has been
    // rendered since that could give it back.
    EXPECT_EQ(rig.engine.retainedCount(), 3u);
    rig.engine.removeEffect(std::nullopt, slot);
    // The render lets go of the old buffer and the removed unit, and the flush then frees them.
    // That order matters, because before the render there is nothing to collect.
    rig.render(0.01);
    rig.engine.flushReclaimed();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(rig.engine.retainedCount(), 1u);
    ASSERT_TRUE(rig.engine.unload(0));
    rig.render(0.01);
    // No flush this time: the service steps of the render itself are enough to bring the count to
    // zero.
    EXPECT_EQ(rig.engine.retainedCount(), 0u);
}

// Ownership must follow each use and not just the buffer. If the return from deck 0 dropped the
// buffer outright, deck 1 would be left with freed audio.
TEST(DJEngine, sameBufferOnTwoDecksStaysUntilBothLetGo) {
    Rig rig;
    auto b = toneBuffer(1);
    std::weak_ptr<TrackBuffer> watch = b;
    rig.engine.load(0, b, info(*b));
    rig.engine.load(1, b, info(*b));
    // Gives up the test's own reference; otherwise the weak pointer could not expire and the last
    // check would fail.
    b.reset();
    rig.engine.unload(0);
    rig.render(0.01);
    rig.engine.flushReclaimed();
    EXPECT_FALSE(watch.expired());  // deck 1 still plays from it
    rig.engine.unload(1);
    rig.render(0.01);
    rig.engine.flushReclaimed();
    EXPECT_TRUE(watch.expired());
}

// The first deck to play becomes master and keeps the role while it plays. When it pauses, the
// other playing deck takes over, and a resumed deck 0 does not get the role back by itself. An
// explicit choice overrides that, but it too ends when the chosen deck pauses.
TEST(DJEngine, masterElectionIsStickyAndExplicitMasterWins) {
    Rig rig;
    auto a = toneBuffer(20), b = toneBuffer(20);
    rig.engine.load(0, a, info(*a, grid(128)));
    rig.engine.load(1, b, info(*b, grid(128)));
    rig.engine.play(0);
    rig.engine.play(1);
    rig.render(0.05);
    EXPECT_EQ(rig.engine.clock().masterDeck, 0);
    rig.engine.pause(0);
    rig.render(0.05);
    EXPECT_EQ(rig.engine.clock().masterDeck, 1);
    rig.engine.play(0);
    rig.render(0.05);
    EXPECT_EQ(rig.engine.clock().masterDeck, 1);  // sticky
    rig.engine.setMasterDeck(0);
    rig.render(0.01);
    EXPECT_EQ(rig.engine.clock().masterDeck, 0);
    EXPECT_TRUE(rig.engine.deckStatus(0).isMaster);
    rig.engine.pause(0);
    rig.render(0.01);
    EXPECT_EQ(rig.engine.clock().masterDeck, 1);
}

// The beat is compared with the one before it after each 50 ms. The seek in round 20 takes the
// master from about 1.07 s back to 1.0 s, and the next rounds are still measured against the beat
// from before that jump.
TEST(DJEngine, clockFollowsTheMasterAndNeverRunsBackwards) {
    Rig rig;
    auto a = toneBuffer(30);
    rig.engine.load(0, a, info(*a, grid(128)));
    rig.engine.set(ParamAddress::deckParam(0, "rate"), Value::number(1.02));
    rig.engine.play(0);
    double last = -1;
    for (int i = 0; i < 40; ++i) {
        rig.render(0.05);
        const ClockState c = rig.engine.clock();
        EXPECT_GE(c.beat, last);
        last = c.beat;
        if (i == 20) rig.engine.seek(0, 1.0);  // the master jumps back: the clock waits
    }
    // The clock takes over the master's audible tempo, 128 × 1.02 = 130.56, not the tempo of its
    // grid.
    EXPECT_NEAR(rig.engine.clock().bpm, 130.56, 1e-9);
    rig.engine.pause(0);
    rig.render(0.5);
    EXPECT_EQ(rig.engine.clock().bpm, 120.0);  // free tempo
    EXPECT_GE(rig.engine.clock().beat, last);
    // One beat after the anchor at the clock's tempo is 24000 samples at 120 BPM.
    const ClockState c = rig.engine.service();
    EXPECT_EQ(rig.engine.sampleTimeForBeat(c.beat + 1), c.sampleTime + 24000);
}

// The ratio of the tempos is doubled or halved until it is near 1. 140/70 = 2 becomes 1; 128/200 =
// 0.64 becomes 1.28. 90/128 = 0.703 lies just below 1/√2 and is doubled to 1.406, just below √2,
// so this row pins the edge of the range. The synced deck need not be playing to get its rate.
TEST(DJEngine, syncFoldsTempoRatiosIntoOneOctave) {
    struct Case { double master, synced, rate; };
    for (const Case c : {Case{140, 70, 1.0}, Case{128, 100, 1.28}, Case{128, 200, 1.28}, Case{90, 128, 0.703125 * 2}}) {
        Rig rig;
        auto a = toneBuffer(10), b = toneBuffer(10);
        rig.engine.load(0, a, info(*a, grid(c.master)));
        rig.engine.load(1, b, info(*b, grid(c.synced)));
        rig.engine.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
        rig.engine.play(0);
        rig.render(0.05);
        EXPECT_NEAR(rig.engine.deckStatus(1).rate, c.rate, 1e-9) << c.master << " " << c.synced;
    }
}

// A grid tempo no track has, set by a load or by an edit: the sync step still ends and the deck
// plays, however far from the clock's tempo the grid lies. The engine refuses such a grid, so the
// sync step never meets these ratios here; the fold itself is held over every double by the beat
// grid's own test.
TEST(DJEngine, syncEndsForEveryGridTempoADoubleCanHold) {
    const test::FreezeGuard guard("a synced deck with a grid tempo out of every range");
    // Chosen to break the division as well as the loop: 128 / 1e-310 overflows to infinity,
    // 0x1p-1074 is the smallest positive double, and zero, negative and not-a-number tempos have
    // no usable ratio at all.
    const double tempos[] = {1e-310, 0x1p-1074, 1e308, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::max(), -120, 0,
                             std::numeric_limits<double>::quiet_NaN()};
    // The bad grid arrives by both routes: with the track at load, or through setGrid on a deck
    // that already has a good 128 BPM grid.
    for (const bool edited : {false, true}) {
        for (const double tempo : tempos) {
            Rig rig;
            auto a = toneBuffer(2), b = toneBuffer(2);
            rig.engine.load(0, a, info(*a, grid(128)));
            rig.engine.load(1, b, info(*b, edited ? std::optional(grid(128)) : std::optional(grid(tempo))));
            if (edited) rig.engine.setGrid(1, grid(tempo));
            rig.engine.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
            rig.engine.play(0);
            rig.engine.play(1);
            const auto out = rig.engine.renderOffline(4096, 2);
            const ClockState clock = rig.engine.service();
            EXPECT_EQ(clock.masterDeck, 0) << tempo;
            EXPECT_DOUBLE_EQ(clock.bpm, 128) << tempo;
            const double rate = rig.engine.deckStatus(1).rate;
            // The rate must be usable whatever was decided about the grid. An infinite rate fails
            // the first half and zero or a negative one the second; not-a-number fails both.
            EXPECT_TRUE(std::isfinite(rate) && rate > 0) << tempo << " gave rate " << rate;
            // The sound checked below is a mix of both decks, so this position is what proves that
            // deck 1 itself moved.
            EXPECT_GT(rig.engine.deckStatus(1).position, 0) << tempo;
            float peak = 0;
            for (const float v : out[0]) peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.0f) << tempo;
        }
    }
}

// The phase bend of a synced deck: e beats off the clock gives 1 − min(0.6·e, 0.04), capped at
// ±4 %, and nothing within 0.002 beats; a deck ahead slows down.
TEST(DJEngine, syncBendFollowsThePhaseErrorTable) {
    struct Case { double beatsAhead, bend; };
    // Worked through: 0.05 beats ahead gives 0.6 × 0.05 = 0.03 and so 0.97; 0.1 would give 0.06
    // and is capped at 0.04; 0.001 falls in the dead zone. The negative rows are decks behind the
    // clock, which speed up by the same rule.
    for (const Case c : {Case{0.05, 0.97}, Case{0.1, 0.96}, Case{0.001, 1.0}, Case{-0.3, 1.04}, Case{-0.05, 1.03}}) {
        Rig rig;
        auto a = toneBuffer(6), b = toneBuffer(6);
        // Equal grid tempos make the tempo ratio 1, so the target rate read at the end is the bend
        // and nothing else.
        rig.engine.load(0, a, info(*a, grid(120)));
        rig.engine.load(1, b, info(*b, grid(120)));
        rig.engine.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
        rig.engine.set(ParamAddress::deckParam(1, "quantize"), Value::boolean(false));  // play exactly where put
        // The master two bars in: the clock then sits on its beat (the clock never runs back).
        rig.engine.seek(0, 4.0);
        rig.engine.seek(1, 4.0 + c.beatsAhead * 0.5);  // a beat lasts 0.5 s at 120 BPM
        rig.engine.play(0);
        rig.engine.play(1);
        // One block with both decks at rate 1, after which the service step measures the phase;
        // the rate it sends is applied at the start of the next block.
        rig.engine.renderOffline(256, 2);
        // The second call must be separate from checking the rate: after the first block the bend
        // has been sent but voice 1 has not picked it up yet.
        rig.engine.renderOffline(256, 2);
        EXPECT_DOUBLE_EQ(rig.engine.core()->voice(1).targetRate, c.bend) << c.beatsAhead;
        // The master is the reference and is not bent, even when the other deck is out of phase.
        EXPECT_EQ(rig.engine.core()->voice(0).targetRate, 1.0);
    }
}

// A device layer whose one device renders nothing by itself; the test sets how many
// under-runs its current stream has recovered from.
class XrunProvider : public AudioDeviceProvider {
public:
    // The counter is shared between the provider and the stream it opened last, so a test can
    // raise it while the stream is running.
    std::shared_ptr<std::atomic<std::uint32_t>> currentXruns = std::make_shared<std::atomic<std::uint32_t>>(0);

    std::vector<AudioDeviceInfo> outputs() override { return {*info(1)}; }
    std::optional<std::uint32_t> defaultOutputID() override { return 1; }
    std::optional<AudioDeviceInfo> info(std::uint32_t id) override {
        if (id != 1) return std::nullopt;
        AudioDeviceInfo d;
        d.id = 1;
        d.uid = "card";
        d.outputChannels = 2;
        d.sampleRates = {44100, 48000};
        d.currentSampleRate = rate;
        d.bufferFrameRange = {64, 4096};
        d.bufferFrames = 256;
        d.isDefault = true;
        return d;
    }
    bool setSampleRate(std::uint32_t, double r) override {
        // Remembered and reported by info afterwards, so the device appears to follow the rate the
        // engine asks for.
        rate = r;
        return true;
    }
    void setBufferFrames(std::uint32_t, int) override {}
    OpenedStream open(const AudioDeviceInfo&, const StreamFormat&) override {
        // Each stream gets a counter of its own that starts at zero. Replacing the pointer, not
        // resetting the number, leaves the count of an earlier stream intact for whoever still
        // holds it.
        currentXruns = std::make_shared<std::atomic<std::uint32_t>>(0);
        OpenedStream opened;
        opened.stream = std::make_unique<Stream>(currentXruns);
        return opened;
    }

private:
    class Stream : public OutputStream {
    public:
        explicit Stream(std::shared_ptr<std::atomic<std::uint32_t>> xruns) : xruns_(std::move(xruns)) {}
        // The render target is not called, so no block is rendered and overloads reported by the
        // engine can come from xruns alone.
        int start(const RenderTarget&) override { return 0; }
        void stop() override {}
        std::uint32_t xruns() const override { return xruns_->load(); }
        bool deviceLost() const override { return false; }

    private:
        std::shared_ptr<std::atomic<std::uint32_t>> xruns_;
    };
    double rate = 48000;
};

// The reported number is the sum over all streams that ran on one core. After 3 under-runs, a
// restart and 2 more it must be 5, although the new stream itself says 2. A new core at 44100 Hz
// drops that sum.
TEST(DJEngine, recoveredDeviceUnderrunsCountAsOverloads) {
    auto owned = std::make_unique<XrunProvider>();
    // Taken before the pointer is moved away. The move changes the owner but not the object's
    // address, so the reference holds for as long as the engine does.
    XrunProvider& provider = *owned;
    DJEngine engine(EngineConfiguration{kRate, 256, std::nullopt}, std::move(owned));
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.currentDevice()->uid, "card");
    EXPECT_EQ(engine.renderState().overloads, 0u);
    *provider.currentXruns = 3;
    EXPECT_EQ(engine.renderState().overloads, 3u);
    // A restart on the same core keeps the earlier stream's under-runs.
    engine.stop();
    EXPECT_EQ(engine.renderState().overloads, 3u);
    engine.start();
    *provider.currentXruns = 2;
    EXPECT_EQ(engine.renderState().overloads, 5u);
    // A new core at another rate counts from zero, like its own overloads.
    engine.reconfigure(EngineConfiguration{44100, 256, std::nullopt});
    // start is not called again: changing the rate of a running engine must bring it back up by
    // itself.
    ASSERT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.renderState().overloads, 0u);
    *provider.currentXruns = 1;
    EXPECT_EQ(engine.renderState().overloads, 1u);
    engine.stop();
}

// A device layer that counts how often the device list and a device's facts are read. ALSA
// enumerates every device and opens each for a list, and a device's facts mean the enumeration
// again: a start that read them four times over held a slow sound system's quit for minutes.
class CountingProvider final : public AudioDeviceProvider {
public:
    std::atomic<int> lists{0};
    std::atomic<int> lookups{0};  // facts of one device, or which one is the default

    std::vector<AudioDeviceInfo> outputs() override {
        ++lists;
        // Two devices, with the default one second. A start that ignored the configured name and
        // took the default or reported card would be caught by the UID check.
        return {device(1, "dock", false), device(2, "card", true)};
    }
    std::optional<std::uint32_t> defaultOutputID() override {
        ++lookups;
        return 2;
    }
    std::optional<AudioDeviceInfo> info(std::uint32_t id) override {
        ++lookups;
        if (id == 1) return device(1, "dock", false);
        if (id == 2) return device(2, "card", true);
        return std::nullopt;
    }
    bool setSampleRate(std::uint32_t, double) override { return true; }
    void setBufferFrames(std::uint32_t, int) override {}
    // Notes the device and format it was handed, so the test can compare them with the
    // configuration. No counter is touched, as opening is not a reading of facts.
    OpenedStream open(const AudioDeviceInfo& device, const StreamFormat& format) override {
        openedUID = device.uid;
        openedFormat = format;
        OpenedStream opened;
        opened.stream = std::make_unique<Stream>();
        return opened;
    }
    std::string openedUID;
    StreamFormat openedFormat;

private:
    // Builds the description without counting, so that a list of two devices counts as one list
    // and no lookups.
    static AudioDeviceInfo device(std::uint32_t id, std::string uid, bool isDefault) {
        AudioDeviceInfo d;
        d.id = id;
        d.uid = std::move(uid);
        d.outputChannels = 2;
        d.sampleRates = {44100, 48000};
        // Deliberately different from the 48000 the test configures, so the rate reported after
        // the start cannot simply be the one from the list.
        d.currentSampleRate = 44100;
        d.bufferFrameRange = {64, 4096};
        d.isDefault = isDefault;
        return d;
    }
    class Stream final : public OutputStream {
    public:
        int start(const RenderTarget&) override { return 0; }
        void stop() override {}
        std::uint32_t xruns() const override { return 0; }
        bool deviceLost() const override { return false; }
    };
};

// Both starts, on the engine's thread and off its lock, choose from one reading of the list and
// open the chosen device at the configured rate and period without reading anything again.
TEST(DJEngine, aStartReadsTheDeviceListOnceAndOpensTheDeviceItChose) {
    // A new provider and engine for each way of starting, so the counters begin at zero and the
    // second start cannot live off what the first one read.
    for (const bool offTheLock : {false, true}) {
        SCOPED_TRACE(offTheLock ? "openAndStart" : "start");
        auto owned = std::make_unique<CountingProvider>();
        CountingProvider& provider = *owned;
        DJEngine engine(EngineConfiguration{48000, 512, std::string("dock")}, std::move(owned));
        if (offTheLock) ASSERT_TRUE(engine.openAndStart());
        else engine.start();
        ASSERT_TRUE(engine.isRunning());
        EXPECT_EQ(provider.lists.load(), 1);
        // Zero lookups means that the chosen device's facts were passed along from the list, and
        // that the default was not asked for when a device is named.
        EXPECT_EQ(provider.lookups.load(), 0);
        EXPECT_EQ(provider.openedUID, "dock");
        EXPECT_EQ(provider.openedFormat.sampleRate, 48000);
        EXPECT_EQ(provider.openedFormat.bufferFrames, 512);
        // The list said 44100 and nothing was looked up again, so the engine itself must have
        // entered the rate it opened the stream with.
        EXPECT_EQ(engine.currentDevice()->currentSampleRate, 48000);
        engine.stop();
    }
}

// Starts deck 1 nearly half a beat out of phase and lets the bend close the gap. At 4 % and 128
// BPM that is at most about 0.085 beats a second, so half a beat takes around 6 s; the 12 s
// rendered leave room for the slower final approach.
TEST(DJEngine, syncedDecksConvergeInPhase) {
    Rig rig;
    auto a = toneBuffer(40), b = toneBuffer(40);
    rig.engine.load(0, a, info(*a, grid(128)));
    rig.engine.load(1, b, info(*b, grid(124, 0.1)));
    rig.engine.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
    rig.engine.set(ParamAddress::deckParam(1, "quantize"), Value::boolean(false));  // start unaligned: sync alone must pull it in
    rig.engine.play(0);
    rig.render(0.2);
    rig.engine.seek(1, 3.0);
    rig.engine.play(1);
    rig.render(12);
    const double masterBeat = rig.engine.deckStatus(0).beat;
    const double syncedBeat = rig.engine.deckStatus(1).beat;
    // fmod keeps the sign and yields a value between −1 and 1; the two steps below fold it to the
    // nearest beat. A difference of 0.95 becomes −0.05, a small lag instead of a large lead.
    double e = std::fmod(syncedBeat - masterBeat, 1.0);
    if (e > 0.5) e -= 1;
    if (e < -0.5) e += 1;
    EXPECT_LT(std::fabs(e), 0.01);
    // Looser than the phase check because the reading may still contain a little of the bend on
    // top of the matched 128 BPM.
    EXPECT_NEAR(rig.engine.deckStatus(1).bpm, 128.0, 0.2);
}

// The decks stand at beats 2.3 and 4.9, far apart in phase. Quantize is left as it is, so play has
// to move the start onto the master's phase. The bend could not do it: in 0.01 s it corrects less
// than 0.001 beats, well short of what the check demands.
TEST(DJEngine, phaseAlignedPlayStartsOnTheMastersPhase) {
    Rig rig;
    auto a = toneBuffer(20), b = toneBuffer(20);
    rig.engine.load(0, a, info(*a, grid(120)));
    rig.engine.load(1, b, info(*b, grid(120)));
    rig.engine.play(0);
    rig.render(1.15);  // master at beat 2.3
    rig.engine.seek(1, 2.45);  // this deck at beat 4.9
    rig.render(0.01);
    rig.engine.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
    rig.engine.play(1);
    rig.render(0.01);
    double e = std::fmod(rig.engine.deckStatus(1).beat - rig.engine.deckStatus(0).beat, 1.0);
    if (e > 0.5) e -= 1;
    if (e < -0.5) e += 1;
    EXPECT_LT(std::fabs(e), 0.01);
}

// The position is rounded to a whole beat: 2.2 s is beat 4.4 and goes to 4, which is 2.0 s; 2.3 s
// is beat 4.6 and goes to 5. The middle row is an exact tie at beat 4.5 and goes up to 2.5 s.
TEST(DJEngine, setCueSnapsToTheNearestBeat) {
    struct Case { double at, cue; };
    for (const Case c : {Case{2.2, 2.0}, Case{2.25, 2.5}, Case{2.3, 2.5}}) {  // beats of 0.5 s
        Rig rig;
        auto a = toneBuffer(10);
        rig.engine.load(0, a, info(*a, grid(120)));
        rig.engine.seek(0, c.at);
        rig.engine.setCue(0);
        EXPECT_NEAR(rig.engine.deckStatus(0).cuePoint, c.cue, 1e-9) << c.at;
    }
}

// The first beat at 0.5 s separates the two ways of stopping: cue returns the deck to its cue
// point at 0.5 s, whereas stopDeck goes to the very start at 0. Both report a pause.
TEST(DJEngine, stopAndCueMoveThePlayhead) {
    Rig rig;
    auto a = toneBuffer(10);
    rig.engine.load(0, a, info(*a, grid(120, 0.5)));
    rig.engine.play(0);
    rig.render(1);
    rig.engine.cue(0);
    rig.render(0.01);
    DeckStatus s = rig.engine.deckStatus(0);
    EXPECT_FALSE(s.playing);
    EXPECT_NEAR(s.position, 0.5, 1e-9);
    rig.engine.stopDeck(2);  // empty deck: still fine
    rig.engine.play(0);
    rig.render(0.5);
    rig.engine.stopDeck(0);
    rig.render(0.01);
    EXPECT_EQ(rig.engine.deckStatus(0).position, 0.0);
    rig.engine.brake(0, 1);  // stopped: nothing
    // Stopping the empty deck and braking the stopped one must not add events, so the list holds
    // just the load and two pairs of play and pause.
    EXPECT_EQ(rig.takeEvents(), (std::vector<std::string>{"0:loaded", "0:play", "0:pause", "0:play", "0:pause"}));
}

TEST(DJEngine, racksInsertRemoveMoveAndClamp) {
    Rig rig;
    EXPECT_EQ(rig.engine.insertEffect(EffectKind::echo, 1), 0);
    // Inserting a kind the rack already has answers with its present slot and adds no second copy.
    EXPECT_EQ(rig.engine.insertEffect(EffectKind::echo, 1), 0);
    rig.engine.insertEffect(EffectKind::delay, 1);
    rig.engine.insertEffect(EffectKind::reverb, 1);
    rig.engine.insertEffect(EffectKind::flanger, 1);
    auto kinds = [&] {
        std::vector<EffectKind> k;
        for (const auto& s : rig.engine.rackStatus(1)) k.push_back(s.kind);
        return k;
    };
    rig.engine.removeEffect(1, 1);
    EXPECT_EQ(kinds(), (std::vector<EffectKind>{EffectKind::echo, EffectKind::reverb, EffectKind::flanger}));
    // The last effect goes to the front and the others move back by one. Echo is at index 1 from
    // here on, which the parameter calls below rely on.
    rig.engine.moveEffect(1, 2, 0);
    EXPECT_EQ(kinds(), (std::vector<EffectKind>{EffectKind::flanger, EffectKind::echo, EffectKind::reverb}));
    rig.render(0.01);
    // The render side holds the same units in the same order.
    const auto core = rig.engine.core();
    // The core keeps all racks in one row of slots, eight to a rack, so deck 1 begins at slot 8.
    // The ASSERT protects the dereferences that follow.
    for (int s = 0; s < 3; ++s) ASSERT_NE(core->slot(8 + s), nullptr);
    EXPECT_EQ(core->slot(8)->kind(), EffectKind::flanger);
    EXPECT_EQ(core->slot(10)->kind(), EffectKind::reverb);
    EXPECT_EQ(core->slot(11), nullptr);

    const auto& spec = EffectCatalog::descriptor(EffectKind::echo).params[0];
    rig.engine.setEffectParameter(1, 1, 0, spec.max + 1000);
    // Not a number is ignored, so the value stays at the maximum to which the previous line was
    // clamped.
    rig.engine.setEffectParameter(1, 1, 0, std::nanf(""));
    rig.engine.setEffectMix(1, 1, -0.2f);
    rig.engine.setEffectEnabled(1, 1, true);
    EffectSlotStatus echo = rig.engine.rackStatus(1)[1];
    EXPECT_EQ(echo.values[0], spec.max);
    EXPECT_EQ(echo.mix, 0.0f);
    EXPECT_TRUE(echo.enabled);
    rig.engine.setEffectMix(1, 1, 1.7f);
    EXPECT_EQ(rig.engine.rackStatus(1)[1].mix, 1.0f);
    rig.render(0.01);
    // The engine's own status showed these values right after the calls; the core's unit is
    // compared only after the render that delivers them.
    EXPECT_EQ(core->slot(9)->value(0), spec.max);
    EXPECT_TRUE(core->slot(9)->enabled());
    // Bypassing switches effects off but leaves them in their racks, so size and order must
    // survive on both sides.
    rig.engine.bypassAllEffects();
    rig.render(0.01);
    EXPECT_EQ(rig.engine.rackStatus(1).size(), 3u);
    EXPECT_FALSE(rig.engine.rackStatus(1)[1].enabled);
    EXPECT_FALSE(core->slot(9)->enabled());
    EXPECT_TRUE(rig.engine.rackStatus(std::nullopt).empty());
}

TEST(DJEngine, chainsKeepEightSlotsAndRoundTripThroughJSON) {
    Rig rig;
    // Ten effects are offered to a rack of eight. The first eight must arrive in order and with
    // their settings, and the last two are dropped without an error.
    EffectChain chain{"big", {}};
    const EffectKind kinds[] = {EffectKind::reverb, EffectKind::delay,  EffectKind::echo,   EffectKind::flanger,
                                EffectKind::phaser, EffectKind::chorus, EffectKind::gate,   EffectKind::tremolo,
                                EffectKind::noise,  EffectKind::autopan};
    for (EffectKind k : kinds) {
        const auto& d = EffectCatalog::descriptor(k);
        EffectSlotStatus s{k, true, 0.5f, {}};
        for (const auto& p : d.params) s.values.push_back(p.defaultValue);
        chain.slots.push_back(s);
    }
    rig.engine.applyChain(chain, std::nullopt);
    const auto master = rig.engine.rackStatus(std::nullopt);
    ASSERT_EQ(master.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(master[i], chain.slots[i]);
    rig.engine.applyChain(EffectChain{"none", {}}, std::nullopt);
    rig.render(0.01);
    EXPECT_TRUE(rig.engine.rackStatus(std::nullopt).empty());
    // Applying the empty chain took out all eight units, and the render gave them back, so the
    // engine retains nothing.
    EXPECT_EQ(rig.engine.retainedCount(), 0u);

    nlohmann::json j = EffectChain{"one", {chain.slots[2]}};
    // The key counts fix the stored form: two for a chain and four for a slot. A new field would
    // show up here before it changed saved chains.
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["slots"][0].size(), 4u);
    EXPECT_EQ(j["slots"][0]["kind"], "echo");
    EXPECT_EQ(j.get<EffectChain>(), (EffectChain{"one", {chain.slots[2]}}));
    // Reading ignores a key it does not know, but a missing key or an unknown effect kind is an
    // error.
    j["extra"] = 1;
    EXPECT_NO_THROW(j.get<EffectChain>());
    j["slots"][0].erase("mix");
    EXPECT_THROW(j.get<EffectChain>(), nlohmann::json::exception);
    // Puts the missing key back first, so the next failure can be due to the unknown kind alone.
    j["slots"][0]["mix"] = 0.5;
    j["slots"][0]["kind"] = "wobble";
    EXPECT_THROW(j.get<EffectChain>(), nlohmann::json::exception);
}

// Rates a damaged setting could carry: each is refused with an error at once (1e12 used to ask
// for terabytes, 6e17 to double a ring size past 2^63 for ever), and the running core stays.
TEST(DJEngine, impossibleSampleRatesAreRefusedWithAnError) {
    const double rates[] = {1e12, 6e17, 1e300, -1, 0, 7999, 384001, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (const double rate : rates) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(DJEngine(EngineConfiguration{rate, 256, std::nullopt}), std::invalid_argument);
    }
    Rig rig;
    const auto core = rig.engine.core();
    for (const double rate : rates)
        EXPECT_THROW(rig.engine.reconfigure(EngineConfiguration{rate, 256, std::nullopt}), std::invalid_argument);
    // The same core as before means that the rate is checked before anything is torn down; a
    // refusal halfway would leave the engine without a usable core.
    EXPECT_EQ(rig.engine.core(), core);
    rig.render(0.01);
    // 4.8e18 fits a 64-bit integer but is larger than 2^62 ≈ 4.6e18, so rounding up to a power of
    // two would need 2^63, which does not fit. The next line tries the smallest size above the
    // limit.
    EXPECT_THROW(AudioRing(std::int64_t{600000000000000000} * 8), std::length_error);
    EXPECT_THROW(AudioRing(AudioRing::maxCapacity + 1), std::length_error);
}

// A change of sample rate needs a new core. Tracks are dropped with the old one, while cue frames
// and racks belong to the engine's model and are carried over.
TEST(DJEngine, rebuildEmptiesDecksButKeepsMixerAndRacks) {
    Rig rig;
    auto a = toneBuffer(5);
    rig.engine.load(0, a, info(*a));
    rig.engine.restore(0, 1.0, {});
    const int slot = rig.engine.insertEffect(EffectKind::delay, 0);
    rig.engine.setEffectMix(0, slot, 0.3f);
    rig.engine.setEffectEnabled(0, slot, true);
    const auto before = rig.engine.rackStatus(0);
    auto oldCore = rig.engine.core();
    rig.engine.reconfigure(EngineConfiguration{44100, 256, std::nullopt});
    EXPECT_NE(rig.engine.core(), oldCore);
    EXPECT_EQ(rig.engine.core()->sampleRate(), 44100.0);
    const DeckStatus s = rig.engine.deckStatus(0);
    EXPECT_FALSE(s.track.has_value());
    EXPECT_FALSE(s.playing);
    // With the track gone the frames are read at the engine's new rate, so the cue that stood at
    // 1.0 s now reads 48000 / 44100 ≈ 1.088 s.
    EXPECT_DOUBLE_EQ(s.cuePoint * 44100, 48000.0);  // the cue frame stays (in frames)
    EXPECT_EQ(rig.engine.rackStatus(0), before);
    rig.render(0.01);
    // The new core starts without units and gets them with the render above. Mix and switch are
    // checked too, since a unit with default settings would also fill the slot.
    ASSERT_NE(rig.engine.core()->slot(slot), nullptr);
    EXPECT_EQ(rig.engine.core()->slot(slot)->mix(), 0.3f);
    EXPECT_TRUE(rig.engine.core()->slot(slot)->enabled());
    // Same rate again: only the configuration changes.
    auto core = rig.engine.core();
    rig.engine.reconfigure(EngineConfiguration{44100, 512, std::nullopt});
    EXPECT_EQ(rig.engine.core(), core);
    EXPECT_EQ(rig.engine.configuration().bufferFrames, 512);
}

// The model's playing flag and the core's voice are separate. If stop cleared the flag alone, the
// next render would carry on with the track, so the second check reads the state published by the
// core after rendering again.
TEST(DJEngine, stopPausesTheVoicesAsWellAsTheModel) {
    Rig rig;
    auto a = toneBuffer(5);
    rig.engine.load(0, a, info(*a));
    rig.engine.play(0);
    rig.render(0.1);
    rig.engine.stop();
    EXPECT_FALSE(rig.engine.deckStatus(0).playing);
    rig.render(0.1);
    EXPECT_FALSE(rig.engine.core()->deckStates().read()[0].playing);
}

// Nothing reads the ring here, so the first render leaves audio in it. Turning the tap on again,
// even when it is already on, must empty it so that a recording does not begin with old sound.
TEST(DJEngine, recordTapDiscardsWhatWasNotRead) {
    Rig rig;
    rig.engine.setRecordTap(true);
    rig.render(0.1);
    EXPECT_GT(rig.engine.core()->recordRing().available(), 0);
    rig.engine.setRecordTap(true);
    EXPECT_EQ(rig.engine.core()->recordRing().available(), 0);
}

TEST(DJEngine, deckStatusReadsShareTheLoadedSummary) {
    Rig rig;
    const auto buffer = toneBuffer(1);
    LoadedTrack track = info(*buffer);
    WaveformSummary summary;
    summary.peak.assign(150, 7);
    summary.low = summary.mid = summary.high = summary.peak;
    track.waveform = std::make_shared<const WaveformSummary>(std::move(summary));
    // Kept as a plain address because the track is moved into the engine next. Moving the shared
    // pointer leaves the summary where it is, so equal addresses later prove that it was not
    // copied.
    const WaveformSummary* loaded = track.waveform.get();
    ASSERT_TRUE(rig.engine.load(0, buffer, std::move(track)));
    const DeckStatus first = rig.engine.deckStatus(0);
    rig.render(0.05);
    const DeckStatus second = rig.engine.deckStatus(0);
    ASSERT_TRUE(first.track && second.track);
    // Every read shares the one summary the deck holds: nothing is copied per read.
    EXPECT_EQ(first.track->waveform.get(), loaded);
    EXPECT_EQ(second.track->waveform.get(), loaded);
    EXPECT_EQ(second.track->waveform->count(), 150u);
    rig.engine.unload(0);
    EXPECT_FALSE(rig.engine.deckStatus(0).track);
    // A status read before the unload still holds what it showed.
    EXPECT_EQ(first.track->waveform->count(), 150u);
}

// Without a track the readings must be plain zeros and not the result of a division by a missing
// tempo. A playhead past the end, 12 s in a 10 s track, gives 0 remaining instead of −2.
TEST(DJEngine, deckStatusOfAnEmptyDeck) {
    Rig rig;
    const DeckStatus s = rig.engine.deckStatus(3);
    EXPECT_FALSE(s.track.has_value());
    EXPECT_EQ(s.trackBPM, 0.0);
    EXPECT_EQ(s.bpm, 0.0);
    EXPECT_EQ(s.beat, 0.0);
    EXPECT_EQ(s.remaining(), 0.0);
    EXPECT_EQ(s.letter(), "D");
    DeckStatus past(0);
    LoadedTrack t;
    t.duration = 10;
    past.track = t;
    past.position = 12;
    EXPECT_EQ(past.remaining(), 0.0);
    LoadedTrack u = t;
    u.artist = "someone else";
    u.bpmConfidence = 0.4;
    // Two tracks count as equal although artist and tempo confidence differ, so comparing them
    // cannot be used to notice a change in those two fields.
    EXPECT_EQ(t, u);
}

}  // namespace
}  // namespace kova
