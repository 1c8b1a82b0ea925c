// The first search a process answers, on the realistic library of 1,000,000 tracks (run bench_app
// with --library_million), in two processes each repetition:
// - Settled: the DJ starts the application, opens the library screen, sorts it by title and, once
//   the library is checked and listed, types "dee" into the search. How long from the first key
//   until the screen shows the search's first page (the screen's 160 ms wait, which gathers a
//   burst of keys into one read, included), how long from the start of its read on, and the
//   longest the interface thread left a 5 ms timer waiting meanwhile; then the same typing again,
//   for comparison. Also how long the whole listing by title took, from the start of its read
//   until the table held it all, and the reading thread's own processor time in that read.
// - During the read: the DJ opens the library screen and, while its whole listing is still being
//   read (a couple of seconds after the first rows show), types a term that about a sixth of the
//   library holds ("str": `during_read_term_share` of the library), the same figures for its
//   first page.
//
// The goal: every search, a process's first (settled or typed during the read) and the same
// typing again, shows its page within 50 ms of the start of its read (`goal_from_read_ms`, the
// worst of them, against `goal_limit_ms`; `over_goal` counts those over it). The screen's wait
// before the read is not the read's.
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

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AppEntry.h"
#include "StartupSupport.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "library/LibraryStore.h"
#include "library/RealisticLibrary.h"
#include "shell/AppModel.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFirstKeystrokeTracks = 1000000;
constexpr const char* kFirstKeystrokeTyped = "dee";
// Typed while the whole listing is read: the street, straße and instrumental tracks, 17 % of the
// realistic library, and as many of the first tracks added, which the store samples.
constexpr const char* kDuringReadTyped = "str";
// How long after the whole listing's read began the DJ types: its rows are being read then.
constexpr int kDuringReadTypingAfterMs = 2000;
// Set for the process that measures itself: the data folder to start on, the file its figures go
// to, and which typing it measures ("settled" or "during-read"; "whole-listing" ends a settled
// process once the library is listed by title, for timing that listing alone).
constexpr const char* kFirstKeystrokeFolderVariable = "KOVA_BENCH_FIRST_KEYSTROKE_FOLDER";
constexpr const char* kFirstKeystrokeFiguresVariable = "KOVA_BENCH_FIRST_KEYSTROKE_FIGURES";
constexpr const char* kFirstKeystrokeModeVariable = "KOVA_BENCH_FIRST_KEYSTROKE_MODE";
constexpr const char* kInProcessName = "BM_FirstKeystrokeInThisProcess";
constexpr double kGoalFromReadMs = 50;

// What one measuring process writes: a settled process fills the first six and the whole
// listing's two, a process that types during the read the first three.
struct FirstKeystrokeFigures {
    double fromFirstKey = 0;
    double fromRead = 0;
    double slice = 0;
    double againFromFirstKey = 0;
    double againFromRead = 0;
    double againSlice = 0;
    double wholeListing = 0;
    double wholeListingCPU = 0;
};

double cpuMilliseconds(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Seen on the reading threads: when the read of the typed search's first page began, and when the
// latest read of a whole unsearched listing began, with its thread's clock and processor time
// then.
struct ReadsSeen {
    std::string typed;
    std::atomic<std::chrono::steady_clock::time_point> pageReadStarted{};
    std::mutex lock;
    std::optional<std::chrono::steady_clock::time_point> wholeReadStarted;
    clockid_t wholeReadClock{};
    double wholeReadCPUAtStart = 0;
};

// The in-process half: one start, then the typing its mode names.
void firstKeystrokeInThisProcess(benchmark::State& state) {
    const fs::path folder = std::getenv(kFirstKeystrokeFolderVariable);
    const fs::path figuresFile = std::getenv(kFirstKeystrokeFiguresVariable);
    const char* modeText = std::getenv(kFirstKeystrokeModeVariable);
    const bool duringRead = modeText && std::string(modeText) == "during-read";
    const bool wholeListingOnly = modeText && std::string(modeText) == "whole-listing";
    FirstKeystrokeFigures figures;
    auto seen = std::make_shared<ReadsSeen>();
    seen->typed = duringRead ? kDuringReadTyped : kFirstKeystrokeTyped;
    LibraryController::setReadHookForTesting([seen](const TrackQuery& query) {
        if (query.search == seen->typed && query.limit)
            seen->pageReadStarted.store(std::chrono::steady_clock::now());
        if (query.search.empty() && !query.limit) {
            std::lock_guard guard(seen->lock);
            seen->wholeReadStarted = std::chrono::steady_clock::now();
            if (::pthread_getcpuclockid(::pthread_self(), &seen->wholeReadClock) == 0)
                seen->wholeReadCPUAtStart = cpuMilliseconds(seen->wholeReadClock);
        }
    });
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longest = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceTick.restart()); });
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
        // Types and waits for the first page of the search; the time from the first key and the
        // longest slice from just before it.
        const auto type = [&](double& fromFirstKey, double& fromRead, double& slice) {
            search->setFocus();
            seen->pageReadStarted.store({});
            longest = 0;
            sinceTick.restart();
            const auto firstKey = std::chrono::steady_clock::now();
            QTest::keyClicks(search, QString::fromStdString(seen->typed));
            const bool shown = waitFor([&] {
                return listing.lastQuery() && listing.lastQuery()->search == seen->typed &&
                       !listing.rows().empty();
            });
            fromFirstKey = bench::millisecondsSince(firstKey);
            fromRead = bench::millisecondsSince(seen->pageReadStarted.load());
            // The slice that applied the page ended the wait before the timer could say so.
            slice = static_cast<double>(std::max(longest, sinceTick.elapsed()));
            return shown;
        };
        if (duringRead) {
            // The first rows shown, the whole listing's read under way for a while, still running.
            const bool reading = waitFor([&] {
                std::lock_guard guard(seen->lock);
                return listing.filling() && seen->wholeReadStarted.has_value();
            });
            if (!reading) {
                state.SkipWithError("the whole listing's read never began");
                return;
            }
            QTest::qWait(kDuringReadTypingAfterMs);
            if (!listing.filling()) {
                state.SkipWithError("the whole listing was read before the DJ typed");
                return;
            }
            if (!type(figures.fromFirstKey, figures.fromRead, figures.slice)) {
                state.SkipWithError("the search typed during the read was never answered");
                return;
            }
        } else {
            // Sorted by title: a click on the Title column's header.
            const bool byTitle = [&] {
                return listing.lastQuery() && listing.lastQuery()->sort == TrackQuery::SortKey::title &&
                       listing.lastQuery()->ascending && !listing.rows().empty();
            }();
            if (!byTitle) {
                QHeaderView* header = table->horizontalHeader();
                int titleSection = -1;
                for (int section = 0; section < header->count(); ++section)
                    if (table->model()->headerData(section, Qt::Horizontal).toString() == "Title")
                        titleSection = section;
                if (titleSection < 0) {
                    state.SkipWithError("no Title column");
                    return;
                }
                QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                  QPoint(header->sectionViewportPosition(titleSection) +
                                             header->sectionSize(titleSection) / 2,
                                         header->height() / 2));
            }
            const auto listedByTitle = [&] {
                return !entry->model()->libraryChecking() && listing.lastQuery() &&
                       listing.lastQuery()->sort == TrackQuery::SortKey::title &&
                       listing.lastQuery()->ascending && listing.lastQuery()->search.empty() &&
                       table->tableModel().rowCount() == listing.libraryCount() &&
                       !table->tableModel().appending();
            };
            if (!waitFor(listedByTitle)) {
                state.SkipWithError("the library was never checked and listed by title");
                return;
            }
            {
                std::lock_guard guard(seen->lock);
                if (seen->wholeReadStarted) {
                    figures.wholeListing = bench::millisecondsSince(*seen->wholeReadStarted);
                    figures.wholeListingCPU =
                        cpuMilliseconds(seen->wholeReadClock) - seen->wholeReadCPUAtStart;
                }
            }
            if (wholeListingOnly) {
                heartbeat.stop();
                window.close();
                entry->shutdown();
                entry.reset();
                continue;
            }
            bench::handleEventsUntilIdle(std::chrono::seconds(20));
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
            bench::handleEventsUntilIdle(std::chrono::seconds(20));
            if (!type(figures.againFromFirstKey, figures.againFromRead, figures.againSlice)) {
                state.SkipWithError("the second search was never answered");
                return;
            }
        }
        heartbeat.stop();
        window.close();
        entry->shutdown();
        entry.reset();
    }
    LibraryController::setReadHookForTesting(nullptr);
    std::ofstream out(figuresFile);
    out << figures.fromFirstKey << ' ' << figures.fromRead << ' ' << figures.slice << ' '
        << figures.againFromFirstKey << ' ' << figures.againFromRead << ' ' << figures.againSlice << ' '
        << figures.wholeListing << ' ' << figures.wholeListingCPU << '\n';
}

// One measuring process of the given mode, on the data folder; false with the state told why.
bool measureInAProcess(benchmark::State& state, const fs::path& folder, const char* mode,
                       FirstKeystrokeFigures& figures) {
    const fs::path figuresFile = folder / "figures.txt";
    fs::remove(figuresFile);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kFirstKeystrokeFolderVariable, QString::fromStdString(folder.string()));
    environment.insert(kFirstKeystrokeFiguresVariable, QString::fromStdString(figuresFile.string()));
    environment.insert(kFirstKeystrokeModeVariable, mode);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString("--benchmark_filter=^") + kInProcessName + "/"});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        state.SkipWithError("the measuring process failed");
        return false;
    }
    std::ifstream in(figuresFile);
    if (!(in >> figures.fromFirstKey >> figures.fromRead >> figures.slice >> figures.againFromFirstKey >>
          figures.againFromRead >> figures.againSlice >> figures.wholeListing >> figures.wholeListingCPU)) {
        state.SkipWithError(
            ("the measuring process left no figures: " + child.readAllStandardOutput().toStdString())
                .c_str());
        return false;
    }
    return true;
}

// Each repetition two new bench_app processes on a copy of the library: one types once the
// library is listed, the other while its whole listing is read.
void firstKeystrokeOfAProcess(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(kFirstKeystrokeTracks);
    // The share of the library the term typed during the read matches.
    double duringShare = 0;
    {
        LibraryStore store(library);
        TrackQuery matching;
        matching.search = kDuringReadTyped;
        const auto all = static_cast<double>(store.count(TrackQuery{}));
        duringShare = all > 0 ? static_cast<double>(store.count(matching)) / all : 0;
    }
    const fs::path folder = bench::dataFolderWith(library, "kova-first-keystroke-bench");
    FirstKeystrokeFigures sum;
    FirstKeystrokeFigures worst;
    FirstKeystrokeFigures duringSum;
    FirstKeystrokeFigures duringWorst;
    int overGoal = 0;
    for (auto _ : state) {
        FirstKeystrokeFigures figures;
        if (!measureInAProcess(state, folder, "settled", figures)) break;
        sum.fromFirstKey += figures.fromFirstKey;
        sum.fromRead += figures.fromRead;
        sum.againFromFirstKey += figures.againFromFirstKey;
        sum.againFromRead += figures.againFromRead;
        sum.wholeListing += figures.wholeListing;
        sum.wholeListingCPU += figures.wholeListingCPU;
        worst.fromFirstKey = std::max(worst.fromFirstKey, figures.fromFirstKey);
        worst.fromRead = std::max(worst.fromRead, figures.fromRead);
        worst.slice = std::max(worst.slice, figures.slice);
        worst.againFromFirstKey = std::max(worst.againFromFirstKey, figures.againFromFirstKey);
        worst.againFromRead = std::max(worst.againFromRead, figures.againFromRead);
        worst.againSlice = std::max(worst.againSlice, figures.againSlice);
        worst.wholeListing = std::max(worst.wholeListing, figures.wholeListing);
        worst.wholeListingCPU = std::max(worst.wholeListingCPU, figures.wholeListingCPU);
        overGoal += (figures.fromRead > kGoalFromReadMs) + (figures.againFromRead > kGoalFromReadMs);
        FirstKeystrokeFigures during;
        if (!measureInAProcess(state, folder, "during-read", during)) break;
        duringSum.fromFirstKey += during.fromFirstKey;
        duringSum.fromRead += during.fromRead;
        duringWorst.fromFirstKey = std::max(duringWorst.fromFirstKey, during.fromFirstKey);
        duringWorst.fromRead = std::max(duringWorst.fromRead, during.fromRead);
        duringWorst.slice = std::max(duringWorst.slice, during.slice);
        overGoal += during.fromRead > kGoalFromReadMs;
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
    state.counters["whole_listing_ms"] = sum.wholeListing / n;
    state.counters["worst_whole_listing_ms"] = worst.wholeListing;
    state.counters["whole_listing_read_cpu_ms"] = sum.wholeListingCPU / n;
    state.counters["during_read_term_share"] = duringShare;
    state.counters["during_read_search_ms"] = duringSum.fromFirstKey / n;
    state.counters["worst_during_read_search_ms"] = duringWorst.fromFirstKey;
    state.counters["during_read_from_read_ms"] = duringSum.fromRead / n;
    state.counters["worst_during_read_from_read_ms"] = duringWorst.fromRead;
    state.counters["during_read_slice_ms"] = duringWorst.slice;
    state.counters["goal_from_read_ms"] =
        std::max({worst.fromRead, worst.againFromRead, duringWorst.fromRead});
    state.counters["goal_limit_ms"] = kGoalFromReadMs;
    state.counters["over_goal"] = overGoal;
    state.SetLabel("goal: each search's page within 50 ms of its read's start");
    fs::remove_all(folder);
}

const bool firstKeystrokeRegistered = [] {
    if (std::getenv(kFirstKeystrokeFolderVariable) && std::getenv(kFirstKeystrokeFiguresVariable)) {
        benchmark::RegisterBenchmark(kInProcessName, firstKeystrokeInThisProcess)
            ->Iterations(1)
            ->UseRealTime();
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
