#include "script/syntax/LargeBuffers.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kova::large_buffers {

namespace {

// What one huge paste may leave held afterwards: its token list and its expression arena.
constexpr std::size_t maxKeptBytes = 48 * 1024 * 1024;

void* mapAligned(std::size_t size) {
    void* raw = mmap(nullptr, size + granule, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (address + granule - 1) & ~static_cast<std::uintptr_t>(granule - 1);
    const std::size_t head = aligned - address;
    if (head > 0) munmap(raw, head);
    const std::size_t tail = granule - head;
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* start = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(start, size, MADV_HUGEPAGE);  // a hint: without huge pages the memory works the same
#endif
    return start;
}

class Cache {
public:
    static Cache& shared() {
        // Never destroyed: buffers may be given back during the program's exit.
        static auto* cache = new Cache;
        return *cache;
    }

    // The smallest kept buffer of at least `size` bytes, taken out of the cache, or null.
    void* take(std::size_t size, std::size_t& actual) {
        std::lock_guard lock(mutex_);
        std::size_t best = kept_.size();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].size >= size && (best == kept_.size() || kept_[i].size < kept_[best].size)) best = i;
        }
        if (best == kept_.size()) return nullptr;
        const Buffer found = kept_[best];
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        keptBytes_ -= found.size;
        actual = found.size;
        return found.data;
    }

    // False when keeping it would pass the bound: the caller unmaps it.
    bool keep(void* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        if (keptBytes_ + size > maxKeptBytes || kept_.size() == kept_.capacity()) return false;
        kept_.push_back({data, size});
        keptBytes_ += size;
        return true;
    }

private:
    struct Buffer {
        void* data;
        std::size_t size;
    };
    Cache() { kept_.reserve(maxKeptBytes / granule); }
    std::mutex mutex_;
    std::vector<Buffer> kept_;
    std::size_t keptBytes_ = 0;
};

}  // namespace

void* take(std::size_t bytes) {
    const std::size_t size = roundUp(bytes);
    std::size_t actual = size;
    void* data = Cache::shared().take(size, actual);
    if (!data) return mapAligned(size);
    // A larger kept buffer is cut to the size asked for, so that give() knows every size.
    if (actual > size) munmap(static_cast<std::byte*>(data) + size, actual - size);
    return data;
}

void give(void* buffer, std::size_t bytes) noexcept {
    if (!buffer) return;
    const std::size_t size = roundUp(bytes);
    if (!Cache::shared().keep(buffer, size)) munmap(buffer, size);
}

}  // namespace kova::large_buffers
