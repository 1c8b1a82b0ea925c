// The interface thread beside lists that grow with a DJ's data: the sheet of files an import could
// not read at 10,000 of them (opened from the footer, and the failures of an import arriving while
// it is open), the library screen's first visit with 10,000 crates, and the Visual Builder's
// accepted Import from Script of 1,000 blocks. Each reports the interface thread's own processor
// time from the action until the window is idle again (cpu_ms, the mean of the iterations and the
// benchmark's time), and the longest slice of that work over all iterations: the longest a 5 ms
// timer of the event loop was kept waiting (slice_ms), with the thread's processor time in it
// (slice_cpu_ms), and the most processor time any slice took (busiest_cpu_ms): on a loaded
// machine the longest slice may be one the thread spent waiting for a core. Goal: no slice over
// 50 ms.
//
// The sheet and the library screen take their sizes as the benchmark's argument; the code before
// the lists became item views held the window for minutes at a tenth of them, so smaller sizes
// are registered too.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "AppEntry.h"
#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "app/StartupSupport.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/StudioControls.h"
#include "features/automation/builder/VBBlockList.h"
#include "features/automation/builder/VisualBuilderState.h"
#include "features/automation/builder/VisualBuilderView.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "library/LibraryStore.h"
#include "shell/AppModel.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"
#include "support/TempDir.h"

namespace kova::largelists {
namespace {

namespace fs = std::filesystem;

// A timer that fires every 5 ms while the event loop runs: a gap between two firings is a slice
// of work the loop did meanwhile.
struct ListSlices {
    double cpu = 0;          // the thread's processor time, action to idle
    double longest = 0;      // the longest slice, wall time
    double longestCPU = 0;   // the thread's processor time in it
    double busiestCPU = 0;   // the most processor time of any slice (on a loaded machine the
                             // longest slice may be one the thread spent waiting for a core)
    bool finished = false;   // `done` held before the limit
};

// Runs `act` from the event loop, then handles events until `done` holds and the loop has been
// idle (no slice over 15 ms) for half a second. `measuredFrom` restarts the figures when the work
// to measure begins later than the action (an import's failures arriving after its files were read).
ListSlices measureUntilIdle(const std::function<void()>& act, const std::function<bool()>& done,
                            bool* measuredFrom = nullptr) {
    using Clock = std::chrono::steady_clock;
    ListSlices figures;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    Clock::time_point lastTick;
    double cpuAtTick = 0;
    double cpuAtStart = 0;
    double quietSince = -1;
    bool started = measuredFrom == nullptr;
    const auto startedAt = Clock::now();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
        const double cpu = bench::threadCPUMilliseconds();
        if (!started && *measuredFrom) {
            // The slice that just ended holds the work's start: it is the first measured.
            started = true;
            cpuAtStart = cpuAtTick;
        }
        if (started && gap > figures.longest) {
            figures.longest = gap;
            figures.longestCPU = cpu - cpuAtTick;
        }
        if (started) figures.busiestCPU = std::max(figures.busiestCPU, cpu - cpuAtTick);
        lastTick = now;
        cpuAtTick = cpu;
        const double elapsed = std::chrono::duration<double, std::milli>(now - startedAt).count();
        if (started && done()) {
            if (gap > 15) quietSince = elapsed;
            else if (quietSince < 0) quietSince = elapsed;
            if (elapsed - quietSince >= 500) {
                figures.cpu = cpu - cpuAtStart;
                figures.finished = true;
                loop.quit();
            }
        } else {
            quietSince = -1;
        }
        if (elapsed > 30 * 60 * 1000.0) loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        lastTick = Clock::now();
        cpuAtTick = bench::threadCPUMilliseconds();
        cpuAtStart = cpuAtTick;
        heartbeat.start(5);
        act();
    });
    loop.exec();
    heartbeat.stop();
    return figures;
}

// The iterations' figures: the processor time of each (its mean is the benchmark's time) and the
// longest slice of all of them.
struct ListFigures {
    double cpu = 0;
    double longest = 0;
    double longestCPU = 0;
    double busiestCPU = 0;

    // False, with the benchmark skipped, when the window never settled.
    bool add(benchmark::State& state, const ListSlices& figures, const char* never) {
        if (!figures.finished) {
            state.SkipWithError(never);
            return false;
        }
        state.SetIterationTime(figures.cpu / 1000.0);
        cpu += figures.cpu;
        if (figures.longest > longest) {
            longest = figures.longest;
            longestCPU = figures.longestCPU;
        }
        busiestCPU = std::max(busiestCPU, figures.busiestCPU);
        return true;
    }
    void report(benchmark::State& state) const {
        state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
        state.counters["slice_ms"] = longest;
        state.counters["slice_cpu_ms"] = longestCPU;
        state.counters["busiest_cpu_ms"] = busiestCPU;
    }
};

template <typename Condition>
bool handleEventsUntil(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QTest::qWait(5);
    }
    return true;
}

// `count` files with the names of audio files that hold no audio, as a folder copied from a
// broken drive holds.
fs::path brokenFiles(const fs::path& folder, int count, const std::string& side) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Side %s take %05d - Unknown Artist.wav", side.c_str(), i + 1);
        std::ofstream(folder / name) << "not audio";
    }
    return folder;
}

// The library screen in a window of its own over a model whose imports leave `count` failures.
struct FailuresRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QWidget> window;
    LibraryView* view = nullptr;
    fs::path folders[2];
    int next = 0;

    std::size_t count;

    explicit FailuresRig(int failures) : count(static_cast<std::size_t>(failures)) {
        model = bench::isolatedModel(dir.path());
        folders[0] = brokenFiles(dir / "A", failures, "A");
        folders[1] = brokenFiles(dir / "B", failures, "B");
        window = std::make_unique<QWidget>();
        window->resize(1440, 900);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new LibraryView(*model, false, window.get());
        layout->addWidget(view);
        window->show();
        const bool exposed = QTest::qWaitForWindowExposed(window.get());
        Q_UNUSED(exposed);
    }
    ~FailuresRig() {
        window.reset();
        model->shutdown();
    }
    LibraryController& controller() const { return view->controller(); }
    QDialog* sheet() const { return window->findChild<QDialog*>("library-import-failures-sheet"); }
    // Imports the next folder, whose failures differ from the last import's.
    void startImport() {
        controller().importURLs({folders[next]}, *model);
        next = 1 - next;
    }
    // Whether the import ended with its failures listed by the controller.
    bool imported() const { return !controller().importRunning() && controller().importFailures().size() == count; }
    // The first import, its failures listed and the window idle; false when it never ends.
    bool importFirst() {
        startImport();
        if (!handleEventsUntil([&] { return imported(); })) return false;
        bench::handleEventsUntilIdle(std::chrono::seconds(20));
        return true;
    }
    void closeSheet() {
        if (QDialog* open = sheet()) open->reject();
        handleEventsUntil([&] { return sheet() == nullptr; });
        bench::handleEventsUntilIdle(std::chrono::seconds(20));
    }
};

// The footer's "… not imported" pressed with `count` failures listed: the sheet made and shown.
void BM_ImportFailuresSheetOpened(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    FailuresRig rig(count);
    if (!rig.importFirst()) {
        state.SkipWithError("the import never ended with its failures");
        return;
    }
    ListFigures all;
    for (auto _ : state) {
        const ListSlices figures = measureUntilIdle([&] { rig.controller().setShowImportFailures(true); },
                                                    [&] { return rig.sheet() != nullptr && rig.sheet()->isVisible(); });
        if (!all.add(state, figures, "the sheet never settled")) return;
        rig.closeSheet();
    }
    all.report(state);
    state.counters["failures"] = count;
}
BENCHMARK(BM_ImportFailuresSheetOpened)
    ->Arg(500)->Arg(1000)->Arg(10000)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The sheet open on one import's failures when the next import ends with `count` others: from the
// failures' arrival until the window is idle.
void BM_ImportFailuresArriveWhileTheSheetIsOpen(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    FailuresRig rig(count);
    if (!rig.importFirst()) {
        state.SkipWithError("the first import never ended with its failures");
        return;
    }
    bool arrived = false;
    // Connected before the sheet is made: told ahead of the sheet's own handler.
    QObject::connect(&rig.controller(), &LibraryController::importFailuresChanged, [&] { arrived = true; });
    rig.controller().setShowImportFailures(true);
    if (!handleEventsUntil([&] { return rig.sheet() != nullptr && rig.sheet()->isVisible(); })) {
        state.SkipWithError("the sheet never opened");
        return;
    }
    bench::handleEventsUntilIdle(std::chrono::seconds(60));
    ListFigures all;
    for (auto _ : state) {
        arrived = false;
        const ListSlices figures = measureUntilIdle([&] { rig.startImport(); },
                                                    [&] { return rig.imported(); },
                                                    &arrived);
        if (!all.add(state, figures, "the failures never settled in the sheet")) return;
    }
    all.report(state);
    state.counters["failures"] = count;
}
BENCHMARK(BM_ImportFailuresArriveWhileTheSheetIsOpen)
    ->Arg(500)->Arg(1000)->Arg(10000)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A library file of `count` crates, made once per size.
fs::path libraryOfCrates(int count) {
    const fs::path file =
        fs::temp_directory_path() / ("kova-large-lists-crates-" + std::to_string(count) + ".sqlite");
    if (fs::exists(file)) return file;
    const fs::path making = file.string() + ".making";
    fs::remove(making);
    {
        LibraryStore store(making);
        const char* genres[] = {"Deep House", "Techno", "Disco", "Warm-up", "Peak Time", "Closing", "Dub", "Acid"};
        for (int i = 0; i < count; ++i)
            store.createCrate(std::string(genres[i % 8]) + " " + std::to_string(2000 + i % 25) + " #" +
                              std::to_string(i + 1));
    }
    for (const char* side : {"-wal", "-shm"}) fs::remove(making.string() + side);
    fs::rename(making, file);
    return file;
}

// The application started silent on `folder`'s data at `section`, in a 1440 by 900 window, once
// its library is checked and it is idle.
std::unique_ptr<AppEntry> startedOn(const fs::path& folder, AppSection section) {
    AppEntry::Options options = bench::silentEntryOptions(folder);
    options.launch.section = section;
    auto entry = std::make_unique<AppEntry>(std::move(options));
    entry->show();
    entry->mainWindow().resize(1440, 900);
    const bool exposed = QTest::qWaitForWindowExposed(&entry->mainWindow());
    Q_UNUSED(exposed);
    handleEventsUntil([&] { return !entry->model()->libraryChecking(); });
    bench::handleEventsUntilIdle(std::chrono::seconds(30));
    return entry;
}

// The application started on the studio with `count` crates, then the library's section button
// clicked: from the click until the sidebar holds the crates and the window is idle.
void BM_LibraryScreenOpenedWithManyCrates(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path library = libraryOfCrates(count);
    ListFigures all;
    for (auto _ : state) {
        const fs::path folder = bench::dataFolderWith(library, "kova-large-lists-bench");
        std::unique_ptr<AppEntry> entry = startedOn(folder, AppSection::studio);
        MainWindow& window = entry->mainWindow();
        QWidget* button = window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
        if (button == nullptr) {
            state.SkipWithError("no library section button");
            return;
        }
        const ListSlices figures = measureUntilIdle(
            [&] { QTest::mouseClick(button, Qt::LeftButton); },
            [&] {
                auto* screen = window.findChild<LibraryView*>("screen-library");
                return screen != nullptr && screen->controller().crates().size() == static_cast<std::size_t>(count);
            });
        if (!all.add(state, figures, "the crates never settled in the sidebar")) return;
        entry->shutdown();
        entry.reset();
        fs::remove_all(folder);
    }
    all.report(state);
    state.counters["crates"] = count;
}
BENCHMARK(BM_LibraryScreenOpenedWithManyCrates)
    ->Arg(200)->Arg(2000)->Arg(10000)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string stops(const std::string& name, int count) {
    std::string source = "automation \"" + name + "\" {\n";
    for (int i = 0; i < count; ++i) source += "    stop\n";
    return source + "}\n";
}

// The application on the Automation Studio's Visual Builder; each iteration imports the active
// one of two scripts of 1,000 stops (so every import replaces the graph): from the click on
// Import from Script until the cards are shown and the window is idle.
void BM_VisualBuilderImportsAThousandBlocks(benchmark::State& state) {
    const int count = VisualBuilderState::maxOpenedBlocks;
    const test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    fs::create_directories(dir / "data");
    std::unique_ptr<AppEntry> entry = startedOn(dir.path(), AppSection::automation);
    MainWindow& window = entry->mainWindow();
    auto* studio = window.findChild<AutomationStudioView*>();
    if (studio == nullptr) {
        state.SkipWithError("no Automation Studio");
        return;
    }
    studio->studio().setMode(StudioMode::builder);
    AppModel& model = *entry->model();
    const QUuid scripts[2] = {model.newDocument("Big A", stops("Big A", count), ScriptRecord::Origin::user),
                              model.newDocument("Big B", stops("Big B", count), ScriptRecord::Origin::user)};
    VisualBuilderView* builder = nullptr;
    handleEventsUntil([&] { return (builder = window.findChild<VisualBuilderView*>()) != nullptr && builder->isVisible(); });
    bench::handleEventsUntilIdle(std::chrono::seconds(30));
    int next = 0;
    ListFigures all;
    for (auto _ : state) {
        model.setActiveDocumentID(scripts[next]);
        const std::string name = next == 0 ? "Big A" : "Big B";
        next = 1 - next;
        bench::handleEventsUntilIdle(std::chrono::seconds(30));
        const ListSlices figures = measureUntilIdle(
            [&] { QTest::mouseClick(builder->importButton(), Qt::LeftButton); },
            [&] {
                return studio->studio().builder().graph().name == name &&
                       builder->blocks()->cards().size() == static_cast<std::size_t>(count);
            });
        if (!all.add(state, figures, "the cards never settled")) return;
    }
    all.report(state);
    state.counters["blocks"] = count;
    entry->shutdown();
    entry.reset();
}
BENCHMARK(BM_VisualBuilderImportsAThousandBlocks)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kova::largelists
