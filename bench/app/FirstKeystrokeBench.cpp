// The first search a process answers, on the realistic library of 1,000,000 tracks (run bench_app
// with --library_million): the DJ starts the application, opens the library screen, sorts it by
// title and, once the library is checked and listed, types "dee" into the search. How long from
// the first key until the screen shows the search's first page (the screen's 160 ms wait, which
// gathers a burst of keys into one read, included), how long from the start of its read on, and
// the longest the interface thread left a 5 ms timer waiting meanwhile; then the same typing
// again, for comparison.
//
// The goal: every search, a process's first and the same typing again, shows its page within
// 50 ms of the start of its read (`goal_from_read_ms`, the worst of them, against `goal_limit_ms`;
// `over_goal` counts those over it). The screen's wait before the read is not the read's.
//
// Whatever a process keeps once it has searched (lists read from the file, statements, the file's
// pages in the store's own cache) would hide the first search's cost from every repetition after
// the first, so each repetition is a process of its own: bench_app runs itself with only the
// in-process half below registered, which writes its figures to a file this half reads.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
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

constexpr std::int64_t kFirstKeystrokeTracks = 1000000;
constexpr const char* kFirstKeystrokeTyped = "dee";
// Set for the process that measures itself: the data folder to start on, and the file its
// figures go to.
constexpr const char* kFirstKeystrokeFolderVariable = "KOVA_BENCH_FIRST_KEYSTROKE_FOLDER";
constexpr const char* kFirstKeystrokeFiguresVariable = "KOVA_BENCH_FIRST_KEYSTROKE_FIGURES";
constexpr const char* kInProcessName = "BM_FirstKeystrokeInThisProcess";
constexpr double kGoalFromReadMs = 50;

struct FirstKeystrokeFigures {
    double fromFirstKey = 0;
    double fromRead = 0;
    double slice = 0;
    double againFromFirstKey = 0;
    double againFromRead = 0;
    double againSlice = 0;
};

// Waits with events handled until the process has used under a tenth of a core over a fifth of a
// second: the reads that follow the check and the listing have ended, as for a DJ who looks at
// the list before typing.
void settleBeforeTyping() {
    for (int i = 0; i < 100; ++i) {
        const std::clock_t before = std::clock();
        QTest::qWait(200);
        if (static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC < 0.02) return;
    }
}

// The in-process half: one start, the first typing and the same typing again.
void firstKeystrokeInThisProcess(benchmark::State& state) {
    const fs::path folder = std::getenv(kFirstKeystrokeFolderVariable);
    const fs::path figuresFile = std::getenv(kFirstKeystrokeFiguresVariable);
    FirstKeystrokeFigures figures;
    // When the read of the typed search's first page began, on the worker.
    auto readStartedAt = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
    auto& readStarted = *readStartedAt;
    LibraryController::setReadHookForTesting([readStartedAt](const TrackQuery& query) {
        if (query.search == kFirstKeystrokeTyped && query.limit) readStartedAt->store(std::chrono::steady_clock::now());
    });
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longest = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
        heartbeat.start(5);
        auto entry = std::make_unique<AppEntry>(bench::silentEntryOptions(folder));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            return;
        }
        auto* librarySection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
        if (!librarySection) {
            state.SkipWithError("no library section button");
            return;
        }
        QTest::mouseClick(librarySection, Qt::LeftButton);
        auto* screen = window.findChild<LibraryView*>("screen-library");
        auto* search = screen ? screen->findChild<QLineEdit*>("library-search") : nullptr;
        auto* table = screen ? screen->findChild<LibraryTrackTable*>() : nullptr;
        if (!search || !table) {
            state.SkipWithError("no library screen with a search field and a table");
            return;
        }
        const LibraryController& listing = screen->controller();
        const auto waitFor = [](const auto& condition) {
            QElapsedTimer waited;
            waited.start();
            while (!condition() && waited.elapsed() < 300000) QTest::qWait(2);
            return condition();
        };
        if (!waitFor([&] { return !listing.rows().empty(); })) {
            state.SkipWithError("the library screen never showed its first rows");
            return;
        }
        // Sorted by title: a click on the Title column's header.
        const bool byTitle = [&] {
            return listing.lastQuery() && listing.lastQuery()->sort == TrackQuery::SortKey::title &&
                   listing.lastQuery()->ascending && !listing.rows().empty();
        }();
        if (!byTitle) {
            QHeaderView* header = table->horizontalHeader();
            int titleSection = -1;
            for (int section = 0; section < header->count(); ++section)
                if (table->model()->headerData(section, Qt::Horizontal).toString() == "Title") titleSection = section;
            if (titleSection < 0) {
                state.SkipWithError("no Title column");
                return;
            }
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(titleSection) + header->sectionSize(titleSection) / 2,
                                     header->height() / 2));
        }
        const auto listedByTitle = [&] {
            return !entry->model()->libraryChecking() && listing.lastQuery() &&
                   listing.lastQuery()->sort == TrackQuery::SortKey::title && listing.lastQuery()->ascending &&
                   listing.lastQuery()->search.empty() &&
                   table->tableModel().rowCount() == listing.libraryCount() && !table->tableModel().appending();
        };
        if (!waitFor(listedByTitle)) {
            state.SkipWithError("the library was never checked and listed by title");
            return;
        }
        settleBeforeTyping();
        // Types and waits for the first page of the search; the time from the first key and the
        // longest slice from just before it.
        const auto type = [&](double& fromFirstKey, double& fromRead, double& slice) {
            search->setFocus();
            readStarted.store({});
            longest = 0;
            sinceTick.restart();
            const auto firstKey = std::chrono::steady_clock::now();
            QTest::keyClicks(search, kFirstKeystrokeTyped);
            const bool shown = waitFor([&] {
                return listing.lastQuery() && listing.lastQuery()->search == kFirstKeystrokeTyped && !listing.rows().empty();
            });
            fromFirstKey = bench::millisecondsSince(firstKey);
            fromRead = bench::millisecondsSince(readStarted.load());
            // The slice that applied the page ended the wait before the timer could say so.
            slice = static_cast<double>(std::max(longest, sinceTick.elapsed()));
            return shown;
        };
        if (!type(figures.fromFirstKey, figures.fromRead, figures.slice)) {
            state.SkipWithError("the first search was never answered");
            return;
        }
        // Cleared, the whole listing back, and the same typing again.
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        if (!waitFor([&] { return listedByTitle() && search->text().isEmpty(); })) {
            state.SkipWithError("the cleared search never listed the whole library again");
            return;
        }
        settleBeforeTyping();
        if (!type(figures.againFromFirstKey, figures.againFromRead, figures.againSlice)) {
            state.SkipWithError("the second search was never answered");
            return;
        }
        heartbeat.stop();
        window.close();
        entry->shutdown();
        entry.reset();
    }
    LibraryController::setReadHookForTesting(nullptr);
    std::ofstream out(figuresFile);
    out << figures.fromFirstKey << ' ' << figures.fromRead << ' ' << figures.slice << ' ' << figures.againFromFirstKey
        << ' ' << figures.againFromRead << ' ' << figures.againSlice << '\n';
}

// Each repetition a new bench_app process on a copy of the library.
void firstKeystrokeOfAProcess(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(kFirstKeystrokeTracks);
    const fs::path folder = bench::dataFolderWith(library, "kova-first-keystroke-bench");
    const fs::path figuresFile = folder / "figures.txt";
    FirstKeystrokeFigures sum;
    FirstKeystrokeFigures worst;
    int overGoal = 0;
    for (auto _ : state) {
        fs::remove(figuresFile);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kFirstKeystrokeFolderVariable, QString::fromStdString(folder.string()));
        environment.insert(kFirstKeystrokeFiguresVariable, QString::fromStdString(figuresFile.string()));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString("--benchmark_filter=^") + kInProcessName + "/"});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            state.SkipWithError("the measuring process failed");
            break;
        }
        FirstKeystrokeFigures figures;
        std::ifstream in(figuresFile);
        if (!(in >> figures.fromFirstKey >> figures.fromRead >> figures.slice >> figures.againFromFirstKey >>
              figures.againFromRead >> figures.againSlice)) {
            state.SkipWithError(("the measuring process left no figures: " + child.readAllStandardOutput().toStdString())
                                    .c_str());
            break;
        }
        sum.fromFirstKey += figures.fromFirstKey;
        sum.fromRead += figures.fromRead;
        sum.againFromFirstKey += figures.againFromFirstKey;
        sum.againFromRead += figures.againFromRead;
        worst.fromFirstKey = std::max(worst.fromFirstKey, figures.fromFirstKey);
        worst.fromRead = std::max(worst.fromRead, figures.fromRead);
        worst.slice = std::max(worst.slice, figures.slice);
        worst.againFromFirstKey = std::max(worst.againFromFirstKey, figures.againFromFirstKey);
        worst.againFromRead = std::max(worst.againFromRead, figures.againFromRead);
        overGoal += (figures.fromRead > kGoalFromReadMs) + (figures.againFromRead > kGoalFromReadMs);
        worst.againSlice = std::max(worst.againSlice, figures.againSlice);
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["first_search_ms"] = sum.fromFirstKey / n;
    state.counters["worst_first_search_ms"] = worst.fromFirstKey;
    state.counters["first_search_from_read_ms"] = sum.fromRead / n;
    state.counters["worst_first_search_from_read_ms"] = worst.fromRead;
    state.counters["first_search_slice_ms"] = worst.slice;
    state.counters["again_search_ms"] = sum.againFromFirstKey / n;
    state.counters["again_search_from_read_ms"] = sum.againFromRead / n;
    state.counters["again_search_slice_ms"] = worst.againSlice;
    state.counters["worst_again_search_from_read_ms"] = worst.againFromRead;
    state.counters["goal_from_read_ms"] = std::max(worst.fromRead, worst.againFromRead);
    state.counters["goal_limit_ms"] = kGoalFromReadMs;
    state.counters["over_goal"] = overGoal;
    state.SetLabel("goal: each search's page within 50 ms of its read's start");
    fs::remove_all(folder);
}

const bool firstKeystrokeRegistered = [] {
    if (std::getenv(kFirstKeystrokeFolderVariable) && std::getenv(kFirstKeystrokeFiguresVariable)) {
        benchmark::RegisterBenchmark(kInProcessName, firstKeystrokeInThisProcess)->Iterations(1)->UseRealTime();
        return true;
    }
    bench::forEachLibrarySize([](std::int64_t tracks) {
        if (tracks != kFirstKeystrokeTracks) return;
        benchmark::RegisterBenchmark("BM_FirstKeystrokeOfAProcess1M", firstKeystrokeOfAProcess)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    });
    return true;
}();

}  // namespace
}  // namespace kova
