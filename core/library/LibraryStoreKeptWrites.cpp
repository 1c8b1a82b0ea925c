// Writes the user asked for that met another program's write lock, kept until it goes: run in
// order on a thread of the store's own, so that no later edit of the same thing lands before them.
#include "library/LibraryStore.h"

namespace kova {

LibraryStore::WriteOutcome LibraryStore::writeOrKeep(std::function<void(LibraryStore&)> body,
                                                     std::function<void(const std::optional<LibraryError>&)> done) {
    {
        std::lock_guard guard(keptLock_);
        if (keptStopping_) throw LibraryError::closed();
        // A write kept before this one is not overtaken by it.
        if (!keptWrites_.empty()) {
            keptWrites_.push_back({std::move(body), std::move(done)});
            return WriteOutcome::kept;
        }
    }
    try {
        body(*this);
        return WriteOutcome::written;
    } catch (const LibraryError& error) {
        if (!error.isBusy()) throw;
    }
    {
        std::lock_guard guard(keptLock_);
        if (keptStopping_) throw LibraryError::closed();
        keptWrites_.push_back({std::move(body), std::move(done)});
        if (!keptWriter_.joinable()) keptWriter_ = std::thread([this] { writeKept(); });
    }
    keptChanged_.notify_all();
    return WriteOutcome::kept;
}

bool LibraryStore::keepsWrites() const {
    std::lock_guard guard(keptLock_);
    return !keptWrites_.empty();
}

void LibraryStore::writeKept() {
    // The store's own thread: each write waits for the lock as long as any write off the interface
    // thread does, then, still locked out, after a pause that the close cuts short.
    auto pause = std::chrono::milliseconds(50);
    // At the close, once one write found the lock still held, the others are not tried.
    std::optional<LibraryError> lockedAtClose;
    std::unique_lock guard(keptLock_);
    for (;;) {
        if (keptWrites_.empty()) {
            if (keptStopping_) return;
            keptChanged_.wait(guard, [&] { return keptStopping_ || !keptWrites_.empty(); });
            continue;
        }
        const bool lastTry = keptStopping_;
        // A copy: the list may grow while it runs.
        const std::function<void(LibraryStore&)> body = keptWrites_.front().body;
        std::optional<LibraryError> failure = lastTry ? lockedAtClose : std::nullopt;
        guard.unlock();
        if (!failure) {
            try {
                body(*this);
            } catch (const LibraryError& error) {
                failure = error;
            } catch (const std::exception& error) {
                failure = LibraryError::io(error.what());
            }
        }
        guard.lock();
        if (lastTry && failure && failure->isBusy()) lockedAtClose = failure;
        if (failure && failure->isBusy() && !lastTry) {
            keptChanged_.wait_for(guard, pause, [&] { return keptStopping_; });
            pause = std::min(pause * 2, std::chrono::milliseconds(1000));
            continue;
        }
        pause = std::chrono::milliseconds(50);
        KeptWrite written = std::move(keptWrites_.front());
        keptWrites_.erase(keptWrites_.begin());
        guard.unlock();
        // Whoever kept the write is told what came of it; the application logs nothing of its own.
        if (written.done) {
            try {
                written.done(failure);
            } catch (...) {
                // Telling is all it is for; the write's outcome stands.
            }
        }
        guard.lock();
    }
}

void LibraryStore::stopKeptWrites() {
    {
        std::lock_guard guard(keptLock_);
        keptStopping_ = true;
    }
    keptChanged_.notify_all();
    // Called by close() on any thread but the writer's own (which never closes the store).
    if (keptWriter_.joinable() && keptWriter_.get_id() != std::this_thread::get_id()) keptWriter_.join();
}

}  // namespace kova
