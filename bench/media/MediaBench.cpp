#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "media/MediaTestFiles.h"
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

}  // namespace
}  // namespace kova
