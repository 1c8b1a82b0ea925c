#include "session/AutomationHost.h"

#include <algorithm>

#include <pthread.h>

namespace kova {

namespace {
// pthread names hold at most 15 bytes.
constexpr const char* threadName = "kova.automation";
}  // namespace

void AutomationHost::startScheduler() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (schedulerThread_) return;
    // Threads left by earlier stops that have already ended can be joined without waiting.
    for (auto it = retiredThreads_.begin(); it != retiredThreads_.end();) {
        if (it->done->load(std::memory_order_acquire) && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = retiredThreads_.erase(it);
        } else {
            ++it;
        }
    }
    schedulerRunning_.store(true, std::memory_order_relaxed);
    const std::uint64_t generation = ++schedulerGeneration_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    SchedulerWorker worker;
    worker.done = done;
    worker.thread = std::thread([this, generation, done] { schedulerLoop(generation, done); });
    schedulerThread_ = std::move(worker);
}

void AutomationHost::stopScheduler() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    schedulerRunning_.store(false, std::memory_order_relaxed);
    if (schedulerThread_) {
        retiredThreads_.push_back(std::move(*schedulerThread_));
        schedulerThread_.reset();
    }
}

void AutomationHost::shutdown() {
    std::vector<SchedulerWorker> threads;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        stopScheduler();
        threads.swap(retiredThreads_);
    }
    // Joined outside the host lock: a thread finishing its tick needs that lock.
    for (SchedulerWorker& worker : threads) {
        if (worker.thread.get_id() == std::this_thread::get_id()) {
            worker.thread.detach();  // a tick's callback shutting the host down; it ends on its own
        } else if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
}

bool AutomationHost::schedulerIsCurrent(std::uint64_t generation) const {
    // Read under the host lock so that once stopScheduler() has returned the check cannot see
    // the old state; the flag itself is atomic for readers that only peek.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return schedulerRunning_.load(std::memory_order_relaxed) && schedulerGeneration_ == generation;
}

void AutomationHost::schedulerLoop(std::uint64_t generation, std::shared_ptr<std::atomic<bool>> done) {
    pthread_setname_np(pthread_self(), threadName);
    // A refusal leaves the thread at normal priority; the scheduler works the same, only with
    // more jitter.
    (void)platform_.raisePriority();

    const std::uint64_t P = periodNanos;
    std::uint64_t deadline = platform_.now() + P;
    for (;;) {
        {
            // The gate keeps a thread of an earlier generation, woken late, from ticking beside
            // the current one; the check under it decides whether this thread may tick at all.
            std::lock_guard<std::mutex> gate(tickGate_);
            if (!schedulerIsCurrent(generation)) break;
            tick();
        }
        const std::uint64_t now = platform_.now();
        // A late tick re-arms a quarter period after it ended: no burst of catch-up ticks.
        if (now >= deadline) deadline = now + P / 4;
        platform_.sleepUntil(deadline);
        deadline += P;
    }
    done->store(true, std::memory_order_release);
}

void AutomationHost::tick() {
    const std::uint64_t t0 = platform_.now();
    const ClockState clock = engine_.service();  // outside the host lock: raises deck events

    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (lastTickTime_ != 0) {
        const double gap = double(t0 - std::min(t0, lastTickTime_)) / 1e6;
        statsValue_.maxTickGapMillis = std::max(statsValue_.maxTickGapMillis, gap);
    }
    lastTickTime_ = t0;
    currentBeat_ = clock.beat;
    currentBPM_ = clock.bpm;

    tickEvents_.swap(pendingEvents_);  // both keep their capacity
    pendingEvents_.clear();
    const double target = clock.beat + clock.bpm * lookaheadSeconds.load(std::memory_order_relaxed) / 60.0;

    // By id: a callback reached from a run (a stop from onEngineEvent, a start from the load
    // handler) may change the list while we walk it.
    tickRunIDs_.clear();
    for (const Run& run : runs_) tickRunIDs_.push_back(run.id);
    for (const std::int64_t id : tickRunIDs_) {
        for (const PendingEvent& e : tickEvents_) {
            if (Run* run = findRun(id)) run->instance->post(e.key, e.beat);
        }
        if (Run* run = findRun(id)) advanceRun(*run, target);
    }
    tickEvents_.clear();
    reap();

    statsValue_.ticks += 1;
    statsValue_.activeAutomations = static_cast<std::int64_t>(runs_.size());
    std::int64_t tasks = 0;
    std::int64_t ramps = 0;
    for (const Run& run : runs_) {
        tasks += static_cast<std::int64_t>(run.instance->taskCount());
        ramps += static_cast<std::int64_t>(run.instance->rampCount());
    }
    statsValue_.pendingTasks = tasks;
    statsValue_.activeRamps = ramps;

    const std::uint64_t t1 = platform_.now();
    const double elapsed = double(t1 - std::min(t1, t0)) / 1000.0;
    statsValue_.lastTickMicros = elapsed;
    statsValue_.maxTickMicros = std::max(statsValue_.maxTickMicros, elapsed);
    statsValue_.totalTickMicros += elapsed;
}

}  // namespace kova
