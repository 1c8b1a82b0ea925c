#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kova {

// A small work queue of our own: serial (one worker, tasks in submission order) or concurrent
// (several workers). Tasks may be delayed; a repeating timer runs until cancelled.
//
// Design: any thread submits; the queue's own worker threads run the tasks. Tasks that are due
// run in order of their due time, then of submission, so a serial queue keeps submission order
// among tasks due together. A repeating timer is rescheduled only after its run ends, so it
// never overlaps itself. `shutdown()` drops every task not yet started (delayed ones included),
// waits for the running ones and joins the workers; the destructor calls it. Tasks must not
// call `shutdown()` of their own queue.
class WorkQueue {
public:
    enum class Kind { serial, concurrent };
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;
    using TimerID = std::uint64_t;

    // `threads` is used by a concurrent queue only (0 = the machine's hardware threads, at least 2).
    explicit WorkQueue(std::string label, Kind kind = Kind::serial, unsigned threads = 0);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // After shutdown these do nothing (the task is dropped) and return false.
    bool submit(Task task);
    bool submitAfter(Clock::duration delay, Task task);

    // Runs `task` every `interval`, the first time after `interval` (or `firstDelay` when given).
    // Returns 0 after shutdown.
    TimerID scheduleRepeating(Clock::duration interval, Task task);
    TimerID scheduleRepeating(Clock::duration firstDelay, Clock::duration interval, Task task);
    // The timer does not start again; a run in progress finishes. Unknown ids are ignored.
    void cancel(TimerID timer);

    // Waits until no task is due or running. Delayed tasks not yet due do not count. Must not be
    // called from a task of this queue.
    void drain();

    void shutdown();

    bool isCurrentThread() const;
    const std::string& label() const noexcept { return label_; }

private:
    struct Item {
        Task task;
        TimerID timer = 0;          // 0 = one-shot
        Clock::duration interval{};
    };
    using Key = std::pair<Clock::time_point, std::uint64_t>;  // due time, submission number

    void schedule(Clock::time_point due, Item item);  // caller holds mutex_
    void workerLoop();

    const std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<Key, Item> items_;
    std::unordered_set<TimerID> liveTimers_;
    std::uint64_t nextSequence_ = 0;
    TimerID nextTimer_ = 0;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> workerIDs_;  // fixed at construction; read without the lock
};

}  // namespace kova
