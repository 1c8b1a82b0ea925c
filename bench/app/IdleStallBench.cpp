// The window left alone on the realistic library (1,000,000 tracks with --library_million): the
// longest the interface thread leaves a 5 ms timer waiting while the DJ does nothing, for a minute
// on the studio once the library is checked and listed, a minute on the automation studio, then a
// minute on the library screen after a search has been answered. Each minute starts as soon as the
// click or the search's first rows are handled, so what they leave running (the whole listing's
// read, memory handed back) falls inside it. Nothing is asked of the window meanwhile: a long slice
// with much of the thread's own CPU is work the application gave itself; one with little is the
// machine (no free core, a software OpenGL driver's threads).
//
// KOVA_BENCH_IDLE_SECONDS shortens (or lengthens) each idle spell for a quick run;
// KOVA_BENCH_IDLE_FOLDER names a data folder to start on instead of a fresh copy;
// KOVA_BENCH_IDLE_TRACE prints every slice over 30 ms with the monotonic time it ended.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <time.h>
#include <filesystem>
#include <string>

#include "AppEntry.h"
#include "StartupSupport.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "library/RealisticLibrary.h"
#include "shell/AppModel.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdleSearch = "deep house";

std::chrono::milliseconds idleSpell() {
    if (const char* text = std::getenv("KOVA_BENCH_IDLE_SECONDS")) {
        const double seconds = std::atof(text);
        if (seconds > 0) return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return std::chrono::minutes(1);
}

// Handles events until the process has used under a tenth of a core over a fifth of a second (at
// most `limit`): what the switch or the search started has ended, as for a DJ who looks first.
void settleWithEvents(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limit.count()) {
        const std::clock_t before = std::clock();
        QTest::qWait(200);
        if (static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC < 0.02) return;
    }
}

struct IdleSpell {
    double longest = 0;
    // What the interface thread itself ran during its longest slice: far below the slice when
    // the machine gave it no core, or it waited for a lock.
    double longestOwnCPU = 0;
    // The most the interface thread itself ran between two ticks, whatever the slice's length:
    // its own longest piece of work, which a loaded machine stretches but does not make.
    double busiestOwnCPU = 0;
    int overFifty = 0;
    int overSixteen = 0;
};

// Events handled, nothing asked, for the whole spell; the timer's gaps are the interface thread's
// slices.
IdleSpell idleFor(std::chrono::milliseconds spell) {
    IdleSpell result;
    const bool traced = std::getenv("KOVA_BENCH_IDLE_TRACE") != nullptr;
    QElapsedTimer sinceTick;
    double cpuAtTick = bench::threadCPUMilliseconds();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        const double cpu = bench::threadCPUMilliseconds();
        if (static_cast<double>(gap) > result.longest) {
            result.longest = static_cast<double>(gap);
            result.longestOwnCPU = cpu - cpuAtTick;
        }
        // For a look at the stacks of the same moments (perf record -k CLOCK_MONOTONIC).
        if (gap > 30 && traced) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "idle slice of %lld ms (own CPU %.1f ms) ending at %lld.%06ld\n",
                         static_cast<long long>(gap), cpu - cpuAtTick, static_cast<long long>(now.tv_sec),
                         now.tv_nsec / 1000);
        }
        result.busiestOwnCPU = std::max(result.busiestOwnCPU, cpu - cpuAtTick);
        cpuAtTick = cpu;
        if (gap > 50) ++result.overFifty;
        if (gap > 16) ++result.overSixteen;
    });
    if (traced) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "idle spell starts at %lld.%06ld\n", static_cast<long long>(now.tv_sec),
                     now.tv_nsec / 1000);
    }
    sinceTick.start();
    heartbeat.start(5);
    // The application's own event loop, as when it runs: QTest::qWait would sleep between its
    // rounds of events and lengthen every slice.
    QEventLoop loop;
    QTimer::singleShot(spell, &loop, &QEventLoop::quit);
    loop.exec();
    heartbeat.stop();
    result.longest = std::max(result.longest, static_cast<double>(sinceTick.elapsed()));
    return result;
}

void idleStalls(benchmark::State& state) {
    // A folder of one's own (KOVA_BENCH_IDLE_FOLDER, holding data/Library.sqlite) spares a slow
    // disk the copy of the library; the run records its plays there.
    const char* given = std::getenv("KOVA_BENCH_IDLE_FOLDER");
    const fs::path folder =
        given ? fs::path(given)
              : bench::dataFolderWith(bench::realisticLibrary(state.range(0)), "kova-idle-bench");
    if (given) ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const std::chrono::milliseconds spell = idleSpell();
    IdleSpell studioIdle;
    IdleSpell automationIdle;
    IdleSpell libraryIdle;
    for (auto _ : state) {
        auto entry = std::make_unique<AppEntry>(bench::silentEntryOptions(folder));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        const auto button = [&](AppSection section) {
            return window.findChild<QWidget*>(QString("section-") + AppSections::id(section).data());
        };
        QWidget* librarySection = button(AppSection::library);
        QWidget* studioSection = button(AppSection::studio);
        QWidget* automationSection = button(AppSection::automation);
        if (!librarySection || !studioSection || !automationSection) {
            state.SkipWithError("no library, studio or automation section button");
            break;
        }
        const auto waitFor = [](const auto& condition) {
            QElapsedTimer waited;
            waited.start();
            while (!condition() && waited.elapsed() < 600000) QTest::qWait(5);
            return condition();
        };
        // The library screen's parts, found again each time it is shown: a hidden screen may be
        // made anew.
        LibraryView* screen = nullptr;
        QLineEdit* search = nullptr;
        LibraryTrackTable* table = nullptr;
        const auto showLibrary = [&] {
            QTest::mouseClick(librarySection, Qt::LeftButton);
            screen = window.findChild<LibraryView*>("screen-library");
            search = screen ? screen->findChild<QLineEdit*>("library-search") : nullptr;
            table = screen ? screen->findChild<LibraryTrackTable*>() : nullptr;
            return search != nullptr && table != nullptr;
        };
        const auto listedWhole = [&] {
            const LibraryController& listing = screen->controller();
            return !entry->model()->libraryChecking() && listing.loaded() && listing.lastQuery() &&
                   listing.lastQuery()->search.empty() &&
                   table->tableModel().rowCount() == listing.libraryCount() &&
                   !table->tableModel().appending();
        };
        if (!showLibrary()) {
            state.SkipWithError("no library screen with a search field and a table");
            break;
        }
        if (!waitFor(listedWhole)) {
            state.SkipWithError("the library was never checked and listed whole");
            break;
        }
        settleWithEvents();

        // A minute on the studio.
        QTest::mouseClick(studioSection, Qt::LeftButton);
        if (entry->model()->section() != AppSection::studio) {
            state.SkipWithError("the click did not show the studio");
            break;
        }
        studioIdle = idleFor(spell);

        // A minute on the automation studio.
        QTest::mouseClick(automationSection, Qt::LeftButton);
        if (entry->model()->section() != AppSection::automation) {
            state.SkipWithError("the click did not show the automation studio");
            break;
        }
        automationIdle = idleFor(spell);

        // Back to the library, a search, and a minute once it is answered.
        if (!showLibrary() || !waitFor(listedWhole)) {
            state.SkipWithError("the library screen did not list the whole library again");
            break;
        }
        settleWithEvents();
        search->setFocus();
        QTest::keyClicks(search, kIdleSearch);
        if (!waitFor([&] {
                const LibraryController& listing = screen->controller();
                return listing.lastQuery() && listing.lastQuery()->search == kIdleSearch &&
                       table->tableModel().rowCount() > 0;
            })) {
            state.SkipWithError("the search was never answered");
            break;
        }
        libraryIdle = idleFor(spell);

        window.close();
        entry->shutdown();
        entry.reset();
    }
    state.counters["idle_seconds"] = static_cast<double>(spell.count()) / 1000;
    state.counters["studio_idle_slice_ms"] = studioIdle.longest;
    state.counters["studio_idle_slice_cpu_ms"] = studioIdle.longestOwnCPU;
    state.counters["studio_idle_busiest_cpu_ms"] = studioIdle.busiestOwnCPU;
    state.counters["studio_idle_over_50ms"] = studioIdle.overFifty;
    state.counters["studio_idle_over_16ms"] = studioIdle.overSixteen;
    state.counters["automation_idle_slice_ms"] = automationIdle.longest;
    state.counters["automation_idle_slice_cpu_ms"] = automationIdle.longestOwnCPU;
    state.counters["automation_idle_busiest_cpu_ms"] = automationIdle.busiestOwnCPU;
    state.counters["automation_idle_over_50ms"] = automationIdle.overFifty;
    state.counters["automation_idle_over_16ms"] = automationIdle.overSixteen;
    state.counters["library_idle_slice_ms"] = libraryIdle.longest;
    state.counters["library_idle_slice_cpu_ms"] = libraryIdle.longestOwnCPU;
    state.counters["library_idle_busiest_cpu_ms"] = libraryIdle.busiestOwnCPU;
    state.counters["library_idle_over_50ms"] = libraryIdle.overFifty;
    state.counters["library_idle_over_16ms"] = libraryIdle.overSixteen;
    if (!given) fs::remove_all(folder);
}

const bool idleStallsRegistered = [] {
    bench::forEachLibrarySize([](std::int64_t tracks) {
        benchmark::RegisterBenchmark("BM_IdleStallsOnRealisticLibrary", idleStalls)
            ->Arg(tracks)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    });
    return true;
}();

}  // namespace
}  // namespace kova
