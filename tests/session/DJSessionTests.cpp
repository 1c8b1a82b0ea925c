/*
 * Exercises a session together with its library and engine: opening the data folder, loading
 * tracks, counting plays, storing cues and grids, and importing files. Much of the work ends on
 * other threads, so the tests wait with waitUntil for a visible result, or for the change
 * callback, before they compare stored data. Callbacks that record values share them with the test
 * through a mutex or an atomic. Most cases go through SessionRig; the construction tests call
 * DJSession::create directly, because they check the folder it makes and the errors it throws.
 */
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "library/LibraryError.h"
#include "session/AutomationHost.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

TEST(DJSession, constructionCreatesTheRootAndOpensTheLibrary) {
    test::TempDir dir;
    auto session = DJSession::create(dir / "a" / "b" / "Data", {}, std::make_unique<LoopbackMIDIPorts>());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "Data"));
    EXPECT_TRUE(std::filesystem::exists(session->directories().libraryDatabase()));
    EXPECT_EQ(session->directories().demoTracks(), dir / "a" / "b" / "Data" / "Demo Tracks");
    // A fresh library already holds one history session, the one opened for this run.
    EXPECT_EQ(session->library().sessions().size(), 1u);
    EXPECT_FALSE(session->midi().isRunning());
    EXPECT_FALSE(session->engine().isRunning());
    session->shutdown();
}

TEST(DJSession, constructionFailuresThrowTheirErrors) {
    test::TempDir dir;
    { std::ofstream(dir / "file") << "x"; }
    // A regular file stands where a parent folder is needed, so the root cannot be created.
    EXPECT_THROW(DJSession::create(dir / "file" / "Data", {}, std::make_unique<LoopbackMIDIPorts>()),
                 std::filesystem::filesystem_error);
    // A folder takes the database's name, so the root is fine but SQLite cannot open the file. The
    // error is therefore the library's and not the file system's.
    std::filesystem::create_directories(dir / "Data" / "Library.sqlite");
    EXPECT_THROW(DJSession::create(dir / "Data", {}, std::make_unique<LoopbackMIDIPorts>()), LibraryError);
}

TEST(DJSession, failingHistorySessionIsToleratedAndPlaysStillCount) {
    // The trigger has to be in the database before the session tries to add its history row. It
    // aborts every insert into sessions and leaves other tables alone, so plays can still be
    // written.
    SessionRig rig([](const std::filesystem::path& root) {
        std::filesystem::create_directories(root);
        LibraryStore store(root / "Library.sqlite");
        store.write([](SQLiteDatabase& db) {
            db.execute("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        });
    });
    EXPECT_TRUE(rig.library().sessions().empty());
    const Track t = rig.addTrack("Tolerated");
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, 0)));
    EXPECT_EQ(rig.session->engine().play(0), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rig.library().history(std::nullopt, std::nullopt).size() == 1; }));
    // With no history session to belong to, the play is stored without a session id.
    EXPECT_EQ(rig.library().history(std::nullopt, std::nullopt).front().sessionID, std::nullopt);
}

TEST(DJSession, onePlayPerLoadRecordedOffTheCallingThread) {
    SessionRig rig;
    const Track t = rig.addTrack("Played");
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, 0)));
    // The callback runs on another thread than the test, so both sides take this mutex before
    // touching the list.
    std::mutex m;
    std::vector<std::thread::id> threads;
    rig.session->setOnChange([&] {
        std::lock_guard<std::mutex> g(m);
        threads.push_back(std::this_thread::get_id());
    });
    auto changes = [&] {
        std::lock_guard<std::mutex> g(m);
        return threads.size();
    };
    DJEngine& engine = rig.session->engine();
    ASSERT_EQ(engine.play(0), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return changes() >= 1; }));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_NE(threads.front(), std::this_thread::get_id());
    }
    const auto history = rig.library().history(std::nullopt, std::nullopt);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().deck, "A");
    engine.pause(0);
    const std::size_t before = changes();  // read before playing: the change may come at once
    ASSERT_EQ(engine.play(0), std::nullopt);
    // Waiting for this change matters: counting history straight after play could pass merely
    // because a wrongly recorded second play had not been written yet.
    ASSERT_TRUE(waitUntil([&] { return changes() >= before + 1; }));  // the second play's change
    engine.pause(0);
    EXPECT_EQ(rig.library().history(std::nullopt, std::nullopt).size(), 1u);
    EXPECT_EQ(rig.library().track(t.id)->playCount, 1);

    // A deck holding no library track counts no play.
    auto buffer = std::make_shared<const TrackBuffer>(std::vector<float>(48000, 0.1f), std::vector<float>(48000, 0.1f),
                                                      48000, 2);
    LoadedTrack info;
    info.title = "Outside";
    info.duration = 1;
    info.sampleRate = 48000;
    // Loading through the engine bypasses the session, so the deck plays audio that has no library
    // id. The buffer holds 48000 frames at 48000 Hz, matching the duration of 1 second.
    ASSERT_TRUE(engine.load(1, buffer, info));
    const std::size_t atOutside = changes();
    ASSERT_EQ(engine.play(1), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return changes() >= atOutside + 1; }));
    EXPECT_EQ(rig.library().history(std::nullopt, std::nullopt).size(), 1u);
}

TEST(DJSession, scriptedLoadsFindTitlesLiterallyAndUseTheAutoDJQueue) {
    SessionRig rig;
    const Track percent = rig.addTrack("100% Pure");
    const Track plain = rig.addTrack("0 Decoy");  // a wildcard "%" would pick this one first
    const Track underscore = rig.addTrack("A_B");
    (void)plain;
    rig.addTrack("A-B");  // a wildcard "_" would pick this one first
    const auto handler = rig.session->engine().loadHandler();
    ASSERT_TRUE(handler);

    // A search runs on the work queue: the action returns at once, and a title that matches
    // nothing is a warning in the log (the host's own here, as no run asked).
    const auto warnings = [&] {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const AutomationLogLine& l : rig.session->host().logLines()) {
            if (l.kind == TraceKind::warning) out.emplace_back(l.runID, l.text);
        }
        return out;
    };
    EXPECT_EQ(handler(0, std::string("Nothing Like It")), std::nullopt);
    // Taken literally, "0%" occurs in "100% Pure" but not in "0 Decoy". The nullopt returned means
    // the request was accepted, not that a track was found.
    EXPECT_EQ(handler(0, std::string("0%")), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rig.session->trackIDOnDeck(0) == percent.id; }));
    // The lower-case text must still find "A_B", so the search ignores case while it takes the
    // underscore literally.
    EXPECT_EQ(handler(1, std::string("a_b")), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rig.session->trackIDOnDeck(1) == underscore.id; }));
    // As wildcards, two percent signs would match any title; as plain text they match none of
    // these.
    EXPECT_EQ(handler(2, std::string("%%")), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return warnings().size() == 2; }));
    const auto expected = std::vector<std::pair<std::int64_t, std::string>>{
        {0, "No library track matches \"Nothing Like It\"."}, {0, "No library track matches \"%%\"."}};
    auto seen = warnings();
    // The order of the two log lines is not part of the check. Sorting by descending text puts
    // "Nothing Like It" before "%%", since N has the higher character code.
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(rig.session->trackIDOnDeck(2));

    // A request without a title takes the next track from the Auto DJ queue. An empty queue is
    // known at once, so the message comes back as the return value and not through the log.
    EXPECT_EQ(handler(2, std::nullopt), "The Auto DJ queue is empty.");
    rig.session->updateAutoDJStatus([&](AutoDJStatus& s) { s.queue = {987654, plain.id}; });
    // The first id leaves the queue even though its load then fails.
    EXPECT_EQ(handler(2, std::nullopt), std::nullopt);
    EXPECT_EQ(rig.session->autoDJStatus().queue, std::vector<std::int64_t>{plain.id});
    // The missing track is found out after the handler has accepted the request, so the failure
    // shows up in lastError.
    ASSERT_TRUE(waitUntil([&] { return rig.session->lastError().has_value(); }));
    EXPECT_EQ(rig.session->lastError(), "The track is no longer in the library.");
}

TEST(DJSession, persistCuesWritesOnlyWhileTheDeckHoldsTheTrack) {
    SessionRig rig;
    const Track t = rig.addTrack("Cued");
    DJEngine& engine = rig.session->engine();
    rig.session->persistCues(0);  // no track yet: nothing
    EXPECT_TRUE(rig.library().track(t.id)->cues.empty());

    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, 0)));
    engine.restore(0, 0.5, {std::nullopt, std::nullopt, 1.25});
    rig.session->persistCues(0);
    // The main cue is stored under index -1. Hotcues keep their zero-based slot and are labelled
    // from one: the third entry, 1.25, becomes index 2 with the label "3". Empty slots store
    // nothing.
    const std::vector<CuePoint> expected{{-1, 0.5, "Cue", "#FF9F0A"}, {2, 1.25, "3", "#FF9F0A"}};
    EXPECT_EQ(rig.library().track(t.id)->cues, expected);

    // Emptied deck: the session still remembers the track, but its cues stay as stored.
    ASSERT_TRUE(engine.unload(0));
    EXPECT_EQ(rig.session->trackIDOnDeck(0), t.id);
    // The remembered id alone must not be enough to write: the deck is now empty, and saving its
    // state would wipe the stored cues.
    rig.session->persistCues(0);
    EXPECT_EQ(rig.library().track(t.id)->cues, expected);
}

TEST(DJSession, whoeverSeesTheLoadedTrackAlsoSeesItsIdAndStoredCues) {
    SessionRig rig;
    const Track t = rig.addTrack("Stored cues");
    rig.library().setCues(t.id, {{-1, 0.75, "Cue", "#FF9F0A"}, {1, 1.5, "2", "#FF9F0A"}});
    DJEngine& engine = rig.session->engine();
    // The first change that shows the track on the deck: a quit or a cue press at that moment
    // must find the library id and must not be overwritten by the stored cues afterwards.
    std::mutex seenLock;
    std::optional<std::int64_t> idSeen;
    std::optional<DeckStatus> statusSeen;
    rig.session->setOnChange([&] {
        const DeckStatus status = engine.deckStatus(0);
        std::lock_guard<std::mutex> guard(seenLock);
        // Only the first change that shows a track is kept. A later one could hide a moment when
        // the track was visible without its id or cues.
        if (statusSeen || !status.track) return;
        statusSeen = status;
        idSeen = rig.session->trackIDOnDeck(0);
    });
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, 0)));
    // The callback refers to locals of this test, so it is taken off before they are read and go
    // out of scope.
    rig.session->setOnChange(nullptr);
    std::lock_guard<std::mutex> guard(seenLock);
    ASSERT_TRUE(statusSeen);
    EXPECT_EQ(idSeen, t.id);
    EXPECT_DOUBLE_EQ(statusSeen->cuePoint, 0.75);
    // Stored index 1 is the second hotcue slot, so its time must appear at position 1.
    EXPECT_EQ(statusSeen->hotcues[1], 1.5);
}

TEST(DJSession, setGridStoresAndClearsTheLibraryGrid) {
    SessionRig rig;
    const Track t = rig.addTrack("Gridded");
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(rig.loadAndWait(t.id, 0)));
    std::atomic<int> changes{0};
    rig.session->setOnChange([&] { ++changes; });
    rig.session->setGrid(0, BeatGrid{125, 0.1, 3});
    Track stored = *rig.library().track(t.id);
    EXPECT_EQ(stored.bpm, 125);
    EXPECT_EQ(stored.gridFirstBeat, 0.1);
    EXPECT_EQ(stored.gridDownbeatIndex, 3);
    // Clearing the grid also removes the tempo that came with it, not just the beat positions.
    rig.session->setGrid(0, std::nullopt);
    stored = *rig.library().track(t.id);
    EXPECT_EQ(stored.bpm, std::nullopt);
    EXPECT_EQ(stored.gridFirstBeat, std::nullopt);
    EXPECT_EQ(stored.gridDownbeatIndex, std::nullopt);
    rig.session->setGrid(3, std::nullopt);  // no library track: still a change
    // Two calls on deck 0 and one on the empty deck make three. The count is read without waiting,
    // so setGrid has to report its change before it returns.
    EXPECT_EQ(changes.load(), 3);
}

TEST(DJSession, importURLsImportsAndStartsAnalysis) {
    SessionRig rig;
    std::filesystem::create_directories(rig.dir / "In");
    test::writeTrack(rig.dir / "In" / "Artist - Song.wav", 2, 0);
    { std::ofstream(rig.dir / "In" / "notes.txt") << "x"; }
    auto summary = rig.session->importURLs({rig.dir / "In"}).get();
    ASSERT_EQ(summary.imported.size(), 1u);
    // The text file in the folder is passed over: it is neither imported nor reported as a
    // failure.
    EXPECT_TRUE(summary.failures.empty());
    // Nothing here asks for analysis, so reaching version 1 shows that the import started the pass
    // itself.
    ASSERT_TRUE(waitUntil([&] { return rig.library().track(summary.imported[0].id)->analysisVersion == 1; }));
}

}  // namespace
}  // namespace kova
