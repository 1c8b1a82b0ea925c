/*
 * Feeds control events into a surface that sits on top of an engine and an automation host, then
 * checks deck, effect and run state to see what the events did. A target id such as "deck.A.tempo"
 * selects a parameter or a command, and the event's kind decides whether it is set, flipped or
 * fired. The last two tests use a complete session in a temporary folder instead, to check which
 * engine events count as changes and how the host finds scripts by name.
 */
#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "session/ControlSurface.h"
#include "library/SQLiteDatabase.h"
#include "script/tools/ScriptPresets.h"
#include "session/DJSession.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::HostRig;

// Adds a control surface to the host rig. The base class is built first, so engine and host exist
// when the surface receives them, and the surface is destroyed before either of them. Decks are
// numbered from 0 here, so "deck.A" in a target id is deck 0.
struct SurfaceRig : HostRig {
    SurfaceRig() : surface(engine, host) {}
    std::optional<Value> deck(int d, const std::string& key) { return engine.value(ParamAddress::deckParam(d, key)); }
    // Dereferences the value without a check, so the key must exist on that deck; a value that is
    // not boolean reads as false.
    bool flag(int d, const std::string& key) { return deck(d, key)->boolValue().value_or(false); }
    ControlSurface surface;
};

TEST(ControlSurface, tempoFaderTakesTheDeckOffSyncAndReadsBack) {
    SurfaceRig rig;
    // Sync is switched on first, so that the fader has something to switch off.
    ASSERT_EQ(rig.engine.set(ParamAddress::deckParam(0, "sync"), Value::boolean(true)), std::nullopt);
    rig.surface.apply(MIDITargetEvent::makeValue("deck.A.tempo", 0.75));
    EXPECT_FALSE(rig.flag(0, "sync"));
    // The fader spans 0.92 to 1.08 with 1.0 in the middle: 0.92 + 0.75 * 0.16 = 1.04.
    EXPECT_NEAR(*rig.deck(0, "rate")->numberValue(), 1.04, 1e-12);
    EXPECT_NEAR(*rig.surface.normalizedValue("deck.A.tempo"), 0.75, 1e-9);
    // Positions outside 0 to 1 are clamped, so 7 acts as 1 and -3 as 0. NaN also ends at the low
    // end and does not reach the rate.
    const std::pair<double, double> positions[] = {{0, 0.92}, {0.5, 1.0}, {1, 1.08}, {7, 1.08}, {-3, 0.92}, {NAN, 0.92}};
    for (const auto& [p, rate] : positions) {
        rig.surface.setNormalized("deck.B.tempo", p);
        EXPECT_NEAR(*rig.deck(1, "rate")->numberValue(), rate, 1e-12) << p;
    }
    // The engine accepts a rate beyond the fader's range; reading it back pins the position at the
    // top instead of going over 1.
    ASSERT_EQ(rig.engine.set(ParamAddress::deckParam(1, "rate"), Value::number(1.2)), std::nullopt);
    EXPECT_EQ(rig.surface.normalizedValue("deck.B.tempo"), 1.0);
    // Positions of other targets come from the parameter scales.
    ASSERT_EQ(rig.engine.set(ParamAddress::deckParam(0, "gain"), Value::gain(0)), std::nullopt);
    EXPECT_NEAR(*rig.surface.normalizedValue("deck.A.gain"), 0.5, 1e-12);
    // A command has no position to report, and neither has a deck that does not exist.
    EXPECT_EQ(rig.surface.normalizedValue("deck.A.play"), std::nullopt);
    EXPECT_EQ(rig.surface.normalizedValue("deck.E.tempo"), std::nullopt);
}

TEST(ControlSurface, eventKindsDispatchByTheTargetKind) {
    SurfaceRig rig;
    rig.load(0, 8);
    // trigger event on a switch flips it; toggle event on a command fires it.
    const bool syncB = rig.flag(1, "sync");
    rig.surface.apply(MIDITargetEvent::makeTrigger("deck.B.sync"));
    EXPECT_NE(rig.flag(1, "sync"), syncB);
    // Sent twice: the first fires play and starts the deck, the second fires it again and pauses.
    rig.surface.apply(MIDITargetEvent::makeToggle("deck.A.play"));
    EXPECT_TRUE(rig.engine.deckStatus(0).playing);
    rig.surface.apply(MIDITargetEvent::makeToggle("deck.A.play"));
    EXPECT_FALSE(rig.engine.deckStatus(0).playing);

    // momentary on a command fires on press only; on a switch it follows the button.
    rig.surface.apply(MIDITargetEvent::makeToggle("deck.A.play"));
    // Half a second of playing moves the playhead away from the cue point, so the jump back is
    // visible.
    rig.render(0.5);
    rig.surface.apply(MIDITargetEvent::makeMomentary("deck.A.cue", true));
    EXPECT_FALSE(rig.engine.deckStatus(0).playing);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, rig.engine.deckStatus(0).cuePoint, 1e-3);
    // The release fires nothing: the deck stays stopped.
    rig.surface.apply(MIDITargetEvent::makeMomentary("deck.A.cue", false));
    EXPECT_FALSE(rig.engine.deckStatus(0).playing);
    // The switch is put off first, so the press that follows has to change it.
    rig.surface.apply(MIDITargetEvent::makeValue("deck.A.quantize", 0));
    EXPECT_FALSE(rig.flag(0, "quantize"));
    rig.surface.apply(MIDITargetEvent::makeMomentary("deck.A.quantize", true));
    EXPECT_TRUE(rig.flag(0, "quantize"));
    rig.surface.apply(MIDITargetEvent::makeMomentary("deck.A.quantize", false));
    EXPECT_FALSE(rig.flag(0, "quantize"));

    // A schema parameter the table does not list is still driven.
    rig.surface.apply(MIDITargetEvent::makeValue("deck.A.filter.resonance", 1));
    // The highest position gives the top of the parameter's range, which is 10.
    EXPECT_EQ(rig.deck(0, "filter.resonance")->numberValue(), 10);
    // Unresolvable ids change nothing and report nothing.
    rig.surface.apply(MIDITargetEvent::makeValue("deck.Q.volume", 0));
    rig.surface.apply(MIDITargetEvent::makeTrigger("deck.A.fly"));
    rig.surface.apply(MIDITargetEvent::makeToggle("mixer.crossfader"));
}

TEST(ControlSurface, hotCuesLoopsAndJumps) {
    SurfaceRig rig;
    // At 120 BPM a beat lasts 0.5 s, which the loop and jump lengths below rely on.
    rig.load(0, 30, BeatGrid{120, 0, 0});
    ASSERT_EQ(rig.engine.set(ParamAddress::deckParam(0, "quantize"), Value::boolean(false)), std::nullopt);
    rig.engine.seek(0, 4.0);
    // Hot cues are numbered from 1 in the id and from 0 in the status, so cue 3 is index 2. The
    // slot is empty, so the trigger stores the current position.
    rig.surface.trigger("deck.A.hotcue.3");
    ASSERT_TRUE(rig.engine.deckStatus(0).hotcues[2]);
    EXPECT_NEAR(*rig.engine.deckStatus(0).hotcues[2], 4.0, 1e-3);
    rig.engine.seek(0, 10.0);
    rig.surface.trigger("deck.A.hotcue.3");  // set: jumps back to it
    // The jump is checked after a short render, and the wide tolerance leaves room for the
    // playhead to move during it.
    rig.render(0.01);
    EXPECT_NEAR(rig.engine.deckStatus(0).position, 4.0, 0.05);
    // The second press used the cue without moving it to 10 s.
    EXPECT_NEAR(*rig.engine.deckStatus(0).hotcues[2], 4.0, 1e-3);

    // Without a length the id starts no loop.
    rig.surface.trigger("deck.A.loop");
    EXPECT_FALSE(rig.engine.deckStatus(0).loop);
    rig.surface.trigger("deck.A.loop.8");
    ASSERT_TRUE(rig.engine.deckStatus(0).loop);
    // 8 beats at 0.5 s each make a loop of 4 s.
    EXPECT_NEAR(rig.engine.deckStatus(0).loop->end - rig.engine.deckStatus(0).loop->start, 4.0, 1e-3);
    rig.surface.trigger("deck.A.loopExit");
    rig.engine.seek(0, 12.0);
    rig.render(0.01);
    // Read after a render, so the seek is already included in the starting point.
    const double before = rig.engine.deckStatus(0).position;
    rig.surface.trigger("deck.A.jump.-4");
    rig.render(0.01);
    // Four beats back are 4 * 0.5 = 2 s.
    EXPECT_NEAR(rig.engine.deckStatus(0).position, before - 2.0, 0.05);
}

// When the braking deck's playhead stops moving, in seconds after the trigger.
double brakeSeconds(double bpm) {
    SurfaceRig rig;
    rig.load(0, 30, BeatGrid{bpm, 0, 0});
    EXPECT_EQ(rig.engine.play(0), std::nullopt);
    rig.render(0.2);
    // Confirms that the clock has taken on the deck's tempo, since the length of the brake is
    // given in beats.
    EXPECT_NEAR(rig.engine.clock().bpm, bpm, 1e-6);
    rig.surface.trigger("deck.A.brake");
    double last = rig.engine.deckStatus(0).position;
    for (int step = 1; step <= 200; ++step) {
        rig.render(0.01);
        const double now = rig.engine.deckStatus(0).position;
        // The first step without movement means the deck stopped by the end of the step before. At
        // 128 BPM that is step 48, giving 47 * 0.01 = 0.47 s.
        if (now - last < 1e-6) return (step - 1) * 0.01;
        last = now;
    }
    // Still moving after 200 steps of 10 ms; 2.0 lies far from both expected times, so the
    // caller's check fails.
    return 2.0;
}

TEST(ControlSurface, tapeStopLastsOneBeatAtMostOneSecond) {
    EXPECT_NEAR(brakeSeconds(128), 60.0 / 128, 0.03);
    // A beat at 50 BPM would last 1.2 s, so the one-second limit applies. At 128 BPM it lasts
    // about 0.47 s and is used as it is.
    EXPECT_NEAR(brakeSeconds(50), 1.0, 0.03);
}

TEST(ControlSurface, automationTriggersAndEmergencyStop) {
    SurfaceRig rig;
    const auto listener = test::compileOK(test::automation("l", "on trigger(3) {\nprint(\"three\")\n}"));
    ASSERT_TRUE(rig.host.start(listener, std::nullopt, "console"));
    rig.render(0.01);
    // Not a number, one part too many, and no number at all: none of them may fire trigger 3.
    for (const char* id : {"automation.trigger.x", "automation.trigger.3.1", "automation.trigger"})
        rig.surface.trigger(id);
    rig.render(0.01);
    EXPECT_TRUE(rig.logTexts(TraceKind::print).empty());
    rig.surface.apply(MIDITargetEvent::makeTrigger("automation.trigger.3"));
    rig.render(0.01);
    EXPECT_EQ(rig.logTexts(TraceKind::print), std::vector<std::string>{"three"});

    ASSERT_EQ(rig.engine.set(ParamAddress::fx(EffectKind::echo, std::nullopt, "enabled"), Value::boolean(true)),
              std::nullopt);
    rig.surface.apply(MIDITargetEvent::makeMomentary("automation.panic", true));
    // No render in between: the panic target ends the runs within the call.
    EXPECT_TRUE(rig.host.activeRuns().empty());
    EXPECT_FALSE(rig.engine.rackStatus(std::nullopt).at(0).enabled);
}

TEST(DJSessionEvents, beatEventsChangeNothingAndOthersNotify) {
    // Declared before the session, so the folder is removed after the session has been destroyed.
    test::TempDir dir;
    auto session = DJSession::create(dir / "Data");
    std::atomic<int> changes{0};
    session->setOnChange([&] { ++changes; });
    AutomationHost& host = session->host();
    // The session has put its own handler on the host; calling it directly tests the handler
    // without playing audio.
    ASSERT_TRUE(host.onEngineEvent);
    host.onEngineEvent(EngineEvent::deckEvent(0, "beat"));
    EXPECT_EQ(changes.load(), 0);
    host.onEngineEvent(EngineEvent::deckEvent(0, "pause"));
    host.onEngineEvent(EngineEvent{EngineEvent::Kind::devicesChanged, 0, ""});
    // One notification each for the pause and the device change, none for the beat.
    EXPECT_EQ(changes.load(), 2);
    // Scripts the host can name: the presets, when the library has none.
    const auto names = host.scriptNames();
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(host.scriptSource(names.front()).has_value());
    EXPECT_EQ(host.scriptSource("No such script"), std::nullopt);
    session->shutdown();
    // Shutdown takes the handler off again, while the session still keeps the host alive for this
    // check.
    EXPECT_FALSE(host.onEngineEvent);
}

TEST(DJSessionEvents, aLibraryScriptNamedLikeAPresetWins) {
    test::TempDir dir;
    auto session = DJSession::create(dir / "Data");
    // The second preset gets a rival in the library; the first stays as it is for the comparison
    // at the end.
    const ScriptPreset& preset = PresetLibrary::all().at(1);
    // The name is pasted into an SQL string below, where a quote would end the literal early.
    ASSERT_EQ(preset.name.find('\''), std::string::npos);
    {
        // Written beside the session's own connection, as another writer of the file would.
        SQLiteDatabase db(session->directories().libraryDatabase().string());
        db.execute("INSERT INTO scripts (name, source, created_at, updated_at) VALUES ('Mine', 'mine', 0, 0), ('" +
                   preset.name + "', 'library copy', 0, 0);");
    }
    AutomationHost& host = session->host();
    const auto names = host.scriptNames();
    // The shared name is listed once, not once for each source.
    EXPECT_EQ(std::count(names.begin(), names.end(), preset.name), 1);
    ASSERT_GE(names.size(), 2u);
    // Two rows were added, but only "Mine" is a new name, so the list grows by one.
    EXPECT_EQ(names.size(), PresetLibrary::all().size() + 1);
    EXPECT_EQ(host.scriptSource(preset.name), "library copy");
    EXPECT_EQ(host.scriptSource("MINE"), "mine");  // library names compare without letter case
    // A preset without a library script of the same name still gives its own source.
    EXPECT_EQ(host.scriptSource(PresetLibrary::all().at(0).name), PresetLibrary::all().at(0).source);
    session->shutdown();
}

}  // namespace
}  // namespace kova
