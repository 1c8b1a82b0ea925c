// The studio visited while the library screen still reads its whole listing, on the realistic
// library of 100,000 tracks (and, with --library_million, of 1,000,000). Each repetition starts
// the application twice. First the DJ lists the library on the library screen alone: how long
// from its first rows until it holds the whole listing. Then again, and three quarters of that
// time after the first rows, late in the read, the DJ clicks the studio's button: how long from
// the click until the studio's compact library holds the whole listing, the processor time the
// process spent meanwhile (all of its threads), and the rows read meanwhile per row of the
// listing. The library screen's read going on for the studio leaves a quarter of the read to
// wait for; a read of the studio's own started over. The library file is built once and cached
// (see bench/library).
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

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

// An application started and shown on the library screen, once that shows its first rows; none
// when it never does (the state says why).
struct LibraryStart {
    std::unique_ptr<AppEntry> entry;
    LibraryView* screen = nullptr;
    LibraryTrackTable* table = nullptr;
};

std::optional<LibraryStart> startAtFirstRows(benchmark::State& state, const fs::path& folder) {
    LibraryStart started;
    started.entry = std::make_unique<AppEntry>(bench::silentEntryOptions(folder));
    started.entry->show();
    MainWindow& window = started.entry->mainWindow();
    if (!QTest::qWaitForWindowExposed(&window, 300000)) {
        state.SkipWithError("the window was not shown");
        return std::nullopt;
    }
    auto* librarySection =
        window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
    if (!librarySection) {
        state.SkipWithError("no library section button");
        return std::nullopt;
    }
    QTest::mouseClick(librarySection, Qt::LeftButton);
    started.screen = window.findChild<LibraryView*>("screen-library");
    started.table = started.screen ? started.screen->findChild<LibraryTrackTable*>() : nullptr;
    if (!started.table) {
        state.SkipWithError("no track table on the library screen");
        return std::nullopt;
    }
    QElapsedTimer waited;
    waited.start();
    while (started.table->tableModel().rowCount() == 0 && waited.elapsed() < 600000) QTest::qWait(2);
    if (started.table->tableModel().rowCount() == 0) {
        state.SkipWithError("the library screen never showed its first rows");
        return std::nullopt;
    }
    return started;
}

void quit(LibraryStart& started) {
    started.entry->mainWindow().close();
    started.entry->shutdown();
    started.entry.reset();
}

void studioVisitDuringTheLibrarysRead(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-studio-during-read-bench");
    double libraryAlone = 0;
    double clickAfterFirstRows = 0;
    double rowsPerListingRow = 0;
    double wholeAfterClick = 0;
    double processCPU = 0;
    double visitsDuringRead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::waitUntilIdle();
        state.ResumeTiming();
        std::optional<LibraryStart> alone = startAtFirstRows(state, folder);
        if (!alone) break;
        const auto firstRows = std::chrono::steady_clock::now();
        QElapsedTimer waited;
        waited.start();
        while (!holdsWholeListing(*alone->screen, *alone->table) && waited.elapsed() < 600000) QTest::qWait(5);
        if (!holdsWholeListing(*alone->screen, *alone->table)) {
            state.SkipWithError("the library screen never held the whole listing");
            break;
        }
        const double whole = bench::millisecondsSince(firstRows);
        libraryAlone += whole;
        quit(*alone);

        state.PauseTiming();
        bench::waitUntilIdle();
        state.ResumeTiming();
        std::optional<LibraryStart> visited = startAtFirstRows(state, folder);
        if (!visited) break;
        const auto late = std::chrono::milliseconds(static_cast<std::int64_t>(whole * 0.75));
        QTest::qWait(static_cast<int>(late.count()));
        clickAfterFirstRows += static_cast<double>(late.count());
        if (visited->screen->controller().filling()) visitsDuringRead += 1;
        MainWindow& window = visited->entry->mainWindow();
        auto* studioSection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::studio).data());
        if (!studioSection) {
            state.SkipWithError("no studio section button");
            break;
        }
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
        quit(*visited);
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // From the first rows until the library screen, alone, held the whole listing.
    state.counters["library_alone_whole_ms"] = libraryAlone / n;
    state.counters["click_after_first_rows_ms"] = clickAfterFirstRows / n;
    // From the click until the studio held the whole listing, and the process's processor time
    // meanwhile.
    state.counters["studio_listing_whole_ms"] = wholeAfterClick / n;
    state.counters["process_cpu_ms"] = processCPU / n;
    // Rows read from the click on, per row of the listing: 1 for the read going on, whose rows
    // are counted as it ends (a read stopped early counts none of its rows).
    state.counters["rows_read_per_listing_row"] = rowsPerListingRow / n;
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
