/*
 * Builds a small tree of audio files, hidden entries, look-alike names and a link, then checks
 * which paths a scan returns and in what order, and how validate judges single files. The scan
 * tests compare paths relative to the temporary folder, so the expected lists stay readable. Tests
 * about permissions go through a helper that runs the check without root rights and brings its
 * answer back as text, which is why those checks return strings and make no assertions inside.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "media/MediaImporter.h"
#include "support/FreezeGuard.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using MediaImporter::scan;

// Creates the parent folders as needed. The default content is one byte, since a file of no bytes
// would be refused by validate as empty.
void touch(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Runs `check` as an unprivileged user and returns what it returned: directly when this process
// is one, else in a child that gives up root (to the "nobody" ids) first, since root reads every
// file and folder whatever its permissions say. What it reads lies in a folder made for every
// user: the temporary folder may be private to this one, and is never opened up for the test.
std::string asUnprivilegedUser(const std::function<std::string()>& check) {
    // An ordinary user is already bound by file permissions, so no child is needed.
    if (::geteuid() != 0) return check();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        // The order is fixed: once the user id is given up, the process may no longer change its
        // groups, so the groups go first and the user id last. If any step fails the check is not
        // run, and the text returned makes the caller's comparison fail.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            result = "could not drop root";
        else
            result = check();
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // A check that never returns in the child would hold this read for good.
    const test::FreezeGuard guard("a check run as an unprivileged user never returned");
    // Read up to the end of the stream before waiting for the child: a child with more text than
    // the pipe holds would otherwise block in its write while the parent waits for its exit. The
    // end comes only when every write end is closed, the parent's own included.
    std::string result;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

class MediaScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The order folder tells numeric order from plain text order, and ties holds two names
        // that differ only in case. x.mp3 is a folder with an audio extension.
        for (const char* file : {"a.mp3", "Song.MP3", "notes.txt", ".hidden.mp3", ".hiddenFolder/in.mp3",
                                 "lib/top.wav", "lib/sub/deep.flac", "lib/sub/.secret.mp3", "lib/notes.txt",
                                 "lib/x.mp3/inner.aiff", "lib/Set.kovadjproject/inside.mp3",
                                 "lib/.hidden/h.mp3", "order/Track 10.mp3", "order/track 2.mp3",
                                 "order/Track 1.mp3", "ties/b.mp3", "ties/B.mp3"})
            touch(dir / file);
        // The same name spelled composed and decomposed: two files for the file system.
        touch(dir / "accents" / "caf\xC3\xA9.mp3");
        touch(dir / "accents" / "cafe\xCC\x81.mp3");
        // A link to a folder inside lib: a recursive scan of lib must not list the tracks of order
        // through it.
        fs::create_directory_symlink(dir / "order", dir / "lib" / "linked");
    }

    // Works on the text of the paths alone, so it neither follows links nor needs the files to
    // exist.
    std::vector<std::string> relative(const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const fs::path& p : paths) out.push_back(p.lexically_relative(dir.path()).string());
        return out;
    }

    // The child that has given up root must be able to enter this folder, so it is opened to every
    // user.
    test::TempDir dir{test::TempDir::Reach::everyUser};
};

TEST_F(MediaScan, findsAudioFilesOnceInBrowserOrder) {
    struct Case {
        std::vector<std::string> urls;
        bool recursive;
        std::vector<std::string> expected;
    };
    // Hidden entries give nothing even when named directly. The project folder is passed over
    // inside lib but scanned when it is named itself. "track 2" sorts between "Track 1" and "Track
    // 10", so numbers compare by value and case is ignored; names that tie on this keep the order
    // they were given in.
    const Case cases[] = {
        {{}, true, {}},
        {{"a.mp3", "a.mp3", "lib/../a.mp3", "./a.mp3"}, true, {"a.mp3"}},
        {{"Song.MP3", "notes.txt", ".hidden.mp3", ".hiddenFolder", "gone.mp3"}, true, {"Song.MP3"}},
        {{"lib"}, false, {"lib/top.wav"}},
        {{"lib"}, true, {"lib/sub/deep.flac", "lib/top.wav", "lib/x.mp3/inner.aiff"}},
        {{"lib/x.mp3"}, true, {"lib/x.mp3/inner.aiff"}},
        {{"lib/Set.kovadjproject"}, true, {"lib/Set.kovadjproject/inside.mp3"}},
        {{"lib/top.wav", "lib"}, true, {"lib/sub/deep.flac", "lib/top.wav", "lib/x.mp3/inner.aiff"}},
        {{"order"}, true, {"order/Track 1.mp3", "order/track 2.mp3", "order/Track 10.mp3"}},
        {{"ties/B.mp3", "ties/b.mp3"}, true, {"ties/B.mp3", "ties/b.mp3"}},
        {{"ties/b.mp3", "ties/B.mp3"}, true, {"ties/b.mp3", "ties/B.mp3"}},
        // Two files for the file system, so both are kept, each once, in browser order.
        {{"accents/cafe\xCC\x81.mp3", "accents/caf\xC3\xA9.mp3", "accents/cafe\xCC\x81.mp3"},
         true,
         {"accents/cafe\xCC\x81.mp3", "accents/caf\xC3\xA9.mp3"}},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> urls;
        for (const std::string& u : c.urls) urls.push_back(dir / u);
        EXPECT_EQ(relative(scan(urls, c.recursive)), c.expected)
            << (c.urls.empty() ? std::string("(empty)") : c.urls.front());
    }
}

TEST_F(MediaScan, resultsAreStandardizedAbsolutePaths) {
    // The ".." has to be resolved away, leaving lib/top.wav.
    const auto found = scan({dir / "lib" / "sub" / ".." / "top.wav"}, true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front(), dir / "lib" / "top.wav");
}

TEST_F(MediaScan, cancellingMidTreeReturnsTheSortedPartialList) {
    // Spreads 40 files over seven subfolders, f0 to f6, so that the scan is stopped while several
    // folders are still unread.
    for (int i = 0; i < 40; ++i) touch(dir / "big" / ("f" + std::to_string(i % 7) + "/" + std::to_string(i) + ".mp3"));
    const std::size_t all = scan({dir / "big"}, true).size();
    ASSERT_EQ(all, 40u);
    std::atomic<int> polls{0};
    // The cancel check answers false 20 times and true from the 21st call on, which is late enough
    // for some files to be found and too early for all 40.
    const auto partial = scan({dir / "big"}, true, [&] { return ++polls > 20; });
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), all);
    // Scanning the partial list again sorts it again, so an equal result means it was sorted
    // already.
    EXPECT_EQ(partial, scan(partial, false));  // already in sorted order
    // With the counter back at zero, the very first call cancels, and even a file named directly
    // is left out.
    polls = 0;
    EXPECT_TRUE(scan({dir / "big", dir / "a.mp3"}, true, [&] { return ++polls > 0; }).empty());
}

TEST_F(MediaScan, anUnreadableSubfolderLosesOnlyItself) {
    touch(dir / "perm" / "locked" / "x.mp3");
    touch(dir / "perm" / "open" / "y.mp3");
    fs::permissions(dir / "perm" / "locked", fs::perms::none);
    const std::string found = asUnprivilegedUser([&] {
        std::string text;
        for (const std::string& path : relative(scan({dir / "perm"}, true))) text += path + ";";
        return text;
    });
    // A folder without permissions cannot be listed even by its owner unless that is root, so they
    // are given back before the fixture is torn down.
    fs::permissions(dir / "perm" / "locked", fs::perms::owner_all);
    EXPECT_EQ(found, "perm/open/y.mp3;");
}

TEST_F(MediaScan, validateChecksInOrderWithoutOpeningTheFile) {
    using K = LibraryError::Kind;
    fs::create_directory(dir / "set.mp3");
    touch(dir / "silence.wav", "");
    // Opening a named pipe to read blocks until someone opens it for writing, so validate would
    // hang here if it opened the file before judging it. It is reported as empty instead.
    ASSERT_EQ(::mkfifo((dir / "x.mp3").c_str(), 0644), 0);
    struct Case {
        std::string name;
        K kind;
        std::string description;
    };
    // song.txt does not exist, yet it is refused for its format, which shows that the extension is
    // checked before the file is looked for. A folder with an audio name counts as no such file.
    const Case cases[] = {
        {"song.txt", K::unsupportedFormat, "Unsupported audio format: "},
        {"song.mp3", K::unreadableFile, "The file cannot be read (no such file): "},
        {"set.mp3", K::unreadableFile, "The file cannot be read (no such file): "},
        {"silence.wav", K::emptyFile, "The file is empty: "},
        {"x.mp3", K::emptyFile, "The file is empty: "},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        try {
            MediaImporter::validate(path);
            ADD_FAILURE() << c.name << " passed";
        } catch (const LibraryError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.description(), c.description + path.string());
        }
    }
}

TEST_F(MediaScan, validateGivesSizeAndModificationDate) {
    touch(dir / "ok.flac", "12345");
    const fs::path path = dir / "ok.flac";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const auto facts = MediaImporter::validate(path);
    EXPECT_EQ(facts.fileSize, 5);
    // The reference date is not the Unix epoch, so the offset is subtracted first. tv_sec drops
    // the fraction: a file changed at 100.7 seconds is compared with 100, hence the tolerance of
    // one second.
    EXPECT_NEAR(facts.dateModified.secondsSinceReference,
                static_cast<double>(info.st_mtim.tv_sec) - LibraryDate::unixSecondsAtReference, 1.0);
}

TEST_F(MediaScan, validateReportsAFileTheUserCannotRead) {
    touch(dir / "locked.mp3");
    fs::permissions(dir / "locked.mp3", fs::perms::none);
    // "read" marks the case where validate did not throw. The return type is spelled out because
    // the two returns would otherwise have to agree on one type.
    const std::string reason = asUnprivilegedUser([&]() -> std::string {
        try {
            MediaImporter::validate(dir / "locked.mp3");
            return "read";
        } catch (const LibraryError& error) {
            return error.reason();
        }
    });
    EXPECT_EQ(reason, "permission denied");
}

}  // namespace
}  // namespace kova
