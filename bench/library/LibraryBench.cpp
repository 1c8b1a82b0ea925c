#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>

#include "library/LibraryStore.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

const char* const kWords[] = {"Deep", "House", "Caf\xC3\xA9", "Nuit", "Soleil", "Techno", "Bass",
                              "Night", "Dub", "M\xC3\xBCnchen", "Acid", "Groove", "Sunrise", "Z\xC3\xBCrich",
                              "Funk", "Soul", "Disco", "Tribal", "Minimal", "Electro", "Jazz", "Bossa",
                              "Trance", "Drum", "Amen", "Dream", "Echo", "Velvet", "Neon", "Rhythm"};

Track generatedTrack(std::mt19937& rng, int i) {
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    Track t;
    t.path = "/music/library/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".mp3";
    t.title = word() + " " + word() + " " + std::to_string(i);
    t.artist = word() + " " + word();
    t.album = word();
    t.genre = word();
    t.comment = (i % 7 == 0) ? "vinyl rip" : "";
    t.format = "mp3";
    t.duration = 120 + static_cast<double>(rng() % 300);
    t.sampleRate = 44100;
    t.channels = 2;
    t.dateAdded = LibraryDate{7e8 + i};
    t.dateModified = t.dateAdded;
    t.tags = {word()};
    if (i % 3) {
        t.bpm = 90 + static_cast<double>(rng() % 80);
        t.camelot = std::to_string(1 + rng() % 12) + (rng() % 2 ? "A" : "B");
        t.analysisVersion = 1;
    }
    return t;
}

std::vector<Track> generatedTracks(int count, int firstIndex, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Track> tracks;
    tracks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) tracks.push_back(generatedTrack(rng, firstIndex + i));
    return tracks;
}

// One generated library of 100,000 tracks, built once per run.
const fs::path& bigLibrary() {
    static const fs::path file = [] {
        const fs::path folder = fs::temp_directory_path() / ("kova-library-bench-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path path = folder / "Library.sqlite";
        LibraryStore store(path);
        for (int chunk = 0; chunk < 10; ++chunk) store.upsertTracks(generatedTracks(10000, chunk * 10000, chunk));
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("kova-library-bench-" + std::to_string(::getpid()))); });
        return path;
    }();
    return file;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_OpenLibrary100k(benchmark::State& state) {
    const fs::path& file = bigLibrary();
    for (auto _ : state) {
        LibraryStore store(file);
        benchmark::DoNotOptimize(store.recoveredFromCorruption());
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_OpenLibrary100k)->Unit(benchmark::kMillisecond);

const std::string kTyped[] = {"d", "de", "dee", "deep", "deep ", "deep h", "deep ho", "deep hou",
                              "deep hous", "deep house", "cafe", "caf\xC3\xA9 n", "zurich 4", "munchen acid"};

// Search as you type: each keystroke is a folded search, sorted, one 200-row page. The argument
// is the sort key.
void BM_SearchAsYouType100k(benchmark::State& state) {
    LibraryStore store(bigLibrary());
    std::size_t i = 0;
    for (auto _ : state) {
        TrackQuery query{kTyped[i++ % std::size(kTyped)], TrackQuery::All{},
                         static_cast<TrackQuery::SortKey>(state.range(0)), true, 200, 0};
        benchmark::DoNotOptimize(store.tracks(query));
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_SearchAsYouType100k)
    ->Arg(static_cast<int>(TrackQuery::SortKey::title))
    ->Arg(static_cast<int>(TrackQuery::SortKey::bpm))
    ->Arg(static_cast<int>(TrackQuery::SortKey::key))
    ->Unit(benchmark::kMillisecond);

// The match count the screen shows beside the page.
void BM_SearchCount100k(benchmark::State& state) {
    LibraryStore store(bigLibrary());
    std::size_t i = 0;
    for (auto _ : state) {
        TrackQuery query{kTyped[i++ % std::size(kTyped)], TrackQuery::All{}, std::nullopt, true, 200, 0};
        benchmark::DoNotOptimize(store.count(query));
    }
}
BENCHMARK(BM_SearchCount100k)->Unit(benchmark::kMillisecond);

void BM_UpsertTenThousandInOneTransaction(benchmark::State& state) {
    const auto tracks = generatedTracks(10000, 0, 99);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = fs::temp_directory_path() / ("kova-upsert-bench-" + std::to_string(::getpid()) +
                                                             "-" + std::to_string(round++));
        fs::remove_all(folder);
        auto store = std::make_unique<LibraryStore>(folder / "Library.sqlite");
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->upsertTracks(tracks));
        state.PauseTiming();
        store.reset();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_UpsertTenThousandInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kova
