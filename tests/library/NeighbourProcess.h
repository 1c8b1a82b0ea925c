#pragma once

// Another program beside a store: the sqlite_neighbour executable (SQLite's C API and nothing of
// this project) run in a process of its own, as a user's backup script or the sqlite3 shell runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ChildWatch.h"

extern char** environ;

namespace kova::test {

struct NeighbourRun {
    bool exited = false;  // ended by itself, with `status`
    int status = -1;
    std::string output;   // standard output and error, in the order written
};

// A neighbour process started with its standard output and error on one pipe and, when asked, its
// standard input on another; watched from its start, so that it is killed once the hang limit has
// passed and nothing waits on it for ever.
class NeighbourProcess {
public:
    NeighbourProcess(const std::filesystem::path& database, const std::vector<std::string>& arguments,
                     bool withInput = false) {
        std::vector<std::string> text{KOVA_SQLITE_NEIGHBOUR, database.string()};
        text.insert(text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : text) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int output[2] = {-1, -1};
        int input[2] = {-1, -1};
        if (::pipe2(output, O_CLOEXEC) != 0) return;
        if (withInput && ::pipe2(input, O_CLOEXEC) != 0) {
            ::close(output[0]);
            ::close(output[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        if (withInput) posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        pid_t child = -1;
        if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (withInput) ::close(input[0]);
        if (child < 0) {
            ::close(output[0]);
            if (withInput) ::close(input[1]);
            return;
        }
        output_ = output[0];
        input_ = withInput ? input[1] : -1;
        watch_.emplace(child);
    }
    ~NeighbourProcess() {
        if (watch_) end();
    }
    NeighbourProcess(const NeighbourProcess&) = delete;
    NeighbourProcess& operator=(const NeighbourProcess&) = delete;

    bool started() const { return watch_.has_value(); }

    // Reads what it writes until `text` has come (true) or its output ended (false); a neighbour
    // past the hang limit is killed, which ends its output.
    bool readUntil(std::string_view text) {
        while (output_ >= 0 && run_.output.find(text) == std::string::npos) {
            if (!readSome()) return false;
        }
        return run_.output.find(text) != std::string::npos;
    }

    // Closes its standard input, reads what it writes to the end and waits for it; one that had
    // to be killed past the hang limit fails the test with its own message.
    NeighbourRun end() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        while (output_ >= 0 && readSome()) {
        }
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        if (!watch_) return run_;
        const std::optional<int> status = watch_->wait();
        watch_.reset();
        if (!status) {
            ADD_FAILURE() << "the other program did not end within the hang limit and was killed: " << run_.output;
            return run_;
        }
        run_.exited = WIFEXITED(*status);
        run_.status = run_.exited ? WEXITSTATUS(*status) : -1;
        return run_;
    }

private:
    // False once the output has ended (or cannot be read).
    bool readSome() {
        char buffer[4096];
        ssize_t n = -1;
        do {
            n = ::read(output_, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        run_.output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int output_ = -1;
    int input_ = -1;
    NeighbourRun run_;
    std::optional<ChildWatch> watch_;
};

// Runs the neighbour on `database` with `arguments` ("sql", statements…, or "lock") and waits for
// it; one that has not ended by the hang limit is killed.
inline NeighbourRun runNeighbour(const std::filesystem::path& database, const std::vector<std::string>& arguments) {
    NeighbourProcess neighbour(database, arguments);
    if (!neighbour.started()) return {};
    return neighbour.end();
}

// Another program holding the library's write lock (its own BEGIN IMMEDIATE) from its making until
// release() or its end.
class WriteLockHeld {
public:
    explicit WriteLockHeld(const std::filesystem::path& database)
        : neighbour_(database, {"hold", "BEGIN IMMEDIATE"}, true) {
        held_ = neighbour_.readUntil("held\n");
        EXPECT_TRUE(held_) << "the other program could not take the write lock: " << neighbour_.end().output;
    }
    bool held() const { return held_; }
    // The other program rolls back and ends.
    void release() {
        if (released_) return;
        released_ = true;
        const NeighbourRun run = neighbour_.end();
        EXPECT_TRUE(run.exited && run.status == 0) << "the other program failed: " << run.output;
    }
    ~WriteLockHeld() { release(); }

private:
    NeighbourProcess neighbour_;
    bool held_ = false;
    bool released_ = false;
};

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
