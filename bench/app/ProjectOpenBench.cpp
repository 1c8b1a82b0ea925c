// Opening a project of many scripts in the running application, as a DJ does from the file
// manager: two hundred thousand (refused by their count) and the bound's ten thousand (applied in
// one transaction). The longest slice of the interface thread from the open until the notice that
// ends it, with the most processor time of one slice and the longest wait off the processor in
// one, and how long until that notice.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AppEntry.h"
#include "StartupSupport.h"
#include "session/ProjectStore.h"
#include "shell/AppModel.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

fs::path writeManyScriptsProject(const fs::path& package, std::int64_t scripts) {
    ProjectDocument document;
    document.name = "Many Scripts";
    document.decks.resize(4);
    nlohmann::json j = nlohmann::json::parse(ProjectJSON::encode(document));
    nlohmann::json& list = j["scripts"];
    for (std::int64_t i = 0; i < scripts; ++i)
        list.push_back({{"name", "Set Script " + std::to_string(i)}, {"source", "// set\n"}});
    fs::create_directories(package);
    std::ofstream(package / "project.json", std::ios::binary) << j.dump();
    return package;
}

void openProjectOfManyScripts(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("kova-project-open-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path package = writeManyScriptsProject(folder / "Many Scripts.kovadjproject", state.range(0));
    double longestSlice = 0;
    double mostCPU = 0;
    double mostOffCPU = 0;
    double untilNotice = 0;
    std::string last;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder / "data");
        auto entry = std::make_unique<AppEntry>(bench::silentEntryOptions(folder));
        entry->show();
        if (!QTest::qWaitForWindowExposed(&entry->mainWindow(), 300000)) {
            state.SkipWithError("the window was not shown");
            break;
        }
        QElapsedTimer checking;
        checking.start();
        while (entry->model()->libraryChecking() && checking.elapsed() < 300000) QTest::qWait(5);
        if (entry->model()->libraryChecking()) {
            state.SkipWithError("the library's check never ended");
            break;
        }
        bench::handleEventsUntilIdle(std::chrono::seconds(20));
        entry->model()->showNotice("before");
        state.ResumeTiming();

        QElapsedTimer sinceTick;
        qint64 longest = 0;
        double threadAtTick = bench::threadCPUMilliseconds();
        double cpu = 0;
        // Of each slice, the time the thread waited neither on a processor nor queued for one.
        bench::SchedulerTimes schedulerAtTick = bench::threadSchedulerTimes();
        double offCPU = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            longest = std::max(longest, gap);
            const double now = bench::threadCPUMilliseconds();
            cpu = std::max(cpu, now - threadAtTick);
            threadAtTick = now;
            const bench::SchedulerTimes scheduler = bench::threadSchedulerTimes();
            offCPU = std::max(offCPU, static_cast<double>(gap) -
                                          (scheduler.runningMilliseconds - schedulerAtTick.runningMilliseconds) -
                                          (scheduler.queuedMilliseconds - schedulerAtTick.queuedMilliseconds));
            schedulerAtTick = scheduler;
        });
        const auto start = std::chrono::steady_clock::now();
        sinceTick.start();
        heartbeat.start(5);
        entry->openFiles({package});
        QElapsedTimer waited;
        waited.start();
        const auto ended = [&] {
            const std::string notice = entry->model()->notice().value_or("");
            return notice.rfind("Opened", 0) == 0 || notice.rfind("The project could not be read", 0) == 0;
        };
        while (!ended() && waited.elapsed() < 300000) QTest::qWait(2);
        longest = std::max(longest, sinceTick.elapsed());
        heartbeat.stop();
        untilNotice += bench::millisecondsSince(start);
        longestSlice = std::max(longestSlice, static_cast<double>(longest));
        mostCPU = std::max(mostCPU, std::max(cpu, bench::threadCPUMilliseconds() - threadAtTick));
        mostOffCPU = std::max(mostOffCPU, offCPU);
        last = entry->model()->notice().value_or("none");

        state.PauseTiming();
        entry->mainWindow().close();
        entry->shutdown();
        entry.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The longest the interface thread left a 5 ms timer waiting from the open until the notice
    // (goal: 50 ms), and the most processor time it spent in one of those slices.
    state.counters["longest_slice_ms"] = longestSlice;
    state.counters["slice_cpu_ms"] = mostCPU;
    // The longest it waited off the processor, not queued for one, in one of them (goal: 50 ms).
    state.counters["slice_off_cpu_wait_ms"] = mostOffCPU;
    state.counters["until_notice_ms"] = untilNotice / n;
    state.SetLabel(last.substr(0, 60));
    fs::remove_all(folder);
}

const bool projectOpenRegistered = [] {
    benchmark::RegisterBenchmark("BM_OpenProjectOfManyScripts", openProjectOfManyScripts)
        ->Arg(static_cast<std::int64_t>(ProjectJSON::maxScripts))
        ->Arg(200000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    return true;
}();

}  // namespace
}  // namespace kova
