// The application started on a realistic library of 100,000 tracks (and, with
// --library_million, of 1,000,000), watching the audio devices as it does: how long until the
// window draws its first frame and how long that frame held the interface thread, how long until
// the window answers a click, while the library is opened and checked on a worker, how long until
// the library is ready and the device list is in, and, with the library screen chosen while the
// library is checked, until that screen shows its first rows and until it holds the whole
// library; the longest slice of the interface thread's own time over all of it. Then, with the
// whole library listed, the longest slice of the first click to the studio, how many rows the
// studio's compact library read until it held the whole listing too, and of the next click to the
// performance screen, and how long quitting holds the interface thread. The library file is built
// once and cached (see bench/library).
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "AppEntry.h"
#include "StartupSupport.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "library/LibraryStore.h"
#include "library/RealisticLibrary.h"
#include "session/DJSession.h"
#include "session/ProjectStore.h"
#include "shell/AppModel.h"
#include "shell/AppSection.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// The second argument, when 1, gives the model a device list that takes a second to read.
void startOnRealisticLibrary(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-start-bench");
    const bool slowDevices = state.range(1) != 0;
    double firstFrame = 0;
    double firstFrameSlice = 0;
    double responds = 0;
    double opened = 0;
    double ready = 0;
    double stall = 0;
    double firstRows = 0;
    double wholeListing = 0;
    double listingStall = 0;
    double frameStall = 0;
    double studioSwitch = 0;
    double performSwitch = 0;
    double quit = 0;
    double devicesListed = 0;
    double startSliceCPU = 0;
    double studioRowsRead = 0;
    double studioWhole = 0;
    double studioSliceCPU = 0;
    double libraryReturnRowsRead = 0;
    double offCPUToFirstRows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::waitUntilIdle();
        state.ResumeTiming();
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
        // And the longest around one click on a section's button.
        qint64 longestSwitching = 0;
        // Beside each slice, the interface thread's own processor time in it: the most of it in
        // any slice from the first frame on, and around the studio's visit.
        double threadAtTick = bench::threadCPUMilliseconds();
        double mostCPUSinceFrame = 0;
        double mostCPUSwitching = 0;
        // And the time of each slice from the window's first frame until the library screen's first
        // rows that the thread spent neither on a processor nor queued for one, but waiting: on the
        // dynamic loader while the waveforms' OpenGL look loads its driver, on a device, on a lock.
        bench::SchedulerTimes schedulerAtTick = bench::threadSchedulerTimes();
        QElapsedTimer sliceWall;
        sliceWall.start();
        double mostOffCPUToFirstRows = 0;
        bool firstRowsShown = false;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const double wall = static_cast<double>(sliceWall.nsecsElapsed()) / 1e6;
            sliceWall.restart();
            const bench::SchedulerTimes scheduler = bench::threadSchedulerTimes();
            const double offCPU = wall - (scheduler.runningMilliseconds - schedulerAtTick.runningMilliseconds) -
                                  (scheduler.queuedMilliseconds - schedulerAtTick.queuedMilliseconds);
            schedulerAtTick = scheduler;
            if (framed && !firstRowsShown) mostOffCPUToFirstRows = std::max(mostOffCPUToFirstRows, offCPU);
            const qint64 gap = sinceTick.restart();
            longest = std::max(longest, gap);
            longestSwitching = std::max(longestSwitching, gap);
            if (framed) longestSinceFrame = std::max(longestSinceFrame, gap);
            const double now = bench::threadCPUMilliseconds();
            if (framed) mostCPUSinceFrame = std::max(mostCPUSinceFrame, now - threadAtTick);
            mostCPUSwitching = std::max(mostCPUSwitching, now - threadAtTick);
            threadAtTick = now;
        });
        heartbeat.start(5);
        AppEntry::Options options =
            slowDevices ? bench::entryOptionsWithSlowDevices(folder, 1.0) : bench::silentEntryOptions(folder);
        auto entry = std::make_unique<AppEntry>(std::move(options));
        // When the worker ends the library's open and check, before the window hears of it.
        auto openEnded = std::make_shared<std::atomic<double>>(0);
        entry->model()->session().library().whenOpened(
            [openEnded, start] { openEnded->store(bench::millisecondsSince(start)); });
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        firstFrame += bench::millisecondsSince(start);
        // The last gap before the frame holds the frame's own paint; the gaps after it are what
        // the DJ, who now sees the window, waits for.
        firstFrameSlice = std::max(firstFrameSlice, static_cast<double>(sinceTick.restart()));
        threadAtTick = bench::threadCPUMilliseconds();
        schedulerAtTick = bench::threadSchedulerTimes();
        sliceWall.restart();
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
        responds += bench::millisecondsSince(start);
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
        auto* table = screen->findChild<LibraryTrackTable*>();
        if (!table) {
            state.SkipWithError("no track table on the library screen");
            break;
        }
        double rowsShown = 0;
        double listingWhole = 0;
        // Looked at between events, every 2 ms or so, as the DJ would see it: the table holds the
        // rows, which it takes from the listing in steps.
        const auto look = [&] {
            const auto size = static_cast<std::int64_t>(table->tableModel().rowCount());
            if (size > 0 && rowsShown == 0) {
                rowsShown = bench::millisecondsSince(start);
                firstRowsShown = true;
            }
            if (size > 0 && size == listing.libraryCount() && listingWhole == 0)
                listingWhole = bench::millisecondsSince(start);
        };
        double listed = 0;
        const auto lookAtDevices = [&] {
            if (listed == 0 && entry->model()->outputDevices()) listed = bench::millisecondsSince(start);
        };
        while (entry->model()->libraryChecking()) {
            QTest::qWait(2);
            look();
            lookAtDevices();
        }
        ready += bench::millisecondsSince(start);
        opened += openEnded->load();
        stall = std::max(stall, static_cast<double>(longest));
        longest = 0;
        sinceTick.restart();
        QElapsedTimer waited;
        waited.start();
        while ((listingWhole == 0 || listed == 0) && waited.elapsed() < 300000) {
            QTest::qWait(2);
            look();
            lookAtDevices();
        }
        // The slice that applied the whole listing ended the wait before the timer could say so.
        longest = std::max(longest, sinceTick.elapsed());
        longestSinceFrame = std::max(longestSinceFrame, sinceTick.elapsed());
        mostCPUSinceFrame = std::max(mostCPUSinceFrame, bench::threadCPUMilliseconds() - threadAtTick);
        if (listed == 0) {
            heartbeat.stop();
            state.SkipWithError("the device list never came in");
            break;
        }
        devicesListed += listed;
        startSliceCPU = std::max(startSliceCPU, mostCPUSinceFrame);
        if (listingWhole == 0) {
            heartbeat.stop();
            state.SkipWithError("the library screen never held the whole library");
            break;
        }
        firstRows += rowsShown;
        offCPUToFirstRows = std::max(offCPUToFirstRows, mostOffCPUToFirstRows);
        wholeListing += listingWhole;
        listingStall = std::max(listingStall, static_cast<double>(longest));
        frameStall = std::max(frameStall, static_cast<double>(longestSinceFrame));
        // With the whole library listed, the DJ goes to the studio, then to the performance
        // screen: the longest slice from each click until its screen has drawn and settled.
        auto clickedAt = std::chrono::steady_clock::now();
        const auto switchTo = [&](AppSection section) -> std::optional<double> {
            auto* button = window.findChild<QWidget*>(QString("section-") + AppSections::id(section).data());
            if (!button) return std::nullopt;
            QTest::qWait(300);
            sinceTick.restart();
            longestSwitching = 0;
            threadAtTick = bench::threadCPUMilliseconds();
            mostCPUSwitching = 0;
            clickedAt = std::chrono::steady_clock::now();
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::qWait(500);
            longestSwitching = std::max(longestSwitching, sinceTick.elapsed());
            if (entry->model()->section() != section) return std::nullopt;
            return static_cast<double>(longestSwitching);
        };
        const std::int64_t readBeforeStudio = LibraryController::rowsRead();
        const std::optional<double> toStudio = switchTo(AppSection::studio);
        // The studio's compact library, until it holds the whole listing the library screen read.
        {
            auto* compact = window.findChild<LibraryView*>("library-view-compact");
            auto* compactTable = compact ? compact->findChild<LibraryTrackTable*>() : nullptr;
            waited.restart();
            while (compactTable &&
                   (compactTable->tableModel().rowCount() == 0 ||
                    compactTable->tableModel().rowCount() != compact->controller().libraryCount() ||
                    compactTable->tableModel().appending()) &&
                   waited.elapsed() < 300000)
                QTest::qWait(5);
            if (!compactTable || compactTable->tableModel().rowCount() != compact->controller().libraryCount()) {
                heartbeat.stop();
                state.SkipWithError("the studio's compact library never held the whole listing");
                break;
            }
            studioWhole += bench::millisecondsSince(clickedAt);
            studioRowsRead += static_cast<double>(LibraryController::rowsRead() - readBeforeStudio);
            studioSliceCPU = std::max(studioSliceCPU,
                                      std::max(mostCPUSwitching, bench::threadCPUMilliseconds() - threadAtTick));
        }
        const std::optional<double> toPerform = switchTo(AppSection::performance);
        heartbeat.stop();
        if (!toStudio || !toPerform) {
            state.SkipWithError("a section's button did not show its section");
            break;
        }
        studioSwitch = std::max(studioSwitch, *toStudio);
        performSwitch = std::max(performSwitch, *toPerform);
        // Back to the library screen, which lists the whole library again, and quit from there, as
        // the window's Quit does: the window closes, the model shuts down (the autosave is
        // written) and the windows and screens are freed, all on the interface thread.
        const std::int64_t readBeforeReturn = LibraryController::rowsRead();
        QTest::mouseClick(librarySection, Qt::LeftButton);
        auto* again = window.findChild<LibraryView*>("screen-library");
        auto* againTable = again ? again->findChild<LibraryTrackTable*>() : nullptr;
        waited.restart();
        while (againTable && (againTable->tableModel().rowCount() == 0 ||
                              againTable->tableModel().rowCount() != again->controller().libraryCount() ||
                              againTable->tableModel().appending()) &&
               waited.elapsed() < 300000)
            QTest::qWait(5);
        if (!againTable || againTable->tableModel().rowCount() != again->controller().libraryCount()) {
            state.SkipWithError("the library screen did not list the whole library again");
            break;
        }
        libraryReturnRowsRead += static_cast<double>(LibraryController::rowsRead() - readBeforeReturn);
        const auto quitStart = std::chrono::steady_clock::now();
        window.close();
        entry->shutdown();
        entry.reset();
        quit = std::max(quit, bench::millisecondsSince(quitStart));
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["first_frame_ms"] = firstFrame / n;
    state.counters["first_frame_slice_ms"] = firstFrameSlice;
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
    state.counters["studio_switch_slice_ms"] = studioSwitch;
    state.counters["perform_switch_slice_ms"] = performSwitch;
    state.counters["quit_ms"] = quit;
    // Until the model held the device list, read on its devices' thread.
    state.counters["devices_listed_ms"] = devicesListed / n;
    // The most processor time the interface thread spent in any one slice from the window's first
    // frame until the library screen held the whole library and the device list was in (goal: 50 ms).
    state.counters["start_slice_cpu_ms"] = startSliceCPU;
    // The rows the studio's compact library read until it held the whole listing, after the
    // library screen had read it (goal: 0), how long until it held it, and the most processor
    // time of one slice meanwhile; the rows the library screen read on the way back.
    state.counters["studio_visit_rows_read"] = studioRowsRead / n;
    state.counters["studio_listing_whole_ms"] = studioWhole / n;
    state.counters["studio_visit_slice_cpu_ms"] = studioSliceCPU;
    state.counters["library_return_rows_read"] = libraryReturnRowsRead / n;
    // The longest the interface thread waited off the processor (not queued for one) in one slice
    // from the window's first frame until the library screen's first rows (goal: 50 ms). The
    // waveforms' OpenGL look loads its driver in a process's first start only, under Xvfb: run
    // one variant alone (cmake/run-under-xvfb.sh) to have it in the first iteration.
    state.counters["off_cpu_wait_frame_to_first_rows_ms"] = offCPUToFirstRows;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(library)) / 1e6;
    fs::remove_all(folder);
}

// A copy of the realistic library in a data folder of its own (the session records its plays).
// Ctrl+Q while the library is checked: how long the interface thread is busy from the key until
// the entry is gone (quit_interface_ms), and, with the application itself started on the
// library and told to quit (SIGTERM, as the window's Quit ends the event loop) during its check,
// how long until the process has exited (quit_exit_ms).
void quitDuringTheCheck(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-quit-bench");
    double interfaceMillis = 0;
    double exitMillis = 0;
    double checkedWhenQuit = 0;
    for (auto _ : state) {
        AppEntry::Options options = bench::silentEntryOptions(folder);
        auto entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        QTest::qWait(100);
        if (!entry->model()->libraryChecking()) {
            state.SkipWithError("the check ended before the quit");
            break;
        }
        checkedWhenQuit += 1;
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        entry->shutdown();
        entry.reset();
        interfaceMillis += bench::millisecondsSince(start);

#ifdef KOVA_DJ_EXECUTABLE
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // Offscreen with a display at hand reaches for GLX, and a server without the OpenGL
            // configuration the waveforms ask for aborts the process instead of quitting.
            ::unsetenv("DISPLAY");
            const std::string data = (folder / "data").string();
            ::execl(KOVA_DJ_EXECUTABLE, KOVA_DJ_EXECUTABLE, "-KOVADataDir", data.c_str(), "-KOVASilent", "YES",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up and checking: well inside the check of a large library, after the window is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        exitMillis += bench::millisecondsSince(sent);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("the application ended with status " + std::to_string(status)).c_str());
            break;
        }
#endif
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["quit_interface_ms"] = interfaceMillis / n;
    state.counters["quit_exit_ms"] = exitMillis / n;
    state.counters["quit_during_check"] = checkedWhenQuit / n;
    fs::remove_all(folder);
}

// A project named on the command line of a start on the library: its deck is loaded (and its
// script in the library) only once the check has ended; the time from the start until then.
void projectOnTheCommandLine(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-project-bench");
    const fs::path tone = folder / "Project Tone.wav";
    {
        std::vector<float> left(44100 * 4), right(44100 * 4);
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.2f * static_cast<float>(std::sin(2 * 3.14159265358979 * 220.0 * double(i) / 44100));
        DJSession::writeWAV(left, right, 44100, tone);
    }
    ProjectDocument document;
    document.name = "Bench Set";
    document.decks.resize(4);
    document.decks[0].trackPath = tone.string();
    document.scripts = {{"Bench Script", "// bench\n"}};
    const fs::path package = folder / "Bench Set.kovadjproject";
    ProjectStore::save(document, package);
    double loaded = 0;
    double ready = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        AppEntry::Options options = bench::silentEntryOptions(folder);
        auto entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        QTimer::singleShot(0, entry.get(), [&entry, package] { entry->openFiles({package}); });
        double libraryReady = 0;
        QElapsedTimer waited;
        waited.start();
        while (!entry->model()->decks()[0].track && waited.elapsed() < 300000) {
            QTest::qWait(2);
            if (libraryReady == 0 && !entry->model()->libraryChecking()) libraryReady = bench::millisecondsSince(start);
        }
        if (!entry->model()->decks()[0].track) {
            state.SkipWithError("the project's deck was never loaded");
            break;
        }
        loaded += bench::millisecondsSince(start);
        ready += libraryReady;
        // The next start finds the project's state stored as it would be; the deck is emptied.
        entry->model()->session().engine().unload(0);
        entry->mainWindow().close();
        entry.reset();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["library_ready_ms"] = ready / n;
    state.counters["project_decks_loaded_ms"] = loaded / n;
    fs::remove_all(folder);
}

// The DJ's first minute at a million tracks, as the window shows it: the longest slice of the
// interface thread from the window's first frame until the library screen, chosen at once, shows
// its first rows; then, while the screen still reads the whole listing, a click on the Automation
// Studio's button and the longest slice from that click until the studio has drawn and settled
// (the screen left behind stops its read and hands its rows back meanwhile).
void firstRowsThenAutomationDuringTheRead(benchmark::State& state) {
    const fs::path library = bench::realisticLibrary(state.range(0));
    const fs::path folder = bench::dataFolderWith(library, "kova-first-rows-bench");
    double frameToRows = 0;
    double firstRows = 0;
    double visitSlice = 0;
    double visitShown = 0;
    double visitsDuringRead = 0;
    double frameToRowsCPU = 0;
    double visitCPU = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::waitUntilIdle();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longest = 0;
        // Beside each slice, the interface thread's own processor time in it: on a shared machine a
        // long slice with little of it was spent waiting for a core, not working.
        double threadAtTick = bench::threadCPUMilliseconds();
        double mostCPU = 0;
        const auto restartSlice = [&] {
            sinceTick.restart();
            threadAtTick = bench::threadCPUMilliseconds();
            longest = 0;
            mostCPU = 0;
        };
        const auto sliceCPU = [&] { return std::max(mostCPU, bench::threadCPUMilliseconds() - threadAtTick); };
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.restart());
            const double now = bench::threadCPUMilliseconds();
            mostCPU = std::max(mostCPU, now - threadAtTick);
            threadAtTick = now;
        });
        heartbeat.start(5);
        auto entry = std::make_unique<AppEntry>(bench::silentEntryOptions(folder));
        entry->show();
        MainWindow& window = entry->mainWindow();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        // The frame's own paint is the first frame's slice, measured by the start benchmark.
        restartSlice();
        auto* librarySection =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::library).data());
        auto* automation =
            window.findChild<QWidget*>(QString("section-") + AppSections::id(AppSection::automation).data());
        if (!librarySection || !automation) {
            state.SkipWithError("no library or automation section button");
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
        firstRows += bench::millisecondsSince(start);
        // The slice that applied the first rows ended the wait before the timer could say so.
        frameToRows = std::max(frameToRows, static_cast<double>(std::max(longest, sinceTick.elapsed())));
        frameToRowsCPU = std::max(frameToRowsCPU, sliceCPU());
        // The DJ glances at the rows, then goes on to the studio while the rest is still read.
        QTest::qWait(100);
        if (screen->controller().filling()) visitsDuringRead += 1;
        restartSlice();
        const auto clicked = std::chrono::steady_clock::now();
        QTest::mouseClick(automation, Qt::LeftButton);
        QWidget* studio = nullptr;
        waited.restart();
        while (!(studio = window.findChild<QWidget*>("automation-studio")) && waited.elapsed() < 10000)
            QTest::qWait(1);
        if (!studio || !QTest::qWaitForWindowExposed(studio)) {
            state.SkipWithError("the automation studio was not shown");
            break;
        }
        visitShown += bench::millisecondsSince(clicked);
        QTest::qWait(1500);
        visitSlice = std::max(visitSlice, static_cast<double>(std::max(longest, sinceTick.elapsed())));
        visitCPU = std::max(visitCPU, sliceCPU());
        heartbeat.stop();
        window.close();
        entry->shutdown();
        entry.reset();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The longest slice from the first frame until the first rows (goal: 50 ms).
    state.counters["slice_frame_to_first_rows_ms"] = frameToRows;
    state.counters["first_rows_ms"] = firstRows / n;
    // The longest slice of the automation studio's first visit while the listing is read (goal:
    // 50 ms), and how long from the click until the studio was shown.
    state.counters["automation_visit_during_read_slice_ms"] = visitSlice;
    state.counters["automation_visit_shown_ms"] = visitShown / n;
    // The most processor time the interface thread spent in any one slice of each stretch.
    state.counters["slice_frame_to_first_rows_cpu_ms"] = frameToRowsCPU;
    state.counters["automation_visit_during_read_cpu_ms"] = visitCPU;
    // 1 when every visit came while the whole listing was still being read.
    state.counters["visited_during_read"] = visitsDuringRead / n;
    fs::remove_all(folder);
}

const bool registered = [] {
    bench::forEachLibrarySize([](std::int64_t tracks) {
        benchmark::RegisterBenchmark("BM_StartOnRealisticLibrary", startOnRealisticLibrary)
            ->Args({tracks, 0})
            ->Args({tracks, 1})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("BM_FirstRowsThenAutomationDuringTheRead", firstRowsThenAutomationDuringTheRead)
            ->Arg(tracks)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        for (auto* bench : {benchmark::RegisterBenchmark("BM_QuitDuringTheLibraryCheck", quitDuringTheCheck),
                            benchmark::RegisterBenchmark("BM_ProjectOnTheCommandLine", projectOnTheCommandLine)})
            bench->Arg(tracks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    });
    return true;
}();

}  // namespace
}  // namespace kova
