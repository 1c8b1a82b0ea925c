#pragma once

#include <functional>

namespace kova::bench {

// Runs `release` at the end of main(), after the last benchmark and before the one QApplication
// of bench_app is destroyed (in reverse order of registration). A rig kept across benchmarks is
// released here rather than as a function static: at exit Qt's own globals, which its widgets
// and models still use, are gone.
void atEnd(std::function<void()> release);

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
