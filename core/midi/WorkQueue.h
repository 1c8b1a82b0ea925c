#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// waits for the running ones and joins the workers; the destructor calls it. `abandon()` drops
// them too but lets a worker busy with a task go instead of waiting for it: the queue's state
// lives in a block each worker shares, so a worker let go ends on its own once its task returns.
// Tasks must not call `shutdown()` or `abandon()` of their own queue.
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
    // For work that may wait on a device for good (an ALSA call that never returns): returns at
    // once. Nothing waiting runs; a task under way finishes on its own, unwaited, so it must
    // hold (shared) whatever it uses, and what it posts afterwards must find the receiver gone.
    void abandon();

    // Waits up to `limit` for every worker let go by abandon(), and every other thread the whole
    // process let go (LetGoThreads: a device's render thread), to end; true when none is left. A
    // process that ends beside one must end without running the libraries' exit handlers
    // (std::_Exit): they free what its call may still be using.
    static bool waitForLetGoWorkers(Clock::duration limit);
    // For the end of main(), once everything of the program's own is closed: returns `status`
    // when no thread let go is left after `limit`, else flushes the output streams and ends the
    // process with `status` without its exit handlers.
    static int exitStatusBesideLetGoWorkers(int status, Clock::duration limit);

    bool isCurrentThread() const;
    const std::string& label() const noexcept { return label_; }

private:
    struct Item {
        Task task;
        TimerID timer = 0;          // 0 = one-shot
        Clock::duration interval{};
    };
    using Key = std::pair<Clock::time_point, std::uint64_t>;  // due time, submission number

    // Everything a worker touches, shared with it so that a worker let go by abandon() outlives
    // the queue safely.
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::map<Key, Item> items;
        std::unordered_set<TimerID> liveTimers;
        std::uint64_t nextSequence = 0;
        TimerID nextTimer = 0;
        unsigned running = 0;
        std::vector<bool> busy;  // per worker: running a task
        std::vector<bool> letGo;  // per worker: let go by abandon() while running a task
        bool stopping = false;

        void schedule(Clock::time_point due, Item item);  // caller holds mutex
    };
    static void workerLoop(const std::shared_ptr<Shared>& shared, std::size_t worker);
    void stop(bool waitForRunning);

    const std::string label_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> workerIDs_;  // fixed at construction; read without the lock
};

}  // namespace kova
