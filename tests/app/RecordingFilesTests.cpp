#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "RecordingTestSupport.h"
#include "engine/AudioExporter.h"
#include "engine/Recorder.h"
#include "features/recording/RecordingFiles.h"
#include "support/FreezeGuard.h"
#include "support/HostileFiles.h"
#include "support/Locales.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::TempDir;

// What the chunk walk says of a take as the recorder finishes it, and of the ways one is left
// behind or damaged.
TEST(RecordingFiles, unclosedTakesAreToldFromFinishedOnes) {
    const TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        bool unclosed;
    };
    const std::vector<Case> cases = {
        {"finished", [](const auto&) {}, false},
        {"size -1 (cut off)", [](const auto& f) { test::setDataSize(f, -1); }, true},
        {"trailing chunk", [](const auto& f) { test::appendChunk(f, "free", 16); }, true},
        {"size past the end", [](const auto& f) {
             const auto size = std::filesystem::file_size(f);
             test::setDataSize(f, std::int64_t(size) * 4);
         }, true},
        {"size overflowing", [](const auto& f) { test::setDataSize(f, INT64_MAX - 4); }, true},
        {"19 bytes", [](const auto& f) {
             std::vector<char> bytes = test::fileBytes(f);
             bytes.resize(19);
             test::writeBytes(f, bytes);
         }, false},
        {"chunks without data", [](const auto& f) {
             std::vector<char> bytes = test::fileBytes(f);
             bytes.resize(test::dataSizeOffset(bytes) - 4);  // header and desc only
             test::writeBytes(f, bytes);
             test::appendChunk(f, "free", 8);
         }, false},
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = dir / (std::string(c.name) + ".caf");
        test::writeTake(file, 4800);
        c.damage(file);
        EXPECT_EQ(RecordingFiles::isUnclosedCAF(file), c.unclosed) << c.name;
    }
    EXPECT_FALSE(RecordingFiles::isUnclosedCAF(dir / "missing.caf"));
}

TEST(RecordingFiles, scanListsTakesAndExportsNewestFirst) {
    const TempDir dir;
    const std::filesystem::path folder = dir / "Recordings";
    const std::filesystem::path progress = folder / "In Progress";
    test::writeTake(progress / "KOVA DJ 1.caf", 48000);
    // Birth times cannot be set, and the file system stamps them with a coarse clock: two takes
    // written in one tick tie and keep the folder's order, so the second is born a tick later.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test::writeTake(progress / "KOVA DJ 2.caf", 24000);
    test::setDataSize(progress / "KOVA DJ 2.caf", -1);
    test::writeTake(progress / "KOVA DJ 3.caf", 48000);  // the take being recorded

    // Exports: any case of the extension, hidden files too; not other audio types or folders.
    ExportOptions options;
    AudioExporter::exportFile(progress / "KOVA DJ 1.caf", folder / "X.WAV", options);
    AudioExporter::exportFile(progress / "KOVA DJ 1.caf", folder / ".hidden.flac", options);
    std::filesystem::copy_file(folder / "X.WAV", folder / "a.aif");
    std::filesystem::copy_file(progress / "KOVA DJ 1.caf", folder / "b.caf");
    std::filesystem::create_directories(folder / "y.wav");
    std::ofstream(folder / "z.flac") << "not audio at all";
    test::setModified(folder / "X.WAV", 1'700'000'300);
    test::setModified(folder / ".hidden.flac", 1'700'000'100);
    test::setModified(folder / "z.flac", 1'700'000'200);

    const RecordingScan scan = RecordingFiles::scan(folder, folder / "In Progress" / "." / "KOVA DJ 3.caf");
    ASSERT_EQ(scan.takes.size(), 2u);
    EXPECT_EQ(scan.takes[0].url.filename(), "KOVA DJ 2.caf");  // born later
    EXPECT_TRUE(scan.takes[0].recovered);
    EXPECT_DOUBLE_EQ(scan.takes[0].duration, 0.5);
    EXPECT_FALSE(scan.takes[1].recovered);
    EXPECT_DOUBLE_EQ(scan.takes[1].duration, 1.0);
    EXPECT_DOUBLE_EQ(scan.takes[1].sampleRate, 48000);
    EXPECT_EQ(scan.takes[1].size, std::int64_t(std::filesystem::file_size(progress / "KOVA DJ 1.caf")));
    EXPECT_GT(scan.takes[1].date, RecordingFiles::distantPast);

    ASSERT_EQ(scan.exports.size(), 3u);
    EXPECT_EQ(scan.exports[0].url.filename(), "X.WAV");
    EXPECT_NEAR(scan.exports[0].duration, 1.0, 1e-9);
    EXPECT_EQ(scan.exports[1].url.filename(), "z.flac");
    EXPECT_EQ(scan.exports[1].duration, 0);  // listed, though it does not decode
    EXPECT_EQ(scan.exports[2].url.filename(), ".hidden.flac");
    EXPECT_NEAR(scan.exports[2].date.secondsSinceReference, 1'700'000'100 - LibraryDate::unixSecondsAtReference, 1e-3);
}

// An export's extension in capitals names its type also where the locale cases the letter i
// apart: in a Turkish one the C library lower-cases "AIFF" to "aIff".
TEST(RecordingFiles, anExtensionInCapitalsIsKnownInATurkishLocale) {
    const test::ScopedLocale turkish(LC_CTYPE, "tr_TR.UTF-8");
    ASSERT_TRUE(turkish.ok()) << "no tr_TR.UTF-8 locale: scripts/install-deps.sh makes it";
    const TempDir dir;
    const std::filesystem::path folder = dir / "Recordings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Friday.AIFF") << "not audio at all";
    const RecordingScan scan = RecordingFiles::scan(folder, std::nullopt);
    ASSERT_EQ(scan.exports.size(), 1u);
    EXPECT_EQ(scan.exports[0].url.filename(), "Friday.AIFF");
}

TEST(RecordingFiles, exportsWithEqualDatesKeepTheListingOrder) {
    const TempDir dir;
    for (const char* name : {"c.wav", "a.wav", "b.wav", "d.wav"}) {
        std::ofstream(dir / name) << "x";
        test::setModified(dir / name, 1'700'000'000);
    }
    std::vector<std::filesystem::path> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) listed.push_back(entry.path());
    std::vector<std::filesystem::path> scanned;
    for (const ExportedFile& file : RecordingFiles::scan(dir.path(), std::nullopt).exports) scanned.push_back(file.url);
    EXPECT_EQ(scanned, listed);
}

TEST(RecordingFiles, aMissingFolderHasNoFilesButStillFreeBytes) {
    const TempDir dir;
    const RecordingScan scan = RecordingFiles::scan(dir / "nowhere" / "Recordings", std::nullopt);
    EXPECT_TRUE(scan.takes.empty());
    EXPECT_TRUE(scan.exports.empty());
    const auto missing = RecordingFiles::freeBytes(dir / "nowhere" / "Recordings");
    const auto existing = Recorder::freeBytes(dir.path());
    EXPECT_GT(missing, 0);
    // The nearest folder that exists answers. Other processes write to the same disk between the
    // two readings, so they agree to within a small share rather than to the byte.
    EXPECT_NEAR(double(missing), double(existing), 0.001 * double(existing));
}

TEST(RecordingFiles, overviewTakesTheLargestSampleOfEveryChannelPerColumn) {
    const TempDir dir;
    // Fewer frames than columns: one peak per frame.
    test::writeTake(dir / "short.caf", 500, [](int, std::int64_t f) { return float(f) / 1000.0f; });
    const TakeOverview few = RecordingFiles::overview(dir / "short.caf", 1400);
    ASSERT_EQ(few.peaks.size(), 500u);
    EXPECT_FLOAT_EQ(few.peaks[499], 0.499f);
    EXPECT_FLOAT_EQ(few.peak, 0.499f);

    // Stereo: left 0.5 and right -0.8 inside one column give 0.8; the blocks of 65,536 frames
    // meet inside a column without losing a peak.
    const std::int64_t frames = 200'000;
    test::writeTake(dir / "stereo.caf", frames, [](int channel, std::int64_t f) {
        if (f == 70'000) return channel == 0 ? 0.5f : -0.8f;
        if (f == 65'536) return channel == 0 ? -0.9f : 0.0f;  // first frame of the second block
        if (f == frames - 1) return 1.5f;                      // beyond full scale, last column
        return 0.0f;
    });
    const TakeOverview many = RecordingFiles::overview(dir / "stereo.caf", 100);
    ASSERT_EQ(many.peaks.size(), 100u);
    EXPECT_FLOAT_EQ(many.peaks[70'000 * 100 / frames], 0.8f);
    EXPECT_FLOAT_EQ(many.peaks[65'536 * 100 / frames], 0.9f);
    EXPECT_FLOAT_EQ(many.peaks[99], 1.5f);
    EXPECT_FLOAT_EQ(many.peaks[10], 0.0f);
    EXPECT_FLOAT_EQ(many.peak, 1.5f);
    EXPECT_NEAR(many.duration, double(frames) / 48000, 1e-12);

    // No frames: the empty overview; no file: an error.
    test::writeTake(dir / "empty.caf", 0);
    const TakeOverview none = RecordingFiles::overview(dir / "empty.caf", 1400);
    EXPECT_TRUE(none.peaks.empty());
    EXPECT_EQ(none.duration, 0);
    EXPECT_EQ(none.peak, 0);
    EXPECT_ANY_THROW(RecordingFiles::overview(dir / "missing.caf", 1400));
}

// What another program leaves in the recordings folder in place of a file is never waited on:
// the overview of a named pipe called a take (its writer silent) held the screen's reader for
// good. Nothing of it is listed, no overview is made of it, and it is no unclosed take.
TEST(RecordingFiles, whatIsNotARegularFileIsNeitherWaitedOnNorListed) {
    const TempDir dir;
    const test::FreezeGuard guard("a recordings folder holding what is not a regular file");
    std::filesystem::create_directories(dir / "In Progress");
    std::vector<std::unique_ptr<test::NotAFile>> things;
    for (const test::NotAFile::Kind kind : test::NotAFile::every) {
        const std::string noun = test::NotAFile::noun(kind);
        SCOPED_TRACE(noun);
        for (const auto& path : {dir / (noun + ".wav"), dir / "In Progress" / (noun + ".caf")}) {
            things.push_back(std::make_unique<test::NotAFile>(path, kind));
            EXPECT_FALSE(RecordingFiles::isUnclosedCAF(path));
            EXPECT_ANY_THROW(RecordingFiles::overview(path, 100));
        }
    }
    EXPECT_EQ(RecordingFiles::scan(dir.path(), std::nullopt), RecordingScan{});
}

// A take is read straight from its file, in parts side by side; the columns must be exactly those
// of decoding it, for odd column counts, for samples that are not numbers or beyond full scale,
// and for a take whose data chunk was never closed.
TEST(RecordingFiles, aTakesOverviewReadStraightFromTheFileEqualsTheDecodedOne) {
    const TempDir dir;
    const std::int64_t frames = 4 * RecordingFiles::overviewBlockFrames * 2 + 1234;  // two parts
    test::writeTake(dir / "take.caf", frames, [](int channel, std::int64_t f) {
        const std::uint32_t x = std::uint32_t(f) * 2654435761u + std::uint32_t(channel) * 40503u;
        if (x % 9973 == 0) return std::numeric_limits<float>::quiet_NaN();
        if (x % 7919 == 0) return -0.0f;
        if (x % 104729 == 0) return 3.5f;
        return float(int(x >> 8) - (1 << 23)) / float(1 << 24) * (f % 50000 < 25000 ? 0.2f : 1.0f);
    });
    std::filesystem::copy_file(dir / "take.caf", dir / "unclosed.caf");
    test::setDataSize(dir / "unclosed.caf", -1);
    for (const char* name : {"take.caf", "unclosed.caf"}) {
        for (const int columns : {1, 3, 1400, 4097, int(frames) - 1, int(frames), int(frames) + 7}) {
            const TakeOverview decoded = RecordingFiles::decodedOverview(dir / name, columns);
            ASSERT_EQ(decoded.peaks.size(), std::size_t(std::min<std::int64_t>(frames, columns)));
            EXPECT_EQ(RecordingFiles::overview(dir / name, columns), decoded) << name << " " << columns;
        }
    }
}

}  // namespace
}  // namespace kova
