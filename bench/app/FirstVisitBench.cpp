// A screen's first visit in a process that started on another screen: the DJ starts the
// application on the library (-KOVASection library), waits until it is checked, listed and still,
// then clicks the studio's section button. The longest the interface thread left a 5 ms timer
// waiting from just before the click until two seconds after it, and the thread's own processor
// time in that slice (on a shared machine a long slice with little of it was spent waiting for a
// core or the X server, not working). Goal: 50 ms. Then back and the same visit again, whose
// slice tells what of the first visit's was the first's own.
//
// BM_FirstStudioVisitFromLibrary runs on an empty library (/0) and on the realistic libraries
// (bench/library; /1000000 with --library_million). BM_FirstVisitFromAnotherSection visits every
// other screen the same way on an empty library, from the library (and the library from the
// studio), for comparison.
//
// What a process makes once (fonts, icons, the waveforms' OpenGL context and program, styles)
// would hide the first visit's cost from every repetition after the first, so each repetition is
// a process of its own: bench_app runs itself with only the in-process half registered, which
// writes its figures to a file this half reads.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <time.h>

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

// Set for the process that measures itself.
constexpr const char* kVisitFolderVariable = "KOVA_BENCH_FIRST_VISIT_FOLDER";
constexpr const char* kVisitFiguresVariable = "KOVA_BENCH_FIRST_VISIT_FIGURES";
constexpr const char* kVisitFromVariable = "KOVA_BENCH_FIRST_VISIT_FROM";
constexpr const char* kVisitToVariable = "KOVA_BENCH_FIRST_VISIT_TO";
constexpr const char* kVisitInProcessName = "BM_FirstVisitInThisProcess";
constexpr double kVisitSliceGoalMs = 50;
// How long after the click the slices are still the visit's.
constexpr int kVisitMs = 2000;

struct VisitFigures {
    double slice = 0;
    double sliceCPU = 0;
    double busiestCPU = 0;
    double click = 0;
};

QWidget* visitSectionButton(MainWindow& window, AppSection section) {
    return window.findChild<QWidget*>(QString("section-") + AppSections::id(section).data());
}

// One click on a section's button: the longest slice from just before it until kVisitMs after it,
// in the application's own event loop (QTest::qWait sleeps between its rounds of events and would
// lengthen every slice). KOVA_BENCH_FIRST_VISIT_TRACE prints the click's and every slice's over
// 30 ms (or over the milliseconds it gives) monotonic time, to line up with perf record -k
// CLOCK_MONOTONIC.
VisitFigures visitWithClick(QWidget* button) {
    VisitFigures figures;
    const char* traceVariable = std::getenv("KOVA_BENCH_FIRST_VISIT_TRACE");
    const bool traced = traceVariable != nullptr;
    const double traceAbove = traced && std::atof(traceVariable) > 0 ? std::atof(traceVariable) : 30;
    const auto trace = [traced](const std::string& what) {
        if (!traced) return;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stderr, "%s at %lld.%06ld\n", what.c_str(), static_cast<long long>(now.tv_sec),
                     now.tv_nsec / 1000);
    };
    QElapsedTimer sinceTick;
    double cpuAtTick = bench::threadCPUMilliseconds();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto gap = static_cast<double>(sinceTick.restart());
        const double cpu = bench::threadCPUMilliseconds();
        if (gap > figures.slice) {
            figures.slice = gap;
            figures.sliceCPU = cpu - cpuAtTick;
        }
        figures.busiestCPU = std::max(figures.busiestCPU, cpu - cpuAtTick);
        if (gap > traceAbove)
            trace("slice of " + std::to_string(gap) + " ms (own CPU " + std::to_string(cpu - cpuAtTick) + " ms) ending");
        cpuAtTick = cpu;
    });
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        sinceTick.start();
        cpuAtTick = bench::threadCPUMilliseconds();
        heartbeat.start(5);
        const auto clicked = std::chrono::steady_clock::now();
        trace("click");
        QTest::mouseClick(button, Qt::LeftButton);
        figures.click = bench::millisecondsSince(clicked);
        trace("click handled");
        QTimer::singleShot(kVisitMs, &loop, &QEventLoop::quit);
    });
    loop.exec();
    heartbeat.stop();
    return figures;
}

// The in-process half: one start on `from`, one click to `to`.
void firstVisitInThisProcess(benchmark::State& state) {
    const fs::path folder = std::getenv(kVisitFolderVariable);
    const fs::path figuresFile = std::getenv(kVisitFiguresVariable);
    const auto from = AppSections::fromRawValue(std::getenv(kVisitFromVariable));
    const auto to = AppSections::fromRawValue(std::getenv(kVisitToVariable));
    if (!from || !to) {
        state.SkipWithError("no section to start on or to visit");
        return;
    }
    VisitFigures figures;
    VisitFigures again;
    for (auto _ : state) {
        AppEntry::Options options = bench::silentEntryOptions(folder);
        options.launch.section = *from;
        auto entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            return;
        }
        const auto waitFor = [](const auto& condition) {
            QElapsedTimer waited;
            waited.start();
            while (!condition() && waited.elapsed() < 600000) QTest::qWait(5);
            return condition();
        };
        // Started on the library: it is checked and listed whole first.
        const bool listed = waitFor([&] {
            if (entry->model()->libraryChecking()) return false;
            auto* screen = window.findChild<LibraryView*>("screen-library");
            auto* table = screen ? screen->findChild<LibraryTrackTable*>() : nullptr;
            if (!table) return true;
            const LibraryController& listing = screen->controller();
            return listing.loaded() && table->tableModel().rowCount() == listing.libraryCount() &&
                   !table->tableModel().appending();
        });
        if (!listed) {
            state.SkipWithError("the library was never checked and listed");
            return;
        }
        bench::handleEventsUntilIdle(std::chrono::minutes(1));
        QWidget* button = visitSectionButton(window, *to);
        QWidget* back = visitSectionButton(window, *from);
        if (!button || !back) {
            state.SkipWithError("no button for the section to visit or the one started on");
            return;
        }
        figures = visitWithClick(button);
        if (entry->model()->section() != *to) {
            state.SkipWithError("the click did not show the section");
            return;
        }
        // Back, and the same visit again: what the first visit spends beyond this is the first's.
        QTest::mouseClick(back, Qt::LeftButton);
        bench::handleEventsUntilIdle(std::chrono::minutes(1));
        again = visitWithClick(button);
        window.close();
        entry->shutdown();
        entry.reset();
    }
    std::ofstream out(figuresFile);
    for (const VisitFigures* written : {&figures, &again})
        out << written->slice << ' ' << written->sliceCPU << ' ' << written->busiestCPU << ' ' << written->click << '\n';
}

// A data folder of its own: with no tracks, an empty one the application makes its library in.
fs::path visitFolder(std::int64_t tracks) {
    if (tracks > 0) return bench::dataFolderWith(bench::realisticLibrary(tracks), "kova-first-visit-bench");
    const fs::path folder = fs::temp_directory_path() / ("kova-first-visit-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    return folder;
}

// Each repetition a new bench_app process.
void firstVisit(benchmark::State& state, AppSection from, AppSection to) {
    const fs::path folder = visitFolder(state.range(0));
    const fs::path figuresFile = folder / "figures.txt";
    VisitFigures worst;
    VisitFigures worstAgain;
    double sliceSum = 0;
    double clickSum = 0;
    int overGoal = 0;
    for (auto _ : state) {
        fs::remove(figuresFile);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kVisitFolderVariable, QString::fromStdString(folder.string()));
        environment.insert(kVisitFiguresVariable, QString::fromStdString(figuresFile.string()));
        environment.insert(kVisitFromVariable, QString::fromUtf8(AppSections::id(from).data()));
        environment.insert(kVisitToVariable, QString::fromUtf8(AppSections::id(to).data()));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString("--benchmark_filter=^") + kVisitInProcessName + "/"});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            state.SkipWithError("the measuring process failed");
            break;
        }
        VisitFigures figures;
        VisitFigures again;
        std::ifstream in(figuresFile);
        if (!(in >> figures.slice >> figures.sliceCPU >> figures.busiestCPU >> figures.click >> again.slice >>
              again.sliceCPU >> again.busiestCPU >> again.click)) {
            state.SkipWithError("the measuring process left no figures");
            break;
        }
        sliceSum += figures.slice;
        clickSum += figures.click;
        if (figures.slice > worst.slice) {
            worst.slice = figures.slice;
            worst.sliceCPU = figures.sliceCPU;
        }
        worst.busiestCPU = std::max(worst.busiestCPU, figures.busiestCPU);
        worst.click = std::max(worst.click, figures.click);
        if (again.slice > worstAgain.slice) worstAgain = again;
        overGoal += figures.slice > kVisitSliceGoalMs;
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The longest slice of the visit, worst of the processes, with the thread's own time in it.
    state.counters["visit_slice_ms"] = worst.slice;
    state.counters["visit_slice_cpu_ms"] = worst.sliceCPU;
    state.counters["mean_visit_slice_ms"] = sliceSum / n;
    // The most processor time the interface thread spent between two ticks, whatever the slice.
    state.counters["busiest_cpu_ms"] = worst.busiestCPU;
    // How long the click itself held the thread (the screen built in it), worst and mean.
    state.counters["click_ms"] = worst.click;
    state.counters["mean_click_ms"] = clickSum / n;
    // The same visit again in the same process, for comparison: its longest slice and own time.
    state.counters["again_slice_ms"] = worstAgain.slice;
    state.counters["again_slice_cpu_ms"] = worstAgain.sliceCPU;
    state.counters["goal_limit_ms"] = kVisitSliceGoalMs;
    state.counters["over_goal"] = overGoal;
    state.SetLabel(std::string(AppSections::id(from)) + " -> " + std::string(AppSections::id(to)));
    fs::remove_all(folder);
}

const bool firstVisitRegistered = [] {
    if (std::getenv(kVisitFolderVariable) && std::getenv(kVisitFiguresVariable) && std::getenv(kVisitToVariable)) {
        benchmark::RegisterBenchmark(kVisitInProcessName, firstVisitInThisProcess)->Iterations(1)->UseRealTime();
        return true;
    }
    const auto studio = [](benchmark::State& state) { firstVisit(state, AppSection::library, AppSection::studio); };
    benchmark::RegisterBenchmark("BM_FirstStudioVisitFromLibrary", studio)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    bench::forEachLibrarySize([studio](std::int64_t tracks) {
        benchmark::RegisterBenchmark("BM_FirstStudioVisitFromLibrary", studio)
            ->Arg(tracks)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    });
    for (const AppSection to : AppSections::allCases) {
        if (to == AppSection::studio) continue;
        const AppSection from = to == AppSection::library ? AppSection::studio : AppSection::library;
        benchmark::RegisterBenchmark(("BM_FirstVisitFromAnotherSection/" + std::string(AppSections::id(to))).c_str(),
                                     [from, to](benchmark::State& state) { firstVisit(state, from, to); })
            ->Arg(0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    return true;
}();

}  // namespace
}  // namespace kova
