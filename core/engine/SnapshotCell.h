#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace kova {

// Design: a sequence-locked cell of `count` plain elements. One writer (the render thread, or
// the offline renderer's caller) publishes without ever waiting; any number of readers copy a
// consistent version without a lock. The elements are stored as 64-bit atomic words and copied
// word by word with relaxed accesses, so a reader racing a writer is well defined (and clean
// under ThreadSanitizer); the sequence number decides whether the copy is kept.
template <typename T>
class SnapshotCell {
    static_assert(std::is_trivially_copyable_v<T>, "snapshot elements are plain data");

public:
    SnapshotCell(std::int64_t count, const T& initial)
        : count_(count < 1 ? 1 : count),
          words_(std::make_unique<std::atomic<std::uint64_t>[]>(
              static_cast<std::size_t>(count_) * wordsPerElement)) {
        for (std::int64_t i = 0; i < count_; ++i) storeElement(i, initial);
    }
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    std::int64_t count() const noexcept { return count_; }

    // Render thread. `elements` holds count() values. Never waits.
    void write(const T* elements) noexcept {
        // acq_rel: the odd value is visible before any element word changes.
        sequence_.fetch_add(1, std::memory_order_acq_rel);
        for (std::int64_t i = 0; i < count_; ++i) storeElement(i, elements[i]);
        // release: readers that see the even value also see every word written above.
        sequence_.fetch_add(1, std::memory_order_release);
    }

    // Any thread; one attempt. False when a write was in progress or overlapped the copy, in
    // which case `out` holds garbage and must be discarded.
    bool tryRead(T* out) const noexcept {
        // acquire: pairs with the writer's closing release so the words are the new ones.
        const std::uint64_t s1 = sequence_.load(std::memory_order_acquire);
        if (s1 & 1u) return false;
        for (std::int64_t i = 0; i < count_; ++i) loadElement(i, out[i]);
        // acquire fence: the word loads above cannot move below the second sequence load.
        std::atomic_thread_fence(std::memory_order_acquire);
        return sequence_.load(std::memory_order_relaxed) == s1;
    }

    // Any thread; `out` holds count() values. Spins briefly, then yields between attempts: a
    // write takes a few hundred nanoseconds, so this returns after very few retries.
    void read(T* out) const noexcept {
        for (int attempt = 0; !tryRead(out); ++attempt) {
            if (attempt >= 64) std::this_thread::yield();
        }
    }

    std::vector<T> read() const {
        std::vector<T> out(static_cast<std::size_t>(count_));
        read(out.data());
        return out;
    }

private:
    static constexpr std::size_t wordsPerElement = (sizeof(T) + 7) / 8;

    void storeElement(std::int64_t i, const T& value) noexcept {
        std::uint64_t buffer[wordsPerElement] = {};
        std::memcpy(buffer, &value, sizeof(T));
        std::atomic<std::uint64_t>* w = &words_[static_cast<std::size_t>(i) * wordsPerElement];
        for (std::size_t k = 0; k < wordsPerElement; ++k) {
            w[k].store(buffer[k], std::memory_order_relaxed);  // ordered by the sequence
        }
    }
    void loadElement(std::int64_t i, T& value) const noexcept {
        std::uint64_t buffer[wordsPerElement];
        const std::atomic<std::uint64_t>* w =
            &words_[static_cast<std::size_t>(i) * wordsPerElement];
        for (std::size_t k = 0; k < wordsPerElement; ++k) {
            buffer[k] = w[k].load(std::memory_order_relaxed);  // validated by the sequence
        }
        std::memcpy(&value, buffer, sizeof(T));
    }

    std::atomic<std::uint64_t> sequence_{0};
    std::int64_t count_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};

}  // namespace kova
