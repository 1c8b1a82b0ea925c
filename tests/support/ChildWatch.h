#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/HangLimit.h"

namespace kova::test {

// Watches a child process a test forked or spawned: once the hang limit has passed without wait()
// having seen it end, the child is killed, so that everything the test waits on from it (its end,
// the pipe it writes) ends too, and wait() answers none: the test fails with its own message
// instead of waiting for ever. Made by the parent right after the child is started, before it
// reads anything from the child.
//
// Design: made, waited for and ended on the test's thread; the watching thread only kills.
class ChildWatch {
public:
    explicit ChildWatch(pid_t child)
        : child_(child), watcher_([this] {
              std::unique_lock lock(mutex_);
              if (ended_.wait_for(lock, hangLimit(), [this] { return done_; })) return;
              killed_ = true;
              ::kill(child_, SIGKILL);
          }) {}
    ~ChildWatch() {
        if (!waited_) wait();
    }
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // The child's wait status once it ended; none when it had to be killed past the hang limit
    // (or could not be waited for).
    std::optional<int> wait() {
        waited_ = true;
        int status = 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(child_, &status, 0);
        } while (ended < 0 && errno == EINTR);
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watcher_.join();
        if (ended != child_ || killed_) return std::nullopt;
        return status;
    }

private:
    pid_t child_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool killed_ = false;  // written by the watcher before the join that wait() reads it after
    bool waited_ = false;
    std::thread watcher_;
};

}  // namespace kova::test
