/*
 * Passes each committed change to the registered streams as a single pending flag, so a reader
 * learns that something changed but not how often. The hub's mutex guards the map and each
 * registration's mutex guards its flags; the two are taken in turn, never nested. A stream shares
 * its registration with the hub but holds the hub weakly, so either may go first.
 */
#include "library/LibraryChangeStream.h"

#include <vector>

namespace kova {

// ---- LibraryObserverHub -----------------------------------------------------------------------

std::uint64_t LibraryObserverHub::changeCount() const {
    std::lock_guard guard(mutex_);
    return changeCounter_;
}

void LibraryObserverHub::notifyChange() {
    // Shared copies let the signalling run without the hub's lock, and keep a registration removed
    // meanwhile alive until the loop is done with it.
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard guard(mutex_);
        ++changeCounter_;  // unsigned: wraps
        targets.reserve(observers_.size());
        for (const auto& entry : observers_) targets.push_back(entry.second);
    }
    for (const auto& registration : targets) {
        {
            std::lock_guard guard(registration->mutex);
            // A stream can finish between the copy and this lock; skipping it keeps a cancelled
            // one from becoming pending again.
            if (registration->finished) continue;
            registration->pending = true;
        }
        registration->wake.notify_all();
    }
}

// Starts with nothing pending: changes counted before registration are not signalled, only those
// after it.
LibraryChangeStream LibraryObserverHub::makeStream(const std::shared_ptr<LibraryObserverHub>& self) {
    auto registration = std::make_shared<Registration>();
    std::uint64_t id = 0;
    {
        std::lock_guard guard(mutex_);
        id = nextID_++;
        observers_.emplace(id, registration);
    }
    return LibraryChangeStream(std::move(registration), self, id);
}

void LibraryObserverHub::remove(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    observers_.erase(id);
}

void LibraryObserverHub::finishAll() {
    std::unordered_map<std::uint64_t, std::shared_ptr<Registration>> taken;
    {
        std::lock_guard guard(mutex_);
        // Once the map is emptied here, a later remove() with one of these ids erases nothing.
        taken.swap(observers_);
    }
    for (auto& entry : taken) {
        {
            std::lock_guard guard(entry.second->mutex);
            // The pending flag is left as it is, so a signal not yet taken can still be read after
            // the end.
            entry.second->finished = true;
        }
        entry.second->wake.notify_all();
    }
}

std::size_t LibraryObserverHub::observerCount() const {
    std::lock_guard guard(mutex_);
    return observers_.size();
}

// ---- LibraryChangeStream ----------------------------------------------------------------------

LibraryChangeStream::LibraryChangeStream(LibraryChangeStream&& other) noexcept
    : registration_(std::move(other.registration_)), hub_(std::move(other.hub_)), id_(other.id_) {}

LibraryChangeStream& LibraryChangeStream::operator=(LibraryChangeStream&& other) noexcept {
    if (this != &other) {
        // Overwriting the pointer alone would leave the old registration in its hub's map.
        cancel();
        registration_ = std::move(other.registration_);
        hub_ = std::move(other.hub_);
        id_ = other.id_;
    }
    return *this;
}

LibraryChangeStream::~LibraryChangeStream() { cancel(); }

bool LibraryChangeStream::next() {
    if (!registration_) return false;
    std::unique_lock guard(registration_->mutex);
    registration_->wake.wait(guard, [&] { return registration_->pending || registration_->finished; });
    // Tests pending rather than finished: with both set, this call returns true and the next one
    // false.
    if (!registration_->pending) return false;
    registration_->pending = false;
    return true;
}

bool LibraryChangeStream::nextFor(std::chrono::milliseconds timeout) {
    if (!registration_) return false;
    std::unique_lock guard(registration_->mutex);
    registration_->wake.wait_for(guard, timeout,
                                 [&] { return registration_->pending || registration_->finished; });
    if (!registration_->pending) return false;
    registration_->pending = false;
    return true;
}

bool LibraryChangeStream::tryNext() {
    if (!registration_) return false;
    std::lock_guard guard(registration_->mutex);
    if (!registration_->pending) return false;
    registration_->pending = false;
    return true;
}

bool LibraryChangeStream::isFinished() const {
    if (!registration_) return true;
    std::lock_guard guard(registration_->mutex);
    return registration_->finished;
}

void LibraryChangeStream::cancel() {
    if (!registration_) return;
    if (auto hub = hub_.lock()) hub->remove(id_);
    {
        std::lock_guard guard(registration_->mutex);
        registration_->finished = true;
        // Unlike finishAll(), cancelling drops an undelivered signal.
        registration_->pending = false;
    }
    registration_->wake.notify_all();
    registration_.reset();
    hub_.reset();
}

}  // namespace kova
