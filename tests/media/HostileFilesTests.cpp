// Hostile and damaged files through the metadata read and the import: each case runs in a child
// process under a watchdog, so a hang fails instead of stalling the run and a crash is reported
// as one, and the child's peak memory growth and the bytes it read are measured by the kernel
// (getrusage, /proc/self/io), not by time.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <type_traits>

#include "engine/AudioSearchBound.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "MediaTestFiles.h"
#include "support/BytesRead.h"
#include "support/HangLimit.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put64(Bytes& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}
void putType(Bytes& out, const char* type) { out.insert(out.end(), type, type + 4); }

Bytes ftyp() {
    Bytes out;
    put32(out, 20);
    putType(out, "ftyp");
    putType(out, "M4A ");
    put32(out, 0);
    putType(out, "M4A ");
    return out;
}

void append(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path realM4A(const fs::path& dir, const char* name) {
    const fs::path file = dir / name;
    test::writeAudio(file, test::AudioKind::m4a);
    return file;
}

// A Radiance HDR picture: stb has a decoder for it that never ends on some payloads.
Bytes hdrPayload() {
    const std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n";
    Bytes out(text.begin(), text.end());
    for (int i = 0; i < 8; ++i) out.insert(out.end(), {2, 2, 0, 8, 0x80, 0, 0x80, 0});
    return out;
}

// A valid PNG of 10,000 × 10,000 black RGB pixels, a few hundred kilobytes compressed.
Bytes hugePNG() {
    auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        put32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    const std::uint32_t side = 10000;
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, side);
    put32(header, side);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    z_stream z{};
    deflateInit(&z, 1);
    const Bytes row(1 + side * 3, 0);
    Bytes compressed(1 << 16);
    Bytes idat;
    for (std::uint32_t y = 0; y <= side; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
        const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = compressed.data();
            z.avail_out = static_cast<uInt>(compressed.size());
            deflate(&z, flush);
            idat.insert(idat.end(), compressed.data(), compressed.data() + (compressed.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", {});
    return png;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

enum class Outcome { error, noArtwork, artwork };

struct CaseResult {
    Outcome outcome = Outcome::error;
    bool importAgrees = false;
    long peakGrowthKiB = 0;
    char message[256] = {};
};

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` in a child process and returns what it reported. Fails the test when the child
// hangs past the watchdog or dies of a signal.
template <class Result>
std::optional<Result> runInChild(const fs::path& file, const std::function<Result()>& work) {
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe as bytes");
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Result result = work();
        (void)!write(fds[1], &result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    // Only the hang limit, since a hang never ends at all, and eight under a sanitizer, whose
    // allocator makes the same work many times slower. The cases are kept light so that a busy
    // machine does not reach it; how long a heavy tag takes is bench_media's figure.
    const auto deadline = std::chrono::steady_clock::now() + kova::test::hangLimit() * (kSanitized ? 8 : 1);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            close(fds[0]);
            ADD_FAILURE() << "hung: " << file;
            return std::nullopt;
        }
        usleep(20000);
    }
    Result result;
    const bool complete = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "crashed with signal " << WTERMSIG(status) << ": " << file;
        return std::nullopt;
    }
    if (!complete) {
        ADD_FAILURE() << "the child reported nothing: " << file;
        return std::nullopt;
    }
    return result;
}

// The read and the import of `file`, in a child process.
std::optional<CaseResult> runGuarded(const fs::path& file) {
    return runInChild<CaseResult>(file, [&] {
        CaseResult result;
        const long before = peakKiB();
        try {
            const ImportedMetadata metadata = MediaImporter::readMetadata(file);
            result.outcome = metadata.artwork ? Outcome::artwork : Outcome::noArtwork;
        } catch (const LibraryError& error) {
            result.outcome = Outcome::error;
            std::strncpy(result.message, error.what(), sizeof result.message - 1);
        }
        LibraryStore store(LibraryStore::InMemory{});
        const ImportSummary summary = MediaImporter::importFiles({file}, store);
        result.importAgrees = result.outcome == Outcome::error
                                  ? summary.failures.size() == 1 && summary.imported.empty()
                                  : summary.imported.size() == 1 && summary.failures.empty();
        result.peakGrowthKiB = peakKiB() - before;
        return result;
    });
}

struct HostileCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    std::optional<Outcome> expected;  // nothing: any outcome, as long as it ends
};

}  // namespace

TEST(HostileFiles, everyCaseEndsInItsErrorOrWithoutArtworkInBoundedMemory) {
    const std::vector<HostileCase> cases = {
        {"wrapping 64-bit box size",
         [](const fs::path& dir) {
             Bytes bytes = ftyp();
             put32(bytes, 1);
             putType(bytes, "free");
             put64(bytes, ~std::uint64_t{0} - 19);  // offset 20 plus this wraps to 0
             bytes.resize(40, 0);
             const fs::path file = dir / "wrap.m4a";
             test::writeBytes(file, bytes);
             return file;
         },
         Outcome::error},
        {"box past the end of the file",
         [](const fs::path& dir) {
             Bytes bytes = ftyp();
             put32(bytes, 1'000'000);
             putType(bytes, "moov");
             bytes.resize(bytes.size() + 64, 0);
             const fs::path file = dir / "past.m4a";
             test::writeBytes(file, bytes);
             return file;
         },
         Outcome::error},
        {"4 GB moov claim",
         [](const fs::path& dir) {
             Bytes bytes = ftyp();
             put32(bytes, 1);
             putType(bytes, "moov");
             put64(bytes, 4ull << 30);
             bytes.resize(bytes.size() + 4096, 0);
             const fs::path file = dir / "claim.m4a";
             test::writeBytes(file, bytes);
             return file;
         },
         Outcome::error},
        {"100,000 nested boxes after a real movie",
         [](const fs::path& dir) {
             const fs::path file = realM4A(dir, "nested.m4a");
             Bytes nest;
             const std::uint32_t depth = 100'000;
             for (std::uint32_t level = 0; level < depth; ++level) {
                 put32(nest, (depth - level) * 8);
                 putType(nest, "trak");
             }
             append(file, nest);
             return file;
         },
         Outcome::noArtwork},
        {"2.5 M empty boxes after a real movie",
         [](const fs::path& dir) {
             const fs::path file = realM4A(dir, "empty-boxes.m4a");
             Bytes boxes;
             boxes.reserve(2'500'000 * 8);
             for (int i = 0; i < 2'500'000; ++i) {
                 put32(boxes, 8);
                 putType(boxes, "free");
             }
             append(file, boxes);
             return file;
         },
         Outcome::noArtwork},
        {"HDR payload as APIC",
         [](const fs::path& dir) {
             const fs::path file = dir / "hdr.mp3";
             test::writeAudio(file, test::AudioKind::mp3);
             test::tagID3(file, test::AudioKind::mp3, {{"TIT2", "HDR"}}, {hdrPayload()});
             return file;
         },
         Outcome::noArtwork},
        {"HDR payload as covr",
         [](const fs::path& dir) {
             const fs::path file = realM4A(dir, "hdr.m4a");
             test::tagMP4(file, {{"\251nam", "HDR"}}, std::nullopt, {hdrPayload()});
             return file;
         },
         Outcome::noArtwork},
        {"truncated JPEG cover",
         [](const fs::path& dir) {
             const fs::path file = dir / "cut.mp3";
             test::writeAudio(file, test::AudioKind::mp3);
             Bytes jpeg = test::makeJPEG(64, 64);
             jpeg.resize(jpeg.size() / 2);
             test::tagID3(file, test::AudioKind::mp3, {{"TIT2", "Cut"}}, {jpeg});
             return file;
         },
         std::nullopt},
        {"100-megapixel PNG cover",
         [](const fs::path& dir) {
             const fs::path file = dir / "huge-cover.mp3";
             test::writeAudio(file, test::AudioKind::mp3);
             test::tagID3(file, test::AudioKind::mp3, {{"TIT2", "Huge"}}, {hugePNG()});
             return file;
         },
         Outcome::noArtwork},
        {"20,000 TXXX frames", [](const fs::path& dir) { return test::tagHeavyMP3(dir, 20'000); }, Outcome::noArtwork},
    };
    for (const HostileCase& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        test::TempDir dir;
        const fs::path file = hostile.make(dir.path());
        const auto result = runGuarded(file);
        if (!result) continue;
        if (hostile.expected) {
            EXPECT_EQ(result->outcome, *hostile.expected) << result->message;
        }
        EXPECT_TRUE(result->importAgrees);
        // The old paths peaked at gigabytes or never ended on these files. The tag-heavy file
        // stays linear: the tag library keeps an object per frame, and a sanitizer's allocator
        // adds its red zones and quarantine to each.
        EXPECT_LT(result->peakGrowthKiB, (kSanitized ? 2048 : 512) * 1024);
    }
}

// A 4 GB file of zeros under an audio name, between two good files of one import: refused as
// holding no audio once a bounded part of it was read (by the probe, then by the reader that
// counts frames), and the good files on either side imported. Both stages used to search the
// whole file for a first frame: 8 GB read before the refusal, the files after it held up that long.
TEST(HostileFiles, aFileOfZerosNamedAsAudioIsRefusedAfterABoundedReadAndTheFilesBesideItImport) {
    struct Imported {
        int imported = 0;
        int failures = 0;
        int progressCalls = 0;
        std::int64_t bytesRead = 0;
        char failedFile[256] = {};
        char message[512] = {};
    };
    for (const char* extension : {"mp3", "flac"}) {
        SCOPED_TRACE(extension);
        test::TempDir dir;
        const fs::path zeros = dir / (std::string("zeros.") + extension);
        test::makeSparseZeros(zeros, std::uintmax_t{4} << 30);
        test::writeAudio(dir / "before.wav", test::AudioKind::wav);
        test::writeAudio(dir / "after.flac", test::AudioKind::flac);
        const std::vector<fs::path> files = {dir / "before.wav", zeros, dir / "after.flac"};
        const auto result = runInChild<Imported>(zeros, [&] {
            Imported out;
            LibraryStore store(LibraryStore::InMemory{});
            const std::int64_t before = test::bytesReadSoFar();
            const ImportSummary summary =
                MediaImporter::importFiles(files, store, [&](const ImportProgress&) { ++out.progressCalls; });
            out.bytesRead = test::bytesReadSoFar() - before;
            out.imported = static_cast<int>(summary.imported.size());
            out.failures = static_cast<int>(summary.failures.size());
            if (!summary.failures.empty()) {
                std::strncpy(out.failedFile, summary.failures[0].url.c_str(), sizeof out.failedFile - 1);
                std::strncpy(out.message, summary.failures[0].error.what(), sizeof out.message - 1);
            }
            return out;
        });
        if (!result) continue;
        EXPECT_EQ(result->imported, 2);
        EXPECT_EQ(result->progressCalls, 3);
        ASSERT_EQ(result->failures, 1);
        EXPECT_EQ(fs::path(result->failedFile), zeros);
        EXPECT_EQ(std::string(result->message),
                  "The file cannot be read (" + audioSearchFailure() + "): " + zeros.string());
        // Two searches of the zeros, each within its bound, and the good files of half a second.
        ASSERT_GE(result->bytesRead, 0) << "this kernel does not count the bytes read";
        EXPECT_LE(result->bytesRead, 2 * audioSearchBytes + (8 << 20));
    }
}

}  // namespace kova
