/*
 * Drives a library store through changes to single tracks: re-import, setters, refusals, removal,
 * relocation, damaged lists and texts holding a NUL. The fixture gives a test its own temporary
 * folder and an empty library in it, so row ids start at 1 and some raw SQL relies on that. Tests
 * change a track through the store, then compare the returned Track with a fresh read. Where the
 * store's own reading would hide the stored form, they look at the column through a second,
 * read-only connection. Refused calls are checked twice over: by the error thrown and by what is
 * still stored afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "LibraryTestSupport.h"
#include "library/FileBookmark.h"
#include "library/LibraryStore.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::makeTrack;
using test::TempDir;

class TracksTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::make_unique<LibraryStore>(dir / "Library.sqlite"); }
    std::string file() const { return (dir / "Library.sqlite").string(); }
    // Sees committed data, since rawText opens its own connection. A row that does not exist reads
    // as "<no row>" and an SQL NULL as "<null>". The name is spliced into the SQL unquoted, and
    // the result ends at the first NUL, so the test of texts holding a NUL compares through the
    // store instead.
    std::string column(std::int64_t id, const std::string& name) {
        return test::rawText(file(), "SELECT " + name + " FROM tracks WHERE id = " + std::to_string(id));
    }
    // Puts values into the file that the setters would not write, such as a broken list. It goes
    // through the store's own write, not a second connection.
    void rawUpdate(const std::string& sql) {
        store->write([&](SQLiteDatabase& db) { db.execute(sql); });
    }
    // Hands back the thrown error so that a test can compare kind and message by value. An
    // exception of another type passes through and fails the test. When nothing is thrown, the
    // failure is recorded here and a cancelled error is returned merely to have a value.
    LibraryError errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const LibraryError& e) {
            return e;
        }
        ADD_FAILURE() << "expected a LibraryError";
        return LibraryError::cancelled();
    }

    // Declared before the store, so destroyed after it: the store is gone before its folder's
    // object is.
    TempDir dir;
    std::unique_ptr<LibraryStore> store;
};

// The path decides that a track is the same one. The second import carries values that differ from
// the stored ones on both sides of the rule, so each check shows which side won: the rating stays
// 4 against an incoming 1, while the title becomes the new one.
TEST_F(TracksTest, reimportMergesFileFactsAndKeepsWhatTheUserAdded) {
    Track first = store->upsertTrack(makeTrack("/m/a.mp3", "Old Title"));
    store->setRating(first.id, 4);
    store->setFavorite(first.id, true);
    store->setTags(first.id, {"warm-up"});
    store->setCues(first.id, {{-1, 12.5, "Cue", "#FF9F0A"}});
    store->setSavedLoops(first.id, {{30, 8, "drop"}});
    store->recordPlay(first.id, "A", std::nullopt, LibraryDate{800000000});
    // Marked missing so that the re-import has something to clear: importing the file again shows
    // that it is there.
    store->markMissing({first.id}, true);
    store->setArtwork(std::vector<std::uint8_t>{1, 2}, first.id);

    Track again = makeTrack("/m/a.mp3", "New Title", "New Artist");
    again.id = 999;  // ignored
    again.format = "MP3";
    again.fileSize = 1234;
    again.dateAdded = LibraryDate{900000000};
    again.dateModified = LibraryDate{900000001};
    again.rating = 1;
    again.bpm = 128;
    const Track merged = store->upsertTrack(again);

    EXPECT_EQ(merged.id, first.id);
    EXPECT_EQ(merged.title, "New Title");
    EXPECT_EQ(merged.artist, "New Artist");
    EXPECT_EQ(merged.format, "mp3");
    EXPECT_EQ(merged.fileSize, 1234);
    EXPECT_EQ(merged.dateModified, LibraryDate{900000001});
    EXPECT_EQ(merged.dateAdded, first.dateAdded);
    EXPECT_EQ(merged.rating, 4);
    EXPECT_TRUE(merged.favorite);
    EXPECT_EQ(merged.tags, std::vector<std::string>{"warm-up"});
    EXPECT_EQ(merged.cues.size(), 1u);
    EXPECT_EQ(merged.savedLoops.size(), 1u);
    EXPECT_EQ(merged.playCount, 1);
    EXPECT_FALSE(merged.missing);
    EXPECT_EQ(merged.bpm, 128);  // never analysed: the tag tempo fills in
    // The returned track must equal a fresh read, so callers may use it without loading the row
    // again.
    EXPECT_EQ(store->track(first.id), merged);
    EXPECT_EQ(store->artwork(first.id), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(store->count(TrackQuery{}), 1);
}

// The counterpart of the tempo filled in above: once an analysis with a version above 0 is stored,
// the file's own 90, C and 8B lose to the analysed 124, Am and 8A.
TEST_F(TracksTest, reimportKeepsAnalysedTempoAndKey) {
    const Track t = store->upsertTrack(makeTrack("/m/a.mp3"));
    TrackAnalysis analysis{};
    analysis.bpm = 124;
    analysis.key = "Am";
    analysis.camelot = "8A";
    analysis.analysisVersion = 1;
    store->setAnalysis(t.id, analysis);
    Track again = makeTrack("/m/a.mp3");
    again.bpm = 90;
    again.key = "C";
    again.camelot = "8B";
    const Track merged = store->upsertTrack(again);
    EXPECT_EQ(merged.bpm, 124);
    EXPECT_EQ(merged.key, "Am");
    EXPECT_EQ(merged.camelot, "8A");
}

TEST_F(TracksTest, storesNormaliseRatingTagsCuesAndFormat) {
    const Track t = store->upsertTrack(makeTrack("/m/a.mp3"));
    // Ratings are clamped to 0 through 5 instead of refused: 7 becomes 5 and -2 becomes 0.
    EXPECT_EQ(store->setRating(t.id, 7).rating, 5);
    EXPECT_EQ(store->setRating(t.id, -2).rating, 0);

    // Six tags become three. " House " is trimmed and "house" is dropped as its duplicate; "deep"
    // equals the accented spelling before it once folded, and the first spelling is kept. The
    // empty tag goes, and the 0x1F byte inside the last one becomes a space. The literals are
    // split because a hex escape would otherwise swallow a following e or b.
    const Track tagged =
        store->setTags(t.id, {" House ", "house", "D\xC3\xA9" "ep", "deep", "", std::string("a\x1f" "b")});
    EXPECT_EQ(tagged.tags, (std::vector<std::string>{"House", "D\xC3\xA9" "ep", "a b"}));
    // The index column holds the folded tags with 0x1F between them and at both ends. A tag
    // keeping its own 0x1F would read as two entries here, which is why it was turned into a
    // space.
    EXPECT_EQ(column(t.id, "tags_index"), "\x1fhouse\x1f" "deep\x1f" "a b\x1f");

    // Of five cues two remain. Index 8 is not accepted, the infinite position is dropped, and of
    // the two cues at index 3 the later one wins. Index -1 is a valid slot.
    const Track cued = store->setCues(t.id, {{8, 1, "x", "#000000"},
                                            {-1, 2, "Cue", "#FF9F0A"},
                                            {3, 3, "early", "#000000"},
                                            {3, 4, "late", "#000000"},
                                            {5, INFINITY, "inf", "#000000"}});
    ASSERT_EQ(cued.cues.size(), 2u);
    EXPECT_EQ(cued.cues[0].index, -1);
    EXPECT_EQ(cued.cues[1].label, "late");

    Track upper = makeTrack("/m/B.FLAC");
    upper.format = "FLAC";
    // A negative play count is stored as 0, not refused.
    upper.playCount = -4;
    const Track stored = store->upsertTrack(upper);
    EXPECT_EQ(stored.format, "flac");
    EXPECT_EQ(stored.playCount, 0);
}

TEST_F(TracksTest, invalidTracksAreRefused) {
    EXPECT_EQ(errorOf([&] { store->upsertTrack(makeTrack("")); }),
              LibraryError::invalidArgument("a track needs a file path"));
    Track ghost = makeTrack("/ghost.mp3");
    ghost.id = 77;
    // An update needs an existing row: it does not insert one for an unknown id, as the count of 0
    // below confirms.
    EXPECT_EQ(errorOf([&] { store->updateTrack(ghost); }), LibraryError::notFound("track 77"));
    EXPECT_EQ(store->count(TrackQuery{}), 0);
    // A non-finite loop has no stored form: refused rather than writing a list that would not
    // read back.
    const Track t = store->upsertTrack(makeTrack("/m/a.mp3"));
    store->setSavedLoops(t.id, {{1, 4, "keep"}});
    EXPECT_EQ(errorOf([&] { store->setSavedLoops(t.id, {{NAN, 4, "bad"}}); }).kind(),
              LibraryError::Kind::invalidArgument);
    // The refused call must leave the earlier list in place, neither emptied nor partly replaced.
    EXPECT_EQ(store->track(t.id)->savedLoops.size(), 1u);
}

TEST_F(TracksTest, updateToAnotherTracksPathIsAConflict) {
    const Track a = store->upsertTrack(makeTrack("/m/a.mp3"));
    store->upsertTrack(makeTrack("/m/b.mp3"));
    // A copy of the first track, so it keeps that track's id while claiming the second one's path.
    Track moved = a;
    moved.path = "/m/b.mp3";
    EXPECT_EQ(errorOf([&] { store->updateTrack(moved); }),
              LibraryError::conflict("another track already uses /m/b.mp3"));
    EXPECT_EQ(store->track(a.id)->path, "/m/a.mp3");
}

TEST_F(TracksTest, upsertTracksIsAllOrNothing) {
    // The invalid track comes last on purpose: the two valid ones before it have to be undone for
    // the count to be 0.
    EXPECT_THROW(store->upsertTracks({makeTrack("/m/1.mp3"), makeTrack("/m/2.mp3"), makeTrack("")}),
                 LibraryError);
    EXPECT_EQ(store->count(TrackQuery{}), 0);
    const auto stored = store->upsertTracks({makeTrack("/m/1.mp3"), makeTrack("/m/2.mp3")});
    ASSERT_EQ(stored.size(), 2u);
    // Four ids give three tracks: 404 belongs to no row and is skipped, while the id asked for
    // twice is returned twice. The vector type is spelled out to pick the overload taking ids, not
    // a TrackQuery.
    EXPECT_EQ(store->tracks(std::vector<std::int64_t>{stored[1].id, 404, stored[0].id, stored[1].id}).size(), 3u);
}

TEST_F(TracksTest, analysisAndBlobSetters) {
    const Track t = store->upsertTrack(makeTrack("/m/a.mp3"));
    TrackAnalysis analysis{};
    analysis.bpm = 126;
    analysis.gainDB = -2.5;
    analysis.analysisVersion = 3;
    analysis.data = std::vector<std::uint8_t>{9, 9};
    EXPECT_TRUE(store->setAnalysis(t.id, analysis).isAnalysed());
    EXPECT_EQ(store->analysisBlob(t.id), (std::vector<std::uint8_t>{9, 9}));

    // Reset to unanalysed: values cleared, version 0, old blob kept.
    TrackAnalysis reset{};
    // A negative version is stored as 0, which is what makes the track count as unanalysed again.
    reset.analysisVersion = -5;
    const Track cleared = store->setAnalysis(t.id, reset);
    EXPECT_FALSE(cleared.bpm.has_value());
    EXPECT_FALSE(cleared.gainDB.has_value());
    EXPECT_EQ(cleared.analysisVersion, 0);
    EXPECT_EQ(store->analysisBlob(t.id), (std::vector<std::uint8_t>{9, 9}));
    // The track is listed as unanalysed although its old blob is still stored.
    EXPECT_EQ(store->count(TrackQuery{"", TrackQuery::Unanalysed{}, {}, true, {}, 0, {}}), 1);

    // Empty analysis bytes are stored; empty artwork is deleted.
    store->setAnalysisBlob(std::vector<std::uint8_t>{}, t.id);
    // An empty blob and no blob are different answers: the empty vector reads back as a value, and
    // nullopt removes the blob.
    EXPECT_EQ(store->analysisBlob(t.id), std::vector<std::uint8_t>{});
    store->setAnalysisBlob(std::nullopt, t.id);
    EXPECT_EQ(store->analysisBlob(t.id), std::nullopt);
    store->setArtwork(std::vector<std::uint8_t>{1}, t.id);
    store->setArtwork(std::vector<std::uint8_t>{}, t.id);
    EXPECT_EQ(store->artwork(t.id), std::nullopt);
    EXPECT_EQ(errorOf([&] { store->setArtwork(std::vector<std::uint8_t>{1}, 555); }),
              LibraryError::notFound("track 555"));

    const Track grid = store->setBeatGrid(t.id, 120, 0.25, std::nullopt);
    EXPECT_EQ(grid.bpm, 120);
    EXPECT_EQ(grid.gridFirstBeat, 0.25);
    EXPECT_FALSE(grid.gridDownbeatIndex.has_value());
}

TEST_F(TracksTest, removeTracksCountsAndCascades) {
    const Track a = store->upsertTrack(makeTrack("/m/a.mp3"));
    const Track b = store->upsertTrack(makeTrack("/m/b.mp3"));
    store->setAnalysisBlob(std::vector<std::uint8_t>{1}, a.id);
    store->write([&](SQLiteDatabase& db) {
        // The tables are empty, so the crate and the playlist both get id 1, which the inserts
        // below use.
        db.execute("INSERT INTO crates (name) VALUES ('c'); INSERT INTO playlists (name) VALUES ('p');");
        db.run("INSERT INTO crate_tracks (crate_id, track_id) VALUES (1, ?)", {SQLiteValue::integer(a.id)});
        db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (1, ?, 0)",
               {SQLiteValue::integer(a.id)});
    });
    store->recordPlay(a.id, "B", std::nullopt, LibraryDate{1});
    // Counts rows really removed: 4242 matches nothing, so three ids give 2.
    EXPECT_EQ(store->removeTracks({a.id, 4242, b.id}), 2);
    EXPECT_EQ(store->removeTracks({}), 0);
    // Counts cannot be negative, so a sum of 0 proves that the crate, playlist, history and
    // analysis rows all went with the track.
    EXPECT_EQ(test::rawText(file(), "SELECT (SELECT COUNT(*) FROM crate_tracks) + (SELECT COUNT(*) FROM "
                                    "playlist_tracks) + (SELECT COUNT(*) FROM history) + (SELECT "
                                    "COUNT(*) FROM track_analysis)"),
              "0");
}

TEST_F(TracksTest, relocationChecksTheFileAndOtherTracks) {
    const Track a = store->upsertTrack(makeTrack((dir / "old.mp3").string()));
    const fs::path target = dir / "moved" / "New.MP3";
    fs::create_directories(target.parent_path());
    { std::ofstream(target) << "twelve bytes"; }
    const Track b = store->upsertTrack(makeTrack((dir / "b.mp3").string()));
    store->markMissing({a.id}, true);

    EXPECT_EQ(errorOf([&] { store->relocate(a.id, dir / "nowhere.mp3"); }),
              LibraryError::io("no file at " + (dir / "nowhere.mp3").string()));
    { std::ofstream(dir / "b.mp3") << "b"; }
    // The path is compared after its ".." is resolved, so this detour still meets the other
    // track's path. The file is written just before, because a path without a file is refused with
    // the io error checked above.
    EXPECT_EQ(errorOf([&] { store->relocate(a.id, dir / "moved" / ".." / "b.mp3"); }),
              LibraryError::conflict("another track already uses " + (dir / "b.mp3").string()));
    EXPECT_EQ(store->track(a.id)->path, (dir / "old.mp3").string());

    const Track moved = store->relocate(a.id, target);
    EXPECT_EQ(moved.path, target.string());
    EXPECT_EQ(moved.format, "mp3");
    // The size is taken from the file itself: "twelve bytes" is 12 bytes long.
    EXPECT_EQ(moved.fileSize, 12);
    EXPECT_FALSE(moved.missing);
    ASSERT_TRUE(moved.bookmark.has_value());
    // The bookmark must describe the new place, so its bytes are decoded and compared with the
    // target's path and size.
    const auto bookmark = FileBookmark::fromBytes(*moved.bookmark);
    ASSERT_TRUE(bookmark.has_value());
    EXPECT_EQ(bookmark->path, target.string());
    EXPECT_EQ(bookmark->size, 12);
    EXPECT_EQ(store->track(a.id), moved);
    (void)b;
}

// A stored list that does not read back is kept until the user replaces that list: an
// unrelated change (a rating, a re-import, a whole-record update) must not erase it.
TEST_F(TracksTest, unreadableStoredListsAreKeptAndReported) {
    const Track t = store->upsertTrack(makeTrack("/m/a.mp3"));
    const std::string badCues = R"([{"index":-1,"seconds":12.5,"label":"Cue"}])";  // no colorHex
    // The number among the strings makes the whole list unreadable.
    const std::string badTags = R"(["ok", 3])";
    rawUpdate("UPDATE tracks SET cues = '" + badCues + "', tags = '" + badTags + "' WHERE id = 1");

    const Track loaded = *store->track(t.id);
    EXPECT_TRUE(loaded.cues.empty());
    EXPECT_EQ(loaded.unreadableLists, (std::vector<std::string>{"tags", "cues"}));

    store->setRating(t.id, 3);
    store->upsertTrack(makeTrack("/m/a.mp3", "Re-imported"));
    // This copy was loaded with empty cues, so a whole-record update that simply wrote its lists
    // would erase the stored text.
    Track edited = *store->track(t.id);
    edited.comment = "edited";
    store->updateTrack(edited);
    EXPECT_EQ(column(t.id, "cues"), badCues);
    EXPECT_EQ(column(t.id, "tags"), badTags);

    // Replacing the list on purpose writes the new one.
    const Track replaced = store->setCues(t.id, {});
    // Setting an empty list is still a replacement: the column becomes "[]" and cues leave the
    // report, while the untouched tags stay in it.
    EXPECT_EQ(column(t.id, "cues"), "[]");
    EXPECT_EQ(replaced.unreadableLists, std::vector<std::string>{"tags"});
}

// A text holding a NUL (a tag's bytes, a pasted tag) is stored whole and read back whole, wherever
// it goes in a track, and a search or a smart crate finds what follows the NUL as any other word.
TEST_F(TracksTest, textsHoldingANulAreStoredWholeAndFoundPastIt) {
    using namespace std::string_literals;
    // The s suffix builds strings of known length; a plain literal would be cut at its first NUL.
    Track t = makeTrack("/m/a.mp3", "Hello\0World"s, "Art\0ist"s);
    t.album = "Al\0bum"s;
    t.genre = "Deep\0House"s;
    t.comment = "first\0second"s;
    t.key = "A\0m"s;
    const Track stored = store->upsertTrack(t);
    store->setTags(stored.id, {"peak\0time"s});
    store->setCues(stored.id, {{-1, 1.5, "Cue\0one"s, "#FF9F0A"}});
    store->setSavedLoops(stored.id, {{2.0, 4, "loop\0a"s}});
    store->setSetting("library.note", "kept\0whole"s);

    const Track read = *store->track(stored.id);
    EXPECT_EQ(read.title, "Hello\0World"s);
    EXPECT_EQ(read.artist, "Art\0ist"s);
    EXPECT_EQ(read.album, "Al\0bum"s);
    EXPECT_EQ(read.genre, "Deep\0House"s);
    EXPECT_EQ(read.comment, "first\0second"s);
    EXPECT_EQ(read.key, "A\0m"s);
    EXPECT_EQ(read.tags, std::vector<std::string>{"peak\0time"s});
    ASSERT_EQ(read.cues.size(), 1u);
    EXPECT_EQ(read.cues[0].label, "Cue\0one"s);
    ASSERT_EQ(read.savedLoops.size(), 1u);
    EXPECT_EQ(read.savedLoops[0].label, "loop\0a"s);
    EXPECT_EQ(store->setting("library.note"), "kept\0whole"s);
    // An edit of the title keeps the new one whole too, and the track is still found by its path.
    Track edited = read;
    edited.title = "Good\0bye"s;
    store->updateTrack(edited);
    EXPECT_EQ(store->trackByPath("/m/a.mp3")->title, "Good\0bye"s);

    // A decoy whose whole title equals what stands before the NUL in the other track's title. It
    // must not turn up in the lookups below.
    store->upsertTrack(makeTrack("/m/b.mp3", "Good", "Other"));
    using Rule = SmartRule;
    // Each lookup asks for a word that stands after a NUL, so a text cut there would find nothing.
    // The name goes into the failure message.
    const struct {
        const char* what;
        std::function<std::vector<Track>()> find;
    } finds[] = {
        {"a search for the word after the NUL", [&] {
             TrackQuery query;
             query.search = "bye";
             return store->tracks(query);
         }},
        {"a rule on the title", [&] {
             return store->tracksMatching({Rule(Rule::Field::title, Rule::Comparison::contains, "bye")},
                                          SmartCrate::Match::all);
         }},
        {"a rule on the genre", [&] {
             return store->tracksMatching({Rule(Rule::Field::genre, Rule::Comparison::contains, "house")},
                                          SmartCrate::Match::all);
         }},
        {"a rule on the tag", [&] {
             return store->tracksMatching({Rule(Rule::Field::tag, Rule::Comparison::contains, "time")},
                                          SmartCrate::Match::all);
         }},
    };
    for (const auto& f : finds) {
        const std::vector<Track> found = f.find();
        ASSERT_EQ(found.size(), 1u) << f.what;
        EXPECT_EQ(found[0].path, "/m/a.mp3") << f.what;
    }
}

}  // namespace
}  // namespace kova
