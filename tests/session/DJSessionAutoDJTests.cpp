// The Auto DJ run end to end: a real library of short synthesised tracks, real loads, the host
// rendering offline (no scheduler thread) and the tick called directly.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <pthread.h>
#include <sys/stat.h>

#include "SessionTestSupport.h"

#include "script/compiler/ScriptCompiler.h"
#include "session/AutoDJPlanner.h"
#include "session/AutomationHost.h"
#include "support/Gate.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

constexpr double kAutoDJRate = 48000;

struct AutoDJRig : SessionRig {
    explicit AutoDJRig(bool timer = false) {
        DJSession::AutoDJSeams seams;
        seams.timer = timer;
        session->setAutoDJSeams(seams);
        AutoDJSettings s;
        s.smartOrder = false;
        s.style = AutoDJStyle::cut;
        session->setAutoDJConfiguration(s);
        session->setOnChange([this] { ++changes; });
    }

    // A track with stored analysis, so that loads neither analyse nor take long.
    Track analysed(const std::string& title, double seconds = 20, double bpm = 120, const char* camelot = "8A",
                   double gainDB = 0) {
        Track t = addTrack(title, seconds, bpm);
        AnalysisResult r = AnalysisResult::empty();
        r.duration = seconds;
        r.grid = BeatGrid{bpm, 0, 0};
        r.suggestedGainDB = gainDB;
        TrackAnalysis a = DJSession::trackAnalysis(r);
        a.camelot = camelot;
        return library().setAnalysis(t.id, a);
    }

    void setStyle(AutoDJStyle style, std::int64_t bars) {
        AutoDJSettings settings = session->autoDJConfiguration();
        settings.style = style;
        settings.bars = bars;
        session->setAutoDJConfiguration(settings);
    }

    AutoDJStatus status() const { return session->autoDJStatus(); }
    DeckStatus deck(int d) const { return session->engine().deckStatus(d); }
    void render(double seconds) { session->host().renderOffline(static_cast<std::int64_t>(seconds * kAutoDJRate)); }
    // Renders and gives the block's RMS level in dB (both channels).
    double renderLevel(double seconds) {
        const auto out = session->host().renderOffline(static_cast<std::int64_t>(seconds * kAutoDJRate));
        double sum = 0;
        std::size_t n = 0;
        for (const auto& channel : out) {
            for (const float x : channel) sum += double(x) * double(x);
            n += channel.size();
        }
        return 10 * std::log10(std::max(sum / double(std::max<std::size_t>(n, 1)), 1e-20));
    }
    double gain(int d) const {
        return *session->engine().value(ParamAddress::deckParam(d, "gain"))->gainValue();
    }

    // Starts with both decks idle and waits until the first track plays and the second is ready.
    void startAndSettle(const std::vector<std::int64_t>& ids, const std::string& nextTitle) {
        session->startAutoDJ(ids);
        ASSERT_TRUE(waitUntil([&] {
            const auto s = status();
            return s.state == "Playing" && s.nextTitle == nextTitle && session->loadProgress().empty();
        })) << status().state;
    }

    // Plays until `left` (as the tick computes it) is just above the lead, then ticks until the
    // transition starts; every tick before it must have seen more than the lead left.
    void tickIntoTransition() {
        const AutoDJSettings s = session->autoDJConfiguration();
        const int c = *status().currentDeck;
        auto left = [&] {
            const DeckStatus d = deck(c);
            return std::max(d.track->duration - d.position, 0.0) / std::max(d.rate, 0.5);
        };
        const double lead = AutoDJPlanner::leadSeconds(s, deck(c).bpm);
        const DeckStatus d = deck(c);
        session->engine().seek(c, d.track->duration - (lead + 0.6) * std::max(d.rate, 0.5));
        for (int i = 0; i < 40 && status().state == "Playing"; ++i) {
            const double before = left();
            session->autoDJTick();
            if (before > lead) {
                EXPECT_EQ(status().state, "Playing") << before << " > " << lead;
            } else {
                EXPECT_NE(status().state, "Playing") << before << " <= " << lead;
            }
            if (status().state == "Playing") render(0.1);
        }
    }

    // Renders until the host's transition run has ended.
    void renderUntilNoRuns() {
        for (int i = 0; i < 200 && !session->host().activeRuns().empty(); ++i) render(0.05);
        ASSERT_TRUE(session->host().activeRuns().empty());
    }

    std::atomic<int> changes{0};
};

}  // namespace

TEST(DJSessionAutoDJ, anEmptyOrUnknownListChangesNothing) {
    AutoDJRig rig;
    rig.session->startAutoDJ({});
    rig.session->startAutoDJ({404, 405});
    EXPECT_EQ(rig.status(), AutoDJStatus());
    EXPECT_EQ(rig.changes.load(), 0);
    rig.session->autoDJTick();
    EXPECT_EQ(rig.status(), AutoDJStatus());
}

TEST(DJSessionAutoDJ, startsOnIdleDecksAndAppliesAutoGainWhileRunning) {
    AutoDJRig rig;
    const Track loud = rig.analysed("Loud", 20, 120, "8A", 9);
    const Track quiet = rig.analysed("Quiet", 20, 120, "8A", -20);
    const Track third = rig.analysed("Third");
    rig.session->startAutoDJ({loud.id, 999, quiet.id, third.id});  // 999 is not in the library
    auto s = rig.status();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.currentDeck, 0);
    EXPECT_EQ(s.queue, (std::vector<std::int64_t>{quiet.id, third.id}));
    EXPECT_EQ(s.state, "Starting");
    EXPECT_GE(rig.changes.load(), 1);

    ASSERT_TRUE(waitUntil([&] { return rig.status().nextTitle == "Quiet" && rig.session->loadProgress().empty(); }));
    s = rig.status();
    EXPECT_EQ(s.state, "Playing");
    EXPECT_EQ(s.queue, std::vector<std::int64_t>{third.id});
    EXPECT_TRUE(rig.deck(0).playing);
    EXPECT_FALSE(rig.deck(1).playing);
    EXPECT_EQ(rig.session->trackIDOnDeck(1), quiet.id);
    EXPECT_EQ(rig.gain(0), 6);
    EXPECT_EQ(rig.gain(1), -12);

    rig.session->stopAutoDJ("Off");
    const auto loaded = rig.loadAndWait(loud.id, 2);
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(loaded));
    EXPECT_EQ(rig.gain(2), 0);
}

TEST(DJSessionAutoDJ, startWhileDeckBPlaysOrdersTheQueueAndLoadsDeckA) {
    AutoDJRig rig;
    AutoDJSettings s = rig.session->autoDJConfiguration();
    s.smartOrder = true;
    rig.session->setAutoDJConfiguration(s);
    const Track playing = rig.analysed("Playing");
    const Track a = rig.analysed("A", 20, 120, "8A");
    const Track far = rig.analysed("Far", 20, 140, "3B");
    const Track near = rig.analysed("Near", 20, 121, "9A");
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(playing.id, 1)));
    rig.session->engine().play(1);

    rig.session->startAutoDJ({a.id, far.id, near.id});
    auto st = rig.status();
    EXPECT_EQ(st.state, "Playing");
    EXPECT_EQ(st.currentDeck, 1);
    // The whole ordered queue, less the first id, which is loading onto deck A.
    EXPECT_EQ(st.queue, (std::vector<std::int64_t>{near.id, far.id}));
    ASSERT_TRUE(waitUntil([&] { return rig.status().nextTitle == "A"; }));
    EXPECT_TRUE(rig.deck(1).playing);
    EXPECT_FALSE(rig.deck(0).playing);
}

// The screen hands over the order its preview worked out; it stands only while the tracks and the
// two ordering settings are those it was worked out from.
TEST(DJSessionAutoDJ, startTakesAPlannedOrderOnlyForTheSameTracksAndSettings) {
    AutoDJRig rig;
    const Track playing = rig.analysed("Playing");
    const Track a = rig.analysed("A", 20, 120, "8A");
    const Track far = rig.analysed("Far", 20, 140, "3B");
    const Track near = rig.analysed("Near", 20, 121, "9A");
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(playing.id, 1)));
    rig.session->engine().play(1);
    AutoDJSettings settings = rig.session->autoDJConfiguration();
    settings.smartOrder = true;
    rig.session->setAutoDJConfiguration(settings);
    const auto candidate = [](const Track& t) { return AutoDJCandidate{t.id, t.bpm, t.camelot}; };
    // Not the planner's order (that puts Near before Far): only a plan taken as it stands gives it.
    AutoDJPlannedOrder planned{{candidate(a), candidate(far), candidate(near)},
                               settings,
                               {candidate(a), candidate(far), candidate(near)}};

    struct Case {
        const char* name;
        std::function<void(AutoDJPlannedOrder&)> change;
        std::vector<std::int64_t> queue;
    };
    const Case cases[] = {
        {"same", [](AutoDJPlannedOrder&) {}, {far.id, near.id}},
        {"other style", [](AutoDJPlannedOrder& p) { p.settings.style = AutoDJStyle::cut; }, {far.id, near.id}},
        {"other maximum", [](AutoDJPlannedOrder& p) { p.settings.maxTempoChange = 3; }, {near.id, far.id}},
        {"smart order differs", [](AutoDJPlannedOrder& p) { p.settings.smartOrder = false; }, {near.id, far.id}},
        {"re-analysed", [](AutoDJPlannedOrder& p) { p.candidates[2].bpm = 90.0; }, {near.id, far.id}},
        {"other tracks", [](AutoDJPlannedOrder& p) { p.candidates.pop_back(); }, {near.id, far.id}},
    };
    for (const Case& c : cases) {
        AutoDJPlannedOrder plan = planned;
        c.change(plan);
        rig.session->startAutoDJ({a.id, far.id, near.id}, &plan);
        EXPECT_EQ(rig.status().queue, c.queue) << c.name;
        ASSERT_TRUE(waitUntil([&] { return rig.session->loadProgress().empty(); })) << c.name;
        rig.session->stopAutoDJ("Off");
    }
}

TEST(DJSessionAutoDJ, startWhileBothDecksPlayKeepsAAndReloadsB) {
    AutoDJRig rig;
    const Track one = rig.analysed("One");
    const Track two = rig.analysed("Two");
    const Track next = rig.analysed("Next");
    rig.loadAndWait(one.id, 0);
    rig.loadAndWait(two.id, 1);
    rig.session->engine().play(0);
    rig.session->engine().play(1);
    rig.session->startAutoDJ({next.id});
    EXPECT_EQ(rig.status().currentDeck, 0);
    EXPECT_FALSE(rig.deck(1).playing);
    ASSERT_TRUE(waitUntil([&] { return rig.status().nextTitle == "Next"; }));
    EXPECT_EQ(rig.session->trackIDOnDeck(1), next.id);
    EXPECT_TRUE(rig.deck(0).playing);
}

TEST(DJSessionAutoDJ, mixesAtTheLeadTimeSwapsDecksAndLoadsTheDeckJustLeft) {
    AutoDJRig rig;
    const Track first = rig.analysed("First", 24);
    const Track second = rig.analysed("Second", 24);
    const Track third = rig.analysed("Third", 24);
    rig.startAndSettle({first.id, second.id, third.id}, "Second");
    // Half speed, the engine's slowest rate: the time left counts double. (The engine clamps a
    // rate below 0.5 to 0.5, so the tick's own floor cannot be seen from here.)
    rig.session->engine().set(ParamAddress::deckParam(0, "rate"), Value::number(0.5));
    rig.render(0.5);  // the rate change settles
    ASSERT_NEAR(rig.deck(0).rate, 0.5, 1e-9);
    const int before = rig.changes.load();
    rig.tickIntoTransition();
    auto s = rig.status();
    EXPECT_EQ(s.state, "Mixing A \u2192 B");
    EXPECT_EQ(s.lastScript, AutoDJPlanner::transitionScript("A", "B", rig.session->autoDJConfiguration()));
    EXPECT_GT(rig.changes.load(), before);
    const auto runs = rig.session->host().activeRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].origin, "auto-dj");
    EXPECT_EQ(runs[0].name, "Auto DJ A to B");
    rig.session->autoDJTick();  // the run goes on: nothing changes
    EXPECT_EQ(rig.status().state, "Mixing A \u2192 B");

    rig.renderUntilNoRuns();
    EXPECT_TRUE(rig.deck(1).playing);
    EXPECT_FALSE(rig.deck(0).playing);
    rig.session->autoDJTick();
    s = rig.status();
    EXPECT_EQ(s.state, "Playing");
    EXPECT_EQ(s.currentDeck, 1);
    EXPECT_EQ(s.transitions, 1);
    EXPECT_EQ(s.nextTitle, "");
    ASSERT_TRUE(waitUntil([&] { return rig.status().nextTitle == "Third"; }));
    EXPECT_EQ(rig.session->trackIDOnDeck(0), third.id);
    EXPECT_TRUE(rig.status().queue.empty());
}

TEST(DJSessionAutoDJ, aPausedCurrentDeckHandsOverAtOnceAndTheLastTrackFinishesTheQueue) {
    AutoDJRig rig;
    const Track first = rig.analysed("First");
    const Track second = rig.analysed("Second");
    const Track slow = rig.addTrack("Slow to load", 30);  // no stored analysis: its load analyses
    rig.startAndSettle({first.id, second.id}, "Second");
    rig.session->engine().pause(0);
    rig.session->autoDJTick();
    auto s = rig.status();
    EXPECT_EQ(s.state, "Playing");
    EXPECT_EQ(s.currentDeck, 1);
    EXPECT_EQ(s.transitions, 0);
    EXPECT_TRUE(rig.deck(1).playing);

    // The last track ends with nothing queued. Deck A still holds the first track, which has
    // been played: it is not started again. While any deck still loads, the run waits.
    rig.session->engine().pause(1);
    rig.session->load(slow.id, 2);
    rig.session->autoDJTick();
    EXPECT_TRUE(rig.status().enabled);
    ASSERT_TRUE(waitUntil([&] { return rig.session->loadProgress().empty(); }));
    rig.session->autoDJTick();
    EXPECT_FALSE(rig.status().enabled);
    EXPECT_EQ(rig.status().state, "Queue finished");
    EXPECT_FALSE(rig.deck(0).playing);
}

TEST(DJSessionAutoDJ, aMissingFileIsSkippedAndAScriptedLoadNextTakesTheFrontEvenWhenItFails) {
    AutoDJRig rig;
    const Track first = rig.analysed("First");
    const Track gone = rig.analysed("Gone");
    const Track after = rig.analysed("After");
    std::filesystem::remove(gone.path);
    rig.startAndSettle({first.id, gone.id, after.id}, "After");
    EXPECT_EQ(rig.session->trackIDOnDeck(1), after.id);
    EXPECT_TRUE(rig.status().queue.empty());

    rig.session->updateAutoDJStatus([&](AutoDJStatus& s) { s.queue = {gone.id, first.id}; });
    const auto compiled = ScriptCompiler::compile("automation \"n\" {\n    deck.C.loadNext()\n}\n", Capabilities::full());
    ASSERT_TRUE(compiled.program);
    ASSERT_TRUE(rig.session->host().start(compiled.program, std::nullopt, "console"));
    rig.render(0.05);
    ASSERT_TRUE(waitUntil([&] { return rig.session->loadProgress().empty(); }));
    EXPECT_EQ(rig.status().queue, std::vector<std::int64_t>{first.id});
    EXPECT_FALSE(rig.session->trackIDOnDeck(2));
}

// The first track's file became a named pipe: Auto DJ stops naming the track that did not load
// and why, where it said only "Could not load the first track".
TEST(DJSessionAutoDJ, aFirstTrackThatCannotLoadStopsNamingItAndTheReason) {
    AutoDJRig rig;
    const Track piped = rig.analysed("Opener");
    const Track next = rig.analysed("Next");
    std::filesystem::remove(piped.path);
    ASSERT_EQ(::mkfifo(piped.path.c_str(), 0600), 0);
    rig.session->startAutoDJ({piped.id, next.id});
    ASSERT_TRUE(waitUntil([&] { return !rig.status().enabled; }));
    EXPECT_EQ(rig.status().state,
              "Could not load the first track \"Opener\": The audio file could not be read: it is not a regular file "
              "(a named pipe)");
}

TEST(DJSessionAutoDJ, aRejectedTransitionStopsWithTheFirstMessage) {
    for (bool withError : {true, false}) {
        AutoDJRig rig;
        DJSession::AutoDJSeams seams;
        seams.timer = false;
        seams.compile = [withError](std::string_view, const Capabilities&) {
            CompileResult r;
            if (withError) {
                r.diagnostics.push_back(Diagnostic(DiagnosticSeverity::warning, "W-TEST", "A warning", {}));
                r.diagnostics.push_back(Diagnostic(DiagnosticSeverity::error, "E-TEST", "First problem", {}));
                r.diagnostics.push_back(Diagnostic(DiagnosticSeverity::error, "E-TEST", "Second problem", {}));
            }
            return r;
        };
        rig.session->setAutoDJSeams(seams);
        const Track a = rig.analysed("A");
        const Track b = rig.analysed("B");
        rig.startAndSettle({a.id, b.id}, "B");
        rig.tickIntoTransition();
        const auto s = rig.status();
        EXPECT_FALSE(s.enabled);
        EXPECT_EQ(s.state, withError ? "Transition script rejected: First problem"
                                     : "Transition script rejected: unknown error");
        EXPECT_TRUE(rig.deck(0).playing);
    }
}

TEST(DJSessionAutoDJ, stopKeepsTheRecordsStopsTheTransitionAndLeavesDecksPlaying) {
    AutoDJRig rig;
    rig.setStyle(AutoDJStyle::blend, 4);
    const Track a = rig.analysed("A", 24);
    const Track b = rig.analysed("B", 24);
    const Track c = rig.analysed("C", 24);
    rig.startAndSettle({a.id, b.id, c.id}, "B");
    rig.tickIntoTransition();
    ASSERT_EQ(rig.status().state, "Mixing A \u2192 B");
    rig.render(2.5);  // past the bar: B plays beside A
    ASSERT_TRUE(rig.deck(1).playing);
    const auto before = rig.status();

    rig.session->stopAutoDJ("Off");
    const auto after = rig.status();
    EXPECT_FALSE(after.enabled);
    EXPECT_EQ(after.state, "Off");
    EXPECT_EQ(after.queue, before.queue);
    EXPECT_EQ(after.currentDeck, before.currentDeck);
    EXPECT_EQ(after.transitions, before.transitions);
    EXPECT_EQ(after.lastScript, before.lastScript);
    EXPECT_TRUE(rig.session->host().activeRuns().empty());
    EXPECT_TRUE(rig.deck(0).playing);
    EXPECT_TRUE(rig.deck(1).playing);
    rig.session->autoDJTick();
    EXPECT_EQ(rig.status(), after);
}

// Mend: a restart during a transition stops it and takes the mix to where the transition was
// going (incoming deck at full volume and current, outgoing deck paused and reset), so the
// audible deck keeps playing and the new queue loads onto the deck that was mixed out.
TEST(DJSessionAutoDJ, restartingDuringATransitionFinishesTheMixOnTheIncomingDeck) {
    AutoDJRig rig;
    rig.setStyle(AutoDJStyle::blend, 4);  // 4 bars at 120 BPM: 8 s
    const Track a = rig.analysed("A", 24);
    const Track b = rig.analysed("B", 24);
    const Track c = rig.analysed("C", 24);
    rig.startAndSettle({a.id, b.id}, "B");
    rig.tickIntoTransition();
    ASSERT_EQ(rig.session->host().activeRuns().size(), 1u);
    for (int i = 0; i < 100 && !rig.deck(1).playing; ++i) rig.render(0.02);  // the bar
    ASSERT_TRUE(rig.deck(1).playing);
    rig.render(6.5);
    const double before = rig.renderLevel(0.5);  // the last beat before the restart, 7 s in

    rig.session->startAutoDJ({c.id});
    EXPECT_TRUE(rig.session->host().activeRuns().empty());
    auto s = rig.status();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.transitions, 0);
    EXPECT_EQ(s.currentDeck, 1);
    EXPECT_EQ(s.state, "Playing");
    for (int window = 0; window < 8; ++window) {
        const double level = rig.renderLevel(0.5);
        EXPECT_GT(level, before - 6) << "window " << window << ": " << level << " dB after " << before << " dB";
    }
    EXPECT_TRUE(rig.deck(1).playing);
    EXPECT_FALSE(rig.deck(0).playing);
    EXPECT_EQ(*rig.session->engine().value(ParamAddress::deckParam(1, "volume"))->gainValue(), 0);
    EXPECT_EQ(*rig.session->engine().value(ParamAddress::deckParam(0, "volume"))->gainValue(), 0);
    ASSERT_TRUE(waitUntil([&] { return rig.status().nextTitle == "C"; }));
    EXPECT_EQ(rig.session->trackIDOnDeck(0), c.id);
    EXPECT_FALSE(rig.deck(0).playing);
}

// Transitions move deck volumes only: a run that kept a crossfader left at B would play deck A's
// tracks to a nearly silent master. The start centres it; the performer may move it afterwards.
TEST(DJSessionAutoDJ, startCentresACrossfaderLeftAtOneSideSoBothDecksAreHeard) {
    AutoDJRig rig;
    const ParamAddress crossfader = ParamAddress::mixer("crossfader");
    const auto position = [&] { return *rig.session->engine().value(crossfader)->numberValue(); };
    ASSERT_FALSE(rig.session->engine().set(crossfader, Value::number(1)).has_value());
    ASSERT_FALSE(rig.session->engine().set(ParamAddress::mixer("curve"), Value::string("linear")).has_value());
    const Track a = rig.analysed("A", 24);
    const Track b = rig.analysed("B", 24);
    rig.startAndSettle({a.id, b.id}, "B");
    ASSERT_TRUE(rig.deck(0).playing);
    ASSERT_FALSE(rig.deck(1).playing);
    EXPECT_EQ(position(), 0.5);
    EXPECT_EQ(rig.session->engine().value(ParamAddress::mixer("curve"))->stringValue(), "linear");
    rig.render(0.3);
    EXPECT_GT(rig.renderLevel(0.5), -30) << "deck A alone, after a start with the crossfader at B";

    rig.tickIntoTransition();
    rig.renderUntilNoRuns();
    rig.session->autoDJTick();
    ASSERT_EQ(rig.status().currentDeck, 1);
    ASSERT_TRUE(rig.deck(1).playing);
    EXPECT_GT(rig.renderLevel(0.5), -30) << "deck B after the transition";

    // The performer's move afterwards stands: only a start centres it.
    ASSERT_FALSE(rig.session->engine().set(crossfader, Value::number(0.8)).has_value());
    rig.session->autoDJTick();
    rig.render(0.1);
    EXPECT_NEAR(position(), 0.8, 1e-6);
}

// Mend: the other deck is mixed into or started only when it holds the track prepared for it.
// The track mixed out of stays on its deck, and is neither mixed into again nor replayed; the
// run finishes when the last track ends.
TEST(DJSessionAutoDJ, everyTrackPlaysOnceInOrderAndTheQueueFinishesAfterTheLastEnds) {
    for (const int count : {2, 3}) {
        SCOPED_TRACE(count);
        AutoDJRig rig;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(rig.analysed("T" + std::to_string(i), 14).id);
        rig.startAndSettle(ids, "T1");
        const double lead = AutoDJPlanner::leadSeconds(rig.session->autoDJConfiguration(), 120);

        std::vector<std::int64_t> started;  // the library track of every deck start, in order
        std::array<bool, 2> wasPlaying{};
        std::vector<std::string> states;
        double lastPositionLeft = -1;  // of the current deck when the run finished
        auto observe = [&] {
            for (int d = 0; d < 2; ++d) {
                const bool playing = rig.deck(d).playing;
                if (playing && !wasPlaying[static_cast<std::size_t>(d)]) started.push_back(*rig.session->trackIDOnDeck(d));
                wasPlaying[static_cast<std::size_t>(d)] = playing;
            }
            const auto s = rig.status();
            if (states.empty() || states.back() != s.state) {
                states.push_back(s.state);
                if (s.state == "Queue finished") {
                    const DeckStatus last = rig.deck(*s.currentDeck);
                    lastPositionLeft = last.playing ? 99 : last.track->duration - last.position;
                }
            }
        };
        observe();
        for (int step = 0; step < 400 && rig.status().enabled; ++step) {
            // Offline rendering outruns the loads; in real time a load ends long before a
            // track does. The middle of each track is skipped: a jump to a little before the
            // lead time.
            ASSERT_TRUE(waitUntil([&] { return rig.session->loadProgress().empty(); }));
            const auto s = rig.status();
            const DeckStatus d = rig.deck(*s.currentDeck);
            if (s.state == "Playing" && d.playing && d.track->duration - d.position > lead + 1.5)
                rig.session->engine().seek(*s.currentDeck, d.track->duration - lead - 1);
            rig.render(0.25);  // the timer's period
            rig.session->autoDJTick();
            observe();
        }

        EXPECT_EQ(started, ids);
        std::vector<std::string> expected = {"Playing", "Mixing A \u2192 B", "Playing"};
        if (count == 3) {
            expected.push_back("Mixing B \u2192 A");
            expected.push_back("Playing");
        }
        expected.push_back("Queue finished");
        EXPECT_EQ(states, expected);
        EXPECT_EQ(rig.status().transitions, count - 1);
        EXPECT_GE(lastPositionLeft, 0);
        EXPECT_LT(lastPositionLeft, 0.3);  // the last track played to its end
        EXPECT_FALSE(rig.deck(0).playing);
        EXPECT_FALSE(rig.deck(1).playing);
    }
}

// Mend: after shutdown every load fails at once on the calling thread; a skipped track must not
// lead to trying the next one, which recursed once per queued id.
TEST(DJSessionAutoDJ, aFailedLoadAfterShutdownDoesNotWorkThroughTheQueue) {
    AutoDJRig rig;
    const Track a = rig.analysed("A");
    const Track b = rig.analysed("B");
    rig.startAndSettle({a.id, b.id}, "B");
    // Ids the library does not hold: every load fails at once and the next is tried, on the
    // work queue, until the shutdown below stops the queue under the chain.
    constexpr std::size_t queued = 300'000;
    rig.session->updateAutoDJStatus([](AutoDJStatus& s) { s.queue.assign(queued, 424242); });
    rig.session->engine().pause(0);
    rig.session->autoDJTick();  // hands over to B and starts preparing deck A
    ASSERT_TRUE(waitUntil([&] { return rig.status().queue.size() < queued - 50; }));
    rig.session->shutdown();
    const auto left = rig.status().queue.size();
    EXPECT_GT(left, 0u);
    rig.session->autoDJTick();
    EXPECT_EQ(rig.status().queue.size(), left);
}

// Mend: the lead time of a huge stored bar count is computed in double, without overflow.
TEST(DJSessionAutoDJ, aHugeBarCountStartsTheTransitionAtOnce) {
    AutoDJRig rig;
    rig.setStyle(AutoDJStyle::bassSwap, std::numeric_limits<std::int64_t>::max());
    const Track a = rig.analysed("A");
    const Track b = rig.analysed("B");
    rig.startAndSettle({a.id, b.id}, "B");
    rig.session->autoDJTick();
    EXPECT_EQ(rig.status().state, "Mixing A \u2192 B");
    EXPECT_NE(rig.status().lastScript.find("bass swap, 64 bars."), std::string::npos);
}

// Open points decided: the tick waits while the current deck loads, and a stop during the first
// load stays a stop.
TEST(DJSessionAutoDJ, theFirstLoadIsNeitherSupersededByATickNorRevivedAfterAStop) {
    AutoDJRig rig;
    const Track idle = rig.analysed("Idle");
    const Track slow = rig.addTrack("Slow", 30);  // analysed while it loads
    const Track next = rig.analysed("Next");
    rig.loadAndWait(idle.id, 1);

    rig.session->startAutoDJ({slow.id, next.id});
    for (int i = 0; i < 5; ++i) rig.session->autoDJTick();
    EXPECT_FALSE(rig.deck(1).playing);
    ASSERT_TRUE(waitUntil([&] { return rig.status().nextTitle == "Next"; })) << rig.status().state;
    EXPECT_EQ(rig.status().state, "Playing");
    EXPECT_TRUE(rig.deck(0).playing);

    rig.session->stopAutoDJ("Off");
    rig.session->engine().pause(0);
    rig.session->startAutoDJ({slow.id, next.id});
    rig.session->stopAutoDJ("Off");
    ASSERT_TRUE(rig.loadsSettled());  // the first load's completion has run
    EXPECT_EQ(rig.status().state, "Off");
    EXPECT_FALSE(rig.status().enabled);
    EXPECT_FALSE(rig.deck(0).playing);
}

// Mend: the timer has its own queue, so a long analysis pass does not hold the ticks back.
TEST(DJSessionAutoDJ, ticksRunWhileAnAnalysisPassHoldsItsQueue) {
    AutoDJRig rig(/*timer=*/true);
    const Track a = rig.analysed("A");
    const Track b = rig.analysed("B");
    rig.addTrack("Unanalysed", 5);
    test::Gate gate;
    rig.session->setOnChange([hold = gate.holder()] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name).find("dj.analysis") != std::string::npos) hold();
    });
    rig.startAndSettle({a.id, b.id}, "B");
    rig.session->analyzePending();
    ASSERT_TRUE(gate.waitArrivals());

    rig.session->engine().pause(0);  // the next tick hands over to deck B
    EXPECT_TRUE(waitUntil([&] { return rig.status().currentDeck == 1 && rig.deck(1).playing; }));
}

}  // namespace kova
