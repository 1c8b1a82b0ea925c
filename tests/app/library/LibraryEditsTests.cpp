#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "LibraryTestSupport.h"
#include "app/PrivateBus.h"
#include "library/NeighbourProcess.h"
#include "shell/FileReveal.h"
#include "features/library/table/LibraryDrag.h"

namespace kova {
namespace {

struct LibraryEditsTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;

    std::string lastNotice(QSignalSpy& spy) {
        return spy.isEmpty() ? std::string() : spy.last().at(0).toString().toStdString();
    }
    // The playlist's tracks in its own order, as titles.
    std::vector<std::string> playlistTitles(std::int64_t playlist) {
        std::vector<std::string> out;
        for (const auto& entry : rig.store().playlistEntries(playlist))
            out.push_back(rig.store().track(entry.trackID)->title);
        return out;
    }
};

TEST_F(LibraryEditsTest, anEmptyRatingListStillCountsAsSuccess) {
    const auto revision = model.libraryRevision();
    const auto changes = rig.store().changeCount();
    c.setRating({}, 4, model);
    EXPECT_EQ(model.libraryRevision(), revision + 1);
    EXPECT_EQ(rig.store().changeCount(), changes);
}

TEST_F(LibraryEditsTest, theFirstFailureStopsKeepsEarlierWritesAndLeavesTheRevision) {
    const auto a = rig.addTrack("a");
    const auto b = rig.addTrack("b");
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    const auto revision = model.libraryRevision();
    c.setRating({a, 999, b}, 4, model);
    EXPECT_EQ(rig.store().track(a)->rating, 4);
    EXPECT_EQ(rig.store().track(b)->rating, 0);
    EXPECT_EQ(lastNotice(notices), LibraryError::notFound("track 999").description());
    EXPECT_EQ(model.libraryRevision(), revision);
}

// Another program holds the library's write lock (its own BEGIN IMMEDIATE, as the sqlite3 shell's)
// when a rating is clicked, and clicked again: each click returns while the lock is still held,
// saying the rating will be saved once the other program is done; once the lock goes both are
// written in order, the table is told to read again, and the user hears that it was saved.
// (Before, the window was held for SQLite's five-second busy wait, then "Database error 5:
// database is locked" was shown and the rating dropped.)
TEST_F(LibraryEditsTest, aRatingClickedWhileAnotherProgramWritesIsKeptAndSavedOnceItIsDone) {
    const auto a = rig.addTrack("a");
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    const auto revision = model.libraryRevision();
    {
        test::WriteLockHeld lock(*rig.store().url());
        ASSERT_TRUE(lock.held());
        c.setRating({a}, 2, model);
        ASSERT_EQ(lastNotice(notices),
                  "Another program is writing to the library. The rating will be saved as soon as it is done.");
        c.setRating({a}, 5, model);
        EXPECT_EQ(rig.store().track(a)->rating, 0);
        EXPECT_EQ(model.libraryRevision(), revision);
    }
    EXPECT_TRUE(test::waitUntil([&] { return model.libraryRevision() == revision + 2; }));
    EXPECT_EQ(rig.store().track(a)->rating, 5);
    EXPECT_EQ(lastNotice(notices), "The rating was saved: the library is free again.");
    EXPECT_FALSE(rig.store().keepsWrites());
}

// Files another program's write lock kept out of an import are told apart from files that could
// not be read: why, and that importing them again will do.
TEST(LibraryImportNotice, filesTheLibraryWasTooBusyForAreToldAsSuch) {
    const auto failed = [](const char* file, LibraryError error) { return ImportFailure{file, std::move(error)}; };
    const LibraryError busy = LibraryError::sqlite(5, "database is locked");
    const LibraryError unreadable = LibraryError::unreadableFile("/b.mp3", "no audio");
    const struct {
        ImportSummary summary;
        const char* notice;
    } cases[] = {
        {ImportSummary{{}, {failed("/a.mp3", busy)}, false},
         "Imported 0 tracks; 1 not imported: the library is busy, another program is writing to it. Import them "
         "again once it is done"},
        {ImportSummary{{Track{}}, {failed("/b.mp3", unreadable), failed("/c.mp3", busy), failed("/d.mp3", busy)}, false},
         "Imported 1 track, 1 could not be read; 2 not imported: the library is busy, another program is writing to "
         "it. Import them again once it is done"},
        {ImportSummary{{}, {failed("/b.mp3", unreadable)}, true}, "Imported 0 tracks (cancelled), 1 could not be read"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppModel::importNotice(c.summary), c.notice);
}

TEST_F(LibraryEditsTest, tagRequestsProposeTheSharedTags) {
    const auto a = rig.addTrack("a", "", {"a", "b"});
    const auto b = rig.addTrack("b", "", {"b", "c"});
    rig.reload();
    c.requestTags({a, b});
    ASSERT_TRUE(c.tagRequest());
    EXPECT_EQ(c.tagRequest()->text, "b");
    EXPECT_EQ(c.tagRequest()->trackIDs, (std::vector<std::int64_t>{a, b}));
    const QUuid first = c.tagRequest()->id;
    c.requestTags({12345});
    EXPECT_EQ(c.tagRequest()->text, "");
    EXPECT_NE(c.tagRequest()->id, first);
    c.setTags({a, b}, LibraryController::parseTags("b, D"), model);
    EXPECT_EQ(rig.store().track(a)->tags, (std::vector<std::string>{"b", "D"}));
}

struct PlaylistFixture : LibraryEditsTest {
    std::int64_t a = rig.addTrack("a"), b = rig.addTrack("b"), cc = rig.addTrack("c"), d = rig.addTrack("d");
    std::int64_t playlist = rig.store().createPlaylist("P").id;

    void SetUp() override {
        rig.store().setPlaylistTracks(playlist, {a, b, cc, d});
        model.setLibraryScope(TrackQuery::Playlist{playlist});
        rig.reload();
    }
    std::vector<std::string> drop(std::vector<std::int64_t> ids, int offset) {
        c.handleTableDrop({LibraryDrag::payload(ids)}, offset, model.libraryScope(), model);
        return playlistTitles(playlist);
    }
};

TEST_F(PlaylistFixture, aTableDropMovesTheSelectionOrInsertsOtherTracks) {
    c.setSelection({cc, d});
    EXPECT_EQ(drop({cc, d}, 0), (std::vector<std::string>{"c", "d", "a", "b"}));
    rig.reload();
    // One track the playlist holds: its first entry moves instead of a second one being added.
    c.setSelection({});
    EXPECT_EQ(drop({a}, 4), (std::vector<std::string>{"c", "d", "b", "a"}));
    rig.reload();
    // Tracks dragged from elsewhere (a crate listing) are inserted, duplicates included.
    const auto e = rig.addTrack("e");
    EXPECT_EQ(drop({e, b}, 1), (std::vector<std::string>{"c", "e", "b", "d", "b", "a"}));
}

TEST_F(PlaylistFixture, aTableDropDoesNothingOnASortedOrSearchedListing) {
    c.setSelection({cc});
    c.setSortOrder({{LibraryColumn::title, true}});
    EXPECT_EQ(drop({cc}, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
    c.setSortOrder({{LibraryColumn::compatibility, true}});  // no sort key: acts again
    model.setLibrarySearch("c");
    EXPECT_EQ(drop({cc}, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
    model.setLibrarySearch("");
    c.handleTableDrop({"plain text"}, 0, model.libraryScope(), model);
    c.handleTableDrop({LibraryDrag::payload({cc})}, 0, TrackQuery::All{}, model);
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(PlaylistFixture, moveOffsetsAreClampedToTheListing) {
    const auto revision = model.libraryRevision();
    c.movePlaylistRows({cc}, playlist, -3, model);
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"c", "a", "b", "d"}));
    rig.reload();
    c.movePlaylistRows({cc}, playlist, 99, model);
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"a", "b", "d", "c"}));
    c.movePlaylistRows({777}, playlist, 0, model);  // no such row: no call, no revision
    EXPECT_EQ(model.libraryRevision(), revision + 2);
}

// The listing is sorted or searched, so row positions are not playlist positions; the removal
// must still take exactly the entries chosen, also of a track listed twice.
TEST_F(PlaylistFixture, removalFromSortedAndSearchedListingsRemovesExactlyTheChosenEntries) {
    rig.store().setPlaylistTracks(playlist, {d, a, b, a, cc});
    c.setSortOrder({{LibraryColumn::title, false}});  // d c b a a
    rig.reload();
    ASSERT_EQ(rig.titles(), (std::vector<std::string>{"d", "c", "b", "a", "a"}));
    c.removeFromPlaylist(std::set<std::int64_t>{c.rows()[1].id, c.rows()[4].id}, playlist, model);
    // "c" and the second "a" entry (position 3) went.
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"d", "a", "b"}));

    rig.store().setPlaylistTracks(playlist, {d, a, b, a, cc});
    c.setSortOrder({});
    model.setLibrarySearch("a");
    rig.reload();
    ASSERT_EQ(rig.titles(), (std::vector<std::string>{"a", "a"}));
    c.removeFromPlaylist(std::set<std::int64_t>{c.rows()[0].id}, playlist, model);
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"d", "b", "a", "c"}));
}

TEST_F(PlaylistFixture, removalTakenWhenTheMenuOpenedSurvivesAChangedPlaylist) {
    const auto chosen = c.playlistEntryRefs({c.rows()[2].id});  // "c"
    rig.store().movePlaylistEntries(playlist, {3}, 0);            // d a b c: stale row positions
    c.removeFromPlaylist(chosen, playlist, model);
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"d", "a", "b"}));
}

TEST_F(PlaylistFixture, moveTakenWhenTheMenuOpenedMovesThatEntryAfterAReload) {
    // The menu opened on "b" (row 1); before Move Down is chosen the playlist changes and the
    // listing reloads, so row 1 is now another entry.
    const auto chosen = c.playlistEntryRefs({c.rows()[1].id});
    rig.store().movePlaylistEntries(playlist, {3}, 0);  // d a b c
    rig.reload();
    ASSERT_EQ(rig.titles(), (std::vector<std::string>{"d", "a", "b", "c"}));
    c.movePlaylistEntries(chosen, playlist, 4, model);  // Move Down: past the next entry
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"d", "a", "c", "b"}));
    // An entry that has gone since moves nothing.
    rig.store().removeFromPlaylist(playlist, {3});
    const auto revision = model.libraryRevision();
    c.movePlaylistEntries(chosen, playlist, 0, model);
    EXPECT_EQ(playlistTitles(playlist), (std::vector<std::string>{"d", "a", "c"}));
    EXPECT_LE(model.libraryRevision(), revision + 1);
}

TEST_F(LibraryEditsTest, confirmRemovalEmptiesTheSelectionOnlyWithARequest) {
    const auto a = rig.addTrack("a");
    rig.reload();
    c.setSelection({a});
    c.confirmRemoval(model);
    EXPECT_EQ(c.selection(), std::set<std::int64_t>{a});
    c.setRemovalRequest(std::vector<std::int64_t>{a});
    c.confirmRemoval(model);
    EXPECT_FALSE(c.removalRequest());
    EXPECT_TRUE(c.selection().empty());
    EXPECT_FALSE(rig.store().track(a));
}

TEST_F(LibraryEditsTest, analyseAgainClearsTheAnalysis) {
    const auto a = rig.addTrack("a");
    TrackAnalysis analysis;
    analysis.bpm = 128;
    analysis.camelot = "8A";
    analysis.analysisVersion = 1;
    rig.store().setAnalysis(a, analysis);
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    c.analyseAgain({a, 999}, model);
    const Track t = *rig.store().track(a);
    EXPECT_EQ(t.bpm, std::nullopt);
    EXPECT_EQ(t.camelot, std::nullopt);
    EXPECT_EQ(t.analysisVersion, 0);
    EXPECT_EQ(notices.count(), 1);
}

TEST_F(LibraryEditsTest, showInFinderRevealsListedFilesOnce) {
    const auto a = rig.addTrack("a");
    const auto b = rig.addTrack("b");
    rig.addTrack("c");
    rig.reload();
    std::vector<std::vector<std::filesystem::path>> shown;
    c.setFileViewer([&](const std::vector<std::filesystem::path>& files) { shown.push_back(files); });
    c.showInFinder({b, a, b, 4242});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::vector<std::filesystem::path>{rig.store().track(a)->url(), rig.store().track(b)->url()}));
    c.showInFinder({4242});
    EXPECT_EQ(shown.size(), 1u);
}

// The inspector's button and the menu item when no file manager answers (no FileManager1 on the
// bus, and the URL handler opens nothing): one notice says so and where the file is.
TEST_F(LibraryEditsTest, showInFinderWithNoFileManagerGivesOneNotice) {
    const auto a = rig.addTrack("a");
    const auto b = rig.addTrack("b");
    rig.reload();
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = bus.connect("library-reveal");
    ASSERT_TRUE(client.isConnected());
    int opened = 0;
    c.useFileReveal(FileReveal(client, [&](const QUrl&) {
        ++opened;
        return false;
    }));
    // A reveal made after the one checked, told once its own answer came: whatever the checked
    // one's answer set going has happened by then.
    const auto settled = [&] {
        const auto answered = std::make_shared<bool>(false);
        FileReveal(client, [](const QUrl&) { return false; }).showItems({"/settled/s.wav"}, [answered] {
            *answered = true;
        });
        return test::waitUntil([&] { return *answered; });
    };
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    c.showInFinder({a});
    ASSERT_TRUE(test::waitUntil([&] { return notices.count() >= 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(model.notice().value_or(""), "No file manager answered. The file is at " + rig.store().track(a)->url().string());
    c.showInFinder({a, b});
    ASSERT_TRUE(test::waitUntil([&] { return notices.count() >= 2; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(notices.count(), 2) << "one notice for two files";
    EXPECT_EQ(opened, 2) << "both files lie in one folder";
}

TEST_F(LibraryEditsTest, crateAddsAndRemovals) {
    const auto a = rig.addTrack("a");
    const auto crate = rig.store().createCrate("C").id;
    const auto b = rig.addTrack("b");
    const auto revision = model.libraryRevision();
    QSignalSpy heard(&model, &AppModel::announced);
    c.addToCrate({}, crate, model);
    EXPECT_EQ(model.libraryRevision(), revision);
    EXPECT_TRUE(heard.isEmpty());
    c.addToCrate({a, a}, crate, model);
    EXPECT_EQ(rig.store().crates()[0].trackCount, 1);
    // The crate's count changes in the sidebar: a reader hears how many tracks came in.
    c.addToCrate({a, b}, crate, model);
    c.addToCrate({b}, crate, model);
    QStringList told;
    for (const QList<QVariant>& signal : heard) told << signal.at(0).toString();
    EXPECT_EQ(told, (QStringList{"Added 1 track to C", "Added 1 track to C", "Already in C"}));
    EXPECT_EQ(LibraryController::addedToCrateText(3, "C"), "Added 3 tracks to C");
    c.addToCrate({424242}, crate, model);
    EXPECT_EQ(heard.count(), 3) << "a refused add was heard";
    c.removeFromCrate({a, b}, crate, model);
    EXPECT_EQ(rig.store().crates()[0].trackCount, 0);
    EXPECT_EQ(model.libraryRevision(), revision + 4);
}

// Two decks shown: A playing, B paused with a track. The track goes to B; with both playing a
// notice, and the hidden decks C and D are never used.
TEST_F(LibraryEditsTest, loadOnFreeDeckTakesTheFirstShownDeckThatIsNotPlaying) {
    const auto addTone = [&](const std::string& name) {
        test::writeTone(rig.dir / (name + ".wav"), 4);
        Track tone;
        tone.path = (rig.dir / (name + ".wav")).string();
        tone.title = name;
        tone.format = "wav";
        tone.duration = 4;
        return rig.store().upsertTrack(tone).id;
    };
    const auto first = addTone("first");
    const auto second = addTone("second");
    model.setDeckCountShown(2);
    const auto holds = [&](int deck, std::int64_t id) {
        return test::waitUntil([&] {
            model.refreshFast();
            const auto& track = model.decks()[static_cast<std::size_t>(deck)].track;
            return track && track->libraryID == id;
        });
    };
    const auto plays = [&](int deck) {
        model.session().engine().play(deck);
        return test::waitUntil([&] {
            model.refreshFast();
            return model.decks()[static_cast<std::size_t>(deck)].playing;
        });
    };
    model.load(first, 0);
    ASSERT_TRUE(holds(0, first));
    model.load(first, 1);
    ASSERT_TRUE(holds(1, first));
    ASSERT_TRUE(plays(0));

    c.loadOnFreeDeck(second, model);
    EXPECT_TRUE(holds(1, second));  // the paused deck B, its track replaced

    ASSERT_TRUE(plays(1));
    QSignalSpy notices(&model, &AppModel::noticeAnnounced);
    c.loadOnFreeDeck(first, model);
    EXPECT_EQ(lastNotice(notices), "Every deck is playing. Pause one before loading another track.");
    // Every load asked for has ended, and the engine has applied all that came before a pause of
    // B sent after them.
    ASSERT_TRUE(test::waitUntil([&] { return model.session().loadProgress().empty(); }));
    model.session().engine().pause(1);
    ASSERT_TRUE(test::waitUntil([&] {
        model.refreshFast();
        return !model.decks()[1].playing;
    }));
    EXPECT_FALSE(model.decks()[2].track);
    EXPECT_FALSE(model.decks()[3].track);
}

}  // namespace
}  // namespace kova
