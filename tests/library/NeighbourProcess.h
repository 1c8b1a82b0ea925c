#pragma once

// Another program beside a store: the sqlite_neighbour executable (SQLite's C API and nothing of
// this project) run in a process of its own, as a user's backup script or the sqlite3 shell runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/HangLimit.h"

extern char** environ;

namespace kova::test {

struct NeighbourRun {
    bool exited = false;  // ended by itself, with `status`
    int status = -1;
    std::string output;   // standard output and error, in the order written
};

// Runs the neighbour on `database` with `arguments` ("sql", statements…, or "lock") and waits for
// it; one that has not ended by the hang limit is killed.
inline NeighbourRun runNeighbour(const std::filesystem::path& database, const std::vector<std::string>& arguments) {
    NeighbourRun run;
    std::vector<std::string> text{KOVA_SQLITE_NEIGHBOUR, database.string()};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (child < 0) {
        ::close(output[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + hangLimit();
    char buffer[4096];
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{output[0], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) ended = true;
        else run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = ended && WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

// The statements' rows, as the neighbour prints them; fails the test when it did not end well.
inline std::string neighbourSQL(const std::filesystem::path& database, const std::vector<std::string>& statements) {
    std::vector<std::string> arguments{"sql"};
    arguments.insert(arguments.end(), statements.begin(), statements.end());
    const NeighbourRun run = runNeighbour(database, arguments);
    EXPECT_TRUE(run.exited && run.status == 0) << "the other program failed: " << run.output;
    return run.output;
}

// Whether a process other than the neighbour holds the lock that SQLite's open connections keep
// on the database file; the answer names this process when it is the one.
inline std::string lockOn(const std::filesystem::path& database) {
    const NeighbourRun run = runNeighbour(database, {"lock"});
    EXPECT_TRUE(run.exited && run.status == 0) << "the lock could not be looked at: " << run.output;
    return run.output;
}

inline std::string heldByThisProcess() { return "held " + std::to_string(::getpid()) + "\n"; }

}  // namespace kova::test
