#pragma once

#include <cstddef>
#include <new>

namespace kova {

// Memory for the few very large, short-lived buffers of a front end run on a huge source (the
// token list, the stacks lists are gathered on, the blocks of the expression and plan arenas). Taken fresh from the system, tens of megabytes cost more to
// fault in and clear than the parse spends using them, and the C library's heap hands such
// buffers back to the system as soon as they are freed. Here released buffers are kept, up to
// a bound, for the next large run: an editor re-checks a big script on every change. (Huge
// pages are not asked for: where the system must compact memory to find them, the first touch
// costs ten times more.) Any thread may take and give.
namespace large_buffers {

// Sizes are whole multiples of this, so that runs on sources of similar size reuse buffers.
inline constexpr std::size_t granule = 2 * 1024 * 1024;

// At least `bytes` of writable, page-aligned memory; its size is roundUp(bytes).
// Throws std::bad_alloc when the system refuses.
void* take(std::size_t bytes);
// Returns memory from take(); `bytes` is the size asked for then.
void give(void* buffer, std::size_t bytes) noexcept;

constexpr std::size_t roundUp(std::size_t bytes) { return (bytes + granule - 1) / granule * granule; }

}  // namespace large_buffers

// A std::allocator that serves requests of at least `large_buffers::granule` bytes from
// large_buffers and the rest from the ordinary heap.
template <typename T>
struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= large_buffers::granule) return static_cast<T*>(large_buffers::take(bytes));
        return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= large_buffers::granule) large_buffers::give(p, bytes);
        else ::operator delete(p, std::align_val_t{alignof(T)});
    }

    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const {
        return true;
    }
};

}  // namespace kova
