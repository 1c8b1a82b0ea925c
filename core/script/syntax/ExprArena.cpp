#include "script/syntax/ExprArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace kova {

namespace {

// `size` bytes aligned to `size` (a power of two), so that huge pages can back them; null when
// the system refuses.
std::byte* mapAligned(std::size_t size) {
    void* raw = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (address + size - 1) & ~(static_cast<std::uintptr_t>(size) - 1);
    const std::size_t head = aligned - address;
    if (head > 0) munmap(raw, head);
    const std::size_t tail = size - head;
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* start = reinterpret_cast<std::byte*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(start, size, MADV_HUGEPAGE);  // a hint: without huge pages the block works the same
#endif
    return start;
}

// Large blocks of finished parses, kept for the next large parse: an editor re-parses a big
// script on every change, and fresh memory costs more to fault in and clear than the parse
// spends on it. Bounded, so one huge paste holds at most `maxKept` blocks afterwards.
class LargeBlockCache {
public:
    static LargeBlockCache& shared() {
        // Never destroyed: an arena may be released during the program's exit.
        static auto* cache = new LargeBlockCache;
        return *cache;
    }
    std::byte* take() {
        std::lock_guard lock(mutex_);
        if (blocks_.empty()) return nullptr;
        std::byte* block = blocks_.back();
        blocks_.pop_back();
        return block;
    }
    // False when the cache is full: the caller unmaps the block.
    bool give(std::byte* block) {
        std::lock_guard lock(mutex_);
        if (blocks_.size() >= maxKept) return false;
        blocks_.push_back(block);
        return true;
    }

private:
    static constexpr std::size_t maxKept = 16;
    LargeBlockCache() { blocks_.reserve(maxKept); }
    std::mutex mutex_;
    std::vector<std::byte*> blocks_;
};

}  // namespace

ExprArena::~ExprArena() {
    for (const Block& block : blocks_) {
        if (!block.mapped) delete[] block.data;
        else if (!LargeBlockCache::shared().give(block.data)) munmap(block.data, block.size);
    }
}

void ExprArena::addBlock(std::size_t atLeast) {
    Block block;
    if (reserved_ >= largeAfter && atLeast <= largeBlockBytes) {
        block.data = LargeBlockCache::shared().take();
        if (!block.data) block.data = mapAligned(largeBlockBytes);
        block.size = largeBlockBytes;
        block.mapped = block.data != nullptr;
    }
    if (!block.data) {
        block.size = std::max(smallBlockBytes, atLeast);
        block.data = new std::byte[block.size];
    }
    blocks_.reserve(blocks_.size() + 1);  // so that push_back cannot throw and leak the block
    blocks_.push_back(block);
    reserved_ += block.size;
    next_ = block.data;
    left_ = block.size;
}

void* ExprArena::allocate(std::size_t bytes, std::size_t alignment) {
    auto carve = [&]() -> std::byte* {
        if (!next_) return nullptr;
        const auto address = reinterpret_cast<std::uintptr_t>(next_);
        const std::size_t padding = (alignment - address % alignment) % alignment;
        if (padding + bytes > left_) return nullptr;
        std::byte* start = next_ + padding;
        next_ = start + bytes;
        left_ -= padding + bytes;
        return start;
    };
    if (std::byte* start = carve()) return start;
    addBlock(bytes + alignment);
    if (std::byte* start = carve()) return start;
    throw std::bad_alloc();
}

}  // namespace kova
