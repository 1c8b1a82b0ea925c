#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace kova {

// Design: the control side's table of objects lent to the render thread by address (track
// buffers, effect units). An entry is added before the event that carries the address is
// pushed, and leaves when a render notice hands the address back, so nothing is released on
// the render thread. Each lend is counted: an object lent twice (the same buffer loaded on two
// decks) stays alive until both lends have come back. Not thread-safe by itself; the engine
// uses it under its model lock.
class RetainedTable {
public:
    RetainedTable() = default;
    RetainedTable(const RetainedTable&) = delete;
    RetainedTable& operator=(const RetainedTable&) = delete;

    // Keeps `object` alive for one more lend and returns the address to put in the event.
    // A null object lends nothing and returns nullptr.
    void* lend(std::shared_ptr<void> object);

    // One lend of `address` came back. The last one drops the table's reference (the object is
    // freed here, on the calling thread, if nobody else holds it). False for an address that is
    // not lent (nullptr, or a stray notice); nothing changes then.
    bool handBack(const void* address);

    // Takes back a lend whose event never reached the render thread (the queue was full).
    bool cancelLend(const void* address) { return handBack(address); }

    // As handBack, but the object of a last lend is handed to the caller instead of being
    // dropped here, so the caller chooses the thread that frees it. Null otherwise.
    std::shared_ptr<void> release(const void* address);

    std::int64_t lends(const void* address) const;
    std::size_t size() const noexcept { return entries_.size(); }
    void clear() noexcept { entries_.clear(); }

private:
    struct Entry {
        std::shared_ptr<void> object;
        std::int64_t lends = 0;
    };
    std::unordered_map<const void*, Entry> entries_;
};

}  // namespace kova
