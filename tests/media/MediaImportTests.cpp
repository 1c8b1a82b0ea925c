/*
 * Runs real imports and resolves against a library database in a temporary folder and checks what
 * was returned against what was stored. The import tests generate small audio files, pass them to
 * the importer with progress and cancel callbacks, and use those callbacks to change the world
 * between two files. The resolve tests need only files that exist, so they store rows for plain
 * text files, disturb the file, the bookmark or the row, and watch the store's change counter to
 * tell a write from a mere lookup. Both groups share one fixture, whose folder holds the database
 * as well as the media files.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "library/FileBookmark.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "MediaTestFiles.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::AudioKind;

// The first half checks the recogniser alone. The second runs keys through makeTrack, which puts
// each one in either camelot or key and leaves the other empty.
TEST(MediaImport, camelotCodesGoToCamelotUpperCasedAsWritten) {
    struct Case {
        std::string key;
        bool camelot;
    };
    // A number from 1 to 12 and then A or B in either case is accepted, also with a leading zero,
    // a plus sign or spaces around it. "05B" passes, while "0A" and "13B" are out of range and "8
    // A" fails for the space inside.
    const Case cases[] = {{"8A", true},   {"12b", true},  {"05B", true}, {"+3a", true}, {" 7B ", true},
                          {"0A", false},  {"13B", false}, {"B", false},  {"8C", false}, {"Am", false},
                          {"8 A", false}, {"F# minor", false}, {"-1A", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(MediaImporter::isCamelotCode(c.key), c.camelot) << c.key;

    // One metadata object serves all four keys, so the other fields asserted in the loop must come
    // out the same whatever the key is.
    ImportedMetadata m;
    m.url = "/music/a.mp3";
    m.year = 2019;
    m.channels = 2;
    // "05b" becomes "05B": only the letter's case changes and the zero stays. "13A" looks like a
    // code but is out of range, so it is kept as a plain key.
    for (const auto& [key, camelot, plain] :
         {std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>{"8a", "8A", std::nullopt},
          {"05b", "05B", std::nullopt}, {"Am", std::nullopt, "Am"}, {"13A", std::nullopt, "13A"}}) {
        m.key = key;
        const Track t = m.makeTrack(LibraryDate{5});
        EXPECT_EQ(t.camelot, camelot) << key;
        EXPECT_EQ(t.key, plain) << key;
        EXPECT_EQ(t.path, "/music/a.mp3");
        EXPECT_EQ(t.dateAdded, LibraryDate{5});
        EXPECT_EQ(t.year, 2019);
        EXPECT_EQ(t.analysisVersion, 0);
    }
}

// The order of the members matters: store builds its path from dir, so dir has to be initialised
// first, and since destruction runs in reverse, the store goes before its folder does.
class MediaImportStore : public ::testing::Test {
protected:
    test::TempDir dir;
    LibraryStore store{dir / "Library.sqlite"};
};

// Another program takes the library's write lock after the first file and holds it longer than a
// write waits for it: the file met then and every file after it are failures saying the library is
// busy, the ones after it not read (the last is gone by then, and is not told as unreadable).
// (Before, each file after it was read, and waited for the lock in its turn.)
TEST_F(MediaImportStore, filesMetUnderAnotherProgramsWriteLockAreToldAsTheLibraryBusy) {
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) test::writeAudio(dir / name, AudioKind::wav, 0.3);
    const std::vector<fs::path> urls = {dir / "one.wav", dir / "two.wav", dir / "three.wav"};
    // A second connection to the same database file stands for the other program; SQLite locks
    // between connections even within one process.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "Library.sqlite").c_str(), &other), SQLITE_OK);
    std::vector<ImportProgress> progress;
    const ImportSummary summary = MediaImporter::importFiles(urls, store, [&](const ImportProgress& p) {
        progress.push_back(p);
        // The callback runs once the first file is finished, so that row is already stored when
        // the lock is taken. BEGIN IMMEDIATE takes the write lock at once, without needing a
        // statement that writes.
        if (p.completed == 1) {
            EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            // Deleting the third file makes any attempt to read it visible: its failure would then
            // be an unreadable file instead of a busy library.
            fs::remove(urls[2]);
        }
    });
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(summary.cancelled);
    ASSERT_EQ(summary.imported.size(), 1u);
    EXPECT_EQ(summary.imported[0].title, "one");
    ASSERT_EQ(summary.failures.size(), 2u);
    // urls[0] was imported, so failure i belongs to urls[i + 1], which also pins the order of the
    // failures.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(summary.failures[i].url, urls[i + 1]);
        EXPECT_TRUE(summary.failures[i].error.isBusy()) << summary.failures[i].error;
    }
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_EQ(store.count(TrackQuery{}), 1);
}

TEST_F(MediaImportStore, importsEachFileAndRecordsFailuresInOrder) {
    test::writeAudio(dir / "one.mp3", AudioKind::mp3, 0.3);
    // The lower-case key has to arrive as camelot "8A", and the 600 pixel picture is larger than
    // what is stored, so its reduction to 300 can be checked below.
    test::tagID3(dir / "one.mp3", AudioKind::mp3, {{"TIT2", "One"}, {"TKEY", "8a"}}, {test::makeJPEG(600, 600)});
    // The extension is a supported one, so this file gets past a check by name and fails on its
    // content.
    test::writeText(dir / "two.mp3", "not audio at all");
    test::writeAudio(dir / "three.wav", AudioKind::wav, 0.3);
    const std::vector<fs::path> urls = {dir / "one.mp3", dir / "two.mp3", dir / "three.wav"};
    std::vector<ImportProgress> progress;
    const ImportSummary summary =
        MediaImporter::importFiles(urls, store, [&](const ImportProgress& p) { progress.push_back(p); });
    EXPECT_FALSE(summary.cancelled);
    ASSERT_EQ(summary.imported.size(), 2u);
    EXPECT_EQ(summary.imported[0].title, "One");
    EXPECT_EQ(summary.imported[0].camelot, "8A");
    EXPECT_GT(summary.imported[0].id, 0);
    // The WAV file was given no tags, so its title comes from the file name without the extension.
    EXPECT_EQ(summary.imported[1].title, "three");
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].url, urls[1]);
    EXPECT_EQ(summary.failures[0].error.kind(), LibraryError::Kind::unreadableFile);
    ASSERT_EQ(progress.size(), 3u);
    // A failed file counts as completed too: the second call reports 2 of 3 although two.mp3 was
    // refused.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(progress[i].completed, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(progress[i].total, 3);
        EXPECT_EQ(progress[i].currentURL, urls[i]);
    }
    const auto artwork = store.artwork(summary.imported[0].id);
    ASSERT_TRUE(artwork);
    EXPECT_EQ(test::jpegInfo(*artwork)->width, 300);
    EXPECT_FALSE(store.artwork(summary.imported[1].id));
}

TEST_F(MediaImportStore, cancellationEndsTheImportWithoutRecordingTheFile) {
    test::writeAudio(dir / "a.wav", AudioKind::wav, 0.2);
    test::writeAudio(dir / "b.wav", AudioKind::wav, 0.2);
    int progressCalls = 0;
    // The last argument is the cancel check. It answers true from its first call, so the import
    // stops before any file is finished and progress is not called.
    const ImportSummary before = MediaImporter::importFiles(
        {dir / "a.wav"}, store, [&](const ImportProgress&) { ++progressCalls; }, [] { return true; });
    EXPECT_TRUE(before.cancelled);
    EXPECT_TRUE(before.imported.empty());
    EXPECT_TRUE(before.failures.empty());
    EXPECT_EQ(progressCalls, 0);

    // Cancelled after the first file: it stays stored, the second is neither stored nor failed.
    bool cancel = false;
    // The progress callback sets the flag and the cancel check reads it, so the stop falls exactly
    // between the two files. The first call stored nothing, which makes a.wav a new track here.
    const ImportSummary during = MediaImporter::importFiles(
        {dir / "a.wav", dir / "b.wav"}, store, [&](const ImportProgress&) { cancel = true; }, [&] { return cancel; });
    EXPECT_TRUE(during.cancelled);
    EXPECT_EQ(during.imported.size(), 1u);
    EXPECT_TRUE(during.failures.empty());
    EXPECT_FALSE(store.trackByPath((dir / "b.wav").string()));

    // No files is a normal import with an empty summary, not a cancelled one; both callbacks may
    // be left out.
    const ImportSummary empty = MediaImporter::importFiles({}, store);
    EXPECT_FALSE(empty.cancelled);
    EXPECT_TRUE(empty.imported.empty());
}

TEST_F(MediaImportStore, reimportingAFileKeepsItsTrack) {
    test::writeAudio(dir / "a.flac", AudioKind::flac, 0.2);
    const auto first = MediaImporter::importFiles({dir / "a.flac"}, store);
    ASSERT_EQ(first.imported.size(), 1u);
    // The rating does not come from the file, so it shows whether the second import updates the
    // existing row or overwrites it with fresh values.
    store.setRating(first.imported[0].id, 4);
    test::tagFLAC(dir / "a.flac", {{"TITLE", "Retagged"}});
    // The extra "." spells the same path differently. If paths were compared as given, this would
    // add a second row, and the count at the end would be 2.
    const auto second = MediaImporter::importFiles({dir / "." / "a.flac"}, store);
    ASSERT_EQ(second.imported.size(), 1u);
    EXPECT_EQ(second.imported[0].id, first.imported[0].id);
    EXPECT_EQ(second.imported[0].title, "Retagged");
    EXPECT_EQ(second.imported[0].rating, 4);
    EXPECT_EQ(store.count(TrackQuery{}), 1);
}

// ---- Resolving ---------------------------------------------------------------------------------

class MediaResolve : public MediaImportStore {
protected:
    // Stores a row with a good bookmark for a new file and returns it as the store holds it. The
    // content is plain text, which is enough here because resolving looks for the file and does
    // not decode it.
    Track stored(const fs::path& file, bool missing = false) {
        test::writeText(file, "audio");
        Track t;
        t.path = file.string();
        t.title = "t";
        t.format = "mp3";
        t.bookmark = MediaImporter::makeBookmark(file);
        Track s = store.upsertTrack(t);
        if (missing) {
            store.markMissing({s.id}, true);
            // s was returned before the flag was set, so it is read again; otherwise the test
            // would pass resolve a track that still says it is present.
            s = *store.track(s.id);
        }
        return s;
    }
    // Replaces the file with a new one (another inode) at the same path.
    void replace(const fs::path& file) {
        // The new file is written while the old one still exists, so the two cannot share an
        // inode. Deleting first and writing again could get the same inode number back.
        test::writeText(file.string() + ".new", "audio v2");
        fs::rename(file.string() + ".new", file);
    }
};

TEST_F(MediaResolve, followsTheStateTable) {
    using Setup = std::function<void(Track&)>;
    // writes tells whether resolve changed the database at all; startsMissing and endsMissing are
    // the row's missing flag before and after.
    struct Row {
        std::string name;
        bool startsMissing;
        Setup setup;
        bool isMissing, moved, writes, endsMissing;
    };
    // A write is expected only where something differs from the row. With "gone" the flag has to
    // be set, while "still gone" already has it and writes nothing. A setup that changes the
    // bookmark changes only the track passed in, not the stored row.
    const Row rows[] = {
        {"good bookmark at the stored path", false, [](Track&) {}, false, false, false, false},
        {"stale bookmark at the stored path", true, [&](Track& t) { replace(t.path); }, false, false, true, false},
        {"renamed in its folder", false,
         [&](Track& t) { fs::rename(t.path, t.path + ".moved.mp3"); }, false, true, true, false},
        {"no bookmark, path usable", false, [](Track& t) { t.bookmark.reset(); }, false, false, true, false},
        {"unreadable bookmark, path usable", true,
         [](Track& t) { t.bookmark = std::vector<std::uint8_t>{1, 2}; }, false, false, true, false},
        {"missing flag, bookmark good", true, [](Track&) {}, false, false, true, false},
        {"gone", false, [](Track& t) { fs::remove(t.path); }, true, false, true, true},
        {"still gone", true, [](Track& t) { fs::remove(t.path); }, true, false, false, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Each row of the table gets its own file, so a rename or removal in one cannot affect the
        // next.
        const fs::path file = dir / ("track" + std::to_string(n++) + ".mp3");
        Track track = stored(file, row.startsMissing);
        row.setup(track);
        // Read after stored and setup, so that only writes made by resolve count.
        const std::uint64_t before = store.changeCount();
        const auto [media, now] = MediaImporter::resolve(track, store);
        EXPECT_EQ(media.isMissing, row.isMissing) << row.name;
        EXPECT_EQ(media.moved, row.moved) << row.name;
        EXPECT_EQ(store.changeCount() != before, row.writes) << row.name;
        EXPECT_EQ(now.missing, row.endsMissing) << row.name;
        EXPECT_EQ(store.track(track.id)->missing, row.endsMissing) << row.name;
        if (!media.isMissing) {
            ASSERT_TRUE(media.url) << row.name;
            EXPECT_EQ(now.path, media.url->string()) << row.name;
            // The bookmark is taken from the database rather than from the returned track, which
            // proves it was saved. Its inode must be that of the file now at the path, which for
            // the replaced file means a new bookmark.
            const auto bookmark = FileBookmark::fromBytes(*store.track(track.id)->bookmark);
            ASSERT_TRUE(bookmark) << row.name;
            EXPECT_EQ(bookmark->path, media.url->string()) << row.name;
            EXPECT_EQ(bookmark->inode, FileBookmark::make(*media.url)->inode) << row.name;
        } else {
            EXPECT_FALSE(media.url) << row.name;
            EXPECT_FALSE(media.refreshedBookmark) << row.name;
        }
    }
}

TEST_F(MediaResolve, aFileFoundByItsPathGetsAFreshBookmarkEveryTime) {
    Track track = stored(dir / "a.mp3");
    track.bookmark.reset();
    // track itself is not updated by resolve, so the second round starts without a bookmark again
    // and has to write again.
    for (int i = 0; i < 2; ++i) {
        const auto before = store.changeCount();
        const auto result = MediaImporter::resolve(track, store);
        EXPECT_TRUE(result.media.refreshedBookmark);
        EXPECT_NE(store.changeCount(), before);
    }
}

TEST_F(MediaResolve, filesInATrashFolderCountAsGone) {
    fs::create_directories(dir / ".Trash-1000" / "files");
    fs::create_directories(dir / "data" / "Trash" / "files");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // The last path counts as trash only because XDG_DATA_HOME points at the data folder during
    // this test.
    for (const fs::path& trashed : {dir / ".Trash" / "x.mp3", dir / ".Trashes" / "x.mp3",
                                    dir / ".Trash-1000" / "files" / "x.mp3", dir / "data" / "Trash" / "files" / "x.mp3"}) {
        fs::create_directories(trashed.parent_path());
        test::writeText(trashed, "audio");
        Track track;
        track.id = 7;
        track.path = (dir / "x.mp3").string();
        // The bookmark leads to the file in the trash, as it would after the user threw the track
        // away.
        track.bookmark = MediaImporter::makeBookmark(trashed);
        // The stored path still holds a file: it is used instead of the trashed one.
        test::writeText(dir / "x.mp3", "audio");
        ResolvedMedia media = MediaImporter::resolve(track);
        EXPECT_FALSE(media.isMissing) << trashed;
        EXPECT_EQ(media.url, dir / "x.mp3");
        EXPECT_FALSE(media.moved);
        fs::remove(dir / "x.mp3");
        EXPECT_TRUE(MediaImporter::resolve(track).isMissing) << trashed;
        // A track whose stored path lies in the trash is gone as well.
        track.bookmark.reset();
        track.path = trashed.string();
        EXPECT_TRUE(MediaImporter::resolve(track).isMissing) << trashed;
    }
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(MediaResolve, aDeletedRowIsNotWrittenAgain) {
    Track track = stored(dir / "a.mp3");
    track.bookmark.reset();
    // The caller still holds a copy of the track after its row is gone. The file is found by its
    // path, but there is no row to update, so the copy comes back unchanged and no row is created.
    store.removeTracks({track.id});
    const auto before = store.changeCount();
    const auto [media, now] = MediaImporter::resolve(track, store);
    EXPECT_FALSE(media.isMissing);
    EXPECT_EQ(now, track);
    EXPECT_EQ(store.changeCount(), before);
    EXPECT_FALSE(store.track(track.id));
}

TEST_F(MediaResolve, movedComparesCanonicalPaths) {
    // Stored with a decomposed accent, found through a bookmark written with the composed one.
    const fs::path composed = dir / "caf\xC3\xA9.mp3";
    // The bookmark holds the composed spelling, one code point for the accented letter; the path
    // set next holds "e" plus a combining accent. Compared byte by byte they would count as a
    // move.
    Track track = stored(composed);
    track.path = (dir / "cafe\xCC\x81.mp3").string();
    const ResolvedMedia media = MediaImporter::resolve(track);
    EXPECT_FALSE(media.isMissing);
    EXPECT_FALSE(media.moved);
}

}  // namespace
}  // namespace kova
