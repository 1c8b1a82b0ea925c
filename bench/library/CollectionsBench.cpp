/*
 * Times three operations of the library store on generated tracks: storing a track with a great
 * many tags while another thread reads, moving an entry of a long playlist, and previewing a smart
 * crate's rules. The same count gives the same tracks apart from their dates, which are set back
 * from the current time. The first two benchmarks build a store of their own in a scratch folder,
 * while the preview keeps one large store for all its runs. Filling a store happens before the
 * timed loop.
 */
#include "library/LibraryStore.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using kova::LibraryStore;
using kova::SmartCrate;
using kova::SmartRule;
using kova::Track;

// A scratch folder for one benchmark's library, removed afterwards.

std::vector<Track> generatedTracks(int count) {
    static const char* genres[] = {"House", "Deep House", "Techno", "Tech House", "Drum & Bass", "Disco"};
    std::vector<Track> tracks;
    tracks.reserve(static_cast<std::size_t>(count));
    // Taken once, so all the dates are whole days back from the same instant.
    const kova::LibraryDate now = kova::LibraryDate::now();
    for (int i = 0; i < count; ++i) {
        Track t;
        t.path = "/music/generated/" + std::to_string(i) + ".mp3";
        // 7919 is prime, so unless count is a multiple of it the titles are a permutation of 0 to
        // count - 1, out of step with the insertion order: with 100,000 tracks, track 1 is "Track
        // 7919" and track 13 "Track 2947". The product fits an int up to i = 271,181.
        t.title = "Track " + std::to_string(i * 7919 % count);
        t.artist = "Artist " + std::to_string(i % 997);
        t.genre = genres[i % 6];
        // Tempos run from 100.0 to 159.9 in steps of 0.1; track 250 gets 125.0.
        t.bpm = 100.0 + (i % 600) / 10.0;
        t.rating = i % 6;
        t.tags = {i % 3 == 0 ? "warm-up" : "peak"};
        t.format = "mp3";
        t.dateAdded = kova::LibraryDate{now.secondsSinceReference - (i % 365) * 86400.0};
        t.dateModified = t.dateAdded;
        t.analysisVersion = 1;
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// Storing one track whose file carries `state.range(0)` distinct tags (200,000 is a 1.7 MB tag
// frame), while another thread keeps reading a track: time per store and the longest read wait.
void BM_UpsertTrackWithManyTags(benchmark::State& state) {
    kova::test::TempDir dir;
    LibraryStore store(dir / "Library.sqlite");
    const std::int64_t other = store.upsertTrack(generatedTracks(1).front()).id;
    // The last of two generated tracks has the path 1.mp3, not the 0.mp3 of the track being read,
    // so the store and the reads concern different tracks.
    Track tagged = generatedTracks(2).back();
    for (std::int64_t i = 0; i < state.range(0); ++i) tagged.tags.push_back("tag" + std::to_string(i));
    double longestRead = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load(std::memory_order_acquire)) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(store.track(other));
                const double waited =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                // Only the reader writes this while it runs; the main thread reads it after
                // join(), so it needs no atomic.
                longestRead = std::max(longestRead, waited);
            }
        });
        benchmark::DoNotOptimize(store.upsertTrack(tagged));
        // Set once the store has returned, so reads go on throughout the write; the reader
        // finishes the read it is in and then leaves.
        done.store(true, std::memory_order_release);
        reader.join();
    }
    state.counters["longest_read_ms"] = longestRead;
}
// A single iteration, because a second one would store a track that is already there with the same
// tags.
BENCHMARK(BM_UpsertTrackWithManyTags)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Moving one entry of a 10,000-entry playlist from the top to the bottom and back.
void BM_MovePlaylistEntry10k(benchmark::State& state) {
    kova::test::TempDir dir;
    LibraryStore store(dir / "Library.sqlite");
    const auto tracks = store.upsertTracks(generatedTracks(500));
    std::vector<std::int64_t> entries;
    // Each of the 500 tracks appears 20 times, so a track id does not identify an entry; the moves
    // go by position.
    for (int i = 0; i < 10000; ++i) entries.push_back(tracks[static_cast<std::size_t>(i % 500)].id);
    const std::int64_t playlist = store.createPlaylist("Long").id;
    store.setPlaylistTracks(playlist, entries);
    // Alternating directions restores the order after every second move, and each move carries the
    // entry past all 9,999 others.
    bool down = true;
    for (auto _ : state) {
        if (down) store.movePlaylistEntry(playlist, 0, 9999);
        else store.movePlaylistEntry(playlist, 9999, 0);
        down = !down;
    }
}
BENCHMARK(BM_MovePlaylistEntry10k)->Unit(benchmark::kMillisecond);

// The editor's preview of "bpm between 120 and 130, genre contains house, added in the last
// 90 days" on a 100,000-track library; range(0) is the limit, 0 meaning none.
void BM_SmartCratePreview100k(benchmark::State& state) {
    // Static because the benchmark library may call this function several times, and 100,000
    // tracks should be stored only once. The folder is declared first so that it is destroyed
    // last, after the store has closed its file.
    static kova::test::TempDir dir;
    static std::unique_ptr<LibraryStore> store = [] {
        auto s = std::make_unique<LibraryStore>(dir / "Library.sqlite");
        s->upsertTracks(generatedTracks(100000));
        return s;
    }();
    const std::vector<SmartRule> rules = {
        {SmartRule::Field::bpm, SmartRule::Comparison::between, "120", "130"},
        {SmartRule::Field::genre, SmartRule::Comparison::contains, "house"},
        {SmartRule::Field::dateAdded, SmartRule::Comparison::lessThan, "90"},
    };
    // An argument of 0 leaves this empty, which asks for every match.
    std::optional<std::int64_t> limit;
    if (state.range(0) > 0) limit = state.range(0);
    std::size_t found = 0;
    for (auto _ : state) {
        // Overwritten each round, not summed, so the counter shows the size of one result; with
        // the limit it stays at 200 or below.
        found = store->tracksMatching(rules, SmartCrate::Match::all, limit).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["tracks"] = static_cast<double>(found);
}
BENCHMARK(BM_SmartCratePreview100k)->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
