#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <unistd.h>

#include "support/Polling.h"

namespace kova::test {

// True when the process runs a thread of that name, read from Linux's /proc/<pid>/task/*/comm:
// a sign, seen from outside, that another process has reached the step that starts the thread.
inline bool runsThreadNamed(long long pid, const std::string& name) {
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error);
    for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
        std::ifstream comm(task->path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

// The ids of this process's threads now: a thread a test's object started and never joined is
// one that was not there before the object was made.
inline std::set<long long> threadsOfThisProcess() {
    std::set<long long> ids;
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/" + std::to_string(::getpid()) + "/task", error);
    for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
        try {
            ids.insert(std::stoll(task->path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return ids;
}

// Waits until every thread of this process was there before (`threadsBefore`), or until the hang
// limit says one never ends; true when none is left. A joined thread is still listed a moment
// after its join returns (the kernel wakes the joiner before it takes the thread off the list), so
// a check made at once fails now and then on a loaded machine.
inline bool noThreadLeftBeyond(const std::set<long long>& threadsBefore) {
    return waitUntil([&] {
        const std::set<long long> now = threadsOfThisProcess();
        for (const long long id : now)
            if (threadsBefore.count(id) == 0) return false;
        return true;
    });
}

}  // namespace kova::test
