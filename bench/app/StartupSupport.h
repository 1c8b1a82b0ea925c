#pragma once

// What the start benchmarks share: a data folder of their own holding a copy of the realistic
// library (the session records its plays in the library it opens), and an entry that starts on
// it without a sound card, watching the audio devices as the application does.

#include <unistd.h>

#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "AppEntry.h"
#include "app/BenchApplication.h"
#include "shell/AppModel.h"

namespace kova::bench {

inline std::filesystem::path dataFolderWith(const std::filesystem::path& library, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    fs::copy_file(library, folder / "data" / "Library.sqlite");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    return folder;
}

inline AppEntry::Options silentEntryOptions(const std::filesystem::path& folder) {
    AppEntry::Options options;
    options.launch.dataDirectory = folder / "data";
    options.launch.silent = true;
    options.makeModel = [](const LaunchOptions& launch) { return std::make_unique<AppModel>(launch); };
    return options;
}

// Waits (up to `limit`) until the process is idle, using less than a tenth of a core over a fifth
// of a second: a start measured after another in the same process then begins as a fresh process
// would, not beside the previous quit's threads still handing a million rows' memory back.
inline void waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const std::clock_t before = std::clock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC < 0.02) return;
    }
}

// The same, with the interface thread handling events meanwhile: what a start or a listing left
// running has ended, as for a DJ who looks at the window before acting.
inline void handleEventsUntilIdle(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const std::clock_t before = std::clock();
        QTest::qWait(200);
        if (static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC < 0.02) return;
    }
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's own processor time: beside a long slice of the interface thread, little of
// it means the thread waited for a core or the X server rather than worked.
inline double threadCPUMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The calling thread's time on a processor and waiting for one (runnable, queued), from the
// scheduler's own account: beside a slice of the interface thread, what is left of the slice is
// the time the thread itself waited off the processor (a lock, the dynamic loader, a reply).
struct SchedulerTimes {
    double runningMilliseconds = 0;
    double queuedMilliseconds = 0;
};
inline SchedulerTimes threadSchedulerTimes() {
    SchedulerTimes times;
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long running = 0, queued = 0;
        if (std::fscanf(file, "%llu %llu", &running, &queued) == 2) {
            times.runningMilliseconds = static_cast<double>(running) / 1e6;
            times.queuedMilliseconds = static_cast<double>(queued) / 1e6;
        }
        std::fclose(file);
    }
    return times;
}

// A device list that takes `seconds` to read, as ALSA's does while a sound server answers slowly:
// an entry whose model reads the list (when asked and for its watcher) only after that long.
inline AppEntry::Options entryOptionsWithSlowDevices(const std::filesystem::path& folder, double seconds) {
    AppEntry::Options options;
    options.launch.dataDirectory = folder / "data";
    options.launch.silent = true;
    options.makeModel = [seconds](const LaunchOptions& launch) {
        const auto slowList = [seconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return AudioDevices::outputs();
        };
        AppModel::Services services;
        services.listOutputs = slowList;
        services.observeDevices = [slowList](std::function<void()> changed, AudioDeviceWatcher::Listed listed) {
            return std::make_unique<AudioDeviceWatcher>(std::move(changed), std::chrono::seconds(1), slowList,
                                                        std::move(listed));
        };
        return std::make_unique<AppModel>(launch, std::move(services));
    };
    return options;
}

}  // namespace kova::bench
