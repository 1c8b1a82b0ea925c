// A search typed while the application reads the whole listing of a realistic library of 100,000
// tracks (and, with --library_million, of 1,000,000): the DJ opens the library
// screen at start and types "deep house" 3 s after its first rows show. How long from the last
// key until the screen shows the search's rows, and the longest the interface thread left a 5 ms
// timer waiting from the window's first frame until then. Run it on two cores (taskset -c 0,1) to
// see what a laptop sees. The library file is built once and cached (see bench/library).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "AppEntry.h"
#include "StartupSupport.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "library/RealisticLibrary.h"
#include "shell/AppModel.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTyped = "deep house";

void searchWhileTheListingIsRead(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-start-search-bench");
    double answered = 0;
    double worstAnswered = 0;
    double slice = 0;
    for (auto _ : state) {
        // The longest gap between the ticks of a 5 ms timer once the window drew its first frame.
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        bool framed = false;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            if (framed) longest = std::max(longest, sinceTick.restart());
        });
        heartbeat.start(5);
        AppEntry::Options options = bench::silentEntryOptions(folder);
        auto entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        framed = true;
        sinceTick.start();
        auto* librarySection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
        if (!librarySection) {
            state.SkipWithError("no library section button");
            break;
        }
        QTest::mouseClick(librarySection, Qt::LeftButton);
        auto* screen = window.findChild<LibraryView*>("screen-library");
        auto* search = screen ? screen->findChild<QLineEdit*>("library-search") : nullptr;
        if (!search) {
            state.SkipWithError("no library screen with a search field");
            break;
        }
        const LibraryController& listing = screen->controller();
        QElapsedTimer waited;
        waited.start();
        while (listing.rows().empty() && waited.elapsed() < 300000) QTest::qWait(2);
        if (listing.rows().empty()) {
            state.SkipWithError("the library screen never showed its first rows");
            break;
        }
        // The DJ reads the first rows for a while, then types.
        QTest::qWait(3000);
        search->setFocus();
        QTest::keyClicks(search, kTyped);
        const auto lastKey = std::chrono::steady_clock::now();
        waited.restart();
        const auto shown = [&] {
            return listing.lastQuery() && listing.lastQuery()->search == kTyped && !listing.rows().empty();
        };
        while (!shown() && waited.elapsed() < 300000) QTest::qWait(2);
        const double ms = bench::millisecondsSince(lastKey);
        // The slice that applied the rows ended the wait before the timer could say so.
        longest = std::max(longest, sinceTick.elapsed());
        heartbeat.stop();
        if (!shown()) {
            state.SkipWithError("the search was never answered");
            break;
        }
        answered += ms;
        worstAnswered = std::max(worstAnswered, ms);
        slice = std::max(slice, static_cast<double>(longest));
        window.close();
        entry.reset();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["search_answered_ms"] = answered / n;
    state.counters["worst_search_answered_ms"] = worstAnswered;
    state.counters["longest_slice_since_first_frame_ms"] = slice;
    fs::remove_all(folder);
}

const bool searchRegistered = [] {
    bench::forEachLibrarySize([](std::int64_t tracks) {
        benchmark::RegisterBenchmark("BM_SearchTypedWhileTheListingIsRead", searchWhileTheListingIsRead)
            ->Arg(tracks)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    });
    return true;
}();

}  // namespace
}  // namespace kova
