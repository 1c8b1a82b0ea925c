#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "support/FreezeGuard.h"
#include "support/HostileFiles.h"

namespace kova {
namespace {

using test::errorText;
using test::SessionRig;
using test::waitUntil;

const LoadedTrack& loaded(const DJSession::LoadResult& r) {
    static const LoadedTrack none;
    const auto* t = std::get_if<LoadedTrack>(&r);
    EXPECT_NE(t, nullptr) << test::errorText(r);
    return t ? *t : none;
}

TEST(DJSessionLoad, refusalsCompleteAtOnceWithoutChange) {
    SessionRig rig;
    const Track t = rig.addTrack("Refused", 2);
    // A refusal would tell its change on the asking thread, before it answers; the deck's playing
    // goes on telling its own (its play recorded, its engine's events) from other threads meanwhile.
    std::atomic<int> changes{0};
    std::atomic<int> changesHere{0};
    const std::thread::id asking = std::this_thread::get_id();
    rig.session->setOnChange([&] {
        ++changes;
        if (std::this_thread::get_id() == asking) ++changesHere;
    });
    for (int deck : {-1, 4}) {
        std::optional<std::string> text;
        rig.session->load(t.id, deck, [&](const DJSession::LoadResult& r) { text = errorText(r); });
        EXPECT_EQ(text, "No such deck.");
    }
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, 1)));
    ASSERT_EQ(rig.session->engine().play(1), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return changes.load() >= 3; }));  // load request, load end, play
    const int before = changesHere.load();
    std::optional<DJSession::LoadResult> busy;
    rig.session->load(t.id, 1, [&](const DJSession::LoadResult& r) { busy = r; });
    ASSERT_TRUE(busy);
    EXPECT_EQ(std::get<SessionError>(*busy), SessionError::deckBusy("B"));
    EXPECT_EQ(errorText(*busy), "Deck B is playing. Pause it before loading another track.");
    EXPECT_TRUE(rig.session->loadProgress().empty());
    EXPECT_EQ(changesHere.load(), before);
    EXPECT_EQ(rig.session->lastError(), std::nullopt);
}

TEST(DJSessionLoad, aNewerLoadOfTheDeckWins) {
    SessionRig rig;
    const Track first = rig.addTrack("First", 40, 0);
    const Track second = rig.addTrack("Second", 2);
    auto firstResult = std::make_shared<std::promise<DJSession::LoadResult>>();
    rig.session->load(first.id, 0, [firstResult](const DJSession::LoadResult& r) { firstResult->set_value(r); });
    ASSERT_TRUE(waitUntil([&] {
        const auto p = rig.session->loadProgress();
        return p.count(0) && p.at(0) > 0;
    }));
    auto secondResult = std::make_shared<std::promise<DJSession::LoadResult>>();
    rig.session->load(second.id, 0, [secondResult](const DJSession::LoadResult& r) { secondResult->set_value(r); });
    // From the second request on, the entry only rises: the first load never writes it again.
    double last = 0;
    bool falling = false;
    auto secondFuture = secondResult->get_future();
    auto firstFuture = firstResult->get_future();
    // Read without a pause, so that no value written between two reads goes unseen.
    const auto deadline = std::chrono::steady_clock::now() + test::hangLimit();
    while (secondFuture.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "the second load never ended";
        const auto p = rig.session->loadProgress();
        if (p.count(0)) {
            falling = falling || p.at(0) < last;
            last = p.at(0);
        }
    }
    EXPECT_FALSE(falling);
    ASSERT_EQ(firstFuture.wait_for(test::hangLimit()), std::future_status::ready)
        << "the first load never ended";
    const std::string firstText = errorText(firstFuture.get());
    EXPECT_TRUE(firstText == "Loading was cancelled." || firstText == "Superseded by another load.") << firstText;
    EXPECT_EQ(loaded(secondFuture.get()).title, "Second");
    EXPECT_EQ(rig.session->trackIDOnDeck(0), second.id);
    EXPECT_TRUE(rig.session->loadProgress().empty());
}

TEST(DJSessionLoad, movedFilesAreFoundAndMissingOnesNamed) {
    SessionRig rig;
    const Track moved = rig.addTrack("Moved", 2);
    const Track gone = rig.addTrack("Gone", 2);
    const auto newPath = rig.dir / "Moved elsewhere.wav";
    std::filesystem::rename(moved.path, newPath);
    EXPECT_EQ(loaded(rig.loadAndWait(moved.id, 0)).url, newPath);
    EXPECT_EQ(rig.library().track(moved.id)->path, newPath.string());

    std::filesystem::remove(gone.path);
    const auto result = rig.loadAndWait(gone.id, 1);
    EXPECT_EQ(errorText(result), "The audio file is missing: " + gone.path);
    // The failure names the track it was read as, for whoever tells it; one never read, none.
    EXPECT_EQ(std::get<SessionError>(result).trackTitle(), "Gone");
    const auto unknown = rig.loadAndWait(424242, 1);
    EXPECT_EQ(errorText(unknown), "The track is no longer in the library.");
    EXPECT_EQ(std::get<SessionError>(unknown).trackTitle(), "");
    EXPECT_EQ(rig.session->lastError(), "The track is no longer in the library.");
}

// A named pipe put at a track's path after import (its writer open and silent) is refused when
// the track is loaded onto a deck, with the reason, and the deck stays free for the next load.
// The decoder waited in the pipe's read for good, and the deck showed it loading.
TEST(DJSessionLoad, aPipeAtTheTracksPathIsRefusedWithTheReason) {
    const test::FreezeGuard guard("a deck load of a pipe");
    SessionRig rig;
    const Track piped = rig.addTrack("Piped", 2);
    const Track good = rig.addTrack("Good", 2);
    std::filesystem::remove(piped.path);
    const test::NotAFile pipe(piped.path, test::NotAFile::Kind::pipe);
    const std::string refusal = "The audio file could not be read: it is not a regular file (a named pipe)";
    const auto result = rig.loadAndWait(piped.id, 0);
    EXPECT_EQ(errorText(result), refusal);
    EXPECT_EQ(std::get<SessionError>(result).trackTitle(), "Piped");
    EXPECT_EQ(rig.session->lastError(), refusal);
    EXPECT_TRUE(rig.session->loadProgress().empty());
    EXPECT_EQ(rig.session->trackIDOnDeck(0), std::nullopt);
    EXPECT_EQ(loaded(rig.loadAndWait(good.id, 0)).title, "Good");
}

TEST(DJSessionLoad, freshAnalysisIsStoredThenReused) {
    SessionRig rig;
    const Track t = rig.addTrack("Fresh", 6, 124);
    std::mutex m;
    std::vector<double> seen;
    rig.session->setOnChange([&] {
        const auto p = rig.session->loadProgress();
        std::lock_guard<std::mutex> g(m);
        if (p.count(0)) seen.push_back(p.at(0));
    });
    const LoadedTrack first = loaded(rig.loadAndWait(t.id, 0));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_NE(std::find(seen.begin(), seen.end(), 0.75), seen.end());
        seen.clear();
    }
    const Track stored = *rig.library().track(t.id);
    ASSERT_EQ(stored.analysisVersion, 1);
    ASSERT_TRUE(stored.bpm);
    ASSERT_TRUE(first.grid);
    EXPECT_EQ(first.grid->bpm, *stored.bpm);
    EXPECT_NEAR(*stored.bpm, 124, 1);
    EXPECT_TRUE(first.waveform);

    // A marked blob proves the second load reads it instead of analysing again.
    auto result = rig.session->storedAnalysis(stored);
    ASSERT_TRUE(result);
    result->bpmConfidence = 0.123;
    rig.library().setAnalysisBlob(DJSession::encode(*result), t.id);
    const LoadedTrack second = loaded(rig.loadAndWait(t.id, 0));
    EXPECT_EQ(second.bpmConfidence, 0.123);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), 0.75), seen.end());
}

TEST(DJSessionLoad, gridComesFromTheBlobWhenTheLibraryHasNoTempo) {
    SessionRig rig;
    const Track t = rig.addTrack("Blob grid", 2);
    AnalysisResult r = AnalysisResult::empty();
    r.grid = BeatGrid{127, 0.25, 1};
    TrackAnalysis a = DJSession::trackAnalysis(r);
    a.bpm = 0;
    rig.library().setAnalysis(t.id, a);
    const LoadedTrack info = loaded(rig.loadAndWait(t.id, 0));
    ASSERT_TRUE(info.grid);
    EXPECT_EQ(*info.grid, (BeatGrid{127, 0.25, 1}));

    // The library's columns win when they hold a tempo.
    rig.library().setBeatGrid(t.id, 100, 0.5, 2);
    EXPECT_EQ(*loaded(rig.loadAndWait(t.id, 0)).grid, (BeatGrid{100, 0.5, 2}));
}

// A tempo in the library's columns that no grid may hold (another program wrote it) is passed
// over: the track loads with its analysed grid, and a synced deck under a playing master still
// renders. With 1e-310 stored, pressing SYNC used to freeze the engine's thread for good.
TEST(DJSessionLoad, aLibraryTempoOutOfTheGridRangeLoadsWithTheAnalysedGrid) {
    const test::FreezeGuard guard("a synced deck loaded from a library row with an absurd tempo");
    SessionRig rig;
    const auto analysedAt = [&](const Track& track, BeatGrid grid) {
        AnalysisResult analysed = AnalysisResult::empty();
        analysed.grid = grid;
        rig.library().setAnalysis(track.id, DJSession::trackAnalysis(analysed));
    };
    const Track master = rig.addTrack("Master", 2, 128);
    analysedAt(master, BeatGrid{128, 0, 0});
    const Track t = rig.addTrack("Absurd", 2);
    analysedAt(t, BeatGrid{127, 0.25, 1});
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(master.id, 0)));
    DJEngine& engine = rig.session->engine();
    ASSERT_FALSE(engine.play(0));
    const double inf = std::numeric_limits<double>::infinity();
    for (const double tempo : {1e-310, 0x1p-1074, 1e308, inf, -inf, 1000.0, 0.5, 0.0, -128.0}) {
        rig.library().setBeatGrid(t.id, tempo, 0.5, 2);
        const LoadedTrack info = loaded(rig.loadAndWait(t.id, 1));
        ASSERT_TRUE(info.grid) << tempo;
        EXPECT_EQ(*info.grid, (BeatGrid{127, 0.25, 1})) << tempo;
        (void)engine.set(ParamAddress::deckParam(1, "sync"), Value::boolean(true));
        ASSERT_FALSE(engine.play(1));
        engine.renderOffline(1024, 2);
        EXPECT_EQ(engine.service().masterDeck, 0) << tempo;
        engine.pause(1);
        engine.renderOffline(256, 2);  // the paused deck shows its model's rate, without the phase bend
        EXPECT_NEAR(engine.deckStatus(1).rate, 128.0 / 127, 1e-9) << tempo;
    }
}

TEST(DJSessionLoad, cuesAreRestoredLaterEntriesWinning) {
    SessionRig rig;
    const Track t = rig.addTrack("Cues", 2);
    rig.library().setCues(t.id, {{-1, 0.5, "Cue", ""}, {0, 0.1, "1", ""}, {7, 1.7, "8", ""}, {8, 1.0, "9", ""},
                                 {-2, 1.0, "x", ""},   {3, 0.3, "4", ""}, {3, 0.4, "4", ""}});
    loaded(rig.loadAndWait(t.id, 0));
    const DeckStatus status = rig.session->engine().deckStatus(0);
    EXPECT_NEAR(status.cuePoint, 0.5, 1e-6);
    EXPECT_NEAR(status.hotcues[0].value_or(-1), 0.1, 1e-6);
    EXPECT_NEAR(status.hotcues[3].value_or(-1), 0.4, 1e-6);
    EXPECT_NEAR(status.hotcues[7].value_or(-1), 1.7, 1e-6);
    for (std::size_t i : {1u, 2u, 4u, 5u, 6u}) EXPECT_FALSE(status.hotcues[i]) << i;
}

TEST(DJSessionLoad, autoGainAppliesOnlyWhileAutoDJRuns) {
    SessionRig rig;
    const Track loud = rig.addTrack("Loud", 2);
    const Track quiet = rig.addTrack("Quiet", 2);
    AnalysisResult r = AnalysisResult::empty();
    r.suggestedGainDB = 9;
    rig.library().setAnalysis(loud.id, DJSession::trackAnalysis(r));
    r.suggestedGainDB = -20;
    rig.library().setAnalysis(quiet.id, DJSession::trackAnalysis(r));
    const auto trim = [&](int deck) { return *rig.session->engine().value(ParamAddress::deckParam(deck, "gain"))->gainValue(); };

    loaded(rig.loadAndWait(loud.id, 0));
    EXPECT_EQ(trim(0), 0);
    rig.session->updateAutoDJStatus([](AutoDJStatus& s) { s.enabled = true; });
    loaded(rig.loadAndWait(loud.id, 0));
    EXPECT_EQ(trim(0), 6);
    loaded(rig.loadAndWait(quiet.id, 1));
    EXPECT_EQ(trim(1), -12);
}

TEST(DJSessionLoad, lastErrorOutlivesALaterSuccess) {
    SessionRig rig;
    const Track t = rig.addTrack("Fine", 2);
    EXPECT_EQ(errorText(rig.loadAndWait(999, 0)), "The track is no longer in the library.");
    loaded(rig.loadAndWait(t.id, 0));
    EXPECT_EQ(rig.session->lastError(), "The track is no longer in the library.");
}

}  // namespace
}  // namespace kova
