#pragma once

#include <cstdint>
#include <functional>

namespace kova::bench {

// Runs `release` at the end of main(), after the last benchmark and before the one QApplication
// of bench_app is destroyed (in reverse order of registration). A rig kept across benchmarks is
// released here rather than as a function static: at exit Qt's own globals, which its widgets
// and models still use, are gone.
void atEnd(std::function<void()> release);

// Registers the benchmarks of a realistic library: `registration` is called with 100,000 tracks
// at once and, when bench_app runs with --library_million (or KOVA_BENCH_LIBRARY_MILLION set),
// with 1,000,000 once the arguments are read. The million-track file takes long to build the
// first time, so the default run stays short.
void forEachLibrarySize(std::function<void(std::int64_t tracks)> registration);

// A rig made on first use and released at the end of main().
template <typename Rig>
Rig& sharedRig() {
    static Rig* rig = [] {
        auto* made = new Rig;
        atEnd([made] { delete made; });
        return made;
    }();
    return *rig;
}

}  // namespace kova::bench
