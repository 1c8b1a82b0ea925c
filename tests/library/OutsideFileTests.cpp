#include "files/OutsideFile.h"
#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "files/LetGoThreads.h"
#include "support/FreezeGuard.h"
#include "support/HostileFiles.h"
#include "support/StuckFile.h"

namespace kova {
namespace {

using Kind = OutsideFileError::Kind;

// Every case answers at once: a FIFO without a writer would block a plain open, and /dev/zero
// never ends; the reader refuses both before reading a byte.
TEST(OutsideFile, refusesEverythingButARegularFileWithinTheCap) {
    const test::TempDir dir;
    const std::map<std::string, std::optional<Kind>> expected{
        {"fifo", Kind::notRegular},     {"folder", Kind::folder}, {"zero", Kind::notRegular},
        {"dangling", Kind::danglingLink}, {"loop", Kind::linkLoop}, {"large", Kind::tooLarge},
        {"good", std::nullopt}};
    for (const test::HostileFile& file : test::makeHostileFiles(dir / "in", ".txt", 1025, "hello")) {
        SCOPED_TRACE(file.what);
        try {
            EXPECT_EQ(readOutsideFile(file.path, 1024), "hello");
            EXPECT_FALSE(expected.at(file.what));
        } catch (const OutsideFileError& error) {
            EXPECT_EQ(error.kind(), expected.at(file.what)) << error.what();
            EXPECT_STRNE(error.what(), "");
        }
    }
    EXPECT_THROW(readOutsideFile(dir / "absent", 1024), OutsideFileError);
}

TEST(OutsideFile, aRequestedStopEndsTheRead) {
    const test::TempDir dir;
    const auto files = test::makeHostileFiles(dir / "in", ".txt", 1, "hello");
    std::stop_source stop;
    stop.request_stop();
    try {
        readOutsideFile(files.back().path, 1024, stop.get_token());
        FAIL();
    } catch (const OutsideFileError& error) {
        EXPECT_EQ(error.kind(), Kind::cancelled);
    }
}

// A stop requested while the file is being read ends the read there: a large sparse file, and a
// watcher that requests the stop once the reader's descriptor has moved into the file.
TEST(OutsideFile, aStopRequestedDuringTheReadEndsIt) {
    const test::TempDir dir;
    const std::filesystem::path path = dir / "large.bin";
    constexpr std::uint64_t size = std::uint64_t(512) << 20;
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);  // sparse: made at once, read as zeros
    const std::filesystem::path canonical = std::filesystem::canonical(path);
    std::stop_source stop;
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> seenAt{-1};
    std::thread watcher([&] {
        while (!done) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
                std::error_code linkError;
                if (std::filesystem::read_symlink(entry.path(), linkError) != canonical) continue;
                std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
                std::string key;
                std::int64_t position = 0;
                info >> key >> position;  // "pos:" and the offset
                if (key == "pos:" && position > 0) {
                    seenAt = position;
                    stop.request_stop();
                    return;
                }
            }
        }
    });
    std::optional<Kind> kind;
    try {
        readOutsideFile(path, size, stop.get_token());
    } catch (const OutsideFileError& error) {
        kind = error.kind();
    }
    done = true;
    watcher.join();
    ASSERT_GT(seenAt.load(), 0) << "the stop came while the file was being read";
    ASSERT_LT(seenAt.load(), std::int64_t(size));
    EXPECT_EQ(kind, std::optional(Kind::cancelled));
}

// A stop requested while the file's open or a read never returns (a share that stopped answering
// holds either in the kernel) ends the read as cancelled all the same; the thread left in the call
// is counted until the call returns. (Before, the stop was looked at only between reads.)
TEST(OutsideFile, aStopEndsAReadWhoseOpenOrReadNeverReturns) {
    const test::FreezeGuard guard("a read held by a file that never answers");
    for (const test::StuckFile::At at : {test::StuckFile::At::open, test::StuckFile::At::read}) {
        const test::TempDir dir;
        const auto path = dir / "held.txt";
        std::ofstream(path) << "hello";
        test::StuckFile stuck(path, at);
        std::stop_source stop;
        std::thread stopper([&] {
            if (stuck.waitArrivals(1)) stop.request_stop();
        });
        std::optional<Kind> kind;
        try {
            readOutsideFile(path, 1024, stop.get_token());
        } catch (const OutsideFileError& error) {
            kind = error.kind();
        }
        stopper.join();
        EXPECT_EQ(kind, std::optional(Kind::cancelled));
        EXPECT_FALSE(LetGoThreads::waitForNone(std::chrono::milliseconds(0)));
        stuck.release();
        EXPECT_TRUE(LetGoThreads::waitForNone(test::hangLimit()));
    }
}

// An opened outside file is the file that was checked: what is put at its path afterwards (a
// named pipe renamed over it) changes nothing that is read through it. What is not a regular file
// is refused at the open, named, without blocking.
TEST(OutsideFile, anOpeningReadsTheFileThatWasCheckedAndNamesWhatIsRefused) {
    const test::TempDir dir;
    const auto path = dir / "track.bin";
    std::ofstream(path, std::ios::binary) << "checked";
    const OutsideFile file = OutsideFile::open(path);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::rename(dir / "pipe", path);
    char bytes[7] = {};
    EXPECT_EQ(file.size(), 7u);
    ASSERT_TRUE(file.readAt(0, bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), "checked");
    EXPECT_FALSE(file.readAt(1, bytes, sizeof bytes));  // past the end

    for (const test::NotAFile::Kind kind : test::NotAFile::every) {
        const std::string noun = test::NotAFile::noun(kind);
        const auto at = dir / noun;
        const test::NotAFile thing(at, kind);
        try {
            OutsideFile::open(at);
            ADD_FAILURE() << noun << " was opened";
        } catch (const OutsideFileError& error) {
            EXPECT_EQ(error.found(), noun);
            EXPECT_EQ(error.what(), "it is " + noun + ", not a file");
        }
    }
}

TEST(OutsideFile, scriptImportRefusesHostileFilesWithTheReason) {
    test::CollectionLibrary lib;
    const std::map<std::string, std::string> reasons{
        {"fifo", "it is a named pipe, not a file"},
        {"folder", "it is a folder, not a file"},
        {"zero", "it is a device, not a file"},
        {"dangling", "it is a link to a file that does not exist"},
        {"loop", "it is a link that leads back to itself"},
        {"large", "Script larger than 256 KB."}};
    for (const test::HostileFile& file :
         test::makeHostileFiles(lib.dir / "in", ".kovadj", OutsideFileCaps::scriptFile + 1, "play A\n")) {
        SCOPED_TRACE(file.what);
        if (file.what == "good") {
            EXPECT_EQ(lib.store->importScript(file.path).source, "play A\n");
            continue;
        }
        const LibraryError error = test::libraryErrorOf([&] { lib.store->importScript(file.path); });
        EXPECT_NE(error.description().find("cannot read " + file.path.string() + ": " + reasons.at(file.what)),
                  std::string::npos)
            << error.description();
    }
    EXPECT_EQ(lib.store->scripts().size(), 1u);
}

}  // namespace
}  // namespace kova
