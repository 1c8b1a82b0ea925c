#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

namespace kova {

// Bounded wait-free ring between exactly one producer thread and exactly one consumer thread.
//
// Design: the control side pushes control events and the render thread pops them (and the other
// way round for notices). Where several threads produce, the caller serialises them under its own
// lock. Neither side blocks, spins, locks or allocates after construction; the slot storage is
// allocated once here and freed by the destructor. Elements are plain data (trivially copyable):
// they are moved bytewise and elements still waiting at destruction are simply dropped.
template <typename T>
class SPSCQueue {
    static_assert(std::is_trivially_copyable_v<T>, "SPSCQueue carries plain records only");
    static_assert(std::is_trivially_destructible_v<T>, "SPSCQueue never runs element destructors");

public:
    // Slot count is the smallest power of two strictly greater than minimumCapacity (at least 2);
    // one slot always stays empty, so capacity() = slots - 1. Allocates: control thread only.
    explicit SPSCQueue(std::int64_t minimumCapacity) {
        std::int64_t slots = 2;
        while (slots < minimumCapacity + 1) slots *= 2;
        mask_ = slots - 1;
        capacity_ = slots - 1;
        storage_ = static_cast<T*>(::operator new(sizeof(T) * static_cast<std::size_t>(slots),
                                                  std::align_val_t{alignof(T)}));
    }

    ~SPSCQueue() { ::operator delete(storage_, std::align_val_t{alignof(T)}); }

    SPSCQueue(const SPSCQueue&) = delete;
    SPSCQueue& operator=(const SPSCQueue&) = delete;
    SPSCQueue(SPSCQueue&&) = delete;
    SPSCQueue& operator=(SPSCQueue&&) = delete;

    // Producer thread only; wait-free, safe on the render thread. Returns false (the element is
    // dropped and the ring unchanged) when the ring is full.
    bool push(const T& element) noexcept {
        // Only the producer writes tail, so its own index needs no ordering.
        const std::int64_t tail = tail_.value.load(std::memory_order_relaxed);
        const std::int64_t next = (tail + 1) & mask_;
        // Acquire pairs with the consumer's release of head: the slot is free before we reuse it.
        if (next == head_.value.load(std::memory_order_acquire)) return false;
        ::new (static_cast<void*>(storage_ + tail)) T(element);
        // Release publishes the slot contents before the index that makes them visible.
        tail_.value.store(next, std::memory_order_release);
        return true;
    }

    // Consumer thread only; wait-free, safe on the render thread. Empty optional when empty.
    std::optional<T> pop() noexcept {
        // Only the consumer writes head.
        const std::int64_t head = head_.value.load(std::memory_order_relaxed);
        // Acquire pairs with the producer's release of tail: the slot contents are visible.
        if (head == tail_.value.load(std::memory_order_acquire)) return std::nullopt;
        std::optional<T> element(*std::launder(storage_ + head));
        // Release hands the slot back to the producer only after we have copied it out.
        head_.value.store((head + 1) & mask_, std::memory_order_release);
        return element;
    }

    // Exact on the producer or consumer thread, a snapshot anywhere else.
    std::int64_t count() const noexcept {
        // A snapshot needs no ordering with the slot contents.
        const std::int64_t tail = tail_.value.load(std::memory_order_relaxed);
        const std::int64_t head = head_.value.load(std::memory_order_relaxed);
        return (tail - head) & mask_;
    }

    std::int64_t capacity() const noexcept { return capacity_; }

private:
    // Head and tail live on separate cache lines so the two threads do not share one.
    struct alignas(64) PaddedIndex {
        std::atomic<std::int64_t> value{0};
    };

    T* storage_ = nullptr;
    std::int64_t mask_ = 0;
    PaddedIndex head_;
    PaddedIndex tail_;
    std::int64_t capacity_ = 0;
};

}  // namespace kova
