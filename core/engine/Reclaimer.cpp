/*
 * Drops shared references on a background thread, so a large free does not fall on the caller.
 * reclaim() queues a reference and wakes run(), which swaps the whole queue out under the lock and
 * clears it after unlocking. One mutex guards queue_, busy_ and stopping_.
 */
#include "engine/Reclaimer.h"

namespace kova {

Reclaimer::Reclaimer() : thread_([this] { run(); }) {}

Reclaimer::~Reclaimer() { shutdown(); }

void Reclaimer::reclaim(std::shared_ptr<void> object) {
    if (!object) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(object));
            wake_.notify_one();
            return;
        }
    }
    object.reset();  // after shutdown: freed on the caller's thread
}

void Reclaimer::flush() {
    std::unique_lock<std::mutex> guard(mutex_);
    drained_.wait(guard, [this] { return queue_.empty() && !busy_; });
}

void Reclaimer::shutdown() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_) return;
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

void Reclaimer::run() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        std::vector<std::shared_ptr<void>> batch;
        batch.swap(queue_);
        // Marks a batch that has left queue_ but is not freed yet; without it flush() would return
        // too early.
        busy_ = true;
        guard.unlock();
        batch.clear();  // the frees happen here, outside the lock
        guard.lock();
        busy_ = false;
        drained_.notify_all();
        // The queue is checked too, so references queued during the last batch are still dropped
        // before the thread ends.
        if (stopping_ && queue_.empty()) return;
    }
}

}  // namespace kova
