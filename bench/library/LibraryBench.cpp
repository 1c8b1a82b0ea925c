#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// What a library gathers with use: ratings, favourites, plays, a few missing files, key texts
// without a Camelot code, crates, a playlist, smart crates and a play history.
void addUseAndCollections(LibraryStore& store) {
    store.write([](SQLiteDatabase& db) {
        db.run("UPDATE tracks SET rating = id % 6, favorite = (id % 40 = 0), missing = (id % 250 = 0), "
               "play_count = CASE WHEN id % 5 = 0 THEN id % 37 ELSE 0 END, "
               "last_played = CASE WHEN id % 5 = 0 THEN 7.5e8 + (id * 7919) % 100000 END, "
               "key = CASE WHEN camelot IS NOT NULL THEN 'Am' WHEN id % 2 = 0 THEN 'F#m' END");
    });
    const std::int64_t crate = store.createCrate("Warm-up").id;
    std::vector<std::int64_t> members;
    for (std::int64_t id = 1; id <= 100000; id += 13) members.push_back(id);
    store.addTracksToCrate(members, crate);
    const std::int64_t playlist = store.createPlaylist("Long set").id;
    std::vector<std::int64_t> entries;
    for (std::int64_t i = 0; i < 5000; ++i) entries.push_back(1 + (i * 7919) % 100000);
    store.setPlaylistTracks(playlist, entries);
    store.createSmartCrate("Fast", SmartCrate::Match::all,
                           {SmartRule(SmartRule::Field::bpm, SmartRule::Comparison::between, 124, 132)});
    store.createSmartCrate("Deep", SmartCrate::Match::any,
                           {SmartRule(SmartRule::Field::genre, SmartRule::Comparison::contains, "deep"),
                            SmartRule(SmartRule::Field::rating, SmartRule::Comparison::greaterThan, 4, std::nullopt)});
    store.write([&](SQLiteDatabase&) {
        for (int s = 0; s < 20; ++s) {
            const std::int64_t session = store.beginSession("Set " + std::to_string(s), LibraryDate{7.6e8 + s * 1e4}).id;
            for (int p = 0; p < 1000; ++p)
                store.recordPlay(1 + (s * 1000 + p) * 37 % 100000, "A", session, LibraryDate{7.6e8 + s * 1e4 + p});
        }
    });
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
        addUseAndCollections(store);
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

// Opening a library of the previous schema: the check at open and the migration that adds the
// scan index over 100,000 tracks. Each run opens a fresh copy of one file taken back to schema 3.
void BM_MigrateLibrary100kFromVersion3(benchmark::State& state) {
    const fs::path folder = bigLibrary().parent_path();
    const fs::path old = folder / "Version3.sqlite";
    fs::copy_file(bigLibrary(), old, fs::copy_options::overwrite_existing);
    {
        SQLiteDatabase db(old.string());
        db.execute("DROP INDEX tracks_scan; CREATE INDEX tracks_bpm ON tracks(bpm); PRAGMA user_version = 3; VACUUM;");
    }
    const fs::path copy = folder / "Migrated.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix);
        fs::copy_file(old, copy);
        state.ResumeTiming();
        LibraryStore store(copy);
        benchmark::DoNotOptimize(store.currentSchemaVersion());
    }
    reportPeakMemory(state);
}
BENCHMARK(BM_MigrateLibrary100kFromVersion3)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// Every shape of a track query on 100,000 tracks, one 200-row page each: each scope, no search,
// a search that matches nearly everything, a narrow one and one that matches nothing, and each
// sort key in both directions plus the scope's own order. Each shape is timed three times and
// its median kept; the counters report the worst shape and how many exceed 30 ms.
void BM_QueryShapeSweep100k(benchmark::State& state) {
    LibraryStore store(bigLibrary());
    const auto session = store.sessions().front().id;
    const auto smart = store.smartCrates();
    struct Scope {
        std::string name;
        TrackQuery::Scope scope;
    };
    const std::vector<Scope> scopes{
        {"all", TrackQuery::All{}},
        {"favorites", TrackQuery::Favorites{}},
        {"unanalysed", TrackQuery::Unanalysed{}},
        {"missing", TrackQuery::Missing{}},
        {"crate", TrackQuery::Crate{store.crates().front().id}},
        {"playlist", TrackQuery::Playlist{store.playlists().front().id}},
        {"smart:" + smart[0].name, TrackQuery::SmartCrate{smart[0].id}},
        {"smart:" + smart[1].name, TrackQuery::SmartCrate{smart[1].id}},
        {"history", TrackQuery::History{}},
        {"session", TrackQuery::History{session}},
    };
    const std::vector<std::string> searches{"", "e", "deep house", "zqxj", "caf\xC3\xA9 n"};
    std::vector<std::pair<std::optional<TrackQuery::SortKey>, bool>> orders{{std::nullopt, true}};
    for (const auto key : TrackQuery::allSortKeys) {
        orders.emplace_back(key, true);
        orders.emplace_back(key, false);
    }
    struct Timed {
        double ms;
        std::string shape;
    };
    std::vector<Timed> timings;
    for (auto _ : state) {
        timings.clear();
        for (const Scope& scope : scopes)
            for (const std::string& search : searches)
                for (const auto& [sort, ascending] : orders) {
                    const TrackQuery query{search, scope.scope, sort, ascending, 200, 0};
                    double runs[3];
                    for (double& ms : runs) {
                        const auto start = std::chrono::steady_clock::now();
                        benchmark::DoNotOptimize(store.tracks(query));
                        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    }
                    std::sort(std::begin(runs), std::end(runs));
                    timings.push_back({runs[1], scope.name + " '" + search + "' " +
                                                    (sort ? std::string(toString(*sort)) : "default") +
                                                    (ascending ? " asc" : " desc")});
                }
    }
    std::sort(timings.begin(), timings.end(), [](const Timed& a, const Timed& b) { return a.ms > b.ms; });
    state.counters["shapes"] = static_cast<double>(timings.size());
    state.counters["worst_ms"] = timings.front().ms;
    state.counters["over_30ms"] = static_cast<double>(
        std::count_if(timings.begin(), timings.end(), [](const Timed& t) { return t.ms > 30; }));
    state.SetLabel("worst: " + timings.front().shape);
    for (std::size_t i = 0; i < std::min<std::size_t>(timings.size(), 10); ++i)
        std::fprintf(stderr, "%8.2f ms  %s\n", timings[i].ms, timings[i].shape.c_str());
}
BENCHMARK(BM_QueryShapeSweep100k)->Unit(benchmark::kMillisecond)->Iterations(1);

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
