#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kova {

class LibraryChangeStream;

// Design: the registry of change observers, shared between the store and its streams so a
// stream outliving its store (or the reverse) stays safe. `mutex` is the store's observer lock:
// it guards the registrations and the change counter, nothing takes the store lock while
// holding it, and streams are signalled only after it is released.
class LibraryObserverHub {
public:
    struct Registration {
        std::mutex mutex;
        std::condition_variable wake;
        bool pending = false;   // at most one undelivered signal: newer replaces older
        bool finished = false;
    };

    std::uint64_t changeCount() const;
    // Counts one committed change and signals every registered stream.
    void notifyChange();
    LibraryChangeStream makeStream(const std::shared_ptr<LibraryObserverHub>& self);
    void remove(std::uint64_t id);
    // Ends every registration (store close or destruction).
    void finishAll();
    std::size_t observerCount() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Registration>> observers_;
    std::uint64_t changeCounter_ = 0;
    std::uint64_t nextID_ = 1;
};

// One observer's stream of change signals. Any thread may wait on it; undelivered signals
// collapse to one; destroying or cancelling it removes the registration; the store's close()
// finishes it.
class LibraryChangeStream {
public:
    LibraryChangeStream() = default;
    LibraryChangeStream(LibraryChangeStream&& other) noexcept;
    LibraryChangeStream& operator=(LibraryChangeStream&& other) noexcept;
    LibraryChangeStream(const LibraryChangeStream&) = delete;
    LibraryChangeStream& operator=(const LibraryChangeStream&) = delete;
    ~LibraryChangeStream();

    // Takes the pending signal, waiting for one; false once the stream has finished and no
    // signal is left.
    bool next();
    // As next(), waiting at most `timeout`; false also on timeout.
    bool nextFor(std::chrono::milliseconds timeout);
    // Takes a pending signal without waiting.
    bool tryNext();
    bool isFinished() const;
    // Stops observing; later changes are not delivered.
    void cancel();

private:
    friend class LibraryObserverHub;
    LibraryChangeStream(std::shared_ptr<LibraryObserverHub::Registration> registration,
                        std::weak_ptr<LibraryObserverHub> hub, std::uint64_t id)
        : registration_(std::move(registration)), hub_(std::move(hub)), id_(id) {}

    std::shared_ptr<LibraryObserverHub::Registration> registration_;
    std::weak_ptr<LibraryObserverHub> hub_;
    std::uint64_t id_ = 0;
};

}  // namespace kova
