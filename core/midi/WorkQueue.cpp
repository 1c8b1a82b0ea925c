/*
 * Runs tasks on worker threads that share one block of state under one mutex. Submitting puts an
 * item into a map ordered by due time and submission number; a worker sleeps until the first item
 * is due, takes it out, runs it with the mutex released and puts a live timer back. Shutdown and
 * abandon are the same stop sequence, which differs only in whether busy workers are joined or
 * detached.
 */
#include "midi/WorkQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "files/LetGoThreads.h"

namespace kova {

// The workers let go are counted with every other thread the process let go (a device's render
// thread), process-wide.
bool WorkQueue::waitForLetGoWorkers(Clock::duration limit) { return LetGoThreads::waitForNone(limit); }

int WorkQueue::exitStatusBesideLetGoWorkers(int status, Clock::duration limit) {
    if (waitForLetGoWorkers(limit)) return status;
    // _Exit need not write out buffered output, so it is flushed first.
    std::fflush(nullptr);
    std::_Exit(status);
}

WorkQueue::WorkQueue(std::string label, Kind kind, unsigned threads) : label_(std::move(label)) {
    unsigned count = 1;
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 2 covers
    // that too.
    if (kind == Kind::concurrent) count = threads != 0 ? threads : std::max(2u, std::thread::hardware_concurrency());
    // Both vectors get their full size before the first worker starts, because workers index them
    // by their own number.
    shared_->busy.assign(count, false);
    shared_->letGo.assign(count, false);
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // The worker holds its own reference to the shared block and never touches the queue
        // object, which may be gone before a detached worker ends.
        workers_.emplace_back([shared = shared_, i] { workerLoop(shared, i); });
        // Thread names are limited to 15 characters; the tail of the label is the telling part.
        const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(workers_.back().native_handle(), name.c_str());
        workerIDs_.push_back(workers_.back().get_id());
    }
}

WorkQueue::~WorkQueue() { shutdown(); }

void WorkQueue::Shared::schedule(Clock::time_point due, Item item) {
    // The sequence number makes every key unique, so items due at the same instant neither replace
    // each other nor change order.
    items.emplace(Key{due, nextSequence++}, std::move(item));
    wake.notify_one();
}

bool WorkQueue::submit(Task task) { return submitAfter(Clock::duration::zero(), std::move(task)); }

bool WorkQueue::submitAfter(Clock::duration delay, Task task) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return false;
    shared_->schedule(Clock::now() + std::max(delay, Clock::duration::zero()), Item{std::move(task), 0, {}});
    return true;
}

WorkQueue::TimerID WorkQueue::scheduleRepeating(Clock::duration interval, Task task) {
    return scheduleRepeating(interval, interval, std::move(task));
}

WorkQueue::TimerID WorkQueue::scheduleRepeating(Clock::duration firstDelay, Clock::duration interval, Task task) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return 0;
    // Counting starts at 1, which leaves 0 free to mean a one-shot item or a refused timer.
    const TimerID id = ++shared_->nextTimer;
    shared_->liveTimers.insert(id);
    shared_->schedule(Clock::now() + std::max(firstDelay, Clock::duration::zero()),
                      Item{std::move(task), id, std::max(interval, Clock::duration(1))});
    return id;
}

void WorkQueue::cancel(TimerID timer) {
    std::lock_guard lock(shared_->mutex);
    // Erasing the id also stops a timer whose task is running now: its item is out of the map, and
    // the worker looks the id up before putting it back.
    if (shared_->liveTimers.erase(timer) == 0) return;
    for (auto it = shared_->items.begin(); it != shared_->items.end(); ++it)
        if (it->second.timer == timer) {
            shared_->items.erase(it);
            break;
        }
}

void WorkQueue::drain() {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] {
        if (shared_->running != 0) return false;
        return shared_->items.empty() || shared_->items.begin()->first.first > Clock::now();
    });
}

void WorkQueue::shutdown() { stop(true); }

void WorkQueue::abandon() { stop(false); }

void WorkQueue::stop(bool waitForRunning) {
    // Workers running a task when the queue stops; the others end at once and are joined.
    std::vector<bool> busy;
    // Destroyed outside the lock: a task's captures may release what takes it.
    std::map<Key, Item> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping && workers_.empty()) return;
        shared_->stopping = true;
        // Copied in the same locked section that sets the stop flag. A worker idle at this moment
        // can no longer start a task, so joining it below is short.
        busy = shared_->busy;
        if (!waitForRunning) {
            // Counted here, under the lock the worker ends under, so that its end is never missed.
            for (std::size_t i = 0; i < workers_.size(); ++i)
                if (busy[i] && workers_[i].joinable()) {
                    shared_->letGo[i] = true;
                    LetGoThreads::add();
                }
        }
        dropped.swap(shared_->items);
        shared_->liveTimers.clear();
    }
    dropped.clear();
    shared_->wake.notify_all();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        if (!workers_[i].joinable()) continue;
        if (waitForRunning || !busy[i]) workers_[i].join();
        else workers_[i].detach();
    }
    std::lock_guard lock(shared_->mutex);
    // Cleared under the lock because the early return above reads workers_ under it.
    workers_.clear();
    shared_->idle.notify_all();
}

bool WorkQueue::isCurrentThread() const {
    const auto self = std::this_thread::get_id();
    return std::find(workerIDs_.begin(), workerIDs_.end(), self) != workerIDs_.end();
}

void WorkQueue::workerLoop(const std::shared_ptr<Shared>& shared, std::size_t worker) {
    Shared& q = *shared;
    std::unique_lock lock(q.mutex);
    for (;;) {
        // Checked before looking for work on each pass, so no task starts once the queue is
        // stopping.
        if (q.stopping) {
            if (q.letGo[worker]) LetGoThreads::ended();
            return;
        }
        if (q.items.empty()) {
            q.idle.notify_all();
            q.wake.wait(lock);
            continue;
        }
        const auto due = q.items.begin()->first.first;
        if (due > Clock::now()) {
            if (q.running == 0) q.idle.notify_all();
            q.wake.wait_until(lock, due);
            continue;
        }
        // Taking the node out keeps its key at hand, and the due time in it is needed to schedule
        // the next run.
        auto node = q.items.extract(q.items.begin());
        Item item = std::move(node.mapped());
        ++q.running;
        q.busy[worker] = true;
        // Unlocked while the task runs, so that it can submit or cancel on this queue and other
        // workers can go on.
        lock.unlock();
        item.task();
        lock.lock();
        --q.running;
        q.busy[worker] = false;
        if (item.timer != 0 && !q.stopping && q.liveTimers.count(item.timer) != 0) {
            // Counts from the previous due time, not from the end of the run, so a timer does not
            // drift. With an interval of 10 ms, a run due at 100 that ends at 104 is next due at
            // 110; one that ends at 135 is due at once, and the missed runs are not made up.
            q.schedule(std::max(node.key().first + item.interval, Clock::now()), std::move(item));
        } else {
            // A task's captures may hold what shuts this queue down: released without the lock.
            lock.unlock();
            item = Item{};
            lock.lock();
        }
        if (q.running == 0) q.idle.notify_all();
    }
}

}  // namespace kova
