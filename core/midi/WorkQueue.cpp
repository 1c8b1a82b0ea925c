#include "midi/WorkQueue.h"

#include <algorithm>
#include <pthread.h>

namespace kova {

WorkQueue::WorkQueue(std::string label, Kind kind, unsigned threads) : label_(std::move(label)) {
    unsigned count = 1;
    if (kind == Kind::concurrent) count = threads != 0 ? threads : std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        workers_.emplace_back([this] { workerLoop(); });
        // Thread names are limited to 15 characters; the tail of the label is the telling part.
        const std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(workers_.back().native_handle(), name.c_str());
        workerIDs_.push_back(workers_.back().get_id());
    }
}

WorkQueue::~WorkQueue() { shutdown(); }

void WorkQueue::schedule(Clock::time_point due, Item item) {
    items_.emplace(Key{due, nextSequence_++}, std::move(item));
    wake_.notify_one();
}

bool WorkQueue::submit(Task task) { return submitAfter(Clock::duration::zero(), std::move(task)); }

bool WorkQueue::submitAfter(Clock::duration delay, Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    schedule(Clock::now() + std::max(delay, Clock::duration::zero()), Item{std::move(task), 0, {}});
    return true;
}

WorkQueue::TimerID WorkQueue::scheduleRepeating(Clock::duration interval, Task task) {
    return scheduleRepeating(interval, interval, std::move(task));
}

WorkQueue::TimerID WorkQueue::scheduleRepeating(Clock::duration firstDelay, Clock::duration interval, Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    const TimerID id = ++nextTimer_;
    liveTimers_.insert(id);
    schedule(Clock::now() + std::max(firstDelay, Clock::duration::zero()),
             Item{std::move(task), id, std::max(interval, Clock::duration(1))});
    return id;
}

void WorkQueue::cancel(TimerID timer) {
    std::lock_guard lock(mutex_);
    if (liveTimers_.erase(timer) == 0) return;
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->second.timer == timer) {
            items_.erase(it);
            break;
        }
}

void WorkQueue::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        if (running_ != 0) return false;
        return items_.empty() || items_.begin()->first.first > Clock::now();
    });
}

void WorkQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && workers_.empty()) return;
        stopping_ = true;
        items_.clear();
        liveTimers_.clear();
    }
    wake_.notify_all();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    std::lock_guard lock(mutex_);
    workers_.clear();
    idle_.notify_all();
}

bool WorkQueue::isCurrentThread() const {
    const auto self = std::this_thread::get_id();
    return std::find(workerIDs_.begin(), workerIDs_.end(), self) != workerIDs_.end();
}

void WorkQueue::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (items_.empty()) {
            idle_.notify_all();
            wake_.wait(lock);
            continue;
        }
        const auto due = items_.begin()->first.first;
        if (due > Clock::now()) {
            if (running_ == 0) idle_.notify_all();
            wake_.wait_until(lock, due);
            continue;
        }
        auto node = items_.extract(items_.begin());
        Item item = std::move(node.mapped());
        ++running_;
        lock.unlock();
        item.task();
        lock.lock();
        --running_;
        if (item.timer != 0 && !stopping_ && liveTimers_.count(item.timer) != 0)
            schedule(std::max(node.key().first + item.interval, Clock::now()), std::move(item));
        if (running_ == 0) idle_.notify_all();
    }
}

}  // namespace kova
