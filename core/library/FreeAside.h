#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kova {

// How many rows a listing must hold before what it leaves is freed aside: fewer are freed in
// less time than a thread takes to start.
inline constexpr std::size_t kFreeAsideRows = 8192;

// For tests: called on the freeing thread once it has freed what it was given. A plain pointer,
// so a thread still freeing while the process ends reads nothing that was destroyed.
inline std::atomic<void (*)()> freeAsideHookForTesting{nullptr};

namespace free_aside {

// Entries handed back between two pauses: a few dozen microseconds of freeing.
inline constexpr std::size_t kStep = 512;

// Memory goes back through the lock of the allocator's arena that made it, which every thread
// allocating from that arena or freeing what it made takes too: the interface thread for its own
// allocations, and for the listings read on a worker that it frees. That lock is not fair: a
// million entries freed in one go kept the interface thread waiting on it for hundreds of
// milliseconds (destroying a screen's widgets is thousands of frees, each waiting its turn).
// Short steps with a millisecond's pause between leave the lock free nearly all the time; a
// million entries are then handed back over two seconds or so, which nobody waits for.
inline void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

template <typename T>
void drop(T& value) {
    [[maybe_unused]] const auto gone = std::move(value);
}

template <typename T, typename Allocator>
void drop(std::vector<T, Allocator>& values) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        while (values.size() > kStep) {
            values.erase(values.end() - static_cast<std::ptrdiff_t>(kStep), values.end());
            pause();
        }
    }
    std::vector<T, Allocator>().swap(values);
}

template <typename Key, typename Value, typename... Rest>
void drop(std::unordered_map<Key, Value, Rest...>& entries) {
    while (!entries.empty()) {
        auto at = entries.begin();
        for (std::size_t n = 0; n < kStep && at != entries.end(); ++n) at = entries.erase(at);
        pause();
    }
    std::unordered_map<Key, Value, Rest...>().swap(entries);
}

// Small blocks freed go straight back to the allocator's free lists, merged with their
// neighbours, instead of waiting in its lists of recently freed blocks of one size. Those are
// merged all at once by the next larger request of their arena: after a listing of a million
// tracks was freed, that was whichever read came next (a search typed) spending half a second
// merging millions of blocks. Freed here, that merging happens in the freeing thread's short
// steps. Set once, by the first listing freed aside, for the whole process (the allocator's
// setting is process-wide); the per-thread caches of small blocks stay in front.
inline void mergeSmallBlocksAsTheyAreFreed() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MXFAST, 0); });
#endif
}

}  // namespace free_aside

// Frees what it is given on a thread of its own. A million tracks, rows or index entries take
// from a tenth of a second to over a second to free on a busy laptop; whoever drops them (the
// interface thread replacing or closing a listing, quitting, a read that was stopped) does not
// wait for that. The thread is detached: it only hands memory back, touches nothing else, and a
// process that ends meanwhile loses nothing by not waiting for it.
template <typename... Held>
void freeAside(Held&&... held) {
    // Moved, never copied: a copy would cost more than the free it spares.
    static_assert((!std::is_lvalue_reference_v<Held> && ...), "freeAside takes what it frees by std::move");
    free_aside::mergeSmallBlocksAsTheyAreFreed();
    try {
        std::thread([... kept = std::move(held)]() mutable {
            (free_aside::drop(kept), ...);
            if (void (*hook)() = freeAsideHookForTesting.load()) hook();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: they were freed here.
    }
}

}  // namespace kova
