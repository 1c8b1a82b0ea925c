#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "media/MediaTestFiles.h"
#include "support/BytesRead.h"
#include "support/TempDir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// 20,000 files in 500 folders (25 artists with 20 albums of 40 files each, a third of them
// not audio), made once for every run of the scan benchmark.
const test::TempDir& scanTree() {
    static const std::unique_ptr<test::TempDir> tree = [] {
        auto dir = std::make_unique<test::TempDir>();
        const char* const extensions[] = {"mp3", "flac", "txt", "wav", "jpg", "M4A"};
        for (int artist = 0; artist < 25; ++artist) {
            for (int album = 0; album < 20; ++album) {
                const fs::path folder = dir->path() / ("Artist " + std::to_string(artist)) /
                                        ("Album " + std::to_string(album));
                fs::create_directories(folder);
                for (int track = 0; track < 40; ++track) {
                    const std::string name = "Artist " + std::to_string(artist) + " - Track " +
                                             std::to_string(track) + "." + extensions[track % 6];
                    std::ofstream(folder / name) << "x";
                }
            }
        }
        return dir;
    }();
    return *tree;
}

void BM_scan20000FilesIn500Folders(benchmark::State& state) {
    const fs::path root = scanTree().path();
    std::size_t found = 0;
    for (auto _ : state) {
        const auto files = MediaImporter::scan({root}, true);
        found = files.size();
        benchmark::DoNotOptimize(files.data());
    }
    state.counters["audioFiles"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_scan20000FilesIn500Folders)->Unit(benchmark::kMillisecond);

// 500 tagged MP3s (3 s each, with a 1000 × 1000 cover) imported into a fresh library file.
void BM_import500TaggedMp3s(benchmark::State& state) {
    test::TempDir files;
    const fs::path original = files / "original.mp3";
    test::writeAudio(original, test::AudioKind::mp3, 3.0);
    test::tagID3(original, test::AudioKind::mp3,
                 {{"TIT2", "Night Drive"}, {"TPE1", "Kova"}, {"TALB", "Roads"}, {"TCON", "House"},
                  {"TDRC", "2020"}, {"TBPM", "124"}, {"TKEY", "8A"}},
                 {test::makeJPEG(1000, 1000)});
    std::vector<fs::path> urls;
    for (int i = 0; i < 500; ++i) {
        urls.push_back(files / ("track " + std::to_string(i) + ".mp3"));
        fs::copy_file(original, urls.back());
    }
    std::size_t imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto libraryFolder = std::make_unique<test::TempDir>();
        auto store = std::make_unique<LibraryStore>(libraryFolder->path() / "Library.sqlite");
        state.ResumeTiming();
        const ImportSummary summary = MediaImporter::importFiles(urls, *store);
        imported = summary.imported.size();
        state.PauseTiming();
        store.reset();
        libraryFolder.reset();
        state.ResumeTiming();
    }
    state.counters["imported"] = static_cast<double>(imported);
    state.counters["filesPerSecond"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 500, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_import500TaggedMp3s)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// 1,000 tracks of one album folder that moved two levels up, inside a tree of 20,000 other
// files, resolved as one batch: one walk of the ancestors, one inode index.
void BM_resolve1000MovedTracksIn20000FileTree(benchmark::State& state) {
    test::TempDir tree;
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    setenv("HOME", tree.path().c_str(), 1);
    for (int artist = 0; artist < 25; ++artist)
        for (int album = 0; album < 20; ++album) {
            const fs::path folder = tree / "Music" / ("Artist " + std::to_string(artist)) / ("Album " + std::to_string(album));
            fs::create_directories(folder);
            for (int track = 0; track < 40; ++track) std::ofstream(folder / ("Track " + std::to_string(track) + ".mp3")) << "x";
        }
    const fs::path recorded = tree / "Music" / "Moving Artist" / "Moving Album";
    fs::create_directories(recorded);
    std::vector<std::vector<std::uint8_t>> bookmarks;
    for (int track = 0; track < 1000; ++track) {
        const fs::path file = recorded / ("Song " + std::to_string(track) + ".mp3");
        std::ofstream(file) << "song " << track;
        bookmarks.push_back(*MediaImporter::makeBookmark(file));
    }
    fs::rename(recorded, tree / "Moving Album");
    fs::remove(tree / "Music" / "Moving Artist");
    std::size_t found = 0;
    for (auto _ : state) {
        const auto resolved = MediaImporter::resolveBookmarks(bookmarks);
        found = static_cast<std::size_t>(std::count_if(resolved.begin(), resolved.end(), [](const auto& r) { return r.has_value(); }));
        benchmark::DoNotOptimize(resolved.data());
    }
    state.counters["found"] = static_cast<double>(found);
    if (savedHome) setenv("HOME", home.c_str(), 1);
    else unsetenv("HOME");
}
BENCHMARK(BM_resolve1000MovedTracksIn20000FileTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The metadata read of an MP3 whose ID3v2.3 tag holds N user text frames: linear in N. The
// hostile-files test reads such a file only to see it end in bounded memory; its time is this.
void BM_readTagHeavyMp3(benchmark::State& state) {
    test::TempDir dir;
    const fs::path file = test::tagHeavyMP3(dir.path(), static_cast<int>(state.range(0)), 3.0);
    for (auto _ : state) {
        const ImportedMetadata metadata = MediaImporter::readMetadata(file);
        benchmark::DoNotOptimize(metadata.duration);
    }
    state.counters["fileMiB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_readTagHeavyMp3)
    ->Arg(25'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)->UseRealTime();

// The metadata read of a 4 GB sparse file of zeros under an audio name, refused as holding no
// audio: the bytes read before the refusal (the probe's and the frame-counting reader's) and the
// time it takes.
void BM_refuseFourGigabytesOfZeros(benchmark::State& state, const char* extension) {
    test::TempDir dir;
    const fs::path file = dir / (std::string("zeros.") + extension);
    test::makeSparseZeros(file, std::uintmax_t{4} << 30);
    std::int64_t bytesRead = 0;
    for (auto _ : state) {
        const std::int64_t before = test::bytesReadSoFar();
        try {
            MediaImporter::readMetadata(file);
            state.SkipWithError("a file of zeros was read as audio");
            return;
        } catch (const LibraryError&) {
        }
        bytesRead = test::bytesReadSoFar() - before;
    }
    state.counters["MiBRead"] = static_cast<double>(bytesRead) / (1024.0 * 1024.0);
    state.counters["fileMiB"] = 4096;
}
BENCHMARK_CAPTURE(BM_refuseFourGigabytesOfZeros, mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_refuseFourGigabytesOfZeros, flac, "flac")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kova
