#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/HangLimit.h"

namespace kova::test {

// For a test of a quit that must not wait for work it holds (a gate, a stalled device): when the
// quit has not ended within the hang limit, `release` lets that work go, so that the test still
// ends, and the test then asserts that it did not come to that.
//
// Design: made by the test thread before the quit, ended by it after; the watching thread only
// calls `release`, which must be safe from any thread.
class QuitWatchdog {
public:
    explicit QuitWatchdog(std::function<void()> release)
        : watcher_([this, release = std::move(release)] {
              std::unique_lock guard(lock_);
              if (!ended_.wait_for(guard, hangLimit(), [this] { return done_; })) {
                  released_ = true;
                  release();
              }
          }) {}
    ~QuitWatchdog() { end(); }
    QuitWatchdog(const QuitWatchdog&) = delete;
    QuitWatchdog& operator=(const QuitWatchdog&) = delete;

    // The quit has ended: the watch ends too. True when the quit had to be let go on.
    bool end() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        ended_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        return released_.load();
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> released_{false};
    std::thread watcher_;
};

}  // namespace kova::test
