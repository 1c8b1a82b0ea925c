// The application started on a realistic library of 100,000 tracks (and, with
// KOVA_BENCH_LIBRARY_MILLION set, of 1,000,000): how long until the window is up and answers a
// click, while the library is opened and checked on a worker, how long until the library is
// ready, and, with the library screen chosen while the library is checked, until that screen
// shows its first rows and until it holds the whole library. The library file is built once and
// cached (see bench/library).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "AppEntry.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "library/LibraryStore.h"
#include "library/RealisticLibrary.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

double startupMillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void startOnRealisticLibrary(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("kova-start-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    // A copy of its own: the session records its plays in the library it opens.
    fs::copy_file(library, folder / "data" / "Library.sqlite");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    double responds = 0;
    double opened = 0;
    double ready = 0;
    double stall = 0;
    double firstRows = 0;
    double wholeListing = 0;
    double listingStall = 0;
    double frameStall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The longest the main thread left a 5 ms timer waiting, from the start until the
        // library is ready: the window cannot answer for that long.
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longest = 0;
        // And the longest from the window's first frame until the whole listing: what the DJ,
        // who sees the window, waits for a click to be answered.
        qint64 longestSinceFrame = 0;
        bool framed = false;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            longest = std::max(longest, gap);
            if (framed) longestSinceFrame = std::max(longestSinceFrame, gap);
        });
        heartbeat.start(5);
        AppEntry::Options options;
        options.launch.dataDirectory = folder / "data";
        options.launch.silent = true;
        options.makeModel = [](const LaunchOptions& launch) {
            AppModel::Services services;
            services.observeDevices = nullptr;
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        auto entry = std::make_unique<AppEntry>(std::move(options));
        // When the worker ends the library's open and check, before the window hears of it.
        auto openEnded = std::make_shared<std::atomic<double>>(0);
        entry->model()->session().library().whenOpened(
            [openEnded, start] { openEnded->store(startupMillisecondsSince(start)); });
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        framed = true;
        // The window answers once a click on a section's button shows that section.
        auto* studio = window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::studio).data());
        if (!studio) {
            state.SkipWithError("no studio section button");
            break;
        }
        QTest::mouseClick(studio, Qt::LeftButton);
        QApplication::processEvents();
        if (entry->model()->section() != AppSection::studio) state.SkipWithError("the click was not answered");
        responds += startupMillisecondsSince(start);
        // The DJ goes on to the library screen while the library is still being checked.
        auto* librarySection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
        if (!librarySection) {
            state.SkipWithError("no library section button");
            break;
        }
        QTest::mouseClick(librarySection, Qt::LeftButton);
        auto* screen = window.findChild<LibraryView*>("screen-library");
        if (!screen) {
            state.SkipWithError("no library screen");
            break;
        }
        const LibraryController& listing = screen->controller();
        double rowsShown = 0;
        double listingWhole = 0;
        // Looked at between events, every 2 ms or so, as the DJ would see it.
        const auto look = [&] {
            const auto size = static_cast<std::int64_t>(listing.rows().size());
            if (size > 0 && rowsShown == 0) rowsShown = startupMillisecondsSince(start);
            if (size > 0 && size == listing.libraryCount() && listingWhole == 0)
                listingWhole = startupMillisecondsSince(start);
        };
        while (entry->model()->libraryChecking()) {
            QTest::qWait(2);
            look();
        }
        ready += startupMillisecondsSince(start);
        opened += openEnded->load();
        stall = std::max(stall, static_cast<double>(longest));
        longest = 0;
        sinceTick.restart();
        QElapsedTimer waited;
        waited.start();
        while (listingWhole == 0 && waited.elapsed() < 300000) {
            QTest::qWait(2);
            look();
        }
        // The slice that applied the whole listing ended the wait before the timer could say so.
        longest = std::max(longest, sinceTick.elapsed());
        longestSinceFrame = std::max(longestSinceFrame, sinceTick.elapsed());
        heartbeat.stop();
        if (listingWhole == 0) {
            state.SkipWithError("the library screen never held the whole library");
            break;
        }
        firstRows += rowsShown;
        wholeListing += listingWhole;
        listingStall = std::max(listingStall, static_cast<double>(longest));
        frameStall = std::max(frameStall, static_cast<double>(longestSinceFrame));
        window.close();
        entry.reset();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["window_responds_ms"] = responds / n;
    state.counters["library_opened_ms"] = opened / n;
    state.counters["library_ready_ms"] = ready / n;
    state.counters["longest_stall_ms"] = stall;
    state.counters["first_rows_ms"] = firstRows / n;
    state.counters["whole_listing_ms"] = wholeListing / n;
    // The longest the main thread left the timer waiting from the library's ready until the
    // screen held the whole library.
    state.counters["listing_stall_ms"] = listingStall;
    state.counters["slice_since_first_frame_ms"] = frameStall;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(library)) / 1e6;
    fs::remove_all(folder);
}

const bool registered = [] {
    auto* startup = benchmark::RegisterBenchmark("BM_StartOnRealisticLibrary", startOnRealisticLibrary);
    startup->Arg(100000);
    if (std::getenv("KOVA_BENCH_LIBRARY_MILLION")) startup->Arg(1000000);
    startup->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    return true;
}();

}  // namespace
}  // namespace kova
