#pragma once

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace kova {
class AppModel;
}

namespace kova::bench {

// An application model whose settings and data live under `folder` (a rig's own temporary
// folder): silent, watching no devices, so that what a benchmark measures is its screen alone.
std::unique_ptr<AppModel> isolatedModel(const std::filesystem::path& folder);

// Runs the event loop until `done` holds; returns the longest single slice of main-thread work
// in milliseconds.
template <typename Done>
double pumpUntil(Done done) {
    using Clock = std::chrono::steady_clock;
    double longest = 0;
    while (!done()) {
        const auto start = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::yield();
    }
    return longest;
}

}  // namespace kova::bench
