// The studio visited while the library screen still reads its whole listing, on the realistic
// library of 100,000 tracks (and, with --library_million, of 1,000,000): the DJ starts on the
// library screen, glances at its first rows and clicks the studio's button while the rest is read.
// How many rows were read from the click until the studio's compact library held the whole
// listing, per row of the listing (goal: 1, the library screen's one read going on for the
// studio; a second read of its own made it 2), how long that took, and the processor time the
// process spent meanwhile, all of its threads. The library file is built once and cached (see
// bench/library).
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>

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

// Whether the table of `view` holds the whole listing its controller shows.
bool holdsWholeListing(const LibraryView& view, const LibraryTrackTable& table) {
    const LibraryController& listing = view.controller();
    const int rows = table.tableModel().rowCount();
    return rows > 0 && !listing.filling() && rows == static_cast<int>(listing.rows().size()) &&
           !table.tableModel().appending();
}

void studioVisitDuringTheLibrarysRead(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-studio-during-read-bench");
    double rowsPerListingRow = 0;
    double wholeAfterClick = 0;
    double processCPU = 0;
    double visitsDuringRead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::waitUntilIdle();
        state.ResumeTiming();
        auto entry = std::make_unique<AppEntry>(bench::silentEntryOptions(folder));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        auto* librarySection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
        auto* studioSection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::studio).data());
        if (!librarySection || !studioSection) {
            state.SkipWithError("no library or studio section button");
            break;
        }
        QTest::mouseClick(librarySection, Qt::LeftButton);
        auto* screen = window.findChild<LibraryView*>("screen-library");
        auto* table = screen ? screen->findChild<LibraryTrackTable*>() : nullptr;
        if (!table) {
            state.SkipWithError("no track table on the library screen");
            break;
        }
        QElapsedTimer waited;
        waited.start();
        while (table->tableModel().rowCount() == 0 && waited.elapsed() < 300000) QTest::qWait(2);
        if (table->tableModel().rowCount() == 0) {
            state.SkipWithError("the library screen never showed its first rows");
            break;
        }
        // The DJ glances at the first rows, then goes on to the studio while the rest is read.
        QTest::qWait(100);
        if (screen->controller().filling()) visitsDuringRead += 1;
        const std::int64_t readBefore = LibraryController::rowsRead();
        const std::clock_t cpuBefore = std::clock();
        const auto clicked = std::chrono::steady_clock::now();
        QTest::mouseClick(studioSection, Qt::LeftButton);
        LibraryView* compact = nullptr;
        LibraryTrackTable* compactTable = nullptr;
        waited.restart();
        while (waited.elapsed() < 600000) {
            if (!compactTable && (compact = window.findChild<LibraryView*>("library-view-compact")))
                compactTable = compact->findChild<LibraryTrackTable*>();
            if (compactTable && holdsWholeListing(*compact, *compactTable)) break;
            QTest::qWait(5);
        }
        if (!compactTable || !holdsWholeListing(*compact, *compactTable)) {
            state.SkipWithError("the studio's compact library never held the whole listing");
            break;
        }
        wholeAfterClick += bench::millisecondsSince(clicked);
        processCPU += 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
        rowsPerListingRow += static_cast<double>(LibraryController::rowsRead() - readBefore) /
                             static_cast<double>(compact->controller().rows().size());
        window.close();
        entry->shutdown();
        entry.reset();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["rows_read_per_listing_row"] = rowsPerListingRow / n;
    state.counters["studio_listing_whole_ms"] = wholeAfterClick / n;
    state.counters["process_cpu_ms"] = processCPU / n;
    // 1 when every visit came while the library screen's whole listing was still being read.
    state.counters["visited_during_read"] = visitsDuringRead / n;
    fs::remove_all(folder);
}

const bool studioVisitRegistered = [] {
    bench::forEachLibrarySize([](std::int64_t tracks) {
        benchmark::RegisterBenchmark("BM_StudioVisitDuringTheLibrarysRead", studioVisitDuringTheLibrarysRead)
            ->Arg(tracks)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    });
    return true;
}();

}  // namespace
}  // namespace kova
