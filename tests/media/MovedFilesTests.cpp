// Finding files again by device, inode, size and modification time, and telling files apart
// in a scan by device and inode: real folders, real renames.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "library/FileBookmark.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "MediaTestFiles.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// The walk stops at the home folder; the temporary folder stands in for it.
class MovedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        setenv("HOME", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
        else unsetenv("HOME");
    }
    Track addTrack(const fs::path& file) {
        fs::create_directories(file.parent_path());
        test::writeText(file, "audio of " + file.filename().string());
        Track t;
        t.path = file.string();
        t.title = file.stem().string();
        t.format = "mp3";
        t.bookmark = MediaImporter::makeBookmark(file);
        return store.upsertTrack(t);
    }

    test::TempDir dir;
    LibraryStore store{dir / "Library.sqlite"};

private:
    std::optional<std::string> savedHome_;
};

// A deleted song whose inode the next new file took over is missing, not that other file.
TEST_F(MovedFiles, aReusedInodeIsNotTakenForTheDeletedFile) {
    const Track track = addTrack(dir / "Music" / "Song.mp3");
    fs::remove(dir / "Music" / "Song.mp3");
    test::writeText(dir / "Music" / "Other.mp3", "another song, longer");
    // What ext4 does when the next file gets the freed inode.
    auto bookmark = *FileBookmark::fromBytes(*track.bookmark);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "Music" / "Other.mp3").c_str(), &info), 0);
    bookmark.inode = info.st_ino;
    Track reused = track;
    reused.bookmark = bookmark.serialised();
    reused = store.updateTrack(reused);

    const auto [media, now] = MediaImporter::resolve(reused, store);
    EXPECT_TRUE(media.isMissing);
    EXPECT_TRUE(now.missing);
    const auto stored = store.track(track.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, track.path);
    EXPECT_EQ(stored->bookmark, reused.bookmark);
}

// A file moved elsewhere in the tree, and a whole album folder moved two levels up, are found
// through the ancestors' walks; the album's tracks cost one walk as one batch.
TEST_F(MovedFiles, movedFilesAndFoldersAreFoundBelowTheAncestors) {
    const Track single = addTrack(dir / "Music" / "Artist" / "Album" / "Single.mp3");
    std::vector<Track> album;
    for (int i = 0; i < 3; ++i)
        album.push_back(addTrack(dir / "Music" / "Artist" / "Record" / ("Track " + std::to_string(i) + ".mp3")));
    fs::create_directories(dir / "Sorted" / "Singles");
    fs::rename(dir / "Music" / "Artist" / "Album" / "Single.mp3", dir / "Sorted" / "Singles" / "Single.mp3");
    fs::remove(dir / "Music" / "Artist" / "Album");
    fs::rename(dir / "Music" / "Artist" / "Record", dir / "Music" / "Record");

    const auto [media, now] = MediaImporter::resolve(single, store);
    ASSERT_FALSE(media.isMissing);
    EXPECT_TRUE(media.moved);
    EXPECT_EQ(now.path, (dir / "Sorted" / "Singles" / "Single.mp3").string());
    const auto refreshed = FileBookmark::fromBytes(*now.bookmark);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->path, now.path);

    std::vector<std::vector<std::uint8_t>> bookmarks;
    for (const Track& t : album) bookmarks.push_back(*t.bookmark);
    const auto found = MediaImporter::resolveBookmarks(bookmarks);
    ASSERT_EQ(found.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(found[i].has_value()) << i;
        EXPECT_EQ(found[i]->url, dir / "Music" / "Record" / ("Track " + std::to_string(i) + ".mp3"));
        EXPECT_TRUE(found[i]->isStale);
    }
}

// The walk counts every entry it lists and stops at its cap: a nearer ancestor crowded with
// entries uses the budget up before the farther one that holds the file is walked.
TEST_F(MovedFiles, theWalkStopsAtItsEntryCap) {
    const Track track = addTrack(dir / "Music" / "Crowded" / "Gone" / "Song.mp3");
    for (int i = 0; i < 2'500; ++i) test::writeText(dir / "Music" / "Crowded" / ("decoy " + std::to_string(i)), "x");
    fs::create_directories(dir / "Elsewhere");
    fs::rename(dir / "Music" / "Crowded" / "Gone" / "Song.mp3", dir / "Elsewhere" / "Song.mp3");
    fs::remove(dir / "Music" / "Crowded" / "Gone");

    EXPECT_FALSE(MediaImporter::resolveBookmarks({*track.bookmark}, 1'000).front().has_value());
    const auto found = MediaImporter::resolveBookmarks({*track.bookmark}, 10'000).front();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->url, dir / "Elsewhere" / "Song.mp3");
}

// On Linux the composed and decomposed spellings of a name are two files; a symbolic link and
// its target are one.
TEST(MediaScanIdentity, filesAreToldApartByDeviceAndInode) {
    test::TempDir dir;
    const fs::path composed = dir / "caf\xC3\xA9.mp3";
    const fs::path decomposed = dir / "cafe\xCC\x81.mp3";
    test::writeText(composed, "one");
    test::writeText(decomposed, "two");
    fs::create_symlink(composed, dir / "link.mp3");

    const auto files = MediaImporter::scan({dir.path()}, true);
    ASSERT_EQ(files.size(), 2u);
    std::set<std::uint64_t> inodes;
    for (const fs::path& file : files) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        inodes.insert(info.st_ino);
    }
    EXPECT_EQ(inodes.size(), 2u);
}

// A file name that is not UTF-8 opens as bytes; the title made from it is valid text.
TEST(MediaNames, aNameThatIsNotUTF8GivesATitleWithItsBadBytesReplaced) {
    test::TempDir dir;
    const fs::path file = dir / "Artist - Caf\xE9 \xFF.wav";
    test::writeAudio(file, test::AudioKind::wav);
    const ImportedMetadata metadata = MediaImporter::readMetadata(file);
    EXPECT_EQ(metadata.url, file);
    EXPECT_EQ(metadata.artist, "Artist");
    EXPECT_EQ(metadata.title, "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kova
