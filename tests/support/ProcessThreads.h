#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <unistd.h>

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

}  // namespace kova::test
