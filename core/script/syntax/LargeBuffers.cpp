#include "script/syntax/LargeBuffers.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kova::large_buffers {

namespace {

// What one huge paste may leave held afterwards: its token list, its list stacks and its
// expression and plan arenas.
constexpr std::size_t maxKeptBytes = 64 * 1024 * 1024;

void* map(std::size_t size) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    return data;
}

class Cache {
public:
    static Cache& shared() {
        // Never destroyed: buffers may be given back during the program's exit.
        static auto* cache = new Cache;
        return *cache;
    }

    // A kept buffer of exactly `size` bytes, taken out of the cache, or null. Only exact fits:
    // cutting a larger buffer down would lose the rest to the next run that needs it whole.
    void* take(std::size_t size) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i].size != size) continue;
            void* data = kept_[i].data;
            kept_[i] = kept_.back();
            kept_.pop_back();
            keptBytes_ -= size;
            return data;
        }
        return nullptr;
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
    void* data = Cache::shared().take(size);
    return data ? data : map(size);
}

void give(void* buffer, std::size_t bytes) noexcept {
    if (!buffer) return;
    const std::size_t size = roundUp(bytes);
    if (!Cache::shared().keep(buffer, size)) munmap(buffer, size);
}

}  // namespace kova::large_buffers
