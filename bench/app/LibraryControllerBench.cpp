// The library screen's reload on a 100,000-track library: a full sorted listing read and turned
// into rows in the background, its apply on the main thread, a narrowing search, a burst of ten
// search texts typed 100 ms apart, and the search after a long listing was freed aside.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/library/LibraryController.h"
#include "library/FreeAside.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

const char* const kWords[] = {"Deep", "House", "Nuit", "Soleil", "Techno", "Bass", "Night", "Dub",
                              "Acid", "Groove", "Sunrise", "Funk", "Soul", "Disco", "Tribal", "Minimal",
                              "Electro", "Jazz", "Bossa", "Trance", "Drum", "Amen", "Dream", "Echo",
                              "Velvet", "Neon", "Rhythm", "Moon", "Tide", "Ember"};

struct BigLibrary {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;  // its task pool runs the reads
    std::shared_ptr<LibraryStore> store;

    BigLibrary() {
        model = bench::isolatedModel(dir.path());
        store = LibraryController::libraryOf(*model);
        std::mt19937 rng(7);
        const auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
        std::vector<Track> tracks;
        tracks.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            Track t;
            t.path = "/music/library/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".mp3";
            t.title = word() + " " + word() + " " + std::to_string(i);
            t.artist = word() + " " + word();
            t.album = word();
            t.genre = word();
            t.format = "mp3";
            t.duration = 120 + static_cast<double>(rng() % 300);
            t.dateAdded = LibraryDate{7e8 + i};
            t.dateModified = t.dateAdded;
            t.tags = {word()};
            if (i % 3) {
                t.bpm = 90 + static_cast<double>(rng() % 80);
                t.camelot = std::to_string(1 + rng() % 12) + (rng() % 2 ? "A" : "B");
                t.analysisVersion = 1;
            }
            tracks.push_back(std::move(t));
        }
        store->upsertTracks(tracks);
        // The model's answer to the store's change notice (a slow refresh) runs here, not in the
        // first measured slice.
        QCoreApplication::processEvents();
    }
    static BigLibrary& shared() { return kova::bench::sharedRig<BigLibrary>(); }
};

// One full reload of all 100,000 tracks sorted by title: the time from the call to the applied
// listing, and the longest main-thread slice (the apply).
void BM_FullSortedReload(benchmark::State& state) {
    BigLibrary& library = BigLibrary::shared();
    double longestSlice = 0;
    std::size_t rows = 0;
    bool descending = false;
    for (auto _ : state) {
        LibraryController controller(*library.model);
        // A different order each time so that the listing really changes.
        controller.setSortOrder({{LibraryColumn::title, descending}});
        descending = !descending;
        bool applied = false;
        controller.reload(library.store, TrackQuery::All{}, "", true, [&](auto) { applied = true; });
        longestSlice = std::max(longestSlice, kova::bench::pumpUntil([&] { return applied; }));
        rows = controller.rows().size();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["longest_main_slice_ms"] = longestSlice;
}
BENCHMARK(BM_FullSortedReload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A search that narrows the whole library to about a thousand tracks.
void BM_NarrowingSearch(benchmark::State& state) {
    BigLibrary& library = BigLibrary::shared();
    LibraryController controller(*library.model);
    controller.setSortOrder({{LibraryColumn::title, true}});
    double longestSlice = 0;
    int round = 0;
    for (auto _ : state) {
        bool applied = false;
        // Two texts in turn, each of three words, so no reload is skipped.
        controller.reload(library.store, TrackQuery::All{}, round++ % 2 ? "deep night echo" : "echo night deep",
                          false, [&](auto) { applied = true; });
        longestSlice = std::max(longestSlice, kova::bench::pumpUntil([&] { return applied; }));
    }
    state.counters["hits"] = static_cast<double>(controller.rows().size());
    state.counters["longest_main_slice_ms"] = longestSlice;
}
BENCHMARK(BM_NarrowingSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same search read straight from the store, for the share of the reload's own work: on a
// thread of its own, as the reload reads it (the interface thread reads on a connection of its
// own, which keeps none of the lists a reading thread's connection keeps between reads).
void BM_NarrowingSearchStoreRead(benchmark::State& state) {
    BigLibrary& library = BigLibrary::shared();
    TrackQuery query;
    query.search = "deep night echo";
    query.sort = TrackQuery::SortKey::title;
    std::size_t hits = 0;
    for (auto _ : state)
        hits = std::async(std::launch::async, [&] { return library.store->tracks(query).size(); }).get();
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_NarrowingSearchStoreRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten search texts typed 100 ms apart: how long after the last call its listing is applied, and
// the longest main-thread slice over the whole burst.
void BM_TypingBurst(benchmark::State& state) {
    BigLibrary& library = BigLibrary::shared();
    const char* const texts[] = {"d", "de", "dee", "deep", "deep ", "deep n", "deep ni", "deep nig", "deep nigh",
                                 "deep night"};
    double lastApplied = 0;
    double longestSlice = 0;
    for (auto _ : state) {
        LibraryController controller(*library.model);
        controller.setSortOrder({{LibraryColumn::artist, true}});
        bool lastDone = false;
        Clock::time_point lastCall;
        for (int i = 0; i < 10; ++i) {
            const auto callAt = Clock::now();
            const bool last = i == 9;
            controller.reload(library.store, TrackQuery::All{}, texts[i], false, [&, last](auto) {
                if (last) lastDone = true;
            });
            if (last) {
                lastCall = callAt;
                break;
            }
            longestSlice = std::max(longestSlice, kova::bench::pumpUntil([&] {
                                        return Clock::now() - callAt >= std::chrono::milliseconds(100);
                                    }));
        }
        longestSlice = std::max(longestSlice, kova::bench::pumpUntil([&] { return lastDone; }));
        lastApplied = std::max(lastApplied, std::chrono::duration<double, std::milli>(Clock::now() - lastCall).count());
    }
    state.counters["last_applied_after_ms"] = lastApplied;
    state.counters["longest_main_slice_ms"] = longestSlice;
}
BENCHMARK(BM_TypingBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole listing of 100,000 tracks replaced by a search and freed aside, then the next search:
// the bytes the allocator still keeps in its lists of recently freed small blocks once the free
// has ended (`fastbin_bytes`, which the first free aside sets to stay 0: the next larger request
// of the arena would first merge every one of them), and how long from the next search's call
// until its listing is applied.
void BM_SearchAfterALongListingIsFreedAside(benchmark::State& state) {
    BigLibrary& library = BigLibrary::shared();
    static std::atomic<int> freed{0};
    freeAsideHookForTesting = [] { ++freed; };
    double fastbinBytes = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LibraryController controller(*library.model);
        bool applied = false;
        controller.reload(library.store, TrackQuery::All{}, "", true, [&](auto) { applied = true; });
        kova::bench::pumpUntil([&] { return applied; });
        const int before = freed.load();
        applied = false;
        controller.reload(library.store, TrackQuery::All{}, "deep night echo", false, [&](auto) { applied = true; });
        kova::bench::pumpUntil([&] { return applied && freed.load() > before; });
        fastbinBytes = std::max(fastbinBytes, static_cast<double>(mallinfo2().fsmblks));
        applied = false;
        state.ResumeTiming();
        controller.reload(library.store, TrackQuery::All{}, "echo night deep", false, [&](auto) { applied = true; });
        kova::bench::pumpUntil([&] { return applied; });
        state.PauseTiming();
        hits = controller.rows().size();
        state.ResumeTiming();
    }
    freeAsideHookForTesting = nullptr;
    state.counters["fastbin_bytes"] = fastbinBytes;
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchAfterALongListingIsFreedAside)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
